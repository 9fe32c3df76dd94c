// The interpreter's widescreen hooks: the same patches that translated code
// carries at the configured instruction sites, asked of the widescreen layer
// (gpu/widescreen/widescreen.h) for the instruction being interpreted, plus
// the automatic detection of screen-cull functions and backdrop sites.
//
// The interpreter calls these only while g_ws_interp_hooks is set; each
// gives the instruction's result after the questions, or its plain result
// when no site answers.
#pragma once

#include "core/cpu_state.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whether the function around pc holds a screen-size cull pattern; cached
// per PC until the code generation or the word at pc changes.
bool ws_cull_site(uint32_t pc);
// The same, and the BLTZ at pc belongs to the pattern.
bool ws_cull_bltz_site(uint32_t pc);
// Backdrop class of the ADDU, OR, ADDI or ADDIU at pc: 0 none, 1 or 2, and
// the magnitude in *value; cached like the cull sites.
int ws_backdrop_site_kind(uint32_t pc, int32_t* value);

// Whether the BLTZ at pc with rs = v is taken.
uint32_t interp_ws_bltz(uint32_t pc, uint32_t v);
uint32_t interp_ws_slti(const CPUState* cpu, uint32_t pc, uint32_t insn);
uint32_t interp_ws_sltiu(const CPUState* cpu, uint32_t pc, uint32_t insn);
// SLT and SLTU.
uint32_t interp_ws_slt(const CPUState* cpu, uint32_t pc, uint32_t insn);
// ADDI and ADDIU after the backdrop check.
uint32_t interp_ws_addi(uint32_t pc, uint32_t insn, uint32_t rs_value);
uint32_t interp_ws_lui(uint32_t pc, uint32_t insn);
// LW: the site is asked before the load, the value after it.
int interp_ws_lw_site(uint32_t pc);
uint32_t interp_ws_lw_value(int site, uint32_t loaded);
// SUB and SUBU with rs = r0: the negated value.
uint32_t interp_ws_negsub(uint32_t pc, uint32_t rt_value);
// SH: the halfword to store.
uint32_t interp_ws_sh(uint32_t pc, uint32_t half);
// The backdrop check of ADDU, OR, ADDI and ADDIU before they execute: 1
// when it wrote the destination and the instruction is complete.
int interp_ws_backdrop(CPUState* cpu, uint32_t pc, uint32_t insn);

#ifdef __cplusplus
}
#endif
