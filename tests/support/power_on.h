// Every device reset as at power-on, and a CPU as a game leaves it running,
// for tests, benchmarks and fuzz harnesses that save or load machine images.
#pragma once

#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte.h"
#include "gpu/renderer.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"

namespace test_support {

inline void power_on(const char* bios, CPUState* cpu, uint32_t pc = 0x80010100u) {
    memory_init(bios);
    spu_init();
    gr_set_backend(0);
    gpu_init();
    dma_init();
    mdec_init();
    cdrom_init(nullptr);
    memcard_init_slots(nullptr, nullptr);
    sio_init();
    timers_init();
    *cpu = CPUState{};
    psx_cpu_reset(cpu);
    gte_canonicalize_cpu_state(cpu);
    cpu->pc = pc;
    cpu->gpr[29] = 0x801FFF00u;
    cpu->gpr[31] = 0x80010040u;
    cpu->cop0[PSX_COP0_SR] = 0x401;
}

} // namespace test_support
