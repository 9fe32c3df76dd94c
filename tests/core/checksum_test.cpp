/*
 * Checks the checksum routines against independent answers. CRC-32 is compared with zlib's crc32
 * and crc32_z, CRC-16 (polynomial 0x1021) with a bit-by-bit loop, and SHA-256 with standard
 * digests and with itself fed in pieces. Inputs come from seeded Mersenne Twister generators, so
 * every run sees the same bytes and a failure's length and offset can be replayed.
 * checksum_set_folding is process-wide state that switches between the folded and general CRC
 * paths. The tests that flip it end by switching folding back on, so later tests do not inherit
 * the general path.
 */
#include "core/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Same seed, same bytes. Each byte keeps the low 8 bits of one 32-bit draw.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Lowercase, high nibble first, 64 characters for 32 bytes: a byte 0xE3 becomes "e3", which
// matches how the expected digests are written.
std::string hex(const uint8_t digest[32]) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; i++) {
        s += digits[digest[i] >> 4];
        s += digits[digest[i] & 15];
    }
    return s;
}

std::string sha256_hex(const std::string& msg) {
    uint8_t out[32];
    psx_sha256_compute(msg.data(), msg.size(), out);
    return hex(out);
}

} // namespace

TEST(Crc32, MatchesZlibAtEveryAwkwardLength) {
    // Lengths on either side of 8 and 16, empty input, and a large length that is a multiple of
    // neither, so any block loop must hand a tail to its byte loop.
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 4096, 1000003}) {
        auto data = random_bytes(n, uint32_t(n) + 1);
        // zlib's crc32 started from 0 returns the finished CRC-32 with both inversions applied.
        // The uInt cast holds because the largest length here is 1000003.
        uint32_t expected = uint32_t(::crc32(0L, data.data(), uInt(n)));
        EXPECT_EQ(crc32_compute(data.data(), n), expected) << "length " << n;
    }
}

// Every length up to a page at every alignment, so that each way into and
// out of the folded bulk (and the short inputs that never reach it) meets
// zlib; then one buffer far longer than any fold loop's set-up. Both the
// folded path (where the processor has it) and the general one.
TEST(Crc32, MatchesZlibAtEveryLengthAndOffsetAndOnALargeBuffer) {
    // 16 spare bytes let the largest offset, 15, plus the longest length, 4096, still end inside
    // the buffer (4111 < 4112).
    const auto data = random_bytes(4096 + 16, 63);
    std::vector<uint8_t> big(64u << 20);
    std::mt19937_64 rng(64);
    for (size_t i = 0; i < big.size(); i += 8) {
        const uint64_t x = rng();
        memcpy(&big[i], &x, 8);
    }
    // crc32_z takes a size_t length. The expected value is computed once and checked under both
    // paths.
    const uint32_t big_expected = uint32_t(::crc32_z(0L, big.data(), big.size()));
    for (bool fold : {true, false}) {
        // The label follows what checksum_set_folding returns rather than the requested flag, so a
        // message names the path actually under test.
        const char* path = checksum_set_folding(fold) ? "folded" : "general";
        for (size_t offset = 0; offset < 16; offset++)
            for (size_t n = 0; n <= 4096; n++) {
                const uint8_t* p = data.data() + offset;
                const uint32_t expected = uint32_t(::crc32_z(0L, p, n));
                // ASSERT rather than EXPECT: 16 offsets times 4097 lengths would otherwise report
                // thousands of failures for one broken path.
                ASSERT_EQ(crc32_compute(p, n), expected) << path << ": length " << n << " at offset " << offset;
            }
        EXPECT_EQ(crc32_compute(big.data(), big.size()), big_expected) << path << ": 64 MiB of random bytes";
    }
    checksum_set_folding(1);
}

TEST(Crc32, KnownValuesAndEmptyInput) {
    // The standard CRC-32 check value for the nine ASCII digits.
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    // crc32_update works on the raw register; the chained test below relies on crc32_compute(p, n)
    // being ~crc32_update(0xFFFFFFFF, p, n).
    EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u) << "zero bytes must leave the register alone";
}

TEST(Crc32, ChainedUpdatesOverRandomSplitsEqualOneCall) {
    auto data = random_bytes(1000003, 99);
    uint32_t whole = crc32_compute(data.data(), data.size());
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        uint32_t c = 0xFFFFFFFFu;
        size_t at = 0;
        while (at < data.size()) {
            // rng() % 5000 can be 0, so empty pieces are exercised too. min trims the last piece
            // to what is left.
            size_t piece = std::min<size_t>(data.size() - at, rng() % 5000);
            c = crc32_update(c, data.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(~c, whole) << "split round " << round;
    }
    // With fixed piece sizes the final piece is short: pieces of 8 leave 3 bytes at the end of
    // 1000003.
    for (size_t piece : {1, 7, 8, 9, 4096}) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t at = 0; at < data.size(); at += piece)
            c = crc32_update(c, data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(~c, whole) << "pieces of " << piece;
    }
}

namespace {

// Bit by bit, the definition the folded and table forms must agree with.
uint16_t crc16_reference(uint16_t c, const uint8_t* p, size_t n) {
    // MSB-first, no reflection and no final XOR. The caller's start value is the initial register,
    // so one routine gives both the 0 and 0xFFFF variants.
    for (size_t i = 0; i < n; i++) {
        // Each byte enters the top 8 bits. Each of the eight shifts XORs in 0x1021 when the bit
        // shifted out was 1.
        c ^= uint16_t(p[i] << 8);
        for (int k = 0; k < 8; k++)
            c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    }
    return c;
}

} // namespace

TEST(Crc16, MatchesTheBitwiseDefinitionAtEveryLengthAndOffset) {
    // Well-known check values for "123456789". crc16_ccitt_update returns the register with no
    // final XOR, so the start value alone selects the variant.
    EXPECT_EQ(crc16_ccitt_update(0, "123456789", 9), 0x31C3) << "XMODEM check value";
    EXPECT_EQ(crc16_ccitt_update(0xFFFF, "123456789", 9), 0x29B1) << "CCITT-FALSE check value";
    const auto data = random_bytes(1024 + 16, 16);
    // 19584 bytes is eight times 2448.
    const auto hunk = random_bytes(19584, 17);
    for (bool fold : {true, false}) {
        const char* path = checksum_set_folding(fold) ? "folded" : "general";
        for (size_t offset = 0; offset < 16; offset++)
            for (size_t n = 0; n <= 1024; n++)
                for (uint16_t start : {uint16_t(0), uint16_t(0xFFFF), uint16_t(0x1D0F)}) {
                    const uint8_t* p = data.data() + offset;
                    ASSERT_EQ(crc16_ccitt_update(start, p, n), crc16_reference(start, p, n))
                        << path << ": length " << n << " at offset " << offset << " from " << start;
                }
        EXPECT_EQ(crc16_ccitt_update(0xFFFF, hunk.data(), hunk.size()),
                  crc16_reference(0xFFFF, hunk.data(), hunk.size()))
            << path << ": one CD hunk of eight frames";
    }
    checksum_set_folding(1);
}

// Standard vectors: empty input, one block, a 56-byte message that needs a second padding block,
// and a million bytes spanning many blocks.
TEST(Sha256, PublishedDigests) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha256_hex(c.message), c.digest) << "message of " << c.message.size() << " bytes";
}

TEST(Sha256, PaddingBoundaries) {
    // 55 bytes fit one padded block, 56 need two; the digests come from the
    // reference tool on the same 'a' messages.
    struct Case {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    // 63, 64 and 65 bytes all take two blocks: 63 plus 9 padding bytes passes 64, and 64 or 65
    // leave no room for padding in the first block.
    for (const auto& c : cases)
        EXPECT_EQ(sha256_hex(std::string(c.length, 'a')), c.digest) << c.length << " bytes";
}

TEST(Sha256, StreamingInRandomSplitsEqualsOneShot) {
    auto data = random_bytes(200000, 5);
    uint8_t whole[32];
    psx_sha256_compute(data.data(), data.size(), whole);
    std::mt19937 rng(11);
    for (int round = 0; round < 20; round++) {
        // A fresh context each round, initialised before any update and finalised after the last,
        // so no state carries between rounds.
        psx_sha256_ctx ctx;
        psx_sha256_init(&ctx);
        size_t at = 0;
        while (at < data.size()) {
            // Pieces of 0 to 299 bytes put split points at every phase of the 64-byte block, and
            // some pieces span several blocks.
            size_t piece = std::min<size_t>(data.size() - at, rng() % 300);
            psx_sha256_update(&ctx, data.data() + at, piece);
            at += piece;
        }
        uint8_t out[32];
        psx_sha256_final(&ctx, out);
        EXPECT_EQ(hex(out), hex(whole)) << "split round " << round;
    }
}
