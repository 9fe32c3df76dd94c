// Stand-ins for snapshot-subsystem services whose modules are not built
// yet: netplay reports that no session exists.
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"

extern "C" {

int psx_netplay_active(void) {
    return 0;
}

uint32_t psx_netplay_sim_tick(void) {
    return 0;
}

int psx_netplay_cd_bisect_active(void) {
    return 0;
}

uint32_t psx_netplay_rb_sticky_bb_pc(void) {
    return 0;
}

int savestate_pending(void) {
    return 0;
}
void savestate_poll(CPUState*, uint32_t) {}
void savestate_poll_irq_return(CPUState*, uint32_t) {}
int psx_selfcheck_enabled(void) {
    return 0;
}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_netplay_is_resimulating(void) {
    return 0;
}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) {
    return 0;
}

// No boot capture is ever armed yet.
void boot_state_trigger_capture(CPUState*) {}

} // extern "C"
