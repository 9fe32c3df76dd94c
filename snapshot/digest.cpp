// State digests. Each device section is serialised into a scratch buffer
// that grows to the section's size once and is then reused, so a full row
// of digests allocates nothing after the first frame.
#include "snapshot/digest.h"

#include "core/bus.h"
#include "core/checksum.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Grow-only buffer that lives for the whole process. reserve never shrinks it, and each digest
// overwrites it from the start, so its bytes belong only to the last digest that used it. That is
// why s_module_scratch can be shared by the SPU, MDEC, DMA and SIO fallback digests.
struct Scratch {
    uint8_t* data = nullptr;
    uint32_t capacity = 0;

    // False, keeping the old buffer, when growth fails.
    bool reserve(uint32_t n) {
        if (n <= capacity)
            return true;
        // realloc leaves the old block in place when it fails, so data and capacity stay
        // consistent and a later call can try again.
        uint8_t* grown = static_cast<uint8_t*>(realloc(data, n));
        if (!grown)
            return false;
        data = grown;
        capacity = n;
        return true;
    }
};

Scratch s_cdrom_scratch, s_gpu_scratch, s_sio_scratch, s_sio_parts_scratch, s_module_scratch;
// Holds -1 until the environment is first read, then 0 or 1 for the rest of the process. Changing
// the variable later has no effect.
int s_spu_regs_only = -1;

// A running CRC: seeded, updated, inverted at the end; nothing hashed gives 0.
struct Crc {
    uint32_t value = 0xFFFFFFFFu;
    bool any = false;
    // A zero-length add is skipped entirely, so it neither changes the value nor counts as hashed
    // data.
    void add(const void* data, uint64_t n) {
        if (!n)
            return;
        value = crc32_update(value, data, n);
        any = true;
    }
    void add_u32(uint32_t v) {
        // Bytes are hashed in a fixed little-endian order, whatever the host's byte order. For
        // example, 0x11223344 is hashed as 44 33 22 11, so digests taken on different machines
        // compare.
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        add(b, 4);
    }
    uint32_t done() const { return any ? ~value : 0; }
};

// Asks for the section size, grows the scratch to fit, has the device serialise into it and CRCs
// exactly that many bytes, so the writer must fill all of them. An empty section and a failed
// growth both return 0; only `failed` tells them apart.
template <typename Bytes, typename Write>
uint32_t section_digest(Scratch* scratch, Bytes bytes, Write write, bool* failed = nullptr) {
    const uint32_t n = uint32_t(bytes());
    if (n == 0)
        return 0;
    if (!scratch->reserve(n)) {
        if (failed)
            *failed = true;
        return 0;
    }
    write(scratch->data);
    return crc32_compute(scratch->data, n);
}

// Only the exact value "1" turns the mode on, and the notice is printed once, on the first call.
bool spu_regs_only() {
    if (s_spu_regs_only < 0) {
        const char* v = getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        s_spu_regs_only = v && strcmp(v, "1") == 0;
        if (s_spu_regs_only) {
            fprintf(stderr, "tarnis: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
            fflush(stderr);
        }
    }
    return s_spu_regs_only == 1;
}

} // namespace

extern "C" {

// The output is zeroed before the null check, so a null cpu yields all-zero parts, including core.
void netplay_core_digest_parts(const CPUState* cpu, CoreDigestParts* out) {
    if (out)
        memset(out, 0, sizeof *out);
    if (!cpu)
        return;
    CoreDigestParts parts;
    Crc c;
    // Only these CPU fields feed the digest. Other COP0 registers and the rest of the CPU record
    // can differ without changing it.
    c.add(cpu->gpr, sizeof cpu->gpr);
    c.add_u32(cpu->pc);
    c.add_u32(cpu->hi);
    c.add_u32(cpu->lo);
    c.add_u32(cpu->cop0[PSX_COP0_SR]);
    c.add_u32(cpu->cop0[PSX_COP0_CAUSE]);
    c.add_u32(cpu->cop0[PSX_COP0_EPC]);
    c.add(cpu->gte_data, sizeof cpu->gte_data);
    c.add(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    parts.cpu = c.done();

    Crc k;
    const uint64_t count = psx_cycle_count;
    const uint8_t count_bytes[8] = {uint8_t(count),       uint8_t(count >> 8),  uint8_t(count >> 16),
                                    uint8_t(count >> 24), uint8_t(count >> 32), uint8_t(count >> 40),
                                    uint8_t(count >> 48), uint8_t(count >> 56)};
    k.add(count_bytes, 8);
    k.add_u32(i_stat);
    k.add_u32(i_mask);
    k.add_u32(interrupts_get_cycles_since_vblank());
    k.add(g_psx_icache_tv, sizeof g_psx_icache_tv);
    parts.clk = k.done();

    uint8_t timers[TIMERS_SNAPSHOT_SIZE];
    timers_snapshot_write(timers, sizeof timers);
    parts.tim = crc32_compute(timers, sizeof timers);

    const uint8_t* ram = memory_get_ram_ptr();
    // A missing RAM block gives 0 for this part instead of skipping it, so the core combine still
    // sees five values.
    parts.ram = ram ? crc32_compute(ram, PSX_RAM_SIZE) : 0;

    Crc d;
    // Bitmap words are added one at a time through add_u32, which fixes their byte order. A bitmap
    // of zero words gives 0.
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; i < words; i++)
        d.add_u32(dirty_ram_get_bitmap_word(i));
    parts.dirty = d.done();

    // The core value hashes the five part CRCs in this order, not the underlying bytes. Reordering
    // these lines changes every core digest.
    Crc all;
    all.add_u32(parts.cpu);
    all.add_u32(parts.clk);
    all.add_u32(parts.tim);
    all.add_u32(parts.ram);
    all.add_u32(parts.dirty);
    parts.core = all.done();
    if (out)
        *out = parts;
}

uint32_t netplay_core_digest(const CPUState* cpu) {
    CoreDigestParts parts;
    netplay_core_digest_parts(cpu, &parts);
    return parts.core;
}

// Covers the GPU registers, then the fixed-size VRAM span. If the GPU scratch cannot grow, the
// whole digest is 0, even when VRAM alone could have been hashed.
uint32_t netplay_av_digest(void) {
    Crc c;
    const uint32_t n = gpu_snapshot_bytes();
    if (n) {
        if (!s_gpu_scratch.reserve(n))
            return 0;
        gpu_snapshot_write(s_gpu_scratch.data);
        c.add(s_gpu_scratch.data, n);
    }
    if (const uint16_t* vram = gpu_get_vram())
        c.add(vram, 1048576);
    return c.done();
}

uint32_t netplay_spu_regs_digest(void) {
    return section_digest(&s_module_scratch, spu_snapshot_bytes, spu_snapshot_write);
}

uint32_t netplay_spu_digest(void) {
    Crc c;
    // The register digest goes in as a value. In regs-only mode it is the only input, so the
    // result still differs from netplay_spu_regs_digest itself.
    c.add_u32(netplay_spu_regs_digest());
    if (!spu_regs_only()) {
        const uint8_t* ram = spu_get_ram_ptr();
        const int bytes = spu_get_ram_bytes();
        if (ram && bytes > 0)
            c.add(ram, uint64_t(bytes));
    }
    return c.done();
}

uint32_t netplay_mdec_digest(void) {
    return section_digest(&s_module_scratch, mdec_snapshot_bytes, mdec_snapshot_write);
}

uint32_t netplay_aux_digest(void) {
    Crc c;
    c.add_u32(netplay_spu_digest());
    c.add_u32(netplay_mdec_digest());
    return c.done();
}

uint32_t netplay_cdrom_digest(void) {
    return section_digest(&s_cdrom_scratch, cdrom_snapshot_bytes, cdrom_snapshot_write);
}

uint32_t netplay_spad_digest(void) {
    const uint8_t* spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, 1024) : 0;
}

uint32_t netplay_dma_digest(void) {
    return section_digest(&s_module_scratch, dma_snapshot_bytes, dma_snapshot_write);
}

// Hashes only the bytes before ends[3], leaving out the part that netplay_sio_digest_parts calls
// rest. For example, with n = 200 and ends[3] = 180 the CRC covers bytes 0 to 179. When the ends
// do not match the snapshot, it falls back to a CRC of the whole section, serialised again into
// the shared scratch.
uint32_t netplay_sio_digest(void) {
    const uint32_t n = sio_snapshot_bytes();
    if (n == 0 || !s_sio_scratch.reserve(n))
        return 0;
    sio_snapshot_write(s_sio_scratch.data);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    if (ends[4] == n && ends[3] <= n)
        return ends[3] ? crc32_compute(s_sio_scratch.data, ends[3]) : 0;
    return section_digest(&s_module_scratch, sio_snapshot_bytes, sio_snapshot_write);
}

void netplay_sio_digest_parts(SioDigestParts* out) {
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    const uint32_t n = sio_snapshot_bytes();
    if (n == 0 || !s_sio_parts_scratch.reserve(n))
        return;
    sio_snapshot_write(s_sio_parts_scratch.data);
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // The five ends must rise in order to exactly n. Otherwise every part stays 0 instead of
    // hashing across a wrong boundary.
    if (e[4] != n || e[0] > e[1] || e[1] > e[2] || e[2] > e[3] || e[3] > n)
        return;
    const uint8_t* b = s_sio_parts_scratch.data;
    auto crc = [](const uint8_t* p, uint32_t len) { return len ? crc32_compute(p, len) : 0u; };
    out->regs = crc(b, e[0]);
    out->pads = crc(b + e[0], e[1] - e[0]);
    out->card = crc(b + e[1], e[2] - e[1]);
    out->pacing = crc(b + e[2], e[3] - e[2]);
    out->rest = crc(b + e[3], e[4] - e[3]);
}

// Folds in the device sections outside the core and the GPU, in this fixed order.
uint32_t netplay_baseline_ext_digest(void) {
    Crc c;
    c.add_u32(netplay_aux_digest());
    c.add_u32(netplay_cdrom_digest());
    c.add_u32(netplay_spad_digest());
    c.add_u32(netplay_dma_digest());
    c.add_u32(netplay_sio_digest());
    return c.done();
}

// Combines the core state and the CD-ROM section only. A null cpu gives 0 instead of the digest of
// zeroed parts.
uint32_t netplay_master_digest(const CPUState* cpu) {
    if (!cpu)
        return 0;
    Crc c;
    c.add_u32(netplay_core_digest(cpu));
    c.add_u32(netplay_cdrom_digest());
    return c.done();
}

} // extern "C"
