// The frame history and the diagnostics recorded beside it by the one
// per-frame entry point debug_server_record_frame: a record of the machine
// per frame for the last 36,000 frames (the entry for frame F at index
// F mod 36,000; a slot whose frame field does not match the frame asked for
// is stale and skipped by every reader), a 64-slot display ring of pictures
// with VRAM copies, a 32,768-slot ring of per-frame fingerprints, and the
// read watch that records guest RAM reads during one armed frame.
// Emulation thread only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRAME_HISTORY_CAPACITY 36000u

typedef struct FrameHistoryEntry {
    uint32_t frame;      // low 32 bits of the frame counter at recording
    int32_t verify_pass; // 0 failed, -1 not verified
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t cop0_sr, cop0_cause, cop0_epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad_buttons;
    uint16_t sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    uint8_t reserved0[32];
    char last_func[32];    // NUL-terminated
    uint32_t snap_addr[4]; // 0 = window off
    uint8_t snap_data[4][128];
    uint8_t reserved1[128];
} FrameHistoryEntry;

// Allocates the ring once (zero-filled, never freed), sets the count to 0
// and turns the four memory windows off.
void frame_history_allocate(void);
// The ring, null until allocated.
FrameHistoryEntry* frame_history_ring(void);
// Frames counted by the recorder (s_history_count).
uint64_t frame_history_count(void);
void frame_history_set_count(uint64_t count);
// The oldest frame that may still be in the ring.
uint64_t frame_history_oldest(void);
// The entry of frame f: 0 with *out set, 1 outside the window ("frame not
// in buffer"), 2 when its slot holds another frame, 3 without a ring.
int frame_history_find(uint64_t f, const FrameHistoryEntry** out);

// The four memory windows recorded per frame (slot 0..3; address 0 = off).
void frame_history_set_window(int slot, uint32_t address);
uint32_t frame_history_window(int slot, int* active);

// ---- display ring -----------------------------------------------------------

#define DISPLAY_RING_SLOTS 64u
#define DISPLAY_RING_MAX_WIDTH 640u
#define DISPLAY_RING_MAX_HEIGHT 256u

typedef struct DisplayRingSlot {
    uint32_t frame;         // low 32 bits of the frame counter of the capture
    uint16_t width, height; // at most 640 x 256
    uint8_t is24;
    uint8_t valid;    // pixels and VRAM copy complete
    uint16_t* pixels; // width x height, rows packed
    uint16_t* vram;   // 1024 x 512
} DisplayRingSlot;

// The 64 slots, null while the ring is not started (no pixel memory yet).
const DisplayRingSlot* display_ring_slots(void);

// ---- fingerprints -------------------------------------------------------------

#define FRAME_FINGERPRINT_SLOTS 32768u

typedef struct FrameFingerprintRecord {
    uint32_t frame; // the counter after the recorder advanced it
    uint64_t wr, pc, wc, mmio, mc, sp, sc, cyc;
} FrameFingerprintRecord;

// The running accumulators the fingerprints sample; code outside the
// runtime maintains them (hashes start at 0x14650FB0739D0383, counts at 0).
extern uint64_t g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_fp_mmio_hash, g_fp_mmio_count, g_fp_sp_hash,
    g_fp_sp_count;

const FrameFingerprintRecord* frame_fingerprint_ring(void);
uint32_t frame_fingerprint_head(void); // next slot
uint64_t frame_fingerprint_total(void);

// ---- read watch and its record buffer --------------------------------------------

#define FRAME_RECORD_CAPACITY 400000u

typedef struct FrameRecordEntry {
    uint8_t kind; // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    uint32_t addr, val, pc, ra;
    uint64_t cyc;
} FrameRecordEntry;

const FrameRecordEntry* frame_record_entries(void);
uint32_t frame_record_count(void);
uint32_t frame_record_overflow(void);
// The armed frame, -1 when disarmed.
int64_t frame_record_armed(void);
// Arms recording for `frame` (negative: disarm, -1) and empties the buffer.
void frame_record_arm(int64_t frame);
// Sets the watched RAM offsets [lo, hi) and switches the bus's watch on;
// nothing changes unless lo < hi.
void frame_record_set_watch(uint32_t lo, uint32_t hi);

// Server start: PSX_RECORD_FRAME arms a frame, PSX_READ_WATCH ("lo,hi")
// sets the watched range.
void frame_history_configure_from_env(void);

// Records one frame and advances the frame counter (see debug_server.h).
void debug_server_record_frame(void);

// Tests: forgets every recorder state (the pixel memory stays).
void frame_history_reset_for_test(void);

#ifdef __cplusplus
}
#endif
