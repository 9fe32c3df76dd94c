// The SPU's float shadow mix and its verifier. spu_render records what each
// active voice did in every frame of a call; here the voices are mixed again
// in floating point with Catmull-Rom interpolation in place of the console's
// Gaussian filter. The shadow mix leaves out noise, CD audio and reverb, so
// it is only heard while its loudness envelope follows the canonical one: a
// verifier compares the two over windows of 65,536 frames and falls back to
// the canonical mix, with one line on stderr, when they drift apart. All of
// it runs on the emulation thread inside spu_render; with the mode off
// nothing here costs more than one cached check.
#include "media/spu_shadow.h"

#include "media/spu.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

SpuShadowFrame s_shadow_tap[kShadowTapFrames];
int s_shadow_tap_frame;
bool s_shadow_tap_on;

SpuShadowVerifier s_verifier;
SpuShadowInfo s_info;

int s_cfg;
int s_enabled = -1; // -1 not decided yet, else 0 or 1

float s_shadow_left[kShadowTapFrames];
float s_shadow_right[kShadowTapFrames];

constexpr float kEnvelopeRate = 0.0075f;
constexpr int kPointEvery = 64;
constexpr float kSilentLevel = 0.002f;
constexpr int kMaxDelay = 56;

// Pearson correlation of one channel between canonical points from kMaxDelay
// on and shadow points `delay` earlier; false when either series is flat.
bool channel_correlation(const SpuShadowVerifier& v, int channel, int delay, double* out) {
    const int n = kShadowWindowPoints - kMaxDelay;
    double mean_c = 0, mean_s = 0;
    for (int i = 0; i < n; i++) {
        mean_c += v.canon[kMaxDelay + i][channel];
        mean_s += v.shadow[kMaxDelay - delay + i][channel];
    }
    mean_c /= n;
    mean_s /= n;
    double cov = 0, var_c = 0, var_s = 0;
    for (int i = 0; i < n; i++) {
        const double c = v.canon[kMaxDelay + i][channel] - mean_c;
        const double s = v.shadow[kMaxDelay - delay + i][channel] - mean_s;
        cov += c * s;
        var_c += c * c;
        var_s += s * s;
    }
    var_c /= n;
    var_s /= n;
    if (var_c <= 1e-12 || var_s <= 1e-12)
        return false;
    *out = (cov / n) / sqrt(var_c * var_s);
    return true;
}

float window_correlation(const SpuShadowVerifier& v) {
    double mean[2] = {0, 0};
    for (int i = 0; i < kShadowWindowPoints; i++)
        for (int c = 0; c < 2; c++)
            mean[c] += v.canon[i][c];
    double spread = 0;
    for (int c = 0; c < 2; c++) {
        mean[c] /= kShadowWindowPoints;
        for (int i = 0; i < kShadowWindowPoints; i++) {
            const double d = v.canon[i][c] - mean[c];
            spread += d * d;
        }
    }
    // A steady tone has a flat envelope: nothing to correlate, and nothing
    // to contradict the level check either.
    if (spread / (2.0 * kShadowWindowPoints) <= 1e-10)
        return 1.0f;
    bool any = false;
    double best = 0;
    for (int delay = 0; delay <= kMaxDelay; delay += 2) {
        double sum = 0;
        int channels = 0;
        for (int c = 0; c < 2; c++) {
            double r;
            if (channel_correlation(v, c, delay, &r)) {
                sum += r;
                channels++;
            }
        }
        if (channels == 0)
            continue;
        const double average = sum / channels;
        if (!any || average > best)
            best = average;
        any = true;
    }
    return any ? float(best) : 0.0f;
}

// Offers a level ratio to the one-time calibration; true when the window
// was taken by it and is not judged further.
bool calibrate(SpuShadowVerifier& v, float correlation, float ratio) {
    if (v.calibrated)
        return false;
    if (correlation < 0.7f || ratio < 0.2f || ratio > 5.0f || (ratio >= 0.85f && ratio <= 1.15f) || v.ratio_count >= 6)
        return false;
    v.ratios[v.ratio_count % 3] = ratio;
    v.ratio_count++;
    if (v.ratio_count >= 3) {
        const float mean = (v.ratios[0] + v.ratios[1] + v.ratios[2]) / 3.0f;
        bool steady = true;
        for (float r : v.ratios)
            steady &= fabsf(r - mean) <= 0.1f * mean;
        if (steady) {
            float gain = v.gain / mean;
            v.gain = gain < 0.25f ? 0.25f : gain > 4.0f ? 4.0f : gain;
            v.calibrated = true;
            v.bad_windows = 0;
        }
    }
    return true;
}

void decide(SpuShadowVerifier& v, float correlation, float ratio) {
    const bool level_ok = ratio >= 0.55f && ratio <= 1.6f;
    const bool good = level_ok && correlation >= 0.5f;
    v.verdict = good ? 1 : 2;
    v.low_correlation = !good && level_ok;
    if (v.active) {
        if (good) {
            if (v.bad_windows > 0)
                v.bad_windows--;
            return;
        }
        if (++v.bad_windows < 3)
            return;
        snprintf(v.message, sizeof v.message,
                 "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                 double(correlation), double(ratio));
        v.active = false;
        v.bad_windows = 0;
        v.good_windows = 0;
        v.good_needed = v.good_needed * 2 > 16 ? 16 : v.good_needed * 2;
        v.degrade_count++;
        return;
    }
    if (!good) {
        v.good_windows = 0;
        return;
    }
    if (++v.good_windows >= v.good_needed) {
        v.active = true;
        v.bad_windows = 0;
    }
}

void evaluate_window(SpuShadowVerifier& v) {
    double t = 0, u = 0;
    for (int i = 0; i < kShadowWindowPoints; i++) {
        t += double(v.canon[i][0]) + v.canon[i][1];
        u += double(v.shadow[i][0]) + v.shadow[i][1];
    }
    t /= 2.0 * kShadowWindowPoints;
    u /= 2.0 * kShadowWindowPoints;
    if (t < kSilentLevel)
        return; // silence decides nothing
    const float ratio = float(u / t);
    const float correlation = window_correlation(v);
    v.last_ratio = ratio;
    v.last_correlation = correlation;
    if (calibrate(v, correlation, ratio))
        return;
    decide(v, correlation, ratio);
}

bool decide_enabled() {
    const char* env = getenv("PSX_AUDIO_SHADOW");
    if (!env)
        return s_cfg != 0;
    // "on", "true", "yes", "1"; "off" shares its first letter with "on".
    if ((env[0] == 'o' || env[0] == 'O') && (env[1] == 'f' || env[1] == 'F'))
        return false;
    return env[0] != '\0' && strchr("OTYoty1", env[0]) != nullptr;
}

inline float catmull_rom(const int16_t p[4], float t) {
    const float p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
    const float a = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
    const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float c = 0.5f * (p2 - p0);
    return ((a * t + b) * t + c) * t + p1;
}

// The shadow mix of the tap's first n frames, full scale 1.0.
void mix_tap(int n, float gain) {
    for (int f = 0; f < n; f++) {
        const SpuShadowFrame& rec = s_shadow_tap[f];
        float left = 0, right = 0;
        if (rec.enabled) {
            for (const SpuShadowVoice& voice : rec.voices) {
                if (!voice.valid)
                    continue;
                const float value = catmull_rom(voice.samples, voice.t) * (voice.envelope / 32768.0f);
                left += value * (voice.volume_left / 16384.0f);
                right += value * (voice.volume_right / 16384.0f);
            }
            left *= rec.main_left / 16384.0f * gain;
            right *= rec.main_right / 16384.0f * gain;
        }
        // The voice products are in sample units; the output is full scale 1.
        s_shadow_left[f] = left / 32768.0f;
        s_shadow_right[f] = right / 32768.0f;
    }
}

inline int16_t to_sample(float x) {
    const float scaled = x * 32768.0f;
    if (scaled <= -32768.0f)
        return -32768;
    if (scaled >= 32767.0f)
        return 32767;
    return int16_t(scaled); // truncates toward zero
}

} // namespace

void shadow_verifier_init(SpuShadowVerifier* v) {
    memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->good_needed = 1;
}

int shadow_verifier_judge(SpuShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    v->env_canon[0] += (fabsf(canon_l) - v->env_canon[0]) * kEnvelopeRate;
    v->env_canon[1] += (fabsf(canon_r) - v->env_canon[1]) * kEnvelopeRate;
    v->env_shadow[0] += (fabsf(shadow_l) - v->env_shadow[0]) * kEnvelopeRate;
    v->env_shadow[1] += (fabsf(shadow_r) - v->env_shadow[1]) * kEnvelopeRate;
    if (++v->sub < kPointEvery)
        return v->verdict;
    v->sub = 0;
    v->canon[v->fill][0] = v->env_canon[0];
    v->canon[v->fill][1] = v->env_canon[1];
    v->shadow[v->fill][0] = v->env_shadow[0];
    v->shadow[v->fill][1] = v->env_shadow[1];
    if (++v->fill == kShadowWindowPoints) {
        v->fill = 0;
        evaluate_window(*v);
    }
    return v->verdict;
}

SpuShadowFrame* spu_shadow_tap_begin(int frames) {
    s_shadow_tap_on = spu_shadow_enabled();
    if (!s_shadow_tap_on || frames <= 0) {
        s_shadow_tap_frame = 0;
        return nullptr;
    }
    s_shadow_tap_frame = frames < kShadowTapFrames ? frames : kShadowTapFrames;
    memset(s_shadow_tap, 0, size_t(s_shadow_tap_frame) * sizeof(SpuShadowFrame));
    return s_shadow_tap;
}

extern "C" {

int spu_shadow_set_enabled(int on) {
    s_cfg = on ? 1 : 0;
    s_enabled = -1;
    return s_cfg;
}

bool spu_shadow_enabled(void) {
    if (s_enabled < 0)
        s_enabled = decide_enabled() ? 1 : 0;
    return s_enabled != 0;
}

void spu_shadow_reset(void) {
    shadow_verifier_init(&s_verifier);
    memset(&s_info, 0, sizeof s_info);
    s_info.processed = spu_shadow_enabled() ? 1 : 0;
    s_info.gain = 1.0f;
    s_shadow_tap_on = false;
    s_shadow_tap_frame = 0;
}

const void* spu_shadow_tap_buffer(void) {
    return s_shadow_tap;
}

int spu_shadow_tap_count(void) {
    return s_shadow_tap_frame;
}

void spu_shadow_process(int16_t* frames, int count) {
    if (!spu_shadow_enabled() || !frames || count <= 0 || s_shadow_tap_frame <= 0)
        return;
    const int n = count < s_shadow_tap_frame ? count : s_shadow_tap_frame;
    mix_tap(n, s_verifier.gain);
    const bool was_active = s_verifier.active;
    for (int f = 0; f < n; f++)
        shadow_verifier_judge(&s_verifier, frames[2 * f] / 32768.0f, frames[2 * f + 1] / 32768.0f, s_shadow_left[f],
                              s_shadow_right[f]);
    if (s_verifier.active) {
        for (int f = 0; f < n; f++) {
            frames[2 * f] = to_sample(s_shadow_left[f]);
            frames[2 * f + 1] = to_sample(s_shadow_right[f]);
        }
    }
    s_info.processed = 1;
    s_info.active = s_verifier.active ? 1 : 0;
    s_info.degrade_count = s_verifier.degrade_count;
    s_info.last_correlation = s_verifier.last_correlation;
    s_info.last_ratio = s_verifier.last_ratio;
    s_info.gain = s_verifier.gain;
    if (was_active && !s_verifier.active && s_verifier.message[0]) {
        memcpy(s_info.message, s_verifier.message, sizeof s_info.message);
        fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", s_verifier.message);
        s_verifier.message[0] = '\0';
    }
}

void spu_shadow_get_info(void* out) {
    if (out)
        memcpy(out, &s_info, sizeof s_info);
}

} // extern "C"
