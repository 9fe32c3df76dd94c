// The frame history: one record of the machine per frame, for the last
// 36,000 frames, in a ring allocated when the debug server starts. The entry
// for frame F lives at index F mod 36,000; a slot whose frame field does not
// match the frame asked for is stale and skipped by every reader.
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

// Allocates the ring once (zero-filled, never freed) and sets the count to 0.
void frame_history_allocate(void);
// The ring, null until allocated.
FrameHistoryEntry* frame_history_ring(void);
// Frames counted by the recorder (s_history_count).
uint64_t frame_history_count(void);
void frame_history_set_count(uint64_t count);

#ifdef __cplusplus
}
#endif
