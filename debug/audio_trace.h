// The audio trace: the sound path recorded at four taps (SPU output, CD audio
// into the SPU, host output, SPU voice sum), each keeping its last 4,194,304
// stereo frames with non-silent, loud and peak statistics, and an event ring
// of the audio pipeline's decisions. Fed by the SPU, the CD-ROM, the host
// audio pump and the present path; tap 2 also from the audio device thread.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum AudioTraceTap {
    AUDIO_TAP_SPU_OUT = 0,
    AUDIO_TAP_CD_IN = 1,
    AUDIO_TAP_HOST = 2,
    AUDIO_TAP_VOICE_SUM = 3,
};

enum AudioTraceEventKind {
    AUDIO_EV_REG = 1,
    AUDIO_EV_RENDER = 2,
    AUDIO_EV_SKIP = 3,
    AUDIO_EV_UNDERRUN = 4,
    AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6,
    AUDIO_EV_CD_PUSH = 7,
    AUDIO_EV_DMA = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,
    AUDIO_EV_DMA_FROM_SPU = 11,
};

#define AUDIO_TRACE_TAPS 4
#define AUDIO_TRACE_TAP_FRAMES 4194304u
#define AUDIO_TRACE_EVENTS 524288u

typedef struct AudioTraceEvent {
    uint64_t seq;
    uint64_t smp;   // tap 0's position when recorded
    uint32_t frame; // frame last stamped by audio_trace_note_frame
    uint16_t kind;
    uint16_t zero;
    uint32_t a;
    uint32_t b;
} AudioTraceEvent;

typedef struct AudioTraceStats {
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t loud[4];
    int32_t peak[4];
    uint64_t pump_calls;
    uint64_t pump_skips;
    uint64_t underruns;
    uint32_t queue_hiwater;
    uint32_t queue_lowater; // 0 before the first RENDER
    uint64_t mute_events;
    uint64_t unmute_events;
    uint64_t events_total;
} AudioTraceStats;

// Resets positions, statistics, the event head and the counters; the sample
// memory keeps its bytes.
void audio_trace_init(void);
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
// Appends count interleaved stereo frames; ignored for a null pointer, a tap
// above 3 or count <= 0. Lock-free and allocation-free.
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(int kind, uint32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
// Copies the newest min(count, total, capacity) events, oldest first.
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t count);
// Writes frames of one tap as a 16-bit stereo WAV file: from start (< 0:
// the oldest held frame) for count frames (0: all). Returns the frames
// written, or -1 (bad tap or path, empty tap, start at or past the newest
// frame, or a failed write; an existing file at path is then unchanged).
int audio_trace_dump_wav(int tap, const char* path, int64_t start, uint64_t count);
// The same into an open stream (the caller closes it and checks that too).
// -1 also when a write fails.
int audio_trace_dump_wav_stream(int tap, FILE* f, int64_t start, uint64_t count);

#ifdef __cplusplus
}
#endif
