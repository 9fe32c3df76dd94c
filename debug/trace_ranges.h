// Parsers of trace address ranges and of the function-trace dump requests,
// shared by the watch and trace command families. Pure functions over the
// caller's text.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DebugTraceRange {
    uint32_t lo; // physical, first address in the range
    uint32_t hi; // physical, first address past it
} DebugTraceRange;

// Parses "lo,hi;lo,hi;..." (numbers in base 0, white space allowed around
// "," and ";", both masked to physical addresses, lo below hi, a ";" always
// followed by another range) into out. Returns the number of ranges: 0 for
// an empty or all-blank text; -1 for a null text or out, a negative capacity
// or a syntax error; -2 when there are more ranges than capacity.
int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int capacity);

// A function-trace dump request.
typedef struct FnDumpRequest {
    uint64_t seq_lo, seq_hi; // 0 when absent
    int seq_lo_given, seq_hi_given;
    uint32_t addr_lo, addr_hi; // default 0 and 0xFFFFFFFF
    int32_t count;             // default 256, held to 1..2,048
} FnDumpRequest;

void fn_dump_parse(const char* line, FnDumpRequest* out);

#ifdef __cplusplus
}
#endif
