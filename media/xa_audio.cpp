/*
 * Decodes XA-ADPCM sectors into interleaved stereo frames, resamples them linearly to 44,100 Hz
 * and applies the CD volume matrix, all over buffers the caller supplies. xa_decode_sector reads
 * 18 groups of 128 bytes from byte 24. decode_unit carries each channel's two-sample history in
 * the caller's arrays, so a stream's sectors must be decoded in order.
 */
#include "media/xa_audio.h"

namespace {

constexpr int kK0[4] = {0, 60, 115, 98};
constexpr int kK1[4] = {0, 0, -52, -55};

inline int16_t clamp16(int32_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// One sound unit's 28 samples, written every `stride` values of `out`.
inline void decode_unit(const uint8_t* group, int unit, int32_t hist[2], int16_t* out, int stride) {
    const uint8_t header = group[4 + unit];
    const int range = header & 0x0F;
    const int filter = (header >> 4) & 3;
    // Range 4 gives shift 8; range 12 and above add the nibble unshifted.
    const int shift = range >= 12 ? 0 : 12 - range;
    const int k0 = kK0[filter], k1 = kK1[filter];
    const int nibble_shift = (unit & 1) ? 4 : 0;
    // Unit u reads byte 16 + u/2 of each 4-byte row, odd units the high nibble.
    const uint8_t* data = group + 16 + unit / 2;
    int32_t h0 = hist[0], h1 = hist[1];
    for (int j = 0; j < 28; j++) {
        // Moving the nibble to the top of a byte, then shifting back arithmetically, sign-extends
        // it: 0xF becomes -1.
        const int32_t nibble = int32_t(int8_t(uint8_t((data[4 * j] >> nibble_shift) << 4))) >> 4;
        // Prediction in 1/64 units, rounded: filter 1 with h0 = 640 gives (38400 + 32) >> 6 = 600.
        const int32_t s = clamp16(((h0 * k0 + h1 * k1 + 32) >> 6) + int32_t(uint32_t(nibble) << shift));
        h1 = h0;
        h0 = s;
        out[j * stride] = int16_t(s);
    }
    hist[0] = h0;
    hist[1] = h1;
}

} // namespace

int xa_decode_sector(const uint8_t* raw, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out) {
    int frames = 0;
    for (int g = 0; g < 18; g++) {
        const uint8_t* group = raw + 24 + g * 128;
        if (stereo) {
            // Even units feed left and odd units feed right, so a group yields 112 frames.
            for (int k = 0; k < 4; k++) {
                decode_unit(group, 2 * k, hist_l, out + 2 * frames, 2);
                decode_unit(group, 2 * k + 1, hist_r, out + 2 * frames + 1, 2);
                frames += 28;
            }
        } else {
            for (int u = 0; u < 8; u++) {
                int16_t* f = out + 2 * frames;
                decode_unit(group, u, hist_l, f, 2);
                for (int j = 0; j < 28; j++)
                    f[2 * j + 1] = f[2 * j];
                frames += 28;
            }
        }
    }
    if (!stereo) {
        hist_r[0] = hist_l[0];
        hist_r[1] = hist_l[1];
    }
    return frames;
}

int xa_resample(const int16_t* in, int count, int rate, int16_t* out) {
    if (count <= 0)
        return 0;
    int h = 0, i = 0, p = 0;
    for (;;) {
        const int16_t* a = in + 2 * i;
        // The last input frame pairs with itself.
        const int16_t* b = i + 1 < count ? a + 2 : a;
        for (int c = 0; c < 2; c++)
            out[2 * h + c] = int16_t(a[c] + (int32_t(b[c] - a[c]) * p) / 44100);
        p += rate;
        while (p >= 44100) {
            p -= 44100;
            i++;
        }
        // Frame h is already written, so h + 1 frames are counted.
        if (i >= count || h + 1 >= kXaMaxOutputFrames)
            return h + 1;
        h++;
    }
}

void cd_volume_matrix(int16_t* frames, int count, const uint8_t vol[4]) {
    if (vol[0] == 0x80 && vol[1] == 0 && vol[2] == 0 && vol[3] == 0x80)
        return;
    const int32_t ll = vol[0], lr = vol[1], rl = vol[2], rr = vol[3];
    for (int i = 0; i < count; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // Each term is scaled by vol/128 before the sum is clamped.
        frames[2 * i] = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[2 * i + 1] = clamp16(((l * lr) >> 7) + ((r * rr) >> 7));
    }
}
