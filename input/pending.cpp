// Stand-ins for serial-port services whose modules are not built yet: no
// card transaction is ever running.
#include "input/sio.h"

extern "C" {

void sio_quv_card_unstick_pump(void) {}

bool sio_hold_present_for_card(void) {
    return false;
}

} // extern "C"
