// A BIOS backend whose dispatches run guest code in RAM through the
// dirty-RAM interpreter: for guest programs loaded straight into RAM (the
// guest-program runner, interpreter tests). The header has an empty
// kernel-bless window and no native-call or boot-skip anchors.
#pragma once

#include "core/bios.h"
#include "core/cpu_state.h"

#include <stdint.h>

namespace interp_backend {

extern BiosImageHeader header;
extern BiosBackend backend;
// Makes this backend the active one.
void activate();

// Called between two interpreted runs of one dispatch (after an instruction
// guard yield or a hand-back); may end the run by an escape. Null for none.
extern void (*between_runs)(CPUState* cpu);

// Dispatches that dirty_ram_dispatch declined, and the last declined PC.
extern uint64_t declines;
extern uint32_t last_declined_pc;

} // namespace interp_backend
