// CD audio as the SPU mixes it, recorded by a guest program's run and judged
// against the stream the disc holds: the XA and CD-DA tests share the
// recording, the mix model and the rules. A stream supplied at its playback
// rate must play from its first frame to its last without a gap, at one lag,
// and the SPU must never find its CD-audio ring empty while it lasts.
#pragma once

#include "debug/audio_trace.h"
#include "media/spu.h"
#include "tests/support/temp_dir.h"
#include "tools/guest_run/guest_runner.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace cd_stream {

// Interleaved stereo samples of a 16-bit stereo WAV file (44-byte header).
inline std::vector<int16_t> wav_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    for (size_t i = 44; i + 1 < file.size(); i += 2)
        samples.push_back(int16_t(file[i] | file[i + 1] << 8));
    return samples;
}

// What the guest programs' mix makes of a CD sample: CD volume 0x7FFF, then
// main volume 0x3FFF (doubled to 0x7FFE).
inline int16_t mixed(int16_t s) {
    return int16_t(((int32_t(s) * 32767 >> 15) * 32766) >> 15);
}

// The SPU's CD-audio ring counters, read after each vblank.
struct RingSample {
    uint64_t pushed, underflow;
};

struct Recording {
    std::string error; // empty when the run went through
    std::vector<int16_t> wav;
    std::vector<RingSample> ring;
};

// Runs `exe` in process with `disc` for `vblanks` vblanks and keeps what the
// SPU rendered (as guest-run --wav writes it) and the ring counters.
inline Recording record(const std::string& exe, const std::string& disc, uint32_t vblanks) {
    Recording rec;
    guest_run::Options options;
    options.exe_path = exe;
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.disc_path = disc;
    options.vblanks = vblanks;
    options.on_vblank = [&rec](uint64_t) {
        SpuDebugInfo info;
        spu_debug_info(&info);
        rec.ring.push_back({info.cd_push_frames, info.cd_underflow_frames});
    };
    guest_run::Result result;
    if (!guest_run::run(options, &result, &rec.error))
        return rec;
    if (result.unsupported) {
        rec.error = "unsupported instruction: " + result.unsupported_reason;
        return rec;
    }
    test_support::TempDir dir;
    const std::string wav = dir.path + "/out.wav";
    if (audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, wav.c_str(), -1, 0) < 0) {
        rec.error = "the rendered sound could not be written";
        return rec;
    }
    rec.wav = wav_samples(wav);
    return rec;
}

// Empty when the ring never ran dry between the first push and the last:
// the counter may only rise once the last push has been played out.
inline std::string judge_ring(const std::vector<RingSample>& ring) {
    if (ring.empty() || ring.back().pushed == 0)
        return "nothing was pushed into the CD-audio ring";
    for (size_t v = 0; v < ring.size(); v++) {
        if (ring[v].underflow != 0) {
            std::ostringstream m;
            m << ring[v].underflow << " frames found the ring empty by vblank " << v + 1 << ", with " << ring[v].pushed
              << " of " << ring.back().pushed << " frames pushed";
            return m.str();
        }
        if (ring[v].pushed == ring.back().pushed)
            break;
    }
    return "";
}

// Empty when `wav` plays `expected` (stereo frames, as mixed) from its first
// non-zero frame on at one lag: no run of more than 2 silent frames until the
// stream ends (or, unless `whole`, the recording does), a correlation of at
// least 0.98 in every 100 ms window, and every frame exact.
inline std::string judge_stream(const std::vector<int16_t>& wav, const std::vector<int16_t>& expected,
                                bool whole = false) {
    auto first_sound = [](const std::vector<int16_t>& s) {
        size_t f = 0;
        while (2 * f + 1 < s.size() && s[2 * f] == 0 && s[2 * f + 1] == 0)
            f++;
        return f;
    };
    const size_t frames = wav.size() / 2, stream = expected.size() / 2;
    const size_t start = first_sound(wav), origin = first_sound(expected);
    if (start >= frames)
        return "the recording is silent";
    if (origin >= stream || start < origin)
        return "the recording starts before the stream can";
    const size_t lag = start - origin; // recording frame = stream frame + lag
    const size_t end = std::min(frames, stream + lag);

    std::ostringstream m;
    if (whole && end < stream + lag)
        m << "the recording ends " << double(stream + lag - end) / 44100.0 << " s before the stream; ";
    size_t run = 0, longest = 0, longest_at = 0;
    for (size_t f = start; f < end; f++) {
        run = wav[2 * f] == 0 && wav[2 * f + 1] == 0 ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            longest_at = f + 1 - run;
        }
    }
    if (longest > 2)
        m << "a run of " << longest << " silent frames " << double(longest_at - start) / 44100.0
          << " s after the stream starts; ";

    constexpr size_t kWindow = 4410;
    for (size_t w = start; w + kWindow / 10 <= end; w += kWindow) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t f = w; f < std::min(end, w + kWindow); f++)
            for (int side = 0; side < 2; side++) {
                const double a = wav[2 * f + size_t(side)], b = expected[2 * (f - lag) + size_t(side)];
                ab += a * b;
                aa += a * a;
                bb += b * b;
            }
        const double r = aa > 0 && bb > 0 ? ab / sqrt(aa * bb) : 0;
        if (r < 0.98) {
            m << "correlation " << r << " in the window " << double(w - start) / 44100.0 << " s after the start; ";
            break;
        }
    }

    size_t differ = 0, first_diff = 0;
    for (size_t f = start; f < end; f++)
        if (wav[2 * f] != expected[2 * (f - lag)] || wav[2 * f + 1] != expected[2 * (f - lag) + 1])
            if (differ++ == 0)
                first_diff = f;
    if (differ)
        m << differ << " frames differ from the stream, the first " << double(first_diff - start) / 44100.0
          << " s after the start";
    return m.str();
}

} // namespace cd_stream
