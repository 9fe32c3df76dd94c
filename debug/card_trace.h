// Memory-card diagnostics fed by the card byte protocol and the bus: a short
// summary of each completed card read, and a one-shot watch that finds the
// guest store copying a byte just read from the card into RAM.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CardReadSummaryEntry {
    uint64_t seq;
    uint64_t cyc;           // guest cycle count when the read completed
    uint32_t current_func;  // guest function running then
    uint32_t last_store_pc; // latest guest store PC then
    uint16_t sector;
    uint8_t slot;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;  // data bytes received
    uint32_t dest_ram; // destination RAM address; 0 unless set
    uint8_t data[16];  // first 16 data bytes of the frame
} CardReadSummaryEntry;

typedef struct CardDataWriteEntry {
    uint64_t seq;
    uint64_t cyc;
    uint32_t addr; // main-RAM byte offset stored to
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;    // the value stored, full width
    uint16_t mc_state; // card state when the watch was armed
    uint8_t mc_idx;    // card data index when armed
    uint8_t width;     // 1, 2 or 4
    uint8_t slot;      // card slot when armed
} CardDataWriteEntry;

#define CARD_READ_SUMMARY_CAPACITY 32u
#define CARD_DATA_WRITES_CAPACITY 4096u

// Fills the next summary while fewer than 32 are held, else does nothing.
// data may be null (the 16 bytes stay zero).
void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data);
// Points *out at the table and returns the number of entries.
int card_read_summary_get(const CardReadSummaryEntry** out);
void card_read_summary_reset(void);
// Stores dest into the newest entry, when there is one.
void card_read_summary_set_dest(uint32_t dest);

// Arms the watch for one byte value with the card state, index and slot to
// record; a later byte replaces the armed one.
void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t idx, uint8_t slot);
// Called for every main-RAM store. When armed and the stored low byte equals
// the armed byte: records the store, disarms and returns 1; else 0.
int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width);
// Hands out the ring, the running sequence and the next slot; returns the
// number of entries held.
uint32_t card_data_writes_get(const CardDataWriteEntry** out, uint64_t* total, uint32_t* head);
// Empties the ring and disarms.
void card_data_writes_reset(void);

#ifdef __cplusplus
}
#endif
