// The GP0 port's hot path on the software backend: a CPU->VRAM upload
// streamed word by word, a burst of fill commands, sprites with the census
// on and off, one diagnostic-ring record against the copy it amounts to, and
// the UI-squash pre-pass over a 256-item ordering table.
#include "core/bus.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_ui_squash.h"

#include <benchmark/benchmark.h>

#include <string.h>

namespace {

void BM_Gp0UploadStream(benchmark::State& state) {
    gr_set_backend(0);
    gpu_init();
    const uint32_t w = 320, h = 240;
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(0);
        gpu_write_gp0(h << 16 | w);
        for (uint32_t i = 0; i < w * h / 2; i++)
            gpu_write_gp0(i * 0x00010001u);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_Gp0UploadStream);

void BM_Gp0UploadWithMaskCheck(benchmark::State& state) {
    gr_set_backend(0);
    gpu_init();
    gpu_write_gp0(0xE6000003);
    const uint32_t w = 320, h = 240;
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(0);
        gpu_write_gp0(h << 16 | w);
        for (uint32_t i = 0; i < w * h / 2; i++)
            gpu_write_gp0(i * 0x00010001u);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 2);
}
BENCHMARK(BM_Gp0UploadWithMaskCheck);

// The command ring's pages are touched once per process; warm them so that
// the steady state is timed.
void warm_ring() {
    const uint32_t nop = 0;
    for (uint32_t i = 0; i < (1u << 20); i++)
        gp0_ring_record(&nop, 1);
}

void BM_Gp0FillCommands(benchmark::State& state) {
    gr_set_backend(0);
    gpu_init();
    warm_ring();
    uint32_t n = 0;
    for (auto _ : state) {
        gpu_write_gp0(0x02000000 | (n & 0xFFFFFF));
        gpu_write_gp0((n & 0xFF) << 16 | (n & 0x3F0));
        gpu_write_gp0(16u << 16 | 16);
        n++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Gp0FillCommands);

// 2,000 textured 16x16 sprites; argument 1 with the primitive census on.
void BM_Gp0Sprites(benchmark::State& state) {
    gr_set_backend(0);
    gpu_init();
    gpu_ws_census_set(int32_t(state.range(0)));
    gpu_write_gp0(0xE1000000);
    gpu_write_gp0(0xE4000000u | 1023u | (511u << 10));
    for (auto _ : state) {
        for (uint32_t i = 0; i < 2000; i++) {
            gpu_write_gp0(0x7C808080u);
            gpu_write_gp0((i % 14) * 16u << 16 | (i % 19) * 16u);
            gpu_write_gp0(0x00000000u);
        }
    }
    gpu_ws_census_set(1);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000);
}
BENCHMARK(BM_Gp0Sprites)->Arg(0)->Arg(1);

void BM_Gp0RingRecord12(benchmark::State& state) {
    uint32_t words[12];
    for (uint32_t i = 0; i < 12; i++)
        words[i] = 0x3C000000u + i;
    for (auto _ : state) {
        words[1]++;
        gp0_ring_record(words, 12);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Gp0RingRecord12);

// The copy a ring record amounts to: one 104-byte entry into a large ring.
void BM_Memcpy104(benchmark::State& state) {
    static Gp0RingEntry ring[1 << 20];
    Gp0RingEntry entry{};
    uint32_t head = 0;
    for (auto _ : state) {
        entry.words[1]++;
        memcpy(&ring[head], &entry, sizeof entry);
        head = (head + 1) & ((1u << 20) - 1);
        benchmark::DoNotOptimize(ring[head]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Memcpy104);

// The pre-pass over an ordering table with 256 sprites in its last segment,
// grouped (GTE gameplay configured, so not dense).
void BM_UiPrepass256(benchmark::State& state) {
    gr_set_backend(0);
    gpu_init();
    gpu_write_gp1(0x08000001u);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_set_auto_ui_squash(1);
    const uint32_t start = 0x80100000u;
    uint32_t address = start;
    psx_write_word(address, (address + 4) & 0xFFFFFF);
    address += 4;
    for (uint32_t node = 0; node < 16; node++) {
        const uint32_t next = address + 4 + 16 * 3 * 4;
        psx_write_word(address, 48u << 24 | (node == 15 ? 0xFFFFFFu : next & 0xFFFFFF));
        for (uint32_t k = 0; k < 16; k++) {
            const uint32_t at = address + 4 + 12 * k;
            psx_write_word(at, 0x7C808080u);
            psx_write_word(at + 4, (node * 14) << 16 | (k * 20));
            psx_write_word(at + 8, (0x7FC0u + node) << 16);
        }
        address = next;
    }
    for (auto _ : state)
        gpu_ws_prepass_linked_list(start);
    state.SetItemsProcessed(int64_t(state.iterations()) * 256);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}
BENCHMARK(BM_UiPrepass256)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
