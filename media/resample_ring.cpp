/*
 * Buffers interleaved 16-bit frames as floats in a ring and resamples them on the way out with a
 * polyphase windowed-sinc filter. rab_init checks the config, sizes the ring and builds the
 * coefficient bank. rab_push converts frames and appends them at write_pos. rab_pull reads at the
 * fractional read_pos, advancing it by ratio per output frame. Each pull first steers ratio from
 * the fill level, then renders with a gain that ramps over about 3 ms whenever data starts or
 * stops.
 */
#include "media/resample_ring.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

double clampd(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Clamped at zero because right after init read_pos is half - 1 frames ahead of an empty ring.
double fill_frames(const RabRing* r) {
    const double f = double(r->write_pos) - r->read_pos;
    return f > 0 ? f : 0;
}

// Windowed-sinc polyphase bank; every phase row sums to 1.
void build_bank(RabRing* r) {
    const RabConfig& c = r->cfg;
    // Downsampling moves the cutoff below the output band; 48,000 to 44,100 Hz gives fc = 0.92 x
    // 0.91875, about 0.845.
    const double fc = c.out_rate < c.in_rate ? 0.92 * c.out_rate / c.in_rate : 0.92;
    const double half = r->half;
    for (int p = 0; p < c.phases; p++) {
        float* row = r->bank + size_t(p) * size_t(c.taps);
        double sum = 0;
        for (int j = 0; j < c.taps; j++) {
            // x is tap j's distance in input frames from the interpolated point, which phase p
            // moves p/phases of a frame later; the window is zero once |x| reaches half.
            const double x = (j - half + 1) - double(p) / c.phases;
            double w = 0;
            if (fabs(x / half) < 1)
                w = 0.42 - 0.5 * cos(M_PI * (x / half + 1)) + 0.08 * cos(2 * M_PI * (x / half + 1));
            const double sinc = fabs(x * fc) < 1e-9 ? 1.0 : sin(M_PI * x * fc) / (M_PI * x * fc);
            row[j] = float(w * sinc * fc);
            sum += row[j];
        }
        if (sum > 1e-12)
            for (int j = 0; j < c.taps; j++)
                row[j] = float(row[j] / sum);
    }
}

} // namespace

void rab_config_defaults(RabConfig* c) {
    if (!c)
        return;
    c->channels = 2;
    c->in_rate = 48000;
    c->out_rate = 48000;
    c->taps = 32;
    c->phases = 512;
    c->target_ms = 180.0;
    c->ceiling_ms = 280.0;
    c->kp = 0.02;
    c->ki = 0;
    c->max_adjust = 0.005;
    c->filter_ms = 75.0;
    c->slew_pct = 0.75;
    c->deadband_ms = 1.0;
}

int rab_init(RabRing* r, const RabConfig* c) {
    if (!r || !c)
        return 1;
    // Zeroed before any check, so every failure return leaves bank and ring null and rab_free only
    // frees null.
    memset(r, 0, sizeof *r);
    if (c->channels != 1 && c->channels != 2)
        return 2;
    if (c->taps < 4 || (c->taps & 1))
        return 3;
    if (c->phases < 16)
        return 4;
    if (!(c->in_rate > 0) || !(c->out_rate > 0))
        return 5;
    r->cfg = *c;
    r->half = c->taps / 2;
    r->bank = static_cast<float*>(malloc(sizeof(float) * size_t(c->phases) * size_t(c->taps)));
    if (!r->bank)
        return 6;
    const double span = c->target_ms + 40 > c->ceiling_ms ? c->target_ms + 40 : c->ceiling_ms;
    // With the defaults, span is max(220, 280) = 280 ms, so capacity = 13,440 + 32 + 2 = 13,474
    // frames.
    r->capacity = uint64_t(span * c->in_rate / 1000) + uint64_t(c->taps) + 2;
    r->ring = static_cast<float*>(calloc(size_t(r->capacity) * size_t(c->channels), sizeof(float)));
    if (!r->ring) {
        free(r->bank);
        r->bank = nullptr;
        return 7;
    }
    build_bank(r);
    // The first filter window then covers frames 0 to taps - 1 exactly, with no index below zero.
    r->read_pos = r->half - 1;
    r->ratio = c->in_rate / c->out_rate;
    return 0;
}

void rab_free(RabRing* r) {
    if (!r)
        return;
    free(r->bank);
    free(r->ring);
    r->bank = nullptr;
    r->ring = nullptr;
}

double rab_fill_ms(const RabRing* r) {
    return fill_frames(r) * 1000 / r->cfg.in_rate;
}

void rab_push(RabRing* r, const int16_t* frames, int count) {
    const int ch = r->cfg.channels;
    for (int i = 0; i < count; i++) {
        // A full ring keeps one slot free by dropping its oldest unread frame, moving read_pos
        // forward.
        if (double(r->write_pos) - r->read_pos >= double(r->capacity - 1)) {
            r->read_pos += 1;
            r->stats.overflows++;
        }
        float* slot = r->ring + (r->write_pos % r->capacity) * uint64_t(ch);
        for (int c = 0; c < ch; c++)
            slot[c] = float(frames[i * ch + c]) * (1.0f / 32768.0f);
        r->write_pos++;
    }
    r->stats.pushed += uint64_t(count > 0 ? count : 0);
}

void rab_pull(RabRing* r, int16_t* out, int count) {
    const RabConfig& c = r->cfg;
    const int ch = c.channels;

    // Rate control, once per call.
    const double fill_ms = fill_frames(r) * 1000 / c.in_rate;
    r->stats.last_fill_ms = fill_ms;
    // Priming latches once and only rab_init clears it; until then every output frame fades toward
    // silence.
    if (!r->primed && fill_ms >= c.target_ms)
        r->primed = 1;
    // dt is this call's span in ms; 480 frames at 48,000 Hz gives 10 ms.
    const double dt = clampd(count * 1000.0 / c.out_rate, 0.1, 100);
    double e = (fill_ms - c.target_ms) / c.target_ms;
    if (fill_ms > c.target_ms - c.deadband_ms && fill_ms < c.target_ms + c.deadband_ms)
        e = 0;
    // One-pole low-pass on the relative error: with filter_ms 75 and dt 10 it moves 10/85 of the
    // way, so fill 200 ms against target 180 (e about 0.111) gives about 0.013 after one call.
    r->err_filtered += (e - r->err_filtered) * dt / (c.filter_ms + dt);
    const double u = c.kp * r->err_filtered + r->integral;
    // The integral grows only while u is inside the limit or the error pulls it back, so it does
    // not wind up against max_adjust.
    if ((u >= -c.max_adjust && u <= c.max_adjust) || (u > c.max_adjust && r->err_filtered < 0) ||
        (u < -c.max_adjust && r->err_filtered > 0))
        r->integral = clampd(r->integral + c.ki * (dt / 1000) * r->err_filtered, -c.max_adjust, c.max_adjust);
    const double a = clampd(u, -c.max_adjust, c.max_adjust);
    // With the defaults and a 10 ms call, adjust may change by at most 0.0075 x 0.01 = 0.000075.
    const double step = c.slew_pct / 100 * (dt / 1000);
    r->adjust = clampd(a, r->adjust - step, r->adjust + step);
    r->ratio = (c.in_rate / c.out_rate) * (1 + r->adjust);
    r->stats.last_adjust = r->adjust;

    // The gain ramp spans 3 ms of output: 144 frames at 48,000 Hz.
    const double fade = 1.0 / (0.003 * c.out_rate);
    const int taps = c.taps, half = r->half;
    for (int k = 0; k < count; k++) {
        const double floor_pos = floor(r->read_pos);
        const int64_t i0 = int64_t(floor_pos);
        const bool have = i0 + half < int64_t(r->write_pos);
        if (r->primed && have && i0 - half >= -1) {
            int phase = int(c.phases * (r->read_pos - floor_pos));
            if (phase > c.phases - 1)
                phase = c.phases - 1;
            const float* coef = r->bank + size_t(phase) * size_t(taps);
            float acc[2] = {0, 0};
            uint64_t idx = uint64_t(i0 - half + 1) % r->capacity;
            for (int j = 0; j < taps; j++) {
                const float* s = r->ring + idx * uint64_t(ch);
                for (int cc = 0; cc < ch; cc++)
                    acc[cc] += coef[j] * s[cc];
                if (++idx == r->capacity)
                    idx = 0;
            }
            for (int cc = 0; cc < ch; cc++)
                r->held[cc] = acc[cc];
            r->read_pos += r->ratio;
            r->gain = r->gain + fade > 1 ? 1 : r->gain + fade;
        } else {
            // Without data read_pos stays put, and the last sample fades out rather than cutting
            // to zero.
            r->gain = r->gain - fade < 0 ? 0 : r->gain - fade;
            if (r->primed && !have)
                r->stats.underruns++;
        }
        for (int cc = 0; cc < ch; cc++) {
            const double v = clampd(double(r->held[cc]) * r->gain * 32768.0, -32768, 32767);
            out[k * ch + cc] = int16_t(lround(v));
        }
    }
    r->stats.pulled += uint64_t(count > 0 ? count : 0);
}

void rab_get_stats(const RabRing* r, RabStats* out) {
    if (r && out)
        *out = r->stats;
}
