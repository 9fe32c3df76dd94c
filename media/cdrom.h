// CD-ROM drive: the controller behind the four ports at 0x1F801800, its
// command table and interrupts, the read engine with its eight-slot sector
// ring, speed control and warm routes, the snapshot section, and the rings
// and counters the debug server reads.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Ports and schedule ---------------------------------------------------

// Register selected by the address (0x1F801800-0x1F801803) and the index, in the low byte.
uint32_t cdrom_read(uint32_t address);
// Low byte of `value` to the register selected by the address and the index.
void cdrom_write(uint32_t address, uint32_t value);

// Time step: called after the cycle counter already includes `cycles`.
void cdrom_advance(uint32_t cycles);
// cdrom_advance(33868).
void cdrom_tick(void);
// Cycles to the next interrupt or due event; 0xFFFFFFFF when bit 2 of the
// mask is clear or nothing is due.
uint32_t cdrom_cycles_to_irq(uint32_t mask);

// ---- Disc ----------------------------------------------------------------------

// Resets the drive and mounts the image at `disc_path` (null: no disc; an
// image that does not open leaves no disc).
void cdrom_init(const char* disc_path);
// The four region bytes GetID answers ("SCEA" at program start).
void cdrom_set_disc_scex(const uint32_t* region);
// 1 while an image is open and the lid is closed.
int cdrom_has_disc(void);
// Swaps the image and runs the lid sequence; 0, changing nothing, for a null
// or empty path, during netplay, or when the image does not open.
int cdrom_replace_disc(const char* path, const uint32_t* region);
// The lid sequence on the current image.
void debug_force_cd_reinsert(void);

// ---- DMA side (channel 3) ------------------------------------------------------

int cdrom_dma_ready(void);
// Next little-endian word of the current slot; 0 when fewer than 4 bytes remain.
uint32_t cdrom_dma_read(void);
// Words of the current slot (512 or 585 when it is empty, by the mode).
uint32_t cdrom_dma_sector_word_count(void);
// The Setloc target, -1 when none.
int cdrom_get_setloc_lba(void);

// ---- Status queries --------------------------------------------------------------

int cdrom_get_delivered_lba(void);
int cdrom_data_read_active(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
// No XA stream, and a read runs or the newest read burst ended within 30 frames.
int cdrom_load_in_progress(void);

// ---- Speed, warm routes, savestates -----------------------------------------

void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
// The game executable has started: the game-time divisor takes over.
void cdrom_notify_game_started(void);
// Sectors per vblank at instant pace, clamped to 1..4096.
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate(void);
// Ignored for null `lbas`, `count` outside 1..64, a negative arm LBA or a
// seventeenth route; `rate` is clamped to 1..4096.
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int rate);
void cdrom_warm_route_set_enabled(int enabled);
void cdrom_accelerate_after_savestate(void);
void cdrom_apply_savestate_delay_caps(int verbose);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
void cdrom_resync_deadlines_after_restore(void);

// The snapshot section (4,931 bytes). The reader returns 0 and changes
// nothing unless `length` is the section size and every field is in range.
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(uint8_t* out);
int cdrom_snapshot_read(const uint8_t* in, uint32_t length);

// ---- Diagnostics -------------------------------------------------------------------

typedef struct CdromTraceEntry {
    uint64_t seq;
    uint32_t addr, val, func, pc, frame, i_stat;
    uint8_t kind; // ASCII letter
    uint8_t w;    // access width or detail
    uint8_t index, stat, irq_enable, irq_flag, param, resp_read, resp_count, sector_avail, request, mode, pending_cmd,
        pending, reading, read_cmd;
    int32_t sector_pos, sector_size, pending_delay, read_delay;
} CdromTraceEntry;

typedef struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind; // 'C' executed, 'Q' queued
    uint8_t cmd;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_msf[3];
    uint8_t read_msf[3];
    uint8_t read_cmd, reading, pending_cmd, pending, queued_cmd, queued;
} CdromCommandRecord;

typedef struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered, skip_reason;
    uint16_t bytes_len;
    uint8_t bytes[128];
} CdromSectorRecord;

typedef struct CdTimingRecord {
    uint64_t seq;
    uint64_t due, buffer, irq_arm, intc;
    uint32_t frame;
    int32_t lba;
    uint8_t flags; // 0x01 data, 0x02 into a running DMA, 0x04 held, 0x08 held lost, 0x10 INT1 set, 0x20 line raised
} CdTimingRecord;

typedef struct CdReadBurst {
    uint32_t first_frame, last_frame;
    uint64_t first_ms, last_ms;
    uint32_t sectors;
    uint32_t rate;
    uint32_t divisor;
} CdReadBurst;

typedef struct CdromDebugState {
    uint64_t trace_seq;
    uint8_t index, stat, request, irq_enable, irq_flag, mode, seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd,
        queued_present, queued_param_count;
    int32_t has_disc, param_count, response_read, response_count, sector_pos, sector_avail, sector_size, reading,
        read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay, irq_present_in, pending_active, pending_in, pending_phase, speed_divisor, i_stat,
        last_sector_lba, last_sector_size, last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t read_hold_cycles, read_hold_events; // always 0
    uint64_t int1_held, int1_lost, ring_starved, ring_dropped, accel_waits, accel_wait_cycles;
    uint8_t int1_held_now;
} CdromDebugState;

typedef struct CdromLastSectorInfo {
    int32_t avail, pos, size, lba, last_size, frame;
    uint8_t mode, have_raw;
} CdromLastSectorInfo;

#define CDROM_TRACE_CAPACITY 65536u
#define CDROM_HISTORY_CAPACITY 8192u
#define CDROM_TIMING_CAPACITY 4096u
#define CDROM_BURST_CAPACITY 128u

// Null does nothing.
void cdrom_debug_snapshot(CdromDebugState* out);
// Ring pointer and running sequence; entry seq lives at index seq % capacity.
uint64_t cdrom_debug_get_trace(CdromTraceEntry** out);
uint64_t cdrom_debug_get_command_history(CdromCommandRecord** out);
uint64_t cdrom_debug_get_sector_history(CdromSectorRecord** out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
// Copies min(len, size - pos) bytes of the last sector; 0 for a null `dst`,
// an empty sector or `pos` beyond it. `out` (optional) gets the slot and sector facts.
uint32_t cdrom_debug_copy_last_sector(uint32_t pos, uint32_t len, uint8_t* dst, CdromLastSectorInfo* out);

uint64_t cdrom_timing_total(void);
// 1 and a copy when `seq` is among the newest 4,096 records.
int cdrom_timing_record(uint64_t seq, CdTimingRecord* out);
void cdrom_timing_reset(void);
// The JSON writers never write past `size`, always terminate, and return
// the bytes in the buffer (at most size - 1).
int cdrom_timing_stats_json(char* buf, int size);
int cdrom_warm_route_stats_json(char* buf, int size);
// Newest first; min(max, 128, total) bursts.
int cdrom_get_bursts(CdReadBurst* out, int max);
uint32_t cdrom_get_burst_total(void);
uint64_t cdrom_get_dataready_fires(void);
// An interrupt flag overwritten before the guest acknowledged it: how often,
// and the previous and new flags and frame of the first and the last time.
// No path of the controller counts overwrites, so these stay 0.
extern uint64_t g_cd_overwrite_count;
extern uint32_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame;
extern uint32_t g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame;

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
