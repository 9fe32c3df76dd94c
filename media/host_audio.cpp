// Host audio output: the pump turns guest time into SPU frames (one per 768
// cycles) and hands them to the host, normally through the resampling ring
// that SDL's audio thread pulls from at the device's own rate, or with
// TARNIS_AUDIO_LEGACY straight into the device queue. Without a device the
// pump still renders, so the SPU and the CD-audio ring advance as with sound.
#include "media/host_audio.h"

#include "core/clock.h"
#include "core/cycles.h"
#include "core/fatal.h"
#include "debug/audio_trace.h"
#include "host/config_layers.h"
#include "host/host_services.h"
#include "media/resample_ring.h"
#include "media/spu.h"
#include "platform/sdl3.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Device id from psx_sdl_audio_open; 0 means no device, and the pump, the block queue and shutdown
// then skip all host output.
uint32_t sdl_audio_device = 0;
extern "C" {
// Set to the frequency the device granted at open and reported by psx_audio_out_stats; stays
// 44,100 without a device.
int32_t g_audio_host_rate = 44100;
// Frames rendered in sink mode and thrown away, counted so the discarded audio stays visible.
uint64_t g_turbo_audio_sink_frames = 0;
// Raised only when the legacy queue is found empty after the pump has queued audio at least once.
uint64_t g_legacy_underruns = 0;
}

namespace {

constexpr int kPumpFrames = 2048;
// Whole frames come from elapsed cycles and the remainder carries over: 1,600 cycles give 2 frames
// and carry 64.
constexpr uint64_t kCyclesPerFrame = 768;
// 44,100 frames × 4 bytes × 0.2 s = 35,280 bytes, so the pump stops queueing from one byte past
// 200 ms.
constexpr int kLegacyQueueLimit = 35281; // bytes: over 200 ms at 44,100 Hz
// Length of the fade-in ramp and the divisor of its gain: 1,764 frames is 40 ms at 44,100 Hz.
constexpr int kFadeFrames = 1764;

Sdl3AudioDeviceStream* s_audio_stream;
// The pull callback the stream feed calls; reset to null on close, which stops the feed loop.
void (*s_audio_callback)(void*, uint8_t*, int32_t);
void* s_audio_userdata;

// Resampling ring from 44,100 Hz to the device rate; s_drc_ready is true only after rab_init
// succeeded, and only then is it pulled from or pushed to.
RabRing s_drc;
bool s_drc_ready;
int16_t sdl_audio_buf[kPumpFrames * 2];

// last_cycles of 0 means no baseline yet, so the first pump counts no elapsed time.
uint64_t last_cycles, cycle_carry;
bool had_audio;
uint64_t prev_underruns;
// -1 until audio_legacy_mode first reads the environment; then 0 or 1 for the rest of the run.
int s_legacy_cached = -1;

// The stream callback on SDL's audio thread: asks the registered pull
// callback for the bytes SDL wants, in pieces. SDL starts the thread, so
// the mix's first call gives it the signal stack every thread of ours has
// (core/thread_start.h); later calls find it there.
void psx_sdl3_audio_feed(void*, Sdl3AudioDeviceStream* stream, int additional, int) {
    psx_crash_trace_install_signal_stack();
    // Larger requests go in pieces: 40,000 bytes are fed as 16,384, 16,384 and 7,232.
    uint8_t piece[16384];
    while (additional > 0) {
        // Read again on each piece so a close that clears the callback ends the loop.
        auto callback = s_audio_callback;
        if (!callback)
            return;
        const int n = additional < int(sizeof piece) ? additional : int(sizeof piece);
        callback(s_audio_userdata, piece, n);
        // When SDL rejects the data the rest of the request is left unfilled.
        if (!SDL_PutAudioStreamData(stream, piece, n))
            return;
        additional -= n;
    }
}

// The device thread's pull from the ring, under the stream's lock.
void sdl_drc_callback(void*, uint8_t* buffer, int32_t bytes) {
    if (bytes <= 0)
        return;
    // A stereo 16-bit frame is 4 bytes; 10 bytes give 2 frames and the 2 trailing bytes are
    // zeroed.
    const int frames = bytes / 4;
    // A partial frame's bytes would otherwise play whatever the buffer held.
    memset(buffer + frames * 4, 0, size_t(bytes - frames * 4));
    // Until the ring exists the device plays silence.
    if (!s_drc_ready) {
        memset(buffer, 0, size_t(bytes));
        return;
    }
    int16_t* out = reinterpret_cast<int16_t*>(buffer);
    rab_pull(&s_drc, out, frames);
    audio_trace_pcm(AUDIO_TAP_HOST, out, frames);
}

int16_t scale_trunc(int16_t v, double gain) {
    return int16_t(double(v) * gain); // conversion truncates toward zero
}

} // namespace

extern "C" {

// Returns 0 when no spec is given, a stream is already open or SDL fails; otherwise the stream's
// device id.
uint32_t psx_sdl_audio_open(const PsxAudioSpec* want, PsxAudioSpec* have) {
    if (!want || s_audio_stream)
        return 0;
    s_audio_callback = want->callback;
    s_audio_userdata = nullptr;
    SDL_AudioSpec spec{};
    spec.freq = want->freq;
    spec.format = AUDIO_S16LSB;
    spec.channels = Uint8(want->channels);
    spec.samples = Uint16(want->samples);
    // With a pull callback SDL's thread asks for data; without one the stream is a queue the pump
    // pushes into.
    s_audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec,
                                               want->callback ? psx_sdl3_audio_feed : nullptr, nullptr);
    if (!s_audio_stream) {
        s_audio_callback = nullptr;
        return 0;
    }
    if (have) {
        SDL_AudioSpec got{};
        SDL_GetAudioStreamFormat(s_audio_stream, &got);
        *have = PsxAudioSpec{};
        have->freq = got.freq;
        have->channels = got.channels;
        // The sample count is echoed from the request, not read from the device.
        have->samples = want->samples;
    }
    return SDL_GetAudioStreamDevice(s_audio_stream);
}

void psx_sdl_audio_resume(uint32_t) {
    if (s_audio_stream)
        SDL_ResumeAudioStreamDevice(s_audio_stream);
}

void psx_sdl_audio_close(uint32_t) {
    SDL_DestroyAudioStream(s_audio_stream);
    s_audio_stream = nullptr;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t) {
    if (s_audio_stream)
        SDL_ClearAudioStream(s_audio_stream);
}

int psx_sdl_audio_queued_size(void) {
    // A negative count from SDL is reported as an empty queue.
    const int q = s_audio_stream ? SDL_GetAudioStreamQueued(s_audio_stream) : 0;
    return q > 0 ? q : 0;
}

int psx_sdl_audio_queue(uint32_t, const void* data, int bytes) {
    // 0 when the data was queued, -1 when there is no stream or SDL refuses it.
    return s_audio_stream && SDL_PutAudioStreamData(s_audio_stream, data, bytes) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_audio_stream)
        SDL_LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_audio_stream)
        SDL_UnlockAudioStream(s_audio_stream);
}

bool audio_legacy_mode(void) {
    if (s_legacy_cached < 0) {
        const char* v = getenv("TARNIS_AUDIO_LEGACY");
        // Any value that is non-empty and does not start with '0' selects legacy mode; later
        // changes to the variable are ignored.
        s_legacy_cached = v && v[0] != '\0' && v[0] != '0';
    }
    return s_legacy_cached == 1;
}

} // extern "C"

void sdl_audio_pump(bool sink) {
    bool deliver = false;
    uint32_t q = 0;
    const bool legacy = audio_legacy_mode();
    // In sink mode nothing is delivered, so the queue and ring state are not inspected.
    if (!sink) {
        if (legacy && sdl_audio_device) {
            const int queued = psx_sdl_audio_queued_size();
            q = uint32_t(queued);
            // An empty queue counts as an underrun and is refilled; a queue at the limit is
            // skipped this time, though frames are still rendered below so the SPU keeps pace.
            if (queued == 0 && had_audio) {
                g_legacy_underruns++;
                audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
                deliver = true;
            } else if (queued >= kLegacyQueueLimit) {
                audio_trace_event(AUDIO_EV_SKIP, q, 0);
            } else {
                deliver = true;
            }
        } else if (!legacy && sdl_audio_device && s_drc_ready) {
            // The device thread updates these counters, so they are copied under the stream lock.
            psx_sdl_audio_lock(sdl_audio_device);
            const uint64_t u = s_drc.stats.underruns;
            const double fill = s_drc.stats.last_fill_ms;
            psx_sdl_audio_unlock(sdl_audio_device);
            // After a resync the underrun baseline moves to the current count, so underruns while
            // muted are not reported.
            if (g_audio_unmute_resync) {
                g_audio_unmute_resync = 0;
                prev_underruns = u;
            } else if (u > prev_underruns) {
                audio_trace_event(AUDIO_EV_UNDERRUN, uint32_t(u - prev_underruns), 1);
                prev_underruns = u;
            }
            deliver = true;
            q = uint32_t(fill);
        }
    }

    const uint64_t now = psx_cycle_count;
    // A resync restarts timing from now with no carry and renders nothing this call: the legacy
    // queue is emptied, and in ring mode the next pump rebases the underrun count.
    if (g_audio_cycle_resync) {
        last_cycles = now;
        cycle_carry = 0;
        g_audio_cycle_resync = 0;
        if (legacy && sdl_audio_device)
            psx_sdl_audio_clear(sdl_audio_device);
        else
            g_audio_unmute_resync = 1;
        return;
    }
    const uint64_t total = (last_cycles ? now - last_cycles : 0) + cycle_carry;
    last_cycles = now;
    uint64_t frames = total / kCyclesPerFrame;
    cycle_carry = total % kCyclesPerFrame;
    if (frames == 0)
        return;
    // Time beyond 2,048 frames is dropped along with the carry rather than rendered later.
    if (frames > uint64_t(kPumpFrames)) {
        frames = kPumpFrames;
        cycle_carry = 0;
    }
    audio_trace_event(AUDIO_EV_RENDER, uint32_t(frames), q);

    int piece = 0;
    // After the cap this loop runs once, so piece equals frames and the buffer holds all that was
    // rendered.
    for (uint64_t left = frames; left > 0; left -= uint64_t(piece)) {
        piece = int(left < uint64_t(kPumpFrames) ? left : uint64_t(kPumpFrames));
        spu_render(sdl_audio_buf, piece);
        if (sink) {
            g_turbo_audio_sink_frames += uint64_t(piece);
            audio_trace_event(AUDIO_EV_SINK_DROP, uint32_t(piece), 0);
        }
    }
    if (sink || !deliver || !sdl_audio_device)
        return;

    // The gain climbs 1/1,764 per frame: with 1,764 frames left and a 500-frame piece, gains run 0
    // to 499/1,764, and the next pump continues from 500/1,764.
    if (sdl_audio_fadein_left > 0) {
        const int fade = sdl_audio_fadein_left;
        const int n = fade < piece ? fade : piece;
        for (int k = 0; k < n; k++) {
            const double gain = 1.0 - double(fade) / kFadeFrames + double(k) / kFadeFrames;
            sdl_audio_buf[2 * k] = scale_trunc(sdl_audio_buf[2 * k], gain);
            sdl_audio_buf[2 * k + 1] = scale_trunc(sdl_audio_buf[2 * k + 1], gain);
        }
        sdl_audio_fadein_left = fade - n;
    }
    const int volume = host_volume_get();
    // Volume 50 halves each sample; 100 or more leaves them as rendered.
    if (volume < 100) {
        const double gain = volume / 100.0;
        for (int i = 0; i < 2 * piece; i++)
            sdl_audio_buf[i] = scale_trunc(sdl_audio_buf[i], gain);
    }
    if (legacy) {
        audio_trace_pcm(AUDIO_TAP_HOST, sdl_audio_buf, piece);
        psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, piece * 4);
        // From here on an empty queue counts as an underrun.
        had_audio = true;
    } else {
        // The device thread pulls from the ring concurrently, so the push holds the stream lock.
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, sdl_audio_buf, piece);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

void sdl_audio_pump_midframe(void) {
    // Gate 1 renders nothing mid-frame; gate 2 renders and discards.
    if (s_audio_gate == 1)
        return;
    sdl_audio_pump(s_audio_gate == 2);
}

extern "C" {

void psx_audio_output_open(bool with_device) {
    // Without a device, or if SDL's audio subsystem fails to start, the pump is still registered
    // and renders.
    if (with_device && SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        const bool legacy = audio_legacy_mode();
        // The legacy queue carries 44,100 Hz frames: ask for that rate and let
        // SDL convert, or the game would play fast at a higher device rate.
        PsxAudioSpec request{legacy ? 44100 : g_audio_freq, 2, 1024, legacy ? nullptr : sdl_drc_callback};
        PsxAudioSpec have{};
        sdl_audio_device = psx_sdl_audio_open(&request, &have);
        if (sdl_audio_device) {
            if (!legacy) {
                RabConfig cfg;
                rab_config_defaults(&cfg);
                cfg.in_rate = 44100;
                cfg.out_rate = have.freq;
                // If rab_init fails the ring stays unused: the device plays silence and the pump
                // delivers nothing in ring mode.
                s_drc_ready = rab_init(&s_drc, &cfg) == 0;
            }
            g_audio_host_rate = have.freq;
            audio_trace_set_tap_rate(AUDIO_TAP_HOST, have.freq);
            psx_sdl_audio_resume(sdl_audio_device);
        }
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    // With no baseline this first call only records the cycle count.
    if (s_audio_gate != 1)
        sdl_audio_pump(s_audio_gate == 2);
}

void psx_audio_output_shutdown(void) {
    if (sdl_audio_device) {
        psx_sdl_audio_clear(sdl_audio_device);
        // The stream is destroyed before the ring is freed, since its callback reads the ring.
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        rab_free(&s_drc);
        s_drc_ready = false;
    }
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows, double* adjust,
                        int* legacy, int* host_rate) {
    const bool is_legacy = audio_legacy_mode();
    if (legacy)
        *legacy = is_legacy ? 1 : 0;
    if (host_rate)
        *host_rate = g_audio_host_rate;
    double f = 0, t = 0, a = 0;
    uint64_t u = 0, o = 0;
    int result;
    if (!is_legacy && s_drc_ready) {
        // The device thread writes these counters: copy them under its lock.
        psx_sdl_audio_lock(sdl_audio_device);
        const RabStats s = s_drc.stats;
        psx_sdl_audio_unlock(sdl_audio_device);
        f = s.last_fill_ms, t = s_drc.cfg.target_ms, u = s.underruns, o = s.overflows, a = s.last_adjust;
        result = 1;
    } else {
        // Queued bytes over 176,400 bytes per second (44,100 × 4): 35,280 bytes read as 200 ms;
        // target, overflows and adjust stay 0 here.
        f = sdl_audio_device ? psx_sdl_audio_queued_size() / 176400.0 * 1000 : 0;
        u = g_legacy_underruns;
        result = sdl_audio_device ? 1 : 0;
    }
    if (fill_ms)
        *fill_ms = f;
    if (target_ms)
        *target_ms = t;
    if (underruns)
        *underruns = u;
    if (overflows)
        *overflows = o;
    if (adjust)
        *adjust = a;
    return result;
}

} // extern "C"

// The faded block at an FMV cut goes where the pump's audio goes; without a
// device it was rendered for nothing.
void host_audio_queue_block(const int16_t* frames, int count) {
    // A block with no device, no frames or a count of zero is dropped; in ring mode it is also
    // dropped while the ring is not ready.
    if (!sdl_audio_device || !frames || count <= 0)
        return;
    if (audio_legacy_mode()) {
        audio_trace_pcm(AUDIO_TAP_HOST, frames, count);
        psx_sdl_audio_queue(sdl_audio_device, frames, count * 4);
    } else if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, frames, count);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}
