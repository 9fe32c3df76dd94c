// Serial port (controllers and memory cards): diagnostics the machine core reads.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every out-pointer is optional.
void sio_get_freeze_diag(uint32_t* irq_pending, uint32_t* cycles_to_irq, uint16_t* joy_stat, uint16_t* joy_ctrl,
                         uint32_t* card_active);
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);

#ifdef __cplusplus
}
#endif
