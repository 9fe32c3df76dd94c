// 60-frame smoothing. A game drawing every second vblank shows each picture
// twice; the first present of the next picture becomes a 50/50 mix of the
// two, so motion gets an in-between step while guest timing is untouched.
// Detection touches about 4096 samples per present; only a picture that
// changed after a repeat pays a full compare, copy and blend.
#include "host/smooth.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

Smooth60State g_smooth_60_state;

static const uint64_t kHashSeed = 0x14650FB0739D0383ull;
static const uint64_t kHashPrime = 0x100000001B3ull;

void smooth_60_reset(void) {
    Smooth60State& s = g_smooth_60_state;
    s.pixels.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.valid = s.repeat_seen = false;
}

extern "C" int32_t psx_smooth_60fps_set(int32_t on) {
    g_smooth_60fps = on != 0;
    return g_smooth_60fps;
}

static void smooth_store(const uint32_t* p, uint32_t n) {
    g_smooth_60_state.pixels.assign(p, p + n);
}

// Blends `count` pixels of `shown` with `kept` in place and keeps the new
// pixels in `kept`. The formula is per channel with no carries between
// channels, so it runs four pixels at a time on 128-bit lanes (SSE2 is part
// of every x86-64 CPU); the scalar tail and other CPUs use the same formula.
static void blend_and_keep(uint32_t* __restrict shown, uint32_t* __restrict kept, uint32_t count) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(0x7F7F7F), alpha = _mm_set1_epi32((int)0xFF000000u);
    for (; i + 4 <= count; i += 4) {
        const __m128i now = _mm_loadu_si128((const __m128i*)(shown + i));
        const __m128i old = _mm_loadu_si128((const __m128i*)(kept + i));
        const __m128i half_now = _mm_and_si128(_mm_srli_epi32(now, 1), mask);
        const __m128i half_old = _mm_and_si128(_mm_srli_epi32(old, 1), mask);
        _mm_storeu_si128((__m128i*)(shown + i), _mm_add_epi32(_mm_add_epi32(half_now, half_old), alpha));
        _mm_storeu_si128((__m128i*)(kept + i), now);
    }
#endif
    for (; i < count; i++) {
        const uint32_t now = shown[i];
        shown[i] = smooth_blend_pixel(now, kept[i]);
        kept[i] = now;
    }
}

// |ΔR| + |ΔG| + |ΔB| of two ARGB pixels, without branches.
static inline uint32_t channel_distance(uint32_t a, uint32_t b) {
    const int dr = (int)((a >> 16) & 0xFF) - (int)((b >> 16) & 0xFF);
    const int dg = (int)((a >> 8) & 0xFF) - (int)((b >> 8) & 0xFF);
    const int db = (int)(a & 0xFF) - (int)(b & 0xFF);
    return (uint32_t)(abs(dr) + abs(dg) + abs(db));
}

void smooth_60_present(uint32_t* p, uint32_t w, uint32_t h, bool allowed) {
    Smooth60State& s = g_smooth_60_state;
    if (!allowed || !p || !g_smooth_60fps) {
        if (s.valid)
            smooth_60_reset();
        return;
    }
    const uint32_t n = w * h;
    if (n == 0) {
        smooth_60_reset();
        return;
    }
    const uint32_t k = smooth_sample_stride(n);
    uint64_t hash = kHashSeed;
    for (uint32_t i = 0; i < n; i += k)
        hash = (hash ^ p[i]) * kHashPrime;
    hash = (hash ^ n) * kHashPrime;

    if (!s.valid || w != s.width || h != s.height) {
        smooth_store(p, n);
        s.hash = hash;
        s.width = w;
        s.height = h;
        s.valid = true;
        s.repeat_seen = false;
        return;
    }
    if (hash == s.hash && memcmp(p, s.pixels.data(), (size_t)n * 4) == 0) {
        s.repeat_seen = true;
        return;
    }
    if (!s.repeat_seen) {
        s.hash = hash;
        smooth_store(p, n);
        return;
    }
    uint32_t samples = 0, strong = 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; i += k) {
        const uint32_t d = channel_distance(p[i], s.pixels[i]);
        samples++;
        strong += d > 320;
        sum += d;
    }
    s.repeat_seen = false;
    s.hash = hash;
    if (4ull * strong > 3ull * samples && sum > 360ull * samples) {
        smooth_store(p, n); // a scene cut is shown hard
        return;
    }
    if (!s.logged) {
        printf("tarnis: 60 FPS smoothing active (guest timing preserved)\n");
        s.logged = true;
    }
    blend_and_keep(p, s.pixels.data(), n);
}

// ---- PSX_FRAME_BLEND ------------------------------------------------------------------

static const uint32_t kBlendCapacity = 0x50000; // 640 × 512
static uint32_t s_blend_previous[kBlendCapacity];
static uint32_t s_blend_count = 0;
static int s_blend_enabled = -1;

bool frame_blend_enabled(void) {
    if (s_blend_enabled < 0) {
        const char* v = getenv("PSX_FRAME_BLEND");
        s_blend_enabled = v && v[0] == '1';
    }
    return s_blend_enabled != 0;
}

void frame_blend_present(uint32_t* p, uint32_t n) {
    if (n > kBlendCapacity)
        return;
    if (n != s_blend_count) {
        memcpy(s_blend_previous, p, (size_t)n * 4);
        s_blend_count = n;
        return;
    }
    blend_and_keep(p, s_blend_previous, n);
}
