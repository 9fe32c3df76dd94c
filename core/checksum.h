// CRC-32 (reflected, polynomial 0xEDB88320: the CRC of zlib and PNG),
// CRC-16/CCITT and SHA-256 (FIPS 180-4). Used for BIOS and disc identity,
// generated-library validation, state digests, mods, CHD hunks and subcode.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Feeds `length` bytes into a CRC register with no inversion at entry or
// exit. A standard CRC over several pieces: start at 0xFFFFFFFF, pass the
// register along, complement once at the end.
uint32_t crc32_update(uint32_t crc, const void* data, uint64_t length);

// The standard CRC-32 of one buffer: ~crc32_update(0xFFFFFFFF, data, length).
uint32_t crc32_compute(const void* data, uint64_t length);

// CRC-16/CCITT: polynomial 0x1021, most significant bit first, no inversion
// at entry or exit. From 0 it is the XMODEM CRC of subchannel Q, from 0xFFFF
// the check of a CHD hunk.
uint16_t crc16_ccitt_update(uint16_t crc, const void* data, uint64_t length);

// Test hook: off, both CRCs take their general paths (zlib, the byte table)
// even where the processor multiplies carry-less. Returns whether the folded
// paths now run.
int32_t checksum_set_folding(int32_t on);

typedef struct psx_sha256_ctx {
    uint32_t state[8];
    uint64_t total;    // message bytes fed so far
    uint8_t block[64]; // partial block not yet compressed
    uint64_t buffered; // bytes in `block`, 0..63 between calls
} psx_sha256_ctx;

void psx_sha256_init(psx_sha256_ctx* ctx);
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, uint64_t length);
// Writes the 32-byte digest; the context is left as it was.
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, uint64_t length, uint8_t out[32]);

#ifdef __cplusplus
}
#endif
