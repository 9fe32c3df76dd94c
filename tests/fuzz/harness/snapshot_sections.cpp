// Device snapshot sections, one harness per device. Each input runs on the
// device as its initialisation left it: the device is initialised once per
// process, and an accepted input is undone by reading the device's first
// section back (a refused one changed nothing), which costs a copy where a
// new initialisation would cost the device's whole start-up. A refused
// section must leave the device's section (and the SPU's sound RAM)
// byte-identical; an accepted one must survive being written and read back
// unchanged, and the device must then run a bounded step: its next events, a
// few port accesses, some audio.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/power_on.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

using fuzz::Outcome;

CPUState s_cpu{};

// The devices' neighbours (RAM, the GPU, the SPU, the drive) exist once per
// process, reset as a console's power-on leaves them.
void bring_up_machine() {
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::vector<uint8_t> bios(PSX_BIOS_SIZE, 0);
    const std::string path = fuzz::write_file(fuzz::scratch_dir() + "/bios.bin", bios.data(), bios.size());
    test_support::power_on(path.c_str(), &s_cpu); // the scheduler reads TCBs through its accessors
}

// Moves the clock and the device to its next event, at most `cap` cycles on.
template <typename Advance> void run_events(uint32_t next, Advance advance, uint32_t cap = 1u << 20) {
    const uint32_t cycles = std::min(next == 0xFFFFFFFFu ? cap : std::max(next, 1u), cap);
    psx_cycle_count += cycles;
    advance(cycles);
}

struct Section {
    const char* name;
    void (*init)();
    uint32_t (*bytes)();
    void (*write)(uint8_t* out);
    bool (*read)(const uint8_t* in, size_t size);
    void (*step)();
    // What the section does not hold: put back after an accepted input, and
    // whether it is as the initialisation left it.
    void (*restore)() = nullptr;
    bool (*intact)() = nullptr;
};

std::vector<uint8_t> written(const Section& s) {
    std::vector<uint8_t> out(s.bytes());
    s.write(out.data());
    return out;
}

// The device's section as its initialisation left it, and whether an
// accepted input has changed the device since.
struct Pristine {
    std::vector<uint8_t> section;
    bool changed = false;
};

Outcome run_section(const Section& s, Pristine& pristine, const uint8_t* data, size_t size) {
    bring_up_machine();
    if (pristine.changed) {
        FUZZ_REQUIRE(s.name, s.read(pristine.section.data(), pristine.section.size()));
        if (s.restore)
            s.restore();
        pristine.changed = false;
    }
    // The first input, or another harness of this process (the seed test
    // runs them all) moved the device: initialised afresh.
    if (pristine.section.empty() || written(s) != pristine.section || (s.intact && !s.intact())) {
        s.init();
        pristine.section = written(s);
    }
    if (!s.read(data, size)) {
        FUZZ_REQUIRE(s.name, written(s) == pristine.section);
        return fuzz::kRefused;
    }
    pristine.changed = true;
    const std::vector<uint8_t> first = written(s);
    FUZZ_REQUIRE(s.name, s.read(first.data(), first.size()));
    FUZZ_REQUIRE(s.name, written(s) == first);
    s.step();
    return fuzz::kAccepted;
}

int clamp_int(size_t size) {
    return int(std::min<size_t>(size, INT_MAX));
}

// ---- scheduler ----

void scheduler_init() {
    const uint8_t zero[PSX_SCHEDULER_SNAPSHOT_SIZE] = {};
    psx_scheduler_snapshot_read(zero, sizeof zero, &s_cpu);
}
const Section kScheduler = {
    "psx_scheduler_snapshot_read",
    scheduler_init,
    [] { return uint32_t(PSX_SCHEDULER_SNAPSHOT_SIZE); },
    [](uint8_t* out) { psx_scheduler_snapshot_write(out, PSX_SCHEDULER_SNAPSHOT_SIZE); },
    [](const uint8_t* in, size_t size) { return psx_scheduler_snapshot_read(in, clamp_int(size), &s_cpu) == 1; },
    [] {
        psx_scheduler_snapshot_return_tcb();
        psx_scheduler_top_level_resume_active();
    },
};

// ---- timers ----

const Section kTimers = {
    "timers_snapshot_read",
    timers_init,
    [] { return 48u; },
    [](uint8_t* out) { timers_snapshot_write(out, 48); },
    [](const uint8_t* in, size_t size) { return timers_snapshot_read(in, clamp_int(size)) == 1; },
    [] {
        for (int i = 0; i < 4; i++)
            run_events(timers_cycles_to_irq(0x70), timers_advance);
        for (uint32_t n = 0; n < 3; n++)
            for (uint32_t reg = 0; reg < 12; reg += 4)
                timers_read(0x1F801100u + 16 * n + reg);
    },
};

// ---- GPU ----

const Section kGpu = {
    "gpu_snapshot_read",
    gpu_init,
    gpu_snapshot_bytes,
    gpu_snapshot_write,
    [](const uint8_t* in, size_t size) { return gpu_snapshot_read(in, uint32_t(std::min<size_t>(size, UINT32_MAX))); },
    [] {
        GpuDisplayInfo info;
        for (int i = 0; i < 2; i++) {
            gpu_read_gpustat();
            gpu_read_gpuread();
            gpu_get_display_info(&info);
            gpu_vblank_tick();
        }
        gpu_write_gp1(0x10000007u); // GPU info: the version
        gpu_read_gpuread();
    },
};

// ---- CD-ROM ----

const Section kCdrom = {
    "cdrom_snapshot_read",
    [] { cdrom_init(nullptr); },
    cdrom_snapshot_bytes,
    cdrom_snapshot_write,
    [](const uint8_t* in, size_t size) { return cdrom_snapshot_read(in, uint32_t(size)) == 1; },
    [] {
        for (int i = 0; i < 4; i++) {
            run_events(cdrom_cycles_to_irq(0x4), cdrom_advance);
            for (uint32_t reg = 0; reg < 4; reg++)
                cdrom_read(0x1F801800u + reg);
            if (cdrom_dma_ready())
                cdrom_dma_read();
        }
        cdrom_write(0x1F801800u, 1);
        cdrom_write(0x1F801803u, 0x1F); // acknowledge every interrupt
    },
};

// ---- DMA ----

const Section kDma = {
    "dma_snapshot_read",
    dma_init,
    dma_snapshot_bytes,
    dma_snapshot_write,
    [](const uint8_t* in, size_t size) { return dma_snapshot_read(in, uint32_t(size)) == 1; },
    [] {
        for (int i = 0; i < 4; i++)
            run_events(dma_cycles_to_internal_event(), dma_advance);
        dma_cycles_to_irq(0x8);
        dma_read(0x1F8010F0u);
        dma_read(0x1F8010F4u);
        for (uint32_t ch = 0; ch < 7; ch++)
            dma_read(0x1F801088u + 16 * ch);
    },
};

// ---- MDEC ----

const Section kMdec = {
    "mdec_snapshot_read",
    mdec_init,
    mdec_snapshot_bytes,
    mdec_snapshot_write,
    [](const uint8_t* in, size_t size) { return mdec_snapshot_read(in, uint32_t(size)) == 1; },
    [] {
        static uint32_t out[4096];
        mdec_read(0x1F801824u);
        mdec_dma_read_words(out, 4096);
        mdec_read(0x1F801820u);
        mdec_dma_write_ready();
        mdec_write(0x1F801824u, 0x80000000u); // reset
        mdec_read(0x1F801824u);
    },
};

// ---- SPU: the section and the sound RAM beside it ----

// Sound RAM as the initialisation left it; the mix writes its capture
// buffers there, so an accepted input's step is undone from this copy.
std::vector<uint8_t>& spu_pristine_ram() {
    static std::vector<uint8_t> ram;
    return ram;
}

const Section kSpu = {
    "spu_snapshot_read",
    [] {
        spu_init();
        // Something in sound RAM, so a refusal that touched it would show.
        uint8_t* ram = spu_get_ram_ptr();
        for (int i = 0; i < 4096; i++)
            ram[0x1000 + i] = uint8_t(i * 37);
        spu_pristine_ram().assign(ram, ram + spu_get_ram_bytes());
    },
    [] { return uint32_t(spu_snapshot_bytes()); },
    spu_snapshot_write,
    [](const uint8_t* in, size_t size) {
        if (spu_snapshot_read(in, clamp_int(size)) == 1)
            return true;
        FUZZ_REQUIRE("spu_snapshot_read",
                     memcmp(spu_get_ram_ptr(), spu_pristine_ram().data(), spu_pristine_ram().size()) == 0);
        return false;
    },
    [] {
        static int16_t out[64 * 2];
        spu_render(out, 64);
        spu_read(0x1F801DAEu);
        spu_read(0x1F801D88u);
        spu_dma_read();
        spu_render(out, 64);
    },
    [] { memcpy(spu_get_ram_ptr(), spu_pristine_ram().data(), spu_pristine_ram().size()); },
    [] { return memcmp(spu_get_ram_ptr(), spu_pristine_ram().data(), spu_pristine_ram().size()) == 0; },
};

// ---- SIO ----

const Section kSio = {
    "sio_snapshot_read",
    sio_init,
    sio_snapshot_bytes,
    sio_snapshot_write,
    [](const uint8_t* in, size_t size) { return sio_snapshot_read(in, uint32_t(size)) == 1; },
    [] {
        for (int i = 0; i < 4; i++) {
            run_events(sio_cycles_to_irq(0x80), sio_advance);
            sio_read(0x1F801044u);
        }
        sio_read(0x1F801040u);
        sio_read(0x1F80104Au);
        sio_write(0x1F80104Au, 0x0010); // acknowledge
        sio_read(0x1F801044u);
    },
};

template <const Section& S> Outcome run(const uint8_t* d, size_t n) {
    static Pristine pristine;
    return run_section(S, pristine, d, n);
}
Outcome scheduler(const uint8_t* d, size_t n) { return run<kScheduler>(d, n); }
Outcome timers(const uint8_t* d, size_t n) { return run<kTimers>(d, n); }
Outcome gpu(const uint8_t* d, size_t n) { return run<kGpu>(d, n); }
Outcome cdrom(const uint8_t* d, size_t n) { return run<kCdrom>(d, n); }
Outcome dma(const uint8_t* d, size_t n) { return run<kDma>(d, n); }
Outcome mdec(const uint8_t* d, size_t n) { return run<kMdec>(d, n); }
Outcome spu(const uint8_t* d, size_t n) { return run<kSpu>(d, n); }
Outcome sio(const uint8_t* d, size_t n) { return run<kSio>(d, n); }

} // namespace

FUZZ_SNAPSHOT_HARNESS(psx_scheduler_snapshot_read, scheduler);
FUZZ_SNAPSHOT_HARNESS(timers_snapshot_read, timers);
FUZZ_SNAPSHOT_HARNESS(gpu_snapshot_read, gpu);
FUZZ_SNAPSHOT_HARNESS(cdrom_snapshot_read, cdrom);
FUZZ_SNAPSHOT_HARNESS(dma_snapshot_read, dma);
FUZZ_SNAPSHOT_HARNESS(mdec_snapshot_read, mdec);
FUZZ_SNAPSHOT_HARNESS(spu_snapshot_read, spu);
FUZZ_SNAPSHOT_HARNESS(sio_snapshot_read, sio);
