// The frame-history ring and its count. The recorder that fills it and the
// commands that read it come with the frame commands; the freeze dump reads
// it already.
#include "debug/frame_history.h"

#include <stdlib.h>

namespace {

FrameHistoryEntry* s_frame_history = nullptr;
uint64_t s_history_count = 0;

} // namespace

extern "C" {

void frame_history_allocate(void) {
    // calloc: untouched pages of the 36,000 entries cost nothing.
    if (!s_frame_history)
        s_frame_history = (FrameHistoryEntry*)calloc(FRAME_HISTORY_CAPACITY, sizeof(FrameHistoryEntry));
    s_history_count = 0;
}

FrameHistoryEntry* frame_history_ring(void) {
    return s_frame_history;
}

uint64_t frame_history_count(void) {
    return s_history_count;
}

void frame_history_set_count(uint64_t count) {
    s_history_count = count;
}

} // extern "C"
