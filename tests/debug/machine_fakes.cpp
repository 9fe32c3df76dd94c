/*
 * Defines the settable stamps declared in the header and the C-linkage functions that return them,
 * so a test writes fakes::cycle, frame, overlay_inprogress or interp_active and the recorders read
 * exactly that.
 */
#include "machine_fakes.h"

#include "core/clock.h"
#include "core/dispatch.h"
#include "loader/overlay_loader.h"

namespace fakes {
uint64_t cycle = 0;
uint32_t frame = 0;
uint32_t overlay_inprogress = 0;
int interp_active = 0;
} // namespace fakes

extern "C" {

uint64_t psx_get_cycle_count(void) {
    return fakes::cycle;
}

uint64_t parity_host_cycle(void) {
    return fakes::cycle;
}

uint32_t parity_host_frame(void) {
    return fakes::frame;
}

uint32_t overlay_loader_get_inprogress(void) {
    return fakes::overlay_inprogress;
}

int dirty_ram_interp_is_active(void) {
    return fakes::interp_active;
}

} // extern "C"
