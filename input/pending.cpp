// Stand-ins for serial-port services whose modules are not built yet: no
// card transaction is ever running.
#include "input/sio.h"

extern "C" {

void sio_quv_card_unstick_pump(void) {}

bool sio_hold_present_for_card(void) {
    return false;
}
int sio_card_should_hold_imask_bit7(void) {
    return 0;
}
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

uint32_t sio_get_mc_max_state(void) {
    return 0;
}
int sio_card_protocol_active(void) {
    return 0;
}

} // extern "C"
