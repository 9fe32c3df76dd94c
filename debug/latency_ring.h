// The frame latency ring: for every presented frame, when input was sampled,
// when pacing released the frame and when the buffer swap began and ended,
// on the host's performance counter. The present path and the OpenGL
// renderer stamp it; the latency command summarises it. Emulation thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LatencyRingEntry {
    uint64_t input; // performance-counter stamps; 0 = not stamped
    uint64_t paced;
    uint64_t swap_begin;
    uint64_t swap_end;
    uint64_t frame; // running frame number the entry was opened for
} LatencyRingEntry;

enum LatencyMark {
    LATENCY_MARK_PACED = 1,
    LATENCY_MARK_SWAP_BEGIN = 2,
    LATENCY_MARK_SWAP_END = 3,
};

#define LATENCY_RING_CAPACITY 4096u

// Opens the next frame with its input stamp.
void latency_ring_frame_begin(void);
// Stamps paced, swap begin or swap end of the current frame; other marks,
// and calls before the first frame, do nothing.
void latency_ring_mark(int mark);
void latency_ring_restamp_input(void);
// Labels for the summary: the backend name is kept to 15 characters.
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);

// The summary of the last window frames (<= 0: 240) and the raw stamps of
// the last count frames (<= 0: 120), as JSON. Neither writes past size; the
// text is always terminated. Return the bytes in the buffer.
int latency_ring_summary_json(char* buffer, int size, int window);
int latency_ring_dump_json(char* buffer, int size, int count);

// Test seam: replaces the performance counter and its frequency (ticks per
// second); a null counter restores SDL's.
void latency_ring_set_clock(uint64_t (*counter)(void), uint64_t frequency);

#ifdef __cplusplus
}
#endif
