// Serial port SIO0: controllers and memory cards.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs the game-specific memory-card unstick step when one is pending.
void sio_quv_card_unstick_pump(void);
// True while a memory-card transaction asks presentation to wait.
bool sio_hold_present_for_card(void);

// JOY_DATA, JOY_STAT, MODE, CTRL or BAUD at 0x1F801040-0x1F80105F.
uint32_t sio_read(uint32_t address);
// JOY_DATA starts a byte transfer; CTRL selects, acknowledges or resets.
void sio_write(uint32_t address, uint32_t value);
// With 0: one step of the pending IRQ 7 countdown (what an I_STAT read triggers).
void sio_tick(int32_t cycles);
void sio_advance(uint32_t cycles);
// Cycles to the port's next event; 0xFFFFFFFF = none.
uint32_t sio_cycles_to_irq(uint32_t mask);
// Non-zero when the memory-card workaround wants I_MASK bit 7 kept set
// although the guest is clearing it.
int sio_card_should_hold_imask_bit7(void);
// Notes I_MASK bit 7 edges for the card hand-off workaround.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

// Every out-pointer is optional.
void sio_get_freeze_diag(uint32_t* irq_pending, uint32_t* cycles_to_irq, uint16_t* joy_stat, uint16_t* joy_ctrl,
                         uint32_t* card_active);

uint32_t sio_get_mc_max_state(void);

uint32_t sio_get_tx_writes(void);

// The port's progress counter: changes whenever bytes move.
int32_t sio_get_seq(void);
// Non-zero while a memory-card transaction runs on either slot.
int sio_card_protocol_active(void);
// Whether pads behind the multitap answer as analog (1) or digital (0).
void sio_set_multitap_analog(int enabled);
// 1: the multitap sits in port 2; 0: port 1.
void sio_set_multitap_port(int port_index);
// 1: pads keep the older configuration-mode replies.
void sio_set_legacy_cfg(int enabled);

#ifdef __cplusplus
}
#endif
