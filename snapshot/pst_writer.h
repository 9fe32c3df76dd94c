// The cursor of the two-pass rule every device snapshot section follows: a
// counting pass with a null cursor sizes the section, then a writing pass
// fills a buffer of exactly that size.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PstWriter {
    uint8_t* cur;   // next byte to write; null in the counting pass
    uint8_t* end;   // one past the buffer
    uint64_t count; // bytes emitted so far (both passes)
} PstWriter;

// Emit one little-endian field. False, with nothing written, when `w` is null
// or a writing pass has no room left; the emitter stops at the first false.
bool pst_w_i32(PstWriter* w, int32_t value);
bool pst_w_i16(PstWriter* w, int16_t value);
bool pst_w_u8(PstWriter* w, uint8_t value);
bool pst_w_u64(PstWriter* w, uint64_t value);
// A block of `size` bytes; a null `data` advances without writing.
bool pst_w_bytes(PstWriter* w, const void* data, uint64_t size);

#ifdef __cplusplus
}
#endif
