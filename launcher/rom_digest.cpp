// Whole-buffer digests of ROM images and patched images. CRC-32 and SHA-256
// are the runtime's own (core/checksum); SHA-1 exists only for the launcher,
// which names cached patched images and matches cartridge dumps by it.
#include "launcher/rom_tools.h"

#include "core/checksum.h"

#include <string.h>

namespace {

uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void sha1_block(uint32_t state[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 | uint32_t(block[i * 4 + 2]) << 8 |
               uint32_t(block[i * 4 + 3]);
    for (int i = 16; i < 80; i++)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

extern "C" {

uint32_t selkaui_crc32_compute(const void* data, size_t length) {
    return length == 0 ? 0 : crc32_compute(data, length);
}

void selkaui_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
    psx_sha256_compute(data, length, out);
}

void selkaui_sha1_compute(const void* data, size_t length, uint8_t out[20]) {
    uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = length;
    for (; left >= 64; left -= 64, p += 64)
        sha1_block(state, p);
    // The tail, the 0x80 marker and the bit length; a second block when
    // fewer than 9 bytes of the first remain.
    uint8_t tail[128] = {};
    if (left)
        memcpy(tail, p, left);
    tail[left] = 0x80;
    const size_t tail_size = left + 9 <= 64 ? 64 : 128;
    const uint64_t bits = uint64_t(length) * 8;
    for (int i = 0; i < 8; i++)
        tail[tail_size - 1 - i] = uint8_t(bits >> (8 * i));
    sha1_block(state, tail);
    if (tail_size == 128)
        sha1_block(state, tail + 64);
    for (int i = 0; i < 5; i++) {
        out[i * 4] = uint8_t(state[i] >> 24);
        out[i * 4 + 1] = uint8_t(state[i] >> 16);
        out[i * 4 + 2] = uint8_t(state[i] >> 8);
        out[i * 4 + 3] = uint8_t(state[i]);
    }
}

void selkaui_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; i++) {
        out[i * 2] = kDigits[digest[i] >> 4];
        out[i * 2 + 1] = kDigits[digest[i] & 15];
    }
    out[40] = '\0';
}

} // extern "C"
