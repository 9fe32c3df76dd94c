// The SPU's float shadow mix: the voices mixed again with cubic
// interpolation in floating point, heard only while a verifier finds its
// loudness envelope in step with the canonical mix.
#pragma once

#include <stdint.h>

// What one voice did in one output frame.
struct SpuShadowVoice {
    int16_t samples[4]; // the decoded block at index - 1 .. + 2, limited to 0..27
    float t;            // phase / 4,096
    uint16_t envelope;
    int16_t volume_left; // effective volumes, halved
    int16_t volume_right;
    uint8_t valid; // the voice was active
    uint8_t reserved;
};
static_assert(sizeof(SpuShadowVoice) == 20, "voice entry layout");

struct SpuShadowFrame {
    SpuShadowVoice voices[24];
    int16_t main_left; // effective main volumes, halved
    int16_t main_right;
    uint32_t enabled; // control bit 15
};
static_assert(sizeof(SpuShadowFrame) == 488, "frame record layout");

constexpr int kShadowTapFrames = 2048;
constexpr int kShadowWindowPoints = 1024;

struct SpuShadowVerifier {
    float env_canon[2];
    float env_shadow[2];
    int sub;
    float canon[kShadowWindowPoints][2];
    float shadow[kShadowWindowPoints][2];
    int fill;
    float gain;
    bool calibrated;
    float ratios[3];
    int ratio_count;
    bool active;
    int bad_windows;
    int good_windows;
    int good_needed;
    uint64_t degrade_count;
    char message[160];
    float last_correlation;
    float last_ratio;
    bool low_correlation;
    int verdict; // of the last judged window: 0 none yet, 1 good, 2 bad
};

struct SpuShadowInfo {
    uint32_t processed;
    uint32_t active;
    uint64_t degrade_count;
    float last_correlation;
    float last_ratio;
    float gain;
    char message[160];
};
static_assert(sizeof(SpuShadowInfo) == 192, "information record layout");

void shadow_verifier_init(SpuShadowVerifier* v);
// One frame of both mixes at full scale 1.0. Returns 0 while no window has
// been judged, else 1 (good) or 2 (bad) for the last judged one.
int shadow_verifier_judge(SpuShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

// Called by spu_render at the start of each call: the records of this call's
// first min(frames, 2,048) frames, zeroed, or null while the mode is off.
SpuShadowFrame* spu_shadow_tap_begin(int frames);
