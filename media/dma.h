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

// Reset state: DPCR 0x07654321, everything else idle; empties the trace ring
// and the CD-ROM DMA history.
void dma_init(void);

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
// 1 while the guest drains the CD-ROM sector buffer by a running channel-3 transfer.
int dma_cdrom_transfer_active(void);

// DICR as the guest reads it (bit 31 computed), and DPCR.
uint32_t dma_get_dicr(void);
uint32_t dma_get_dpcr(void);

// ---- snapshot section ------------------------------------------------------

#define DMA_SNAPSHOT_BYTES 249u

uint32_t dma_snapshot_bytes(void);
// Writes the DMA_SNAPSHOT_BYTES-byte section.
void dma_snapshot_write(uint8_t* out);
// 1 after restoring a section of exactly DMA_SNAPSHOT_BYTES bytes; 0 (nothing
// changed) otherwise.
int dma_snapshot_read(const uint8_t* in, uint32_t length);

// ---- diagnostics -----------------------------------------------------------

typedef struct DmaDebugChannel {
    uint32_t madr, bcr, chcr;
    uint32_t active;
    uint32_t words_left;
    uint32_t cycles;
} DmaDebugChannel;

typedef struct DmaDebugState {
    uint32_t dpcr;
    uint32_t dicr; // as the guest reads it
    DmaDebugChannel channels[7];
} DmaDebugState;

#define DMA_TRACE_START 0x53u
#define DMA_TRACE_COMPLETE 0x43u
#define DMA_TRACE_WRITE 0x57u
#define DMA_TRACE_CAPACITY 16384u

typedef struct DmaTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;    // DMA_TRACE_*
    uint32_t channel; // 0xFFFFFFFF for a DICR write
    uint32_t words;
    uint32_t address; // 0x1F8010F4 for a DICR write, else 0
    uint32_t value;
    uint32_t mask;
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after; // bit 31 computed
    uint32_t i_stat_before, i_stat_after;
    uint32_t func;
    uint32_t store_pc;
} DmaTraceEntry;

#define DMA_CDROM_HISTORY_CAPACITY 8192u

typedef struct CdromDmaHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end, start_addr, final_addr, requested_words, moved_words, bcr, chcr, dpcr, dicr_start,
        dicr_end, i_stat_start, i_stat_end, func, pc, lba, sector_size, sector_read_pos_start, sector_read_pos_end;
    uint8_t mode, sector_available_start, sector_available_end, completed;
    uint8_t first_count, last_count;
    uint32_t first_words[16];
    uint32_t last_words[16]; // the newest words, oldest first
} CdromDmaHistoryEntry;

#define CD_DMA_LOG_CAPACITY 65536u

void dma_debug_get_state(DmaDebugState* out);
// The trace ring (index = seq & 0x3FFF); returns the running sequence number.
uint64_t dma_debug_get_trace(DmaTraceEntry** out);
void dma_debug_clear_trace(void);
// The CD-ROM DMA history ring (index = seq & 0x1FFF); returns its sequence number.
uint64_t dma_debug_get_cdrom_history(CdromDmaHistoryEntry** out);
void dma_debug_clear_cdrom_history(void);
// Entries ever written to the CD-ROM DMA log {Setloc LBA, RAM address, bytes}.
uint32_t cd_dma_log_get_total(void);
// Fills the entry when it lies within the newest CD_DMA_LOG_CAPACITY; else *lba = 0xFFFFFFFF.
void cd_dma_log_get_entry(uint32_t index, uint32_t* lba, uint32_t* address, uint32_t* length);

#ifdef __cplusplus
}
#endif
