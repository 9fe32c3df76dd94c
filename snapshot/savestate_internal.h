// What the savestate requests share with the slot-file module.
#pragma once

#include "snapshot/savestate.h"

#include <stdint.h>

struct SavestateStatus {
    uint32_t generation; // finished save and load attempts
    int pending;         // a request is staged and not finished
    int last_ok;
    int last_load;
    int last_slot;
};
extern SavestateStatus g_savestate_status;

bool savestate_is_configured();
uint32_t savestate_configured_bios();
uint32_t savestate_configured_entry();
void savestate_set_status_detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line to standard error and, with a root, to writable-state.log.
void savestate_diag(const char* event, int slot, const char* format, ...) __attribute__((format(printf, 3, 4)));
