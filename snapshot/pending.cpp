// Stand-ins for snapshot-subsystem services whose modules are not built
// yet: netplay reports that no session exists.
#include "snapshot/netplay.h"

extern "C" {

int psx_netplay_active(void) {
    return 0;
}

uint32_t psx_netplay_rb_sticky_bb_pc(void) {
    return 0;
}

} // extern "C"
