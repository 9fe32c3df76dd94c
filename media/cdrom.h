// CD-ROM controller.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Register selected by the address (0x1F801800-0x1F801803) and the index, in the low byte.
uint32_t cdrom_read(uint32_t address);
// Low byte of `value` to the register selected by the address and the index.
void cdrom_write(uint32_t address, uint32_t value);

void cdrom_advance(uint32_t cycles);
// Cycles to the next interrupt or due event; 0xFFFFFFFF when bit 2 of the
// mask is clear or nothing is due.
uint32_t cdrom_cycles_to_irq(uint32_t mask);

// Non-zero while a data read runs (not XA streaming) or a read burst ended
// within the last 30 frames.
int cdrom_load_in_progress(void);

// The game executable has started: the drive leaves its boot-time behaviour.
void cdrom_notify_game_started(void);

#ifdef __cplusplus
}
#endif
