// The host's per-vblank frame: the body that runs the frame's steps in a
// fixed order, and the load-acceleration, FMV-skip and audio steps it runs.
#pragma once

#include <stdint.h>

#include <vector>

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

// Fast forward while Turbo is held: the speed from PSX_FAST_FORWARD_SPEED
// (read once: -1 maximum, else 2..16, 4 by default), the pacing at period /
// speed and the present thinning; true when this frame is presented.
int32_t fast_forward_speed(void);
bool fast_forward_step(bool held);
// The adaptive aspect of a window w × h: 4:3, the widest allowed, or w:h.
void adaptive_aspect_for(int w, int h, int32_t* num, int32_t* den);
extern bool g_ws_adaptive_view;
extern uint32_t g_ws_adaptive_max_num, g_ws_adaptive_max_den;

// The mods' per-frame hooks, called once each per presented frame in
// registration order, after pacing and before the present.
struct ModFrameHooks {
    std::vector<void (*)(void)> hooks;
};
ModFrameHooks& mod_frame_hooks();

// Forgets every run counter, mute state and hotkey memory.
void frame_reset_for_test(void);

// The present step: the picture, the OSD and the swap.
void present_frame(void);
