// zlib as the reference for our own Deflate decoder: raw streams (no
// wrapper, window bits -15) made and decoded by the system's zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace test_support {

// `data` raw-deflated at `level` with `strategy` in one call.
inline std::vector<uint8_t> zlib_deflate(const std::vector<uint8_t>& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    std::vector<uint8_t> out;
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return out;
    out.resize(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

// `size` zero bytes raw-deflated at level 9, fed a mebibyte at a time so
// that a bomb of any size costs little memory to make.
inline std::vector<uint8_t> zlib_deflated_zeros(uint64_t size) {
    const std::vector<uint8_t> zeros(1u << 20);
    std::vector<uint8_t> out(1u << 16);
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const uInt chunk = uInt(size < zeros.size() ? size : zeros.size());
        z.next_in = const_cast<uint8_t*>(zeros.data());
        z.avail_in = chunk;
        size -= chunk;
        do {
            if (out.size() - z.total_out < 4096)
                out.resize(out.size() * 2);
            z.next_out = out.data() + z.total_out;
            z.avail_out = uInt(out.size() - z.total_out);
            rc = deflate(&z, size == 0 ? Z_FINISH : Z_NO_FLUSH);
        } while (z.avail_in > 0 || (size == 0 && rc != Z_STREAM_END));
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's reading of a raw stream: true, with the bytes in `out`, when the
// stream ends with exactly `expected` bytes.
inline bool zlib_inflate(const uint8_t* stream, size_t size, size_t expected, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    out.assign(expected + 1, 0);
    z.next_in = const_cast<uint8_t*>(stream);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    inflateEnd(&z);
    out.resize(produced);
    return rc == Z_STREAM_END && produced == expected;
}

} // namespace test_support
