// What the command families share beyond the request-reading rules
// (debug_request.h): the usual shapes of numeric keys, and how much room the
// reply has left for a listing sent piece by piece.
#pragma once

#include "debug/debug_request.h"
#include "debug/debug_server_internal.h"

#include <stdint.h>
#include <stdlib.h>

// A count key: `fallback` when absent or not a number, values below 2 read
// as 1, values above `max` as `max`.
static inline int32_t debug_arg_count(const char* line, const char* key, int32_t fallback, int32_t max) {
    const int32_t value = json_get_int(line, key, fallback);
    return value < 2 ? 1 : value > max ? max : value;
}

// An integer key held to [lo, hi].
static inline int32_t debug_arg_clamped(const char* line, const char* key, int32_t fallback, int32_t lo,
                                        int32_t hi) {
    const int32_t value = json_get_int(line, key, fallback);
    return value < lo ? lo : value > hi ? hi : value;
}

// An address-rule key, `fallback` when absent.
static inline uint32_t debug_arg_addr(const char* line, const char* key, uint32_t fallback) {
    uint32_t value = fallback;
    json_get_addr(line, key, &value);
    return value;
}

// A 64-bit key: its string-key text read by strtoull in base 0 (a bare
// number arrives as hexadecimal text already); `fallback` when absent.
// `present`, when given, tells whether the key occurs.
static inline uint64_t debug_arg_u64(const char* line, const char* key, uint64_t fallback, int* present) {
    char text[32];
    const int found = json_get_str(line, key, text, sizeof text) != nullptr;
    if (present)
        *present = found;
    return found ? (uint64_t)strtoull(text, nullptr, 0) : fallback;
}

// Whether `more` bytes can still join the reply. A listing sent piece by
// piece stops its entries early with this, so its closing piece still fits
// under the reply's 64 MiB limit and the reply stays one JSON value.
static inline int debug_reply_has_room(uint64_t more) {
    uint64_t used = 0;
    debug_server_reply(&used);
    return used + more + (64u << 10) <= (64ull << 20);
}
