// Raw Deflate decoding for ZIP entries, with nothing but the stream and the
// size the archive declares.
//
// The stream comes from a downloaded archive and is untrusted. Every read is
// checked against the end of the input, every output byte against
// `expected` before it is written, and every code table against the rules
// that keep its decoding inside the table, so a hostile stream can at worst
// fail. The output buffer is sized once to `expected` and never grows.
//
// Codes are decoded bit by bit through the canonical counts, without lookup
// tables: installation is not a hot path, and this keeps the decoder short
// enough to check by reading. What keeps it tolerably fast is the bit
// reader: up to 64 bits are buffered, so the common step is a shift and a
// mask, and input bytes are fetched only when the buffer runs low.
#include "mods/inflate.h"

#include <cstring>

namespace TarnisV4 {

namespace {

constexpr int kMaxCodeBits = 15;

// Base lengths and extra bits of length symbols 257..285, and base
// distances and extra bits of distance symbols 0..29.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Least significant bit first, as Deflate packs them.
class BitReader {
  public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Tops the buffer up to at least `count` bits (at most 57) when the
    // input has them; false when it does not.
    bool need(int count) {
        while (bit_count_ < count) {
            if (position_ == size_)
                return false;
            bits_ |= uint64_t(data_[position_++]) << bit_count_;
            bit_count_ += 8;
        }
        return true;
    }

    // `count` bits (0..16) as a number; false when the input ends first.
    bool read(int count, uint32_t& value) {
        if (!need(count))
            return false;
        value = uint32_t(bits_ & ((uint64_t(1) << count) - 1));
        bits_ >>= count;
        bit_count_ -= count;
        return true;
    }

    // Decodes one symbol of `table`: the canonical walk, one code bit per
    // length, codes read most significant bit first.
    bool decode(const DeflateHuffman& table, uint32_t& symbol) {
        // Fetch what a longest code needs, or all that is left.
        need(kMaxCodeBits);
        int code = 0, first = 0, index = 0;
        uint64_t bits = bits_;
        for (int length = 1; length <= kMaxCodeBits; length++) {
            if (length > bit_count_)
                return false; // the input ended inside the code
            code |= int(bits & 1);
            bits >>= 1;
            const int count = table.counts[length];
            if (code - first < count) {
                symbol = table.symbols[size_t(index + code - first)];
                bits_ = bits;
                bit_count_ -= length;
                return true;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return false; // a pattern of no symbol: the code was incomplete
    }

    // Drops the bits left in the current byte and hands the buffered whole
    // bytes back to the input, so stored data is read straight from it.
    void align_to_byte() {
        const int whole_bytes = bit_count_ / 8;
        position_ -= size_t(whole_bytes);
        bits_ = 0;
        bit_count_ = 0;
    }

    size_t position() const { return position_; }
    size_t remaining() const { return size_ - position_; }
    const uint8_t* here() const { return data_ + position_; }
    void skip(size_t count) { position_ += count; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    uint64_t bits_ = 0;
    int bit_count_ = 0;
};

class Inflater {
  public:
    Inflater(const uint8_t* data, size_t size, size_t expected, uint8_t* out)
        : in_(data, size), expected_(expected), out_(out) {}

    bool run() {
        for (;;) {
            uint32_t last = 0, type = 0;
            if (!in_.read(1, last) || !in_.read(2, type))
                return false;
            bool ok = false;
            if (type == 0)
                ok = stored_block();
            else if (type == 1)
                ok = fixed_block();
            else if (type == 2)
                ok = dynamic_block();
            if (!ok)
                return false; // type 3 is reserved
            if (last)
                return produced_ == expected_;
        }
    }

    size_t produced() const { return produced_; }

  private:
    bool stored_block() {
        in_.align_to_byte();
        if (in_.remaining() < 4)
            return false;
        const uint8_t* header = in_.here();
        const uint32_t length = uint32_t(header[0]) | uint32_t(header[1]) << 8;
        const uint32_t complement = uint32_t(header[2]) | uint32_t(header[3]) << 8;
        in_.skip(4);
        if ((length ^ complement) != 0xFFFF)
            return false;
        if (length > expected_ - produced_ || length > in_.remaining())
            return false;
        if (length > 0) // an empty output may have no buffer at all
            std::memcpy(out_ + produced_, in_.here(), length);
        in_.skip(length);
        produced_ += length;
        return true;
    }

    bool fixed_block() {
        std::vector<uint8_t> lengths(288);
        for (int symbol = 0; symbol < 288; symbol++)
            lengths[size_t(symbol)] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
        if (!build_huffman(lengths, literals_))
            return false;
        if (!build_huffman(std::vector<uint8_t>(32, 5), distances_))
            return false;
        return codes(true);
    }

    bool dynamic_block() {
        uint32_t hlit = 0, hdist = 0, hclen = 0;
        if (!in_.read(5, hlit) || !in_.read(5, hdist) || !in_.read(4, hclen))
            return false;
        std::vector<uint8_t> code_lengths(19, 0);
        for (uint32_t i = 0; i < hclen + 4; i++) {
            uint32_t length = 0;
            if (!in_.read(3, length))
                return false;
            code_lengths[kCodeLengthOrder[i]] = uint8_t(length);
        }
        DeflateHuffman code_length_code;
        if (!build_huffman(code_lengths, code_length_code))
            return false;

        const size_t literal_count = hlit + 257;
        const size_t total = literal_count + hdist + 1;
        std::vector<uint8_t> lengths;
        lengths.reserve(total);
        while (lengths.size() < total) {
            uint32_t symbol = 0;
            if (!in_.decode(code_length_code, symbol))
                return false;
            if (symbol < 16) {
                lengths.push_back(uint8_t(symbol));
                continue;
            }
            uint32_t repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (lengths.empty() || !in_.read(2, repeat))
                    return false; // nothing to repeat yet
                value = lengths.back();
                repeat += 3;
            } else if (symbol == 17) {
                if (!in_.read(3, repeat))
                    return false;
                repeat += 3;
            } else {
                if (!in_.read(7, repeat))
                    return false;
                repeat += 11;
            }
            if (repeat > total - lengths.size())
                return false;
            lengths.insert(lengths.end(), repeat, value);
        }

        const std::vector<uint8_t> literal_lengths(lengths.begin(), lengths.begin() + std::ptrdiff_t(literal_count));
        const std::vector<uint8_t> distance_lengths(lengths.begin() + std::ptrdiff_t(literal_count), lengths.end());
        if (!build_huffman(literal_lengths, literals_))
            return false;
        // Without a single distance length the block holds literals only.
        bool has_distances = false;
        for (const uint8_t length : distance_lengths)
            has_distances = has_distances || length != 0;
        if (has_distances && !build_huffman(distance_lengths, distances_))
            return false;
        return codes(has_distances);
    }

    // The symbol loop of a Huffman block, up to its end-of-block symbol.
    bool codes(bool has_distances) {
        for (;;) {
            uint32_t symbol = 0;
            if (!in_.decode(literals_, symbol))
                return false;
            if (symbol < 256) {
                if (produced_ == expected_)
                    return false;
                out_[produced_++] = uint8_t(symbol);
                continue;
            }
            if (symbol == 256)
                return true;
            if (symbol > 285 || !has_distances)
                return false;
            uint32_t extra = 0;
            const uint32_t length_index = symbol - 257;
            if (!in_.read(kLengthExtra[length_index], extra))
                return false;
            const size_t length = kLengthBase[length_index] + extra;
            uint32_t distance_symbol = 0;
            if (!in_.decode(distances_, distance_symbol) || distance_symbol >= 30)
                return false;
            if (!in_.read(kDistanceExtra[distance_symbol], extra))
                return false;
            const size_t distance = kDistanceBase[distance_symbol] + extra;
            if (distance > produced_ || length > expected_ - produced_)
                return false;
            // Byte by byte when the copy overlaps what it writes, so that a
            // short distance repeats the recent bytes.
            uint8_t* to = out_ + produced_;
            const uint8_t* from = to - distance;
            if (distance >= length) {
                std::memcpy(to, from, length);
            } else {
                for (size_t i = 0; i < length; i++)
                    to[i] = from[i];
            }
            produced_ += length;
        }
    }

    BitReader in_;
    size_t expected_;
    uint8_t* out_;
    size_t produced_ = 0;
    DeflateHuffman literals_;
    DeflateHuffman distances_;
};

} // namespace

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table) {
    table.counts.fill(0);
    table.symbols.clear();
    // Symbol numbers and counts are 16-bit; Deflate never lists more than 288.
    if (lengths.size() > 0xFFFF)
        return false;
    for (const uint8_t length : lengths) {
        if (length > kMaxCodeBits)
            return false;
        table.counts[length]++;
    }
    if (table.counts[0] == lengths.size())
        return false; // no symbol has a code (or there are no symbols)

    // Codes of each length left over after the shorter ones took theirs.
    int left = 1;
    for (int length = 1; length <= kMaxCodeBits; length++) {
        left = 2 * left - table.counts[size_t(length)];
        if (left < 0)
            return false; // over-subscribed
    }

    uint16_t next[kMaxCodeBits + 1] = {};
    for (int length = 1; length < kMaxCodeBits; length++)
        next[length + 1] = uint16_t(next[length] + table.counts[size_t(length)]);
    table.symbols.resize(lengths.size() - table.counts[0]);
    for (size_t symbol = 0; symbol < lengths.size(); symbol++) {
        if (lengths[symbol] != 0)
            table.symbols[next[lengths[symbol]]++] = uint16_t(symbol);
    }
    return true;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(expected);
    // Sized once, so decoding writes through a plain pointer; shrunk to what
    // was produced before returning, which never moves the buffer.
    out.resize(expected);
    Inflater inflater(data, size, expected, out.data());
    const bool ok = inflater.run();
    out.resize(inflater.produced());
    return ok;
}

} // namespace TarnisV4
