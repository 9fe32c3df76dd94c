// The host's per-vblank frame: the body that runs the frame's steps in a
// fixed order, and the load-acceleration, FMV-skip and audio steps it runs.
#pragma once

#include <stdint.h>

// Body result: netplay was active at the input step; the body already paced
// the frame or chose not to present it.
struct FrameResult {
    bool netplay;
    bool paced;
};
FrameResult sdl_vblank_present_body(void);

extern bool g_headless;
extern uint64_t g_turbo_loads_frames;
extern int32_t g_turbo_audio_sink_active;

// Load detection: whether this frame accelerates, given whether it loads.
// Counts runs of loading frames and the release frames after them.
bool load_accel_step(bool loading);
// FMV auto-skip: whether the skip fires this frame, given the MDEC decode
// count and XA activity; firing shortens the movie or presses Start.
bool fmv_skip_step(uint32_t decode_count, bool xa);
// The audio step for a frame; `fmv_skipping` and `turbo` from the steps above.
void frame_audio_step(bool fmv_skipping, bool turbo);
// Present thinning of load acceleration; true when the frame is shown.
bool load_accel_present(bool turbo, bool* paced);

// Forgets every run counter and mute state.
void frame_reset_for_test(void);

// ---- what the frame calls of steps still being built ----

// Appends one entry to the load-transition ring of the present path.
void present_ring_note_load_transition(int read_active, bool loading, bool turbo, int run);
// One present-ring entry per frame: kind (0 disabled, 1 native 4:3, 2 wide,
// 3 plain), display width, present height, presented width.
void present_ring_note_frame(int kind, int width, int height, int presented_width);
// The present step: the picture, the OSD and the swap.
void present_frame(void);
