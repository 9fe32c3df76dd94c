// Stand-ins for the serial port while its module is not built: an empty
// port that reads as zero and never asks for an interrupt.
#include "input/sio.h"

extern "C" {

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

} // extern "C"
