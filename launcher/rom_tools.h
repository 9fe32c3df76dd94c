// The launcher's ROM tools: whole-buffer digests, IPS/IPS32/BPS patching in
// memory, and the memory-card formatter. Plain functions over caller
// buffers; none writes a message.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- digests --------------------------------------------------------------------------

// The reflected CRC-32 of zlib, PNG and BPS; 0 for an empty buffer.
uint32_t selkaui_crc32_compute(const void* data, size_t length);
void selkaui_sha256_compute(const void* data, size_t length, uint8_t out[32]);
void selkaui_sha1_compute(const void* data, size_t length, uint8_t out[20]);
// 40 lower-case hexadecimal digits and a NUL.
void selkaui_sha1_hex(const uint8_t digest[20], char out[41]);

// ---- patching ---------------------------------------------------------------------------
// On success the result is a new buffer the caller releases with free(), and
// 1 is returned; on failure 0, nothing allocated and the out pointers
// untouched. `source` may be null only when `source_length` is 0.

// IPS, IPS32 or BPS, by the patch's magic.
int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** out, size_t* out_length);
int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length);
int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length);
// The largest output the appliers make for a source of `source_length`
// bytes: 64 MiB or 16 times the source, whichever is larger. A patch that
// would make more is refused before its output is allocated.
uint64_t rom_patch_output_limit(size_t source_length);
// The output length the patch would make: a BPS patch's declared target
// size, or how far an IPS patch's records reach past the source. 1 with
// `*size` set, 0 when the patch is malformed (nothing is allocated).
int rom_patch_output_size(size_t source_length, const uint8_t* patch, size_t patch_length, uint64_t* size);
// 0 not recognised, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const uint8_t* patch, size_t patch_length);
// Grows `*buffer` geometrically until its capacity covers `needed`; false
// when that fails (the buffer is then unchanged).
bool ips_grow(uint8_t** buffer, size_t* capacity, size_t needed);
// Reads one BPS number at `*position` below `end`; false when it runs past
// `end`, takes more than ten bytes or overflows 64 bits.
bool bps_read_number(const uint8_t* patch, const uint8_t* end, const uint8_t** position, uint64_t* value);

// ---- memory cards -------------------------------------------------------------------------

// Writes a freshly formatted 131,072-byte card image to `path` (atomically:
// a failed write keeps any old file); 0 on success, -1 otherwise.
int selkaui_memcard_format_file(const char* path);

#ifdef __cplusplus
}
#endif
