// Load timing: the issue cycle, the region latency of each load charged at
// once, and the load-delay scoreboard that lets later independent
// instructions absorb part of it. Translated code, generated
// libraries, the interpreter and the vsync-query routine share these.
//
// Every load routine takes the destination register and the mask of the
// registers the instruction reads (bit n = register n, bit 0 ignored) and
// returns the zero-extended value.
#pragma once

#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/lockstep.h"
#include "loader/data_shard.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// LW / LH(U): RAM fast path with inline timing.
uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
// Timing, then the bus read.
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
// LB / LBU: timing, then the byte.
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
// LWC2: region timing only (extra 1, no destination), then the word.
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);
// The timing of a word load without reading memory; returns 0.
uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t dst, uint32_t src_mask);
// "PSX_LOAD_DELAY": 1 unless it begins with "0".
int psx_load_delay_enabled(void);
// "PSX_POLL_PROOF": the cycles a byte load from RAM charges besides its
// latency (0 unless set).
uint32_t psx_cyc_poll_proof(void);
// A byte load (or LWC2) at `address` goes through the bus instead of reading
// RAM directly: outside RAM, or something watches, records or replays it.
int psx_cyc_byte_read_needs_bus(uint32_t address);

// The issue cycle of one instruction: hidden behind the absorbing load when
// its countdown is above 0, else charged.
void psx_cyc_issue(CPUState* cpu);
// End-of-instruction retire step; `load_dst` is the destination of the
// current instruction when it is a load, else 32.
void psx_cyc_retire(CPUState* cpu, uint32_t load_dst);

// The two steps inline, for native routines that replay a run of guest
// instructions and pay for two calls per instruction otherwise.
static inline void psx_cyc_issue_inline(CPUState* cpu) {
    uint8_t* countdown = &cpu->load_countdown[cpu->load_countdown_reg];
    if (*countdown > 0)
        --*countdown;
    else
        psx_cyc_charge_inline(1);
}

static inline void psx_cyc_retire_inline(CPUState* cpu, uint32_t load_dst) {
    uint32_t r = cpu->load_pending_reg;
    if (load_dst < 32 && r == load_dst)
        r = 0; // the newer load supersedes the older one
    cpu->load_countdown[r] = (uint8_t)cpu->load_stall_cycles;
    cpu->load_retired_reg = (uint8_t)r;
    cpu->load_countdown_reg = (uint8_t)(cpu->load_countdown_reg | (r & 31u));
    cpu->load_pending_reg = 32;
}

// ---- Direct RAM loads, inline for the interpreter ----

// A word or halfword load at `address` reads RAM directly, without the bus:
// nothing watches, records or replays the access.
static inline int psx_cyc_load_reads_ram(uint32_t address) {
    return g_ls_mode == 0 && (address & 0x1F800000u) == 0 && !g_ds_recording;
}

// The load's source registers end the shadow of an outstanding load.
static inline void psx_cyc_clear_source_countdowns(CPUState* cpu, uint32_t src_mask) {
    src_mask &= ~1u;
    while (src_mask) {
        int r = __builtin_ctz(src_mask);
        cpu->load_countdown[r] = 0;
        src_mask &= src_mask - 1;
    }
}

static inline void psx_cyc_end_absorption(CPUState* cpu) {
    cpu->load_countdown[cpu->load_countdown_reg] = 0;
    cpu->load_countdown_reg = 0;
}

// Two extra cycles when the previous instruction retired no load.
static inline uint32_t psx_cyc_retire_bonus(const CPUState* cpu) {
    return ((uint32_t)cpu->load_retired_reg >> 4) & 2u;
}

// The timing of a word or halfword load that reads RAM directly, with the
// load delay on: issue, source countdowns, retire, then the RAM latency.
static inline __attribute__((always_inline)) void psx_cyc_ram_load_timing(CPUState* cpu, uint32_t dst,
                                                                          uint32_t src_mask) {
    psx_cyc_issue_inline(cpu);
    psx_cyc_clear_source_countdowns(cpu, src_mask);
    psx_cyc_retire_inline(cpu, dst);
    psx_cyc_end_absorption(cpu);
    cpu->load_stall_cycles = 5;
    psx_cyc_charge_inline(5 + psx_cyc_retire_bonus(cpu));
    cpu->load_pending_reg = (uint8_t)dst;
}

#ifdef __cplusplus
}
#endif
