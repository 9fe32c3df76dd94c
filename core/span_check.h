// Whether a span asked for from outside (a debug request, a rectangle a
// caller passes on) lies inside a buffer. The sum is taken in 64 bits from
// 32-bit operands, so an offset near the top of the range cannot wrap past
// the test and reach memory beyond the buffer.
#pragma once

#include <stdint.h>

// True when 0 <= start, 0 < length and start + length <= limit.
inline bool span_inside(int64_t start, int64_t length, int64_t limit) {
    return start >= 0 && length > 0 && start <= limit && length <= limit - start;
}

// True when the w x h rectangle at (x, y) lies inside a width x height area.
inline bool rect_within(int64_t x, int64_t y, int64_t w, int64_t h, int64_t width, int64_t height) {
    return span_inside(x, w, width) && span_inside(y, h, height);
}
