// Inert answers of the serial port until it is built: idle, nothing sent.
#include "input/sio.h"

extern "C" {

void sio_get_freeze_diag(uint32_t* irq_pending, uint32_t* cycles_to_irq, uint16_t* joy_stat, uint16_t* joy_ctrl,
                         uint32_t* card_active) {
    if (irq_pending)
        *irq_pending = 0;
    if (cycles_to_irq)
        *cycles_to_irq = 0;
    if (joy_stat)
        *joy_stat = 0;
    if (joy_ctrl)
        *joy_ctrl = 0;
    if (card_active)
        *card_active = 0;
}
uint32_t sio_get_mc_max_state(void) {
    return 0;
}
uint32_t sio_get_tx_writes(void) {
    return 0;
}

} // extern "C"
