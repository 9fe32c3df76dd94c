// The audio trace: four 16 MiB tap rings and a 16 MiB event ring, all static
// zero storage. Each tap has one writer at a time; tap 2's writer is the
// audio device thread in bridge-pull mode, so positions and the event head
// are atomics published with release ordering after the data they cover, and
// the statistics counters are relaxed atomics. Recording never locks and
// never allocates.
#include "debug/audio_trace.h"
#include "core/table_map.h"
#include "debug/dump_file.h"

#include <atomic>
#include <string>

#include <string.h>

namespace {

struct Tap {
    int16_t samples[AUDIO_TRACE_TAP_FRAMES * 2];
    // Frames ever written; published after their samples are stored.
    std::atomic<uint64_t> position;
    // Position the writer is filling towards, announced before it stores
    // samples: a reader that finds it moved knows which slots may have been
    // overwritten under it.
    std::atomic<uint64_t> writing;
    std::atomic<uint64_t> nonzero;
    std::atomic<uint64_t> loud;
    std::atomic<int32_t> peak;
};

Tap (&s_taps)[AUDIO_TRACE_TAPS] = table_map_array<Tap, AUDIO_TRACE_TAPS>();
int s_tap_rate[AUDIO_TRACE_TAPS] = {44100, 44100, 44100, 44100};

AudioTraceEvent (&s_events)[AUDIO_TRACE_EVENTS] = table_map_array<AudioTraceEvent, AUDIO_TRACE_EVENTS>();
std::atomic<uint64_t> s_event_head{0};
std::atomic<uint32_t> s_noted_frame{0};

std::atomic<uint64_t> s_pump_calls{0};
std::atomic<uint64_t> s_pump_skips{0};
std::atomic<uint64_t> s_underruns{0};
std::atomic<uint64_t> s_mute_events{0};
std::atomic<uint64_t> s_unmute_events{0};
std::atomic<uint32_t> s_queue_hiwater{0};
std::atomic<uint32_t> s_queue_lowater{0xFFFFFFFFu};

constexpr uint64_t kTapMask = AUDIO_TRACE_TAP_FRAMES - 1;

// The oldest frame number whose slot no writer has touched since the reader
// copied it; everything older may be torn.
uint64_t oldest_intact(const Tap& tap) {
    std::atomic_thread_fence(std::memory_order_acquire);
    uint64_t w = tap.writing.load(std::memory_order_relaxed);
    return w > AUDIO_TRACE_TAP_FRAMES ? w - AUDIO_TRACE_TAP_FRAMES : 0;
}

void put_le16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, (uint16_t)v);
    put_le16(p + 2, (uint16_t)(v >> 16));
}

void wav_header(uint8_t out[44], uint32_t frames, uint32_t rate) {
    memcpy(out, "RIFF", 4);
    put_le32(out + 4, frames * 4 + 36);
    memcpy(out + 8, "WAVEfmt ", 8);
    put_le32(out + 16, 16);
    put_le16(out + 20, 1); // PCM
    put_le16(out + 22, 2); // channels
    put_le32(out + 24, rate);
    put_le32(out + 28, rate * 4);
    put_le16(out + 32, 4);  // block align
    put_le16(out + 34, 16); // bits per sample
    memcpy(out + 36, "data", 4);
    put_le32(out + 40, frames * 4);
}

// Builds the WAV text of frames [first, end) of a tap. Frames that a
// concurrent writer overwrote while they were copied are left out: the dump
// restarts at the oldest intact frame, so the file stays one unbroken
// stretch of sound, and the header tells the frames kept. Returns the frames
// in `out`, or -1 when nothing intact is left.
int build_wav(std::string& out, const Tap& tap, uint32_t rate, uint64_t first, uint64_t end) {
    uint8_t header[44];
    out.assign(sizeof header, '\0');
    out.reserve(sizeof header + (end - first) * 4);
    int16_t chunk[4096 * 2];
    const uint64_t chunk_frames = sizeof(chunk) / 4;
    uint64_t cur = first;
    uint64_t written = 0;
    while (cur < end) {
        uint64_t k = end - cur < chunk_frames ? end - cur : chunk_frames;
        uint64_t slot = cur & kTapMask;
        uint64_t part = AUDIO_TRACE_TAP_FRAMES - slot < k ? AUDIO_TRACE_TAP_FRAMES - slot : k;
        memcpy(chunk, &tap.samples[slot * 2], part * 4);
        if (part < k)
            memcpy(chunk + part * 2, &tap.samples[0], (k - part) * 4);
        uint64_t intact = oldest_intact(tap);
        if (cur < intact) {
            if (intact >= end)
                return -1;
            out.resize(sizeof header);
            cur = intact;
            written = 0;
            continue;
        }
        out.append(reinterpret_cast<const char*>(chunk), size_t(k) * 4);
        cur += k;
        written += k;
    }
    wav_header(header, (uint32_t)written, rate);
    memcpy(&out[0], header, sizeof header);
    return (int)written;
}

} // namespace

extern "C" {

void audio_trace_init(void) {
    for (Tap& tap : s_taps) {
        tap.position.exchange(0);
        tap.writing.exchange(0);
        tap.nonzero.exchange(0);
        tap.loud.exchange(0);
        tap.peak.exchange(0);
    }
    s_event_head.exchange(0);
    s_noted_frame.exchange(0);
    s_pump_calls.exchange(0);
    s_pump_skips.exchange(0);
    s_underruns.exchange(0);
    s_mute_events.exchange(0);
    s_unmute_events.exchange(0);
    s_queue_hiwater.exchange(0);
    s_queue_lowater.exchange(0xFFFFFFFFu);
}

void audio_trace_set_tap_rate(int tap, int rate) {
    if (tap >= 0 && tap < AUDIO_TRACE_TAPS && rate != 0)
        s_tap_rate[tap] = rate;
}

int audio_trace_tap_rate(int tap) {
    return (tap >= 0 && tap < AUDIO_TRACE_TAPS) ? s_tap_rate[tap] : 44100;
}

void audio_trace_note_frame(uint32_t frame) {
    s_noted_frame.store(frame, std::memory_order_relaxed);
}

void audio_trace_pcm(int tap_index, const int16_t* frames, int count) {
    if (!frames || tap_index < 0 || tap_index >= AUDIO_TRACE_TAPS || count <= 0)
        return;
    Tap& tap = s_taps[tap_index];
    uint64_t p = tap.position.load(std::memory_order_relaxed);
    tap.writing.store(p + (uint64_t)count, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    uint64_t nonzero = 0, loud = 0;
    int32_t peak = tap.peak.load(std::memory_order_relaxed);
    for (int i = 0; i < count; i++) {
        int16_t l = frames[2 * i], r = frames[2 * i + 1];
        uint64_t slot = (p + (uint64_t)i) & kTapMask;
        tap.samples[slot * 2] = l;
        tap.samples[slot * 2 + 1] = r;
        // Magnitudes as unsigned 16-bit, so -32768 counts as 32,768.
        uint32_t ml = (uint32_t)(l < 0 ? -(int32_t)l : l);
        uint32_t mr = (uint32_t)(r < 0 ? -(int32_t)r : r);
        uint32_t m = ml > mr ? ml : mr;
        if (m != 0) {
            nonzero++;
            if (m > 256)
                loud++;
            if ((int32_t)m > peak)
                peak = (int32_t)m;
        }
    }
    tap.nonzero.fetch_add(nonzero, std::memory_order_relaxed);
    tap.loud.fetch_add(loud, std::memory_order_relaxed);
    tap.peak.store(peak, std::memory_order_relaxed);
    tap.position.store(p + (uint64_t)count, std::memory_order_release);
}

void audio_trace_event(int kind, uint32_t a, uint32_t b) {
    uint64_t head = s_event_head.load(std::memory_order_relaxed);
    AudioTraceEvent& e = s_events[head & (AUDIO_TRACE_EVENTS - 1)];
    e.seq = head;
    e.smp = s_taps[0].position.load(std::memory_order_acquire);
    e.frame = s_noted_frame.load(std::memory_order_relaxed);
    e.kind = (uint16_t)kind;
    e.zero = 0;
    e.a = a;
    e.b = b;
    s_event_head.store(head + 1, std::memory_order_release);
    switch (kind) {
    case AUDIO_EV_RENDER:
        s_pump_calls.fetch_add(1, std::memory_order_relaxed);
        if (b > s_queue_hiwater.load(std::memory_order_relaxed))
            s_queue_hiwater.store(b, std::memory_order_relaxed);
        if (b < s_queue_lowater.load(std::memory_order_relaxed))
            s_queue_lowater.store(b, std::memory_order_relaxed);
        break;
    case AUDIO_EV_SKIP:
        s_pump_skips.fetch_add(1, std::memory_order_relaxed);
        break;
    case AUDIO_EV_UNDERRUN:
        s_underruns.fetch_add(1, std::memory_order_relaxed);
        break;
    case AUDIO_EV_MUTE:
        s_mute_events.fetch_add(1, std::memory_order_relaxed);
        break;
    case AUDIO_EV_UNMUTE:
        s_unmute_events.fetch_add(1, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out)
        return;
    memset(out, 0, sizeof(*out));
    for (int t = 0; t < AUDIO_TRACE_TAPS; t++) {
        out->frames[t] = s_taps[t].position.load(std::memory_order_acquire);
        out->nonzero[t] = s_taps[t].nonzero.load(std::memory_order_relaxed);
        out->loud[t] = s_taps[t].loud.load(std::memory_order_relaxed);
        out->peak[t] = s_taps[t].peak.load(std::memory_order_relaxed);
    }
    out->pump_calls = s_pump_calls.load(std::memory_order_relaxed);
    out->pump_skips = s_pump_skips.load(std::memory_order_relaxed);
    out->underruns = s_underruns.load(std::memory_order_relaxed);
    out->queue_hiwater = s_queue_hiwater.load(std::memory_order_relaxed);
    uint32_t low = s_queue_lowater.load(std::memory_order_relaxed);
    out->queue_lowater = low == 0xFFFFFFFFu ? 0 : low;
    out->mute_events = s_mute_events.load(std::memory_order_relaxed);
    out->unmute_events = s_unmute_events.load(std::memory_order_relaxed);
    out->events_total = s_event_head.load(std::memory_order_acquire);
}

uint64_t audio_trace_tap_total(int tap) {
    return (tap >= 0 && tap < AUDIO_TRACE_TAPS) ? s_taps[tap].position.load(std::memory_order_acquire) : 0;
}

uint64_t audio_trace_events_total(void) {
    return s_event_head.load(std::memory_order_acquire);
}

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t count) {
    if (!out || count == 0)
        return 0;
    uint64_t head = s_event_head.load(std::memory_order_acquire);
    uint64_t n = count;
    if (n > head)
        n = head;
    if (n > AUDIO_TRACE_EVENTS)
        n = AUDIO_TRACE_EVENTS;
    for (uint64_t k = 0; k < n; k++)
        out[k] = s_events[(head - n + k) & (AUDIO_TRACE_EVENTS - 1)];
    return (uint32_t)n;
}

// The frames a dump takes: from start (< 0: the oldest held) for count
// (0: all). False for a bad tap, an empty tap or a start at or past the
// newest frame.
static bool dump_range(int tap_index, int64_t start, uint64_t count, uint64_t* out_first, uint64_t* out_frames) {
    if (tap_index < 0 || tap_index >= AUDIO_TRACE_TAPS)
        return false;
    const Tap& tap = s_taps[tap_index];
    uint64_t total = tap.position.load(std::memory_order_acquire);
    if (total == 0)
        return false;
    uint64_t avail = total < AUDIO_TRACE_TAP_FRAMES ? total : AUDIO_TRACE_TAP_FRAMES;
    uint64_t oldest = total - avail;
    uint64_t first, frames;
    if (start < 0) {
        first = oldest;
        frames = avail;
    } else {
        first = (uint64_t)start > oldest ? (uint64_t)start : oldest;
        if (first >= total)
            return false;
        frames = total - first;
    }
    if (count >= 1 && count <= frames)
        frames = count;
    if (frames > AUDIO_TRACE_TAP_FRAMES)
        frames = AUDIO_TRACE_TAP_FRAMES;
    *out_first = first;
    *out_frames = frames;
    return true;
}

int audio_trace_dump_wav_stream(int tap_index, FILE* f, int64_t start, uint64_t count) {
    uint64_t first = 0, frames = 0;
    if (!f || !dump_range(tap_index, start, count, &first, &frames))
        return -1;
    std::string wav;
    const int n = build_wav(wav, s_taps[tap_index], (uint32_t)s_tap_rate[tap_index], first, first + frames);
    return n >= 0 && fwrite(wav.data(), 1, wav.size(), f) == wav.size() && fflush(f) == 0 ? n : -1;
}

int audio_trace_dump_wav(int tap_index, const char* path, int64_t start, uint64_t count) {
    if (!path || !*path)
        return -1;
    uint64_t first = 0, frames = 0;
    if (!dump_range(tap_index, start, count, &first, &frames))
        return -1;
    const Tap& tap = s_taps[tap_index];
    uint32_t rate = (uint32_t)s_tap_rate[tap_index];

    std::string wav;
    const int n = build_wav(wav, tap, rate, first, first + frames);
    if (n < 0 || !debug_write_dump_file(path, wav))
        return -1;
    return n;
}

} // extern "C"
