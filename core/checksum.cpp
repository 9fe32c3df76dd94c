// Checksums shared by the whole runtime.
//
// CRC-32 runs over whole disc images and guest RAM regions, CRC-16 over
// every CHD hunk read. zlib's braided routine and a byte table do the small
// pieces and the ends; where the processor multiplies carry-less (PCLMULQDQ,
// checked at run time), the bulk is folded 64 bytes a step instead, several
// times faster. Folding keeps the value congruent modulo the polynomial, so
// both give the same CRC bit for bit.
// SHA-256 allocates nothing and compresses whole input blocks in place.
#include "core/checksum.h"

#include <string.h>
#include <zlib.h>

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Cleared by the test hook, so that the general paths meet the long inputs
// too on a processor that folds.
std::atomic<bool> s_folding_allowed{true};

inline bool folding_allowed() {
    return s_folding_allowed.load(std::memory_order_relaxed);
}

// zlib's CRC complements its register on the way in and out; ours does not.
// zlib answers 0 for a null buffer, so an empty piece never reaches it.
inline uint32_t crc32_plain(uint32_t c, const uint8_t* p, uint64_t n) {
    return n ? ~uint32_t(crc32_z(~c, p, z_size_t(n))) : c;
}

#if defined(__x86_64__)

// x^n modulo the polynomial, bit-reflected (bit i is x^(31 - i)) and shifted
// left once, the form in which a carry-less product of two reflected
// operands lands in place. A block moved d bits on takes x^(d + 32) for its
// first half and x^(d - 32) for its second.
constexpr uint64_t crc32_fold_constant(int n) {
    uint32_t r = 0x80000000u;
    for (int i = 0; i < n; i++)
        r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    return uint64_t(r) << 1;
}

// A 128-bit block moved further on: each 64-bit half times its own constant
// of `k` (x to the distance and the half's place, reduced), summed.
__attribute__((target("pclmul"))) inline __m128i fold_block(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

inline __m128i load_block(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 16 message bytes as one polynomial, the first byte highest: CRC-16's
// order, the reverse of CRC-32's.
__attribute__((target("ssse3"))) inline __m128i load_block_reversed(const uint8_t* p) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(load_block(p), reverse);
}

// The bulk of a fold: four blocks in flight, each folded across the other
// three onto the next 64 bytes, then the four into one and the 16-byte
// blocks after them into that. The register enters as `entry`, the first
// bytes' complement; p and n move past what was folded. Needs n >= 64.
template <bool Reflected>
__attribute__((target("pclmul,ssse3"))) inline __m128i fold_bulk(__m128i entry, const uint8_t*& p, uint64_t& n,
                                                                 __m128i by512, __m128i by128) {
    auto load = [](const uint8_t* at) {
        if constexpr (Reflected)
            return load_block(at);
        else
            return load_block_reversed(at);
    };
    __m128i x0 = _mm_xor_si128(load(p), entry);
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        x0 = _mm_xor_si128(fold_block(x0, by512), load(p));
        x1 = _mm_xor_si128(fold_block(x1, by512), load(p + 16));
        x2 = _mm_xor_si128(fold_block(x2, by512), load(p + 32));
        x3 = _mm_xor_si128(fold_block(x3, by512), load(p + 48));
    }
    __m128i x = _mm_xor_si128(fold_block(x0, by128), x1);
    x = _mm_xor_si128(fold_block(x, by128), x2);
    x = _mm_xor_si128(fold_block(x, by128), x3);
    for (; n >= 16; p += 16, n -= 16)
        x = _mm_xor_si128(fold_block(x, by128), load(p));
    return x;
}

// The last block and the bytes past it go through zlib from a zero register.
__attribute__((target("pclmul,ssse3"))) uint32_t crc32_folded(uint32_t c, const uint8_t* p, uint64_t n) {
    const __m128i by512 = _mm_set_epi64x(int64_t(crc32_fold_constant(480)), int64_t(crc32_fold_constant(544)));
    const __m128i by128 = _mm_set_epi64x(int64_t(crc32_fold_constant(96)), int64_t(crc32_fold_constant(160)));
    const __m128i x = fold_bulk<true>(_mm_cvtsi32_si128(int(c)), p, n, by512, by128);
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return crc32_plain(crc32_plain(0, last, 16), p, n);
}

// Both CRCs fold where the processor multiplies carry-less (and shuffles
// bytes, which every such processor does) and the test hook allows it.
bool can_fold() {
    static const bool can =
        (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3"));
    return can && folding_allowed();
}

#endif

// ---- CRC-16/CCITT ----------------------------------------------------------

struct Crc16Table {
    uint16_t entry[256];
    constexpr Crc16Table() : entry() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i << 8;
            for (int k = 0; k < 8; k++)
                c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
            entry[i] = uint16_t(c);
        }
    }
};
constexpr Crc16Table kCrc16Table;

inline uint16_t crc16_bytes(uint16_t c, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; i++)
        c = uint16_t((c << 8) ^ kCrc16Table.entry[(c >> 8) ^ p[i]]);
    return c;
}

#if defined(__x86_64__)

// x^n modulo the polynomial, unreflected (bit i is x^i): a carry-less product
// with a 64-bit half of a block then stays below x^80.
constexpr uint64_t crc16_fold_constant(int n) {
    uint32_t r = 1;
    for (int i = 0; i < n; i++) {
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x11021;
    }
    return r;
}

// The CRC-32 fold's shape with the block's halves the other way round: the
// high half times x^(distance + 64), the low half times x^distance.
__attribute__((target("pclmul,ssse3"))) uint16_t crc16_folded(uint16_t c, const uint8_t* p, uint64_t n) {
    const __m128i by512 = _mm_set_epi64x(int64_t(crc16_fold_constant(576)), int64_t(crc16_fold_constant(512)));
    const __m128i by128 = _mm_set_epi64x(int64_t(crc16_fold_constant(192)), int64_t(crc16_fold_constant(128)));
    const __m128i x = fold_bulk<false>(_mm_slli_si128(_mm_cvtsi32_si128(c), 14), p, n, by512, by128);
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    const uint8_t reversed[16] = {last[15], last[14], last[13], last[12], last[11], last[10], last[9], last[8],
                                  last[7],  last[6],  last[5],  last[4],  last[3],  last[2],  last[1], last[0]};
    return crc16_bytes(crc16_bytes(0, reversed, 16), p, n);
}

#endif

} // namespace

extern "C" uint32_t crc32_update(uint32_t c, const void* data, uint64_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    if (n >= 64 && can_fold())
        return crc32_folded(c, p, n);
#endif
    // zlib's length is a size_t, as wide as ours here.
    static_assert(sizeof(z_size_t) >= sizeof(uint64_t), "one zlib call covers any length");
    return crc32_plain(c, p, n);
}

extern "C" uint32_t crc32_compute(const void* data, uint64_t n) {
    return ~crc32_update(0xFFFFFFFFu, data, n);
}

extern "C" uint16_t crc16_ccitt_update(uint16_t c, const void* data, uint64_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    if (n >= 64 && can_fold())
        return crc16_folded(c, p, n);
#endif
    return crc16_bytes(c, p, n);
}

extern "C" int32_t checksum_set_folding(int32_t on) {
    s_folding_allowed.store(on != 0, std::memory_order_relaxed);
#if defined(__x86_64__)
    return can_fold();
#else
    return 0;
#endif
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
