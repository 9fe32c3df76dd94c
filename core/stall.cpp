// MULT/DIV and GTE stall latencies. Ready cycles are compared
// with the committed count, never with the batch: a stall commits the batch
// with it, so after the wait the committed count is the truth again.
#include "core/stall.h"

#include "core/clock.h"

extern "C" {

const uint8_t PSX_MULT_TAB24[32] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 10, 10, 10, 10,
                                    10, 10, 10, 10, 10, 7,  7,  7,  0,  0,  0,  0,  0,  0,  0,  0};

const uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0,  0,  0, 7,  0, 0, 0, 0,  0,  5,  0, 0,  0,  // 0x00-0x0F
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7,  16, 10, 0, 13, 0,  // 0x10-0x1F
    29, 0,  0, 0,  0,  0, 0,  0, 4, 7, 16, 0,  0,  4, 4,  0,  // 0x20-0x2F
    22, 0,  0, 0,  0,  0, 0,  0, 0, 0, 0,  0,  0,  4, 4,  38, // 0x30-0x3F
};

void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
    cpu->muldiv_ready_cycle = psx_cycle_count + latency;
}

void psx_muldiv_stall(CPUState* cpu) {
    uint64_t ready = cpu->muldiv_ready_cycle;
    uint64_t now = psx_cycle_count;
    if (ready <= now)
        return;
    if (ready == now + 1) {
        cpu->muldiv_ready_cycle = ready - 1;
        return;
    }
    uint32_t wait = uint32_t(ready - now);
    uint8_t* countdown = &cpu->load_countdown[cpu->load_countdown_reg];
    *countdown = *countdown > wait ? uint8_t(*countdown - wait) : 0;
    psx_advance_cycles(wait);
}

uint32_t psx_gte_cmd_latency(uint32_t command) {
    return PSX_GTE_LAT_M1[command & 0x3Fu];
}

uint64_t psx_gte_set(CPUState* cpu, uint32_t latency) {
    if (psx_cycle_count < cpu->gte_ready_cycle)
        psx_advance_cycles(uint32_t(cpu->gte_ready_cycle - psx_cycle_count));
    cpu->gte_ready_cycle = psx_cycle_count + latency;
    return cpu->gte_ready_cycle;
}

void psx_gte_stall(CPUState* cpu) {
    if (psx_cycle_count < cpu->gte_ready_cycle)
        psx_advance_cycles(uint32_t(cpu->gte_ready_cycle - psx_cycle_count));
}

void psx_gte_read(CPUState* cpu, uint32_t reg) {
    if (psx_cycle_count < cpu->gte_ready_cycle) {
        uint32_t wait = uint32_t(cpu->gte_ready_cycle - psx_cycle_count);
        cpu->load_stall_cycles = wait;
        psx_advance_cycles(wait);
    } else {
        cpu->load_stall_cycles = 0;
    }
    cpu->load_pending_reg = uint8_t(reg);
}

} // extern "C"
