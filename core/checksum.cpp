// Checksums shared by the whole runtime.
//
// CRC-32 runs over whole disc images and guest RAM regions, so it takes 8
// bytes per step with slicing tables. The tables are built once, behind a
// once-only guard, so that two threads making their first call together
// cannot read a half-built table; afterwards they are read-only.
// SHA-256 allocates nothing and compresses whole input blocks in place.
#include "core/checksum.h"

#include <mutex>
#include <string.h>

namespace {

uint32_t s_table[256];
uint32_t s_table8[8][256];
bool s_table_ready = false;
bool s_table8_ready = false;
std::once_flag s_tables_once;

void crc32_build_tables() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s_table[i] = c;
    }
    s_table_ready = true;
    memcpy(s_table8[0], s_table, sizeof s_table);
    for (int k = 1; k < 8; k++)
        for (int i = 0; i < 256; i++)
            s_table8[k][i] = (s_table8[k - 1][i] >> 8) ^ s_table[s_table8[k - 1][i] & 0xFF];
    s_table8_ready = true;
}

inline void crc32_ensure_tables() {
    if (!s_table8_ready)
        std::call_once(s_tables_once, crc32_build_tables);
}

} // namespace

extern "C" uint32_t crc32_update(uint32_t c, const void* data, uint64_t n) {
    crc32_ensure_tables();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n >= 8) {
        uint32_t x = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        c = s_table8[7][x & 0xFF] ^ s_table8[6][(x >> 8) & 0xFF] ^ s_table8[5][(x >> 16) & 0xFF] ^
            s_table8[4][x >> 24] ^ s_table8[3][p[4]] ^ s_table8[2][p[5]] ^ s_table8[1][p[6]] ^ s_table8[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--)
        c = (c >> 8) ^ s_table[(c ^ *p++) & 0xFF];
    return c;
}

extern "C" uint32_t crc32_compute(const void* data, uint64_t n) {
    return ~crc32_update(0xFFFFFFFFu, data, n);
}

namespace {

const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void sha256_compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 | uint32_t(block[i * 4 + 2]) << 8 |
               uint32_t(block[i * 4 + 3]);
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

extern "C" void psx_sha256_init(psx_sha256_ctx* ctx) {
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state, initial, sizeof initial);
    ctx->total = 0;
    ctx->buffered = 0;
}

extern "C" void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, uint64_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += n;
    if (ctx->buffered > 0) {
        uint64_t take = 64 - ctx->buffered;
        if (take > n)
            take = n;
        memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        n -= take;
        if (ctx->buffered < 64)
            return;
        sha256_compress(ctx->state, ctx->block);
        ctx->buffered = 0;
    }
    for (; n >= 64; p += 64, n -= 64)
        sha256_compress(ctx->state, p);
    if (n > 0)
        memcpy(ctx->block, p, n);
    ctx->buffered = n;
}

extern "C" void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]) {
    uint8_t scratch[128] = {};
    uint32_t state[8];
    memcpy(state, ctx->state, sizeof state);
    memcpy(scratch, ctx->block, ctx->buffered);
    scratch[ctx->buffered] = 0x80;
    size_t length_at = ctx->buffered < 56 ? 56 : 120;
    uint64_t bits = ctx->total * 8;
    for (int i = 0; i < 8; i++)
        scratch[length_at + i] = uint8_t(bits >> (56 - 8 * i));
    sha256_compress(state, scratch);
    if (length_at == 120)
        sha256_compress(state, scratch + 64);
    for (int i = 0; i < 8; i++) {
        out[i * 4] = uint8_t(state[i] >> 24);
        out[i * 4 + 1] = uint8_t(state[i] >> 16);
        out[i * 4 + 2] = uint8_t(state[i] >> 8);
        out[i * 4 + 3] = uint8_t(state[i]);
    }
}

extern "C" void psx_sha256_compute(const void* data, uint64_t n, uint8_t out[32]) {
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, n);
    psx_sha256_final(&ctx, out);
}
