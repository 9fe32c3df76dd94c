// The snapshot modules' clock, alone in its file so that tests can link a
// clock of their own and step through the savestate timeouts.
#include "snapshot/boot_state.h"

#include <time.h>

extern "C" double boot_state_mono_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1000000.0;
}
