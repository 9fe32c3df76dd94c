// Stand-ins for machine-core services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/fatal.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/precise.h"
#include "core/stall.h"
#include "host/present.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// Lockstep verifier idle: the bus never takes its record or replay paths.
int32_t g_ls_mode = 0;
int32_t g_ls_suppress_record = 0;
int32_t g_ls_replay_active = 0;
void ls_note_exception_entry(void) {}
uint32_t ls_read_hook(uint32_t, uint8_t, uint32_t value) {
    return value;
}
void ls_write_hook(uint32_t, uint8_t, uint32_t) {}

// Precise slices: never active before the interpreter exists.
int32_t g_precise_mode = 0;


} // extern "C"
