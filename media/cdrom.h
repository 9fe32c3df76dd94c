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

// The game executable has started: the drive leaves its boot-time behaviour.
void cdrom_notify_game_started(void);

// ---- DMA channel 3 port ----------------------------------------------------

// 1 while the sector buffer has data for channel 3.
int cdrom_dma_ready(void);
// Next 32-bit word of the sector buffer.
uint32_t cdrom_dma_read(void);
// Words in the current sector (what a channel-3 BCR of 0 moves).
uint32_t cdrom_dma_sector_word_count(void);
// LBA of the last Setloc, negative when none.
int32_t cdrom_get_setloc_lba(void);

#ifdef __cplusplus
}
#endif
