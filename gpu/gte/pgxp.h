// Precise geometry: sub-pixel shadows of the words that carry projected
// vertices, followed from the GTE through CPU registers, RAM and the
// scratchpad.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// RTPS pushed a vertex: 16.16 screen position, depth and the packed SXY2 word.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t sxy);

// A GTE data register among SXY0..SXYP was written by MTC2 or LWC2.
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);

// Makes every precise shadow stale (savestate load, timeline change).
void pgxp_invalidate_all(void);

// Precise position (16.16) and depth behind the vertex word `word` at guest
// `address` (0xFFFFFFFF: none) whose integer position is (sx, sy): 2 from a
// memory shadow, 1 from the geometry cache, 0 none (outputs sx << 16, sy << 16).
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t sx, int32_t sy, int32_t* x, int32_t* y,
                            int16_t* z);
void pgxp_set_enabled(int on);
int pgxp_enabled(void);
// Also follow screen words through arithmetic (ADDU, SUBU, shifts by 16...).
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
// Largest accepted sub-pixel fraction of a precise vertex; negative: any.
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance(void);
// Suppression nests; the hooks stop while it is open and invalidations wait
// for its end. begin returns 0; end returns the remaining depth, or at depth
// 0 whether tracking runs again (0 when nothing was open).
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);
// Ten counters: lookups, memory hits, cache hits, misses, stale or
// incomplete shadows, integer mismatches, beyond tolerance, hits with depth,
// RTPS pushes, SWC2 copies.
void pgxp_get_stats(uint64_t out[10]);

// SWC2 of GTE register `reg` to `address`.
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
// Precise SXY0..SXYP (slot 0..3); the checked form also wants the shadow to
// describe `word` when `check` is set.
int pgxp_get_gte_sxy(uint32_t slot, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy_checked(uint32_t slot, uint32_t word, int check, int32_t* x, int32_t* y);
// The precise position of a vertex word for perspective texturing: 1 only
// when a non-zero depth came with it (x and y may be written even so).
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);

// Test hooks.
void pgxp_test_seed_gte_sxy(uint32_t slot, uint32_t word, int32_t x, int32_t y, uint16_t z, int current);
void pgxp_test_get_gte_sxy(uint32_t slot, uint32_t* raw, int32_t* x, int32_t* y, uint16_t* z, uint8_t* valid);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);

// 1 while the shadow-register hooks below run (tracking enabled and not
// suppressed); they do nothing while it is 0, so callers on hot paths test it
// first.
extern int32_t g_pgxp_active;

// Shadow-register hooks of the interpreter: after an ALU result, a load, a
// store, a HI/LO write and a COP2 move (address 0 for register moves).
typedef struct CPUState CPUState;
void psx_pgxp_alu(CPUState* cpu, uint32_t insn, uint32_t result, uint32_t rs_value, uint32_t rt_value);
void psx_pgxp_load(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t insn, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(CPUState* cpu, uint32_t insn, uint32_t value, uint32_t address);
// SWC2 stored data register `reg` at `address`: keeps the precise screen XY.
void gte_precision_store_word(uint32_t address, uint32_t reg);

#ifdef __cplusplus
}
#endif
