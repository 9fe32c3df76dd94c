// Card read summary and data-write watch. The watch check sits on every
// main-RAM store, so disarmed it costs one load and a branch. Emulation
// thread only.
#include "debug/card_trace.h"

#include "core/bus.h"
#include "core/clock.h"

#include <string.h>

namespace {

// Read summaries fill this table in order and never wrap; once 32 are held, later reads are
// dropped until card_read_summary_reset.
CardReadSummaryEntry s_summary[CARD_READ_SUMMARY_CAPACITY];
int s_summary_count = 0;
uint64_t s_summary_seq = 0;

// s_writes_head is the slot the next hit overwrites. s_writes_seq counts every hit ever recorded
// and is also the next entry's seq.
CardDataWriteEntry s_writes[CARD_DATA_WRITES_CAPACITY];
uint32_t s_writes_head = 0;
uint64_t s_writes_seq = 0;

// s_armed alone gates the check; the other four values are copied unchanged into the entry a hit
// records.
bool s_armed = false;
uint8_t s_armed_value = 0;
uint16_t s_armed_state = 0;
uint8_t s_armed_idx = 0;
uint8_t s_armed_slot = 0;

} // namespace

extern "C" {

void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data) {
    // A full table keeps its first 32 reads, so the newest are the ones lost.
    if (s_summary_count >= (int)CARD_READ_SUMMARY_CAPACITY)
        return;
    CardReadSummaryEntry& e = s_summary[s_summary_count++];
    // Clearing the entry first leaves data zero for a null pointer and dest_ram 0 until
    // card_read_summary_set_dest fills it.
    memset(&e, 0, sizeof(e));
    e.seq = s_summary_seq++;
    e.cyc = psx_get_cycle_count();
    e.current_func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.sector = sector;
    e.slot = slot;
    e.cmd = cmd;
    e.checksum = checksum;
    e.data_idx = data_idx;
    if (data)
        memcpy(e.data, data, sizeof(e.data));
}

int card_read_summary_get(const CardReadSummaryEntry** out) {
    if (out)
        *out = s_summary;
    return s_summary_count;
}

void card_read_summary_reset(void) {
    memset(s_summary, 0, sizeof(s_summary));
    s_summary_count = 0;
    s_summary_seq = 0;
}

void card_read_summary_set_dest(uint32_t dest) {
    if (s_summary_count > 0)
        s_summary[s_summary_count - 1].dest_ram = dest;
}

void card_data_writes_arm(uint8_t value, uint16_t state, uint8_t idx, uint8_t slot) {
    s_armed_value = value;
    s_armed_state = state;
    s_armed_idx = idx;
    s_armed_slot = slot;
    s_armed = true;
    // Turns on the bus's card store hook so stores reach the check. The check and the reset both
    // turn it off again.
    psx_ram_store_hook_set(PSX_STORE_HOOK_CARD, 1);
}

int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width) {
    // The disarmed case is marked as the likely branch, since this runs on every main-RAM store.
    if (__builtin_expect(!s_armed, 1))
        return 0;
    // Only the low byte is compared, whatever the width. With 0x5A armed, a word store of
    // 0x1234565A also hits and records the full value.
    if ((uint8_t)value != s_armed_value)
        return 0;
    CardDataWriteEntry& e = s_writes[s_writes_head];
    e.seq = s_writes_seq++;
    e.cyc = psx_get_cycle_count();
    e.addr = addr;
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.value = value;
    e.mc_state = s_armed_state;
    e.mc_idx = s_armed_idx;
    e.width = (uint8_t)width;
    e.slot = s_armed_slot;
    // Wraps at 4096, so the 4097th hit overwrites the first.
    s_writes_head = (s_writes_head + 1) % CARD_DATA_WRITES_CAPACITY;
    // One-shot: only the first matching store after arming is recorded until the watch is armed
    // again.
    s_armed = false;
    psx_ram_store_hook_set(PSX_STORE_HOOK_CARD, 0);
    return 1;
}

uint32_t card_data_writes_get(const CardDataWriteEntry** out, uint64_t* total, uint32_t* head) {
    if (out)
        *out = s_writes;
    if (total)
        *total = s_writes_seq;
    if (head)
        *head = s_writes_head;
    // Entries held are min(seq, 4096). Once wrapped, the oldest entry sits at head.
    return s_writes_seq < CARD_DATA_WRITES_CAPACITY ? (uint32_t)s_writes_seq : CARD_DATA_WRITES_CAPACITY;
}

void card_data_writes_reset(void) {
    // The reset also disarms and clears the hook, so a watch armed earlier cannot fire afterward.
    memset(s_writes, 0, sizeof(s_writes));
    s_writes_head = 0;
    s_writes_seq = 0;
    s_armed = false;
    psx_ram_store_hook_set(PSX_STORE_HOOK_CARD, 0);
}

} // extern "C"
