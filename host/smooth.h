// 60-frame smoothing and the software frame blend, both on the ARGB staging
// buffer of the software present path just before upload.
#pragma once

#include <stdint.h>

#include <vector>

struct Smooth60State {
    std::vector<uint32_t> pixels; // last distinct picture
    uint64_t hash = 0;
    uint32_t width = 0, height = 0;
    bool valid = false;
    bool repeat_seen = false; // presented again unchanged since it appeared
    bool logged = false;
};
extern Smooth60State g_smooth_60_state;
extern int32_t g_smooth_60fps; // kept with the host options

// Half of each colour channel of both pixels, summed; alpha opaque.
inline uint32_t smooth_blend_pixel(uint32_t a, uint32_t b) {
    return ((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu) + 0xFF000000u;
}
// Pixels between samples of a picture of n pixels (about 4096 samples).
inline uint32_t smooth_sample_stride(uint32_t n) {
    return n / 4096 + (n < 4096 ? 1 : 0);
}

// Blends the first present of a picture that follows a repeated one with the
// picture before it; `allowed` only for SDL presents of neither 24-bit nor
// native 4:3 displays.
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool allowed);
void smooth_60_reset(void);
extern "C" int32_t psx_smooth_60fps_set(int32_t on);

// PSX_FRAME_BLEND: mixes every present of `count` pixels with the previous.
void frame_blend_present(uint32_t* pixels, uint32_t count);
// Whether PSX_FRAME_BLEND is on (read once).
bool frame_blend_enabled(void);
