// Settable stand-ins for the machine-state stamps the recorders read; the
// test binary's definitions replace the runtime's.
#pragma once

#include <stdint.h>

namespace fakes {
extern uint64_t cycle;
extern uint32_t frame;
extern uint32_t overlay_inprogress;
extern int interp_active;
} // namespace fakes
