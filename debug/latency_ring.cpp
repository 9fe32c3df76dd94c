// The latency ring: 4,096 entries, frame n at index n & 0xFFF. Stamping is
// one counter read and one store; the summary sorts at most 4,096 doubles in
// a static scratch array, so nothing here allocates.
#include "debug/latency_ring.h"

#include "debug/text_buffer.h"
#include "platform/sdl3.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Zero-filled at start; a slot is trusted only when its frame field equals the frame number asked
// for, which weeds out slots since reused by frame plus 4,096.
LatencyRingEntry s_ring[LATENCY_RING_CAPACITY];
// Count of frames opened so far; the current frame is s_head - 1, and 0 means none yet.
uint64_t s_head = 0;
char s_backend[16] = "?";
int s_present_mode = 1;
// Scratch shared by every summary interval: collect overwrites it and qsort reorders it in place,
// so one summary must finish before the next uses it.
double s_samples[LATENCY_RING_CAPACITY];

uint64_t (*s_counter)(void) = nullptr;
uint64_t s_frequency = 0;

uint64_t now() {
    return s_counter ? s_counter() : SDL_GetPerformanceCounter();
}

double us_per_tick() {
    uint64_t f = s_counter ? s_frequency : SDL_GetPerformanceFrequency();
    // A zero frequency would divide by zero, so it falls back to treating one tick as 1,000,000
    // microseconds.
    return f ? 1000000.0 / (double)f : 1000000.0;
}

// The mask works as a modulus because the capacity, 4,096, is a power of two: frame 4,100 lands in
// slot 4.
LatencyRingEntry& entry(uint64_t frame) {
    return s_ring[frame & (LATENCY_RING_CAPACITY - 1)];
}

// Returns -1, 0 or 1 by comparison rather than by subtracting, so small double differences are not
// truncated to 0.
int dcmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x > y ? 1 : (x < y ? -1 : 0);
}

enum Interval { kFramePeriod, kInputToSwap, kSwapBlock, kInputToPaced };

// Collects one interval's samples over frames [from, s_head) into the
// scratch array; returns their number.
int collect(Interval which, uint64_t from, double tick) {
    int n = 0;
    for (uint64_t f = from; f < s_head && n < (int)LATENCY_RING_CAPACITY; f++) {
        const LatencyRingEntry& e = entry(f);
        if (e.frame != f)
            continue;
        uint64_t early = 0, late = 0;
        switch (which) {
        case kFramePeriod:
            // The frame period spans two entries: it needs the previous frame's input stamp, so
            // frame 0 and frames whose predecessor's slot was reused give no sample.
            if (f == 0 || entry(f - 1).frame != f - 1)
                continue;
            early = entry(f - 1).input;
            late = e.input;
            break;
        case kInputToSwap:
            early = e.input;
            late = e.swap_begin;
            break;
        case kSwapBlock:
            early = e.swap_begin;
            late = e.swap_end;
            break;
        case kInputToPaced:
            early = e.input;
            late = e.paced;
            break;
        }
        // An unstamped end (0) or a stamp earlier than its start contributes no sample, so n
        // counts only complete intervals.
        if (early == 0 || late == 0 || late < early)
            continue;
        s_samples[n++] = (double)(late - early) * tick;
    }
    return n;
}

} // namespace

extern "C" {

void latency_ring_frame_begin(void) {
    LatencyRingEntry& e = entry(s_head);
    // The slot may still hold stamps from frame s_head - 4,096, so all three later stamps are
    // cleared before the frame is opened.
    e.paced = e.swap_begin = e.swap_end = 0;
    e.frame = s_head;
    e.input = now();
    s_head++;
}

void latency_ring_mark(int mark) {
    if (s_head == 0)
        return;
    LatencyRingEntry& e = entry(s_head - 1);
    switch (mark) {
    case LATENCY_MARK_PACED:
        e.paced = now();
        break;
    case LATENCY_MARK_SWAP_BEGIN:
        e.swap_begin = now();
        break;
    case LATENCY_MARK_SWAP_END:
        e.swap_end = now();
        break;
    default:
        break;
    }
}

void latency_ring_restamp_input(void) {
    // Moves the current frame's input stamp to now, after a late input sample; with no frame open
    // it does nothing.
    if (s_head > 0)
        entry(s_head - 1).input = now();
}

void latency_ring_set_backend(const char* name) {
    if (!name)
        return;
    strncpy(s_backend, name, sizeof(s_backend) - 1);
    s_backend[sizeof(s_backend) - 1] = '\0';
}

void latency_ring_set_present_mode(int mode) {
    s_present_mode = mode;
}

void latency_ring_set_clock(uint64_t (*counter)(void), uint64_t frequency) {
    s_counter = counter;
    s_frequency = frequency;
}

int latency_ring_summary_json(char* buffer, int size, int window) {
    if (!buffer || size <= 0)
        return 0;
    size_t cap = (size_t)size, len = 0;
    buffer[0] = '\0';
    text_appendf(buffer, cap, &len, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%" PRIu64 ",", s_backend,
                 s_present_mode, s_head);
    // A window of 0 or less means 240 frames; from is clamped at 0 when fewer frames exist.
    uint64_t w = window > 0 ? (uint64_t)window : 240;
    uint64_t from = s_head > w ? s_head - w : 0;
    double tick = us_per_tick();
    static const char* const names[] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    for (int i = 0; i < 4; i++) {
        int n = collect((Interval)i, from, tick);
        double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
        if (n > 0) {
            qsort(s_samples, (size_t)n, sizeof(double), dcmp);
            double sum = 0;
            for (int k = 0; k < n; k++)
                sum += s_samples[k];
            mean = sum / n;
            lo = s_samples[0];
            hi = s_samples[n - 1];
            // Percentiles are indexes into the sorted samples: with n = 20, p50 is element 10 and
            // p95 element 19 (int of 19.0).
            p50 = s_samples[(int)(n * 0.5)];
            p95 = s_samples[n == 1 ? 0 : (int)(n * 0.95)];
        }
        text_appendf(buffer, cap, &len,
                     "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,"
                     "\"n\":%d}",
                     i ? "," : "", names[i], mean, lo, hi, p50, p95, n);
    }
    text_appendf(buffer, cap, &len, "}");
    return (int)len;
}

int latency_ring_dump_json(char* buffer, int size, int count) {
    if (!buffer || size <= 0)
        return 0;
    size_t cap = (size_t)size, len = 0;
    buffer[0] = '\0';
    text_appendf(buffer, cap, &len, "[");
    uint64_t c = count > 0 ? (uint64_t)count : 120;
    uint64_t from = s_head > c ? s_head - c : 0;
    double tick = us_per_tick();
    bool any = false;
    uint64_t base = 0;
    for (uint64_t f = from; f < s_head; f++) {
        const LatencyRingEntry& e = entry(f);
        if (e.frame != f)
            continue;
        if (!any)
            base = e.input;
        auto rel = [&](uint64_t stamp) { return stamp ? ((double)stamp - (double)base) * tick : -1.0; };
        text_appendf(buffer, cap, &len,
                     "%s{\"f\":%" PRIu64 ",\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                     any ? "," : "", f, ((double)e.input - (double)base) * tick, rel(e.paced), rel(e.swap_begin),
                     rel(e.swap_end));
        any = true;
        // Stop while the closing bracket still fits comfortably.
        if (cap - len < 128)
            break;
    }
    text_appendf(buffer, cap, &len, "]");
    return (int)len;
}

} // extern "C"
