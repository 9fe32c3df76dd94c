// Stand-ins for machine-core services whose modules are not built yet. Each
// entry gives the smallest behaviour that keeps its callers correct and is
// deleted when the real module lands.
#include "core/bus.h"
#include "core/clock.h"
#include "core/crossing_probe.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/fatal.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/stall.h"
#include "host/present.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// Crossing probe: no records.
int dirty_ram_re954_json(char*, int) {
    return 0;
}
int dirty_ram_xprobe_json(char*, int) {
    return 0;
}

} // extern "C"
