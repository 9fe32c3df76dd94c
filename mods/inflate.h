// The Deflate decoder of the mod installer: raw Deflate streams (no zlib or
// gzip wrapper) as ZIP entries of method 8 hold them. Internal to mods/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TarnisV4 {

// One canonical Huffman code. counts[L] symbols have codes of L bits
// (counts[0]: symbols without a code); `symbols` lists the coded symbols by
// code length, then by symbol number.
struct DeflateHuffman {
    std::array<uint16_t, 16> counts{};
    std::vector<uint16_t> symbols;
};

// Builds `table` from one code length per symbol (symbol 0 first). False,
// with `symbols` empty, when a length exceeds 15, when no symbol has a code,
// or when the lengths over-subscribe the code space; incomplete codes are
// accepted (a pattern of no symbol fails when it is decoded).
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table);

// Decodes the raw Deflate stream data[0..size) into `out`, which must then
// hold exactly `expected` bytes. `out` is cleared and `expected` bytes are
// reserved first; the stream can never make it grow past that, so a bomb
// costs no more memory than the size its archive declares. False for any
// malformed or truncated stream, and for one producing more or fewer bytes;
// `out` is then of no use. Bytes after the last block are ignored.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

} // namespace TarnisV4
