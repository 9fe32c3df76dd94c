// The PNG writer. The image goes out as one IDAT chunk holding a zlib
// stream of stored deflate blocks; it is streamed from the caller's pixels
// through a small staging buffer, with the chunk CRC and the Adler-32 kept
// running, so that a screenshot needs no allocation and no second copy of
// the picture.
#include "debug/png.h"

#include "core/checksum.h"

#include <string.h>

namespace {

constexpr uint32_t kStoredBlockMax = 65535;
// A PNG chunk length is at most 2^31 - 1.
constexpr uint64_t kChunkMax = 0x7FFFFFFFull;

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Adler-32 of the filtered image, reduced often enough that the sums cannot
// overflow 32 bits.
struct Adler32 {
    uint32_t a = 1, b = 0;
    void update(const uint8_t* p, size_t n) {
        while (n > 0) {
            size_t run = n < 5552 ? n : 5552;
            n -= run;
            while (run--) {
                a += *p++;
                b += a;
            }
            a %= 65521;
            b %= 65521;
        }
    }
    uint32_t value() const { return (b << 16) | a; }
};

// The IDAT body as it is written: bytes are staged, counted into the chunk
// CRC and flushed to the stream in large pieces.
struct IdatStream {
    FILE* f;
    uint32_t crc = 0xFFFFFFFFu;
    bool ok = true;
    size_t used = 0;
    uint8_t stage[16384];

    explicit IdatStream(FILE* stream) : f(stream) {}
    void flush() {
        if (used && ok && fwrite(stage, 1, used, f) != used)
            ok = false;
        used = 0;
    }
    void put(const uint8_t* p, size_t n) {
        crc = crc32_update(crc, p, n);
        while (n > 0) {
            size_t room = sizeof(stage) - used;
            size_t take = n < room ? n : room;
            memcpy(stage + used, p, take);
            used += take;
            p += take;
            n -= take;
            if (used == sizeof(stage))
                flush();
        }
    }
};

} // namespace

extern "C" {

int png_chunk(FILE* stream, const char type[4], const uint8_t* data, uint64_t length) {
    if (!stream || length > kChunkMax)
        return 0;
    uint8_t head[8];
    put_be32(head, (uint32_t)length);
    memcpy(head + 4, type, 4);
    uint32_t crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (length)
        crc = crc32_update(crc, data, length);
    uint8_t tail[4];
    put_be32(tail, ~crc);
    if (fwrite(head, 1, 8, stream) != 8)
        return 0;
    if (length && fwrite(data, 1, length, stream) != length)
        return 0;
    return fwrite(tail, 1, 4, stream) == 4 ? 1 : 0;
}

int png_write_rgb(FILE* stream, const uint8_t* rgb, uint32_t width, uint32_t height) {
    // No valid PNG has an empty image, and PNG dimensions stop at 2^31 - 1.
    if (!stream || !rgb || width == 0 || height == 0 || width > kChunkMax || height > kChunkMax)
        return 0;
    const uint64_t row_bytes = (uint64_t)width * 3;
    const uint64_t filtered = height * (row_bytes + 1);
    if (filtered / height != row_bytes + 1)
        return 0;
    const uint64_t blocks = (filtered + kStoredBlockMax - 1) / kStoredBlockMax;
    const uint64_t zlib_size = 2 + blocks * 5 + filtered + 4;
    if (zlib_size > kChunkMax)
        return 0;

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // colour type: RGB
    ihdr[10] = 0; // compression
    ihdr[11] = 0; // filter method
    ihdr[12] = 0; // no interlace
    if (fwrite(signature, 1, 8, stream) != 8 || !png_chunk(stream, "IHDR", ihdr, sizeof(ihdr)))
        return 0;

    uint8_t head[8];
    put_be32(head, (uint32_t)zlib_size);
    memcpy(head + 4, "IDAT", 4);
    if (fwrite(head, 1, 8, stream) != 8)
        return 0;
    IdatStream idat(stream);
    idat.crc = crc32_update(idat.crc, "IDAT", 4);
    static const uint8_t zlib_header[2] = {0x78, 0x01};
    idat.put(zlib_header, 2);

    // Walk the filtered image (a 0 filter byte before each row) in stored
    // blocks of at most 65,535 bytes, which may start and end mid-row.
    Adler32 adler;
    static const uint8_t no_filter = 0;
    uint64_t offset = 0; // position in the filtered image
    while (offset < filtered) {
        uint64_t left = filtered - offset;
        uint32_t len = left < kStoredBlockMax ? (uint32_t)left : kStoredBlockMax;
        uint8_t block_head[5] = {(uint8_t)(len == left ? 1 : 0), (uint8_t)len, (uint8_t)(len >> 8), (uint8_t)~len,
                                 (uint8_t)(~len >> 8)};
        idat.put(block_head, 5);
        uint64_t end = offset + len;
        while (offset < end) {
            uint64_t row = offset / (row_bytes + 1);
            uint64_t col = offset % (row_bytes + 1);
            if (col == 0) {
                idat.put(&no_filter, 1);
                adler.update(&no_filter, 1);
                offset++;
                continue;
            }
            uint64_t run = row_bytes + 1 - col;
            if (run > end - offset)
                run = end - offset;
            const uint8_t* src = rgb + row * row_bytes + (col - 1);
            idat.put(src, run);
            adler.update(src, run);
            offset += run;
        }
    }
    uint8_t adler_be[4];
    put_be32(adler_be, adler.value());
    idat.put(adler_be, 4);
    idat.flush();
    uint8_t crc_be[4];
    put_be32(crc_be, ~idat.crc);
    if (!idat.ok || fwrite(crc_be, 1, 4, stream) != 4)
        return 0;
    if (!png_chunk(stream, "IEND", nullptr, 0))
        return 0;
    // Buffered bytes that cannot reach the file (a full disk) only show here.
    return fflush(stream) == 0 && !ferror(stream) ? 1 : 0;
}

int png_write_rgb_file(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height) {
    FILE* file = fopen(path, "wb");
    if (!file)
        return 0;
    const int ok = png_write_rgb(file, rgb, width, height);
    // A close that fails may have lost buffered bytes: the file is then
    // truncated and must not be reported as written.
    if (fclose(file) != 0 || !ok) {
        remove(path);
        return 0;
    }
    return 1;
}

} // extern "C"
