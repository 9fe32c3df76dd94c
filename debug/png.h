// The one PNG writer of the runtime: 8-bit RGB, stored (uncompressed)
// deflate blocks, so no compressor is needed. The debug server's
// screenshots, the host's screenshots and the OpenGL renderer's all use it.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes a complete PNG of width x height tightly packed RGB rows (top row
// first) to an open binary stream, and flushes it. Returns 1 on success, 0
// when the image is empty or too large for one IDAT chunk (nothing written
// then) or when any write fails; on 0 the caller discards the file.
int png_write_rgb(FILE* stream, const uint8_t* rgb, uint32_t width, uint32_t height);

// Writes the PNG to a new file at `path`. Returns 1 when the whole file
// reached the disk (writer and close both succeeded); otherwise removes
// what was written, leaves errno from the failing call and returns 0.
int png_write_rgb_file(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height);

// Writes one chunk: big-endian length, the four type letters, the data and
// the CRC-32 of type and data. With length 0 the data pointer is not used.
// Returns 1 when every byte was handed to the stream, else 0.
int png_chunk(FILE* stream, const char type[4], const uint8_t* data, uint64_t length);

#ifdef __cplusplus
}
#endif
