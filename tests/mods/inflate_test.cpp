// The Deflate decoder: code tables, hand-made streams for each rule a
// malformed stream can break, and zlib as the reference encoder and decoder
// over every level and strategy.
#include "mods/inflate.h"
#include "tests/support/source_text.h"
#include "tests/support/zlib_reference.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace TarnisV4;
using Bytes = std::vector<uint8_t>;
using test_support::zlib_deflate;

// ---- building streams by hand ----

// Canonical codes from code lengths, as a Deflate encoder assigns them.
struct Code {
    std::vector<uint32_t> bits;
    std::vector<uint8_t> lengths;
};

Code canonical(const std::vector<uint8_t>& lengths) {
    uint32_t count[16] = {}, next[16] = {};
    for (const uint8_t length : lengths)
        count[length]++;
    count[0] = 0;
    uint32_t code = 0;
    for (int length = 1; length < 16; length++) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    Code out{std::vector<uint32_t>(lengths.size()), lengths};
    for (size_t symbol = 0; symbol < lengths.size(); symbol++)
        if (lengths[symbol])
            out.bits[symbol] = next[lengths[symbol]]++;
    return out;
}

class BitWriter {
  public:
    // `count` bits of `value`, least significant first.
    BitWriter& put(uint32_t value, int count) {
        for (int i = 0; i < count; i++)
            bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code, most significant bit first.
    BitWriter& code(const Code& code, int symbol) {
        for (int i = code.lengths[size_t(symbol)] - 1; i >= 0; i--)
            bit((code.bits[size_t(symbol)] >> i) & 1);
        return *this;
    }
    Bytes bytes() const { return bytes_; }

  private:
    void bit(uint32_t b) {
        if (used_ % 8 == 0)
            bytes_.push_back(0);
        bytes_.back() |= uint8_t(b << (used_ % 8));
        used_++;
    }
    Bytes bytes_;
    size_t used_ = 0;
};

const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The code-length code every hand-made dynamic block uses: a complete code
// over 0, 1, 2 and the three repeat symbols.
std::vector<uint8_t> code_length_lengths() {
    std::vector<uint8_t> lengths(19, 0);
    lengths[18] = 2;
    lengths[0] = 2;
    lengths[1] = 3;
    lengths[2] = 3;
    lengths[16] = 3;
    lengths[17] = 3;
    return lengths;
}

// A dynamic block's header: HLIT, HDIST and the code-length code, all 19
// of its lengths listed.
void dynamic_header(BitWriter& out, int hlit, int hdist) {
    out.put(1, 1).put(2, 2).put(uint32_t(hlit), 5).put(uint32_t(hdist), 5).put(19 - 4, 4);
    const std::vector<uint8_t> lengths = code_length_lengths();
    for (const uint8_t symbol : kOrder)
        out.put(lengths[symbol], 3);
}

// Code lengths through the code-length code: runs of zeros as repeats.
void write_lengths(BitWriter& out, const std::vector<uint8_t>& lengths) {
    const Code cl = canonical(code_length_lengths());
    for (size_t i = 0; i < lengths.size();) {
        if (lengths[i] != 0) {
            out.code(cl, lengths[i++]);
            continue;
        }
        size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138)
            run++;
        if (run >= 11)
            out.code(cl, 18).put(uint32_t(run - 11), 7);
        else if (run >= 3)
            out.code(cl, 17).put(uint32_t(run - 3), 3);
        else
            for (size_t k = 0; k < run; k++)
                out.code(cl, 0);
        i += run;
    }
}

bool decode(const Bytes& stream, size_t expected, Bytes& out) {
    return inflate_deflate(stream.data(), stream.size(), expected, out);
}

// ---- code tables ----

TEST(Inflate, BuildHuffman) {
    DeflateHuffman table;
    ASSERT_TRUE(build_huffman({2, 1, 3, 3}, table));
    EXPECT_EQ(std::vector<uint16_t>(table.counts.begin(), table.counts.begin() + 4),
              (std::vector<uint16_t>{0, 1, 1, 2}));
    EXPECT_EQ(table.symbols, (std::vector<uint16_t>{1, 0, 2, 3}));

    ASSERT_TRUE(build_huffman({0, 1, 0}, table)) << "one 1-bit code: incomplete, accepted";
    EXPECT_EQ(table.symbols, (std::vector<uint16_t>{1}));

    const struct {
        const char* what;
        std::vector<uint8_t> lengths;
    } refused[] = {
        {"over-subscribed", {1, 1, 1}},
        {"all zero", {0, 0, 0, 0}},
        {"empty", {}},
        {"a length of 16", {1, 16}},
    };
    for (const auto& row : refused) {
        table.symbols = {7, 7};
        EXPECT_FALSE(build_huffman(row.lengths, table)) << row.what;
        EXPECT_TRUE(table.symbols.empty()) << row.what;
    }

    std::vector<uint8_t> fixed(288);
    for (size_t s = 0; s < 288; s++)
        fixed[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    ASSERT_TRUE(build_huffman(fixed, table));
    EXPECT_EQ(table.counts[7], 24);
    EXPECT_EQ(table.symbols[0], 256) << "the first 7-bit code, 0000000, is the end of a block";
}

// ---- hand-made streams ----

// A fixed block: 'a', a copy of length 3 at distance 1, end of block.
Bytes fixed_stream(bool literal_first) {
    const Code literals = canonical([] {
        std::vector<uint8_t> l(288);
        for (size_t s = 0; s < 288; s++)
            l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return l;
    }());
    BitWriter out;
    out.put(1, 1).put(1, 2);
    if (literal_first)
        out.code(literals, 'a');
    out.code(literals, 257).put(0, 5).code(literals, 256);
    return out.bytes();
}

// A dynamic block with HLIT 31 (288 literal/length lengths) and one
// distance length: 'a' of 1 bit, and `second` and 256 of 2 bits each.
Bytes hlit31_stream(int second, uint8_t distance_length, const std::vector<int>& data) {
    std::vector<uint8_t> lengths(288 + 1, 0);
    lengths['a'] = 1;
    lengths[256] = 2;
    lengths[size_t(second)] = 2;
    lengths[288] = distance_length;
    BitWriter out;
    dynamic_header(out, 31, 0);
    write_lengths(out, lengths);
    const Code literals = canonical(std::vector<uint8_t>(lengths.begin(), lengths.begin() + 288));
    for (const int symbol : data) {
        if (symbol < 0)
            out.put(uint32_t(-symbol) - 1, 1); // a distance code bit
        else
            out.code(literals, symbol);
    }
    out.code(literals, 256);
    return out.bytes();
}

TEST(Inflate, HandMadeStreams) {
    // Each of these two would decode to "a" if its rule were not kept: a
    // repeat with nothing before it read as zeros, or a repeat past the
    // declared count cut short.
    const Code cl = canonical(code_length_lengths());
    std::vector<uint8_t> lengths(258, 0);
    lengths['a'] = 1;
    lengths[256] = 1;
    std::vector<uint8_t> literal_code(lengths.begin(), lengths.end() - 1);
    BitWriter sixteen_first;
    dynamic_header(sixteen_first, 0, 0);
    sixteen_first.code(cl, 16).put(0, 2);
    write_lengths(sixteen_first, std::vector<uint8_t>(lengths.begin() + 3, lengths.end()));
    sixteen_first.code(canonical(literal_code), 'a').code(canonical(literal_code), 256);
    BitWriter past_the_count;
    dynamic_header(past_the_count, 0, 0);
    write_lengths(past_the_count, std::vector<uint8_t>(lengths.begin(), lengths.begin() + 257));
    past_the_count.code(cl, 17).put(0, 3); // 3 zeros where 1 is left
    past_the_count.code(canonical(literal_code), 'a').code(canonical(literal_code), 256);
    BitWriter well_formed;
    dynamic_header(well_formed, 0, 0);
    write_lengths(well_formed, lengths);
    well_formed.code(canonical(literal_code), 'a').code(canonical(literal_code), 256);

    const struct {
        const char* what;
        Bytes stream;
        size_t expected;
        const char* output; // null: refused
    } rows[] = {
        {"only an end of block", {0x03, 0x00}, 0, ""},
        {"bytes after the last block", {0x03, 0x00, 0xFF, 0x12}, 0, ""},
        {"no bytes at all", {}, 0, nullptr},
        {"end of block cut short", {0x03}, 0, nullptr},
        {"block type 3", {0x07, 0x00}, 0, nullptr},
        {"stored byte", {0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'}, 1, "x"},
        {"stored, NLEN not the complement", {0x01, 0x01, 0x00, 0x00, 0x00, 'x'}, 1, nullptr},
        {"stored, data cut", {0x01, 0x02, 0x00, 0xFD, 0xFF, 'x'}, 2, nullptr},
        {"stored, one byte more than expected", {0x01, 0x02, 0x00, 0xFD, 0xFF, 'x', 'y'}, 1, nullptr},
        {"stored block not last, then nothing", {0x00, 0x00, 0x00, 0xFF, 0xFF}, 0, nullptr},
        {"overlapping copy", fixed_stream(true), 4, "aaaa"},
        {"copy before the first byte", fixed_stream(false), 3, nullptr},
        {"copy past expected", fixed_stream(true), 3, nullptr},
        {"fewer bytes than expected", fixed_stream(true), 5, nullptr},
        {"dynamic block", well_formed.bytes(), 1, "a"},
        {"code-length repeat first", sixteen_first.bytes(), 1, nullptr},
        {"repeat past the declared count", past_the_count.bytes(), 1, nullptr},
        {"HLIT 31, 286 and 287 unused, no distances", hlit31_stream(286, 0, {'a', 'a'}), 2, "aa"},
        {"symbol 286 decoded", hlit31_stream(286, 0, {'a', 286}), 2, nullptr},
        {"length symbol without distances", hlit31_stream(257, 0, {'a', 257}), 4, nullptr},
        {"one 1-bit distance code", hlit31_stream(257, 1, {'a', 257, -1}), 4, "aaaa"},
        {"the pattern of no distance", hlit31_stream(257, 1, {'a', 257, -2, -2, -2, -2}), 4, nullptr},
    };
    for (const auto& row : rows) {
        Bytes out = {9, 9, 9};
        const bool ok = decode(row.stream, row.expected, out);
        EXPECT_EQ(ok, row.output != nullptr) << row.what;
        if (ok && row.output) {
            EXPECT_EQ(std::string(out.begin(), out.end()), row.output) << row.what;
        }
        EXPECT_LE(out.size(), row.expected) << row.what;
    }
}

// A bomb declares little and expands to much: the output never passes the
// declared size and its buffer is never reallocated.
TEST(Inflate, BombStopsAtTheDeclaredSize) {
    const Bytes stream = test_support::zlib_deflated_zeros(256u << 20);
    Bytes out;
    const size_t declared = 1u << 20;
    EXPECT_FALSE(decode(stream, declared, out));
    EXPECT_LE(out.size(), declared);
    EXPECT_EQ(out.capacity(), declared);
}

// ---- against zlib ----

struct Input {
    std::string name;
    Bytes data;
};

std::vector<Input> inputs(const std::vector<size_t>& sizes) {
    std::vector<Input> out;
    std::mt19937 rng(5);
    for (const size_t size : sizes) {
        Bytes random(size), runs(size);
        for (auto& b : random)
            b = uint8_t(rng());
        for (size_t i = 0; i < size;) {
            const size_t run = 1 + rng() % 300;
            const uint8_t value = uint8_t(rng() % 4);
            for (size_t k = 0; k < run && i < size; k++)
                runs[i++] = value;
        }
        out.push_back({"random " + std::to_string(size), random});
        out.push_back({"runs " + std::to_string(size), runs});
        out.push_back({"sources " + std::to_string(size), test_support::source_text(TARNIS_SOURCE_DIR, size)});
    }
    return out;
}

const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

// Every level and strategy decodes byte for byte; the stream cut by one
// byte, or expected one byte off either way, is refused.
void check_against_zlib(const std::vector<size_t>& sizes) {
    for (const Input& input : inputs(sizes)) {
        for (int level = 0; level <= 9; level++) {
            for (const int strategy : kStrategies) {
                const Bytes stream = zlib_deflate(input.data, level, strategy);
                const std::string what = input.name + ", level " + std::to_string(level) + ", strategy " +
                                         std::to_string(strategy);
                Bytes out;
                ASSERT_TRUE(decode(stream, input.data.size(), out)) << what;
                ASSERT_TRUE(out == input.data) << what;
                const Bytes cut(stream.begin(), stream.end() - 1);
                EXPECT_FALSE(decode(cut, input.data.size(), out)) << what << ", cut";
                EXPECT_FALSE(decode(stream, input.data.size() + 1, out)) << what << ", expected + 1";
                if (!input.data.empty())
                    EXPECT_FALSE(decode(stream, input.data.size() - 1, out)) << what << ", expected - 1";
            }
        }
    }
}

TEST(Inflate, AgreesWithZlibOnSmallBuffers) {
    check_against_zlib({0, 1, 65535, 65536});
}

TEST(Inflate, AgreesWithZlibOnOneMebibyte) {
    check_against_zlib({1u << 20});
}

// Damaged streams: whatever zlib decodes to the declared size we decode to
// the same bytes, and whenever both succeed they agree.
TEST(Inflate, BitFlipsAgreeWithZlib) {
    std::mt19937 rng(11);
    int zlib_accepted = 0;
    for (const Input& input : inputs({2000})) {
        for (const int level : {1, 6, 9}) {
            for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
                const Bytes stream = zlib_deflate(input.data, level, strategy);
                for (int trial = 0; trial < 100; trial++) {
                    Bytes damaged = stream;
                    const int flips = 1 + int(rng() % 3);
                    for (int f = 0; f < flips; f++)
                        damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
                    Bytes ours, theirs;
                    const bool ok = decode(damaged, input.data.size(), ours);
                    if (test_support::zlib_inflate(damaged.data(), damaged.size(), input.data.size(), theirs)) {
                        zlib_accepted++;
                        ASSERT_TRUE(ok) << input.name << " trial " << trial;
                        ASSERT_TRUE(ours == theirs) << input.name << " trial " << trial;
                    }
                }
            }
        }
    }
    EXPECT_GT(zlib_accepted, 0) << "some damaged streams still decode";
}

} // namespace
