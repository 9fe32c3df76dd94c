// CD audio sample paths shared by the drive's XA decoder and CD-DA
// playback: XA-ADPCM sector decoding, the per-sector resampler to
// 44,100 Hz, the CD volume matrix and the silence probe. Pure functions over
// caller buffers; the drive keeps the stream state.
#pragma once

#include <stdint.h>

// Frames one XA sector can decode to (mono: 18 groups x 224 samples).
constexpr int kXaMaxDecodedFrames = 4032;
// Frames one resampled sector can reach (mono 18,900 Hz).
constexpr int kXaMaxOutputFrames = 9408;

// Decodes the 18 sound groups of a raw 2,352-byte sector into interleaved
// stereo frames (mono samples are doubled). `hist_l` and `hist_r` carry the
// ADPCM history (newest, older) across sectors; after a mono sector both hold
// the mono history. Returns the frame count: 4,032 mono, 2,016 stereo.
int xa_decode_sector(const uint8_t* raw, bool stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out);

// Linear resampling of one sector's frames from `rate` (37,800 or 18,900)
// to 44,100 Hz; nothing carries over between sectors. Returns the frames
// written to `out` (at most kXaMaxOutputFrames).
int xa_resample(const int16_t* in, int count, int rate, int16_t* out);

// The CD volume matrix [L->L, L->R, R->L, R->R], 0x80 meaning unity; the
// identity setting leaves the frames untouched.
void cd_volume_matrix(int16_t* frames, int count, const uint8_t vol[4]);

// Calls `report(first, length)` for every run of at least 64 frames whose
// two channels are both 0.
template <class Report> void cd_silent_runs(const int16_t* frames, int count, Report report) {
    int start = -1;
    for (int i = 0; i <= count; i++) {
        const bool silent = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (silent && start < 0)
            start = i;
        else if (!silent && start >= 0) {
            if (i - start >= 64)
                report(start, i - start);
            start = -1;
        }
    }
}
