// Inert answers of the snapshot subsystem until it is built. The netplay
// answers are final: this configuration carries no session.
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"

extern "C" {

int savestate_pending(void) {
    return 0;
}
void savestate_poll(CPUState*, uint32_t) {}

int psx_netplay_active(void) {
    return 0;
}
int psx_netplay_is_resimulating(void) {
    return 0;
}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) {
    return 0;
}

} // extern "C"
