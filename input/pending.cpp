// Stand-ins for serial-port services whose modules are not built yet: no
// card transaction is ever running.
#include "input/sio.h"

extern "C" {

void sio_quv_card_unstick_pump(void) {}

bool sio_hold_present_for_card(void) {
    return false;
}
uint32_t sio_read(uint32_t) {
    return 0;
}
void sio_write(uint32_t, uint32_t) {}
void sio_tick(int32_t) {}
void sio_advance(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) {
    return 0xFFFFFFFFu;
}
int sio_card_should_hold_imask_bit7(void) {
    return 0;
}
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}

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
int32_t sio_get_seq(void) {
    return 0;
}
int sio_card_protocol_active(void) {
    return 0;
}

// No multitap yet: the choice has nothing to act on.
void sio_set_multitap_analog(int) {}
void sio_set_multitap_port(int) {}
void sio_set_legacy_cfg(int) {}

} // extern "C"
