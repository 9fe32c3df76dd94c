// DMA controller: seven channels, DPCR and DICR.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The transfer being executed (diagnostics only).
extern uint32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
// Greater than 0 while a transfer executes and writes guest memory.
extern int32_t g_dma_exec_depth;
// Guest PC that started the executing transfer; 0 when unknown.
extern uint32_t g_dma_initiator_pc;

// MADR/BCR/CHCR of a channel, DPCR or DICR; other addresses count as
// open-bus reads and return 0.
uint32_t dma_read(uint32_t address);
// Full-word register write; a start bit in CHCR launches the transfer.
void dma_write(uint32_t address, uint32_t value);
// Writes only the bits of `mask`; `value` is already shifted into its lane.
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);

// Advances the asynchronous channels and delayed completions.
void dma_advance(uint32_t cycles);
// Cycles to the next completion interrupt of the channels in an
// I_MASK-style mask; 0xFFFFFFFF = none.
uint32_t dma_cycles_to_irq(uint32_t mask);
// As dma_cycles_to_irq, counting only channels whose interrupt can be delivered.
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
// Cycles to the next internal event (a channel ready to move words or finish).
uint32_t dma_cycles_to_internal_event(void);
// Non-zero while the CD-ROM channel runs asynchronously.
int dma_cdrom_transfer_active(void);

#ifdef __cplusplus
}
#endif
