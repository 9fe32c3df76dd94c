// Stand-ins for serial-port services whose modules are not built yet: the
// memory-card hand-off log and the other title's unstick switch.
#include "input/sio.h"

extern "C" {

void sio_quv_card_unstick_pump(void) {}

int sio_card_should_hold_imask_bit7(void) {
    return 0;
}
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

} // extern "C"
