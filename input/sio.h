// The serial port (pads and memory cards) as the GPU's vblank sees it.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs the game-specific memory-card unstick step when one is pending.
void sio_quv_card_unstick_pump(void);
// True while a memory-card transaction asks presentation to wait.
bool sio_hold_present_for_card(void);

#ifdef __cplusplus
}
#endif
