// The PNG writer: exact bytes of the smallest image, stored-block layout at
// the 65,535-byte boundary, decoding by an independent reader, and failures.
#include "core/checksum.h"
#include "debug/png.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a 32-bit big-endian value, the byte order PNG uses for chunk lengths and CRCs: bytes 00 00
// 00 0D give 13.
uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Appends x most significant byte first, the inverse of be32; i runs from 3 down to 0, so the
// shifts are 24, 16, 8 and 0.
void put_be32(Bytes& v, uint32_t x) {
    for (int i = 3; i >= 0; i--)
        v.push_back(uint8_t(x >> (8 * i)));
}

// Runs the writer into a temporary file and returns its result and bytes.
int write_png(const Bytes& rgb, uint32_t w, uint32_t h, Bytes* out) {
    FILE* f = tmpfile();
    int ok = png_write_rgb(f, rgb.data(), w, h);
    // The temporary file starts empty, so the position after writing is the byte count. A failed
    // ftell returns -1 and gives an empty buffer.
    long size = ftell(f);
    out->assign(size > 0 ? size_t(size) : 0, 0);
    // Reading would start where writing ended unless the file is rewound first.
    rewind(f);
    // Skipped when nothing was written, so the failure tests get an empty vector and no read is
    // attempted.
    if (!out->empty()) {
        EXPECT_EQ(fread(out->data(), 1, out->size(), f), out->size());
    }
    fclose(f);
    return ok;
}

// size_t(w) keeps w * h * 3 from wrapping in 32 bits. i * 7 alone repeats every 256 bytes; adding
// i / 251 makes the byte at i + 256 differ from the byte at i, and neighbouring bytes always
// differ by 7 or 8.
Bytes pattern(uint32_t w, uint32_t h) {
    Bytes rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = uint8_t(i * 7 + i / 251);
    return rgb;
}

// One chunk as read back: its four-character type and its payload, with the length and CRC already
// checked and dropped.
struct Chunk {
    std::string type;
    Bytes data;
};

// Splits a PNG into its chunks, checking each CRC on the way.
std::vector<Chunk> chunks_of(const Bytes& png) {
    std::vector<Chunk> out;
    // Skips the 8-byte signature without checking it; the exact-bytes test compares that.
    size_t pos = 8;
    // Every chunk carries 12 framing bytes around its payload (length, type and CRC), so fewer
    // than 12 bytes left ends the walk.
    while (pos + 12 <= png.size()) {
        uint32_t len = be32(&png[pos]);
        Chunk c{std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + len)};
        // The CRC covers the type and the payload, len + 4 bytes starting at the type field, but
        // not the length field.
        EXPECT_EQ(be32(&png[pos + 8 + len]), crc32_compute(&png[pos + 4], len + 4)) << "CRC of " << c.type;
        out.push_back(c);
        pos += 12 + len;
    }
    // pos lands exactly on the end only when the last chunk closes the file; a stray tail shorter
    // than 12 bytes leaves pos short of it.
    EXPECT_EQ(pos, png.size()) << "trailing bytes after the last chunk";
    return out;
}

// A stored deflate block as read from its header: the final-block flag and LEN, its payload byte
// count.
struct Block {
    bool final;
    uint32_t length;
};

// The stored deflate blocks of an IDAT zlib stream.
std::vector<Block> blocks_of(const Bytes& zlib) {
    std::vector<Block> out;
    // Skips the two-byte zlib header.
    size_t pos = 2;
    // The last four bytes are the Adler-32 trailer. Each stored block opens with a 5-byte header:
    // one byte holding the final flag and block type, then LEN and NLEN, both little-endian.
    while (pos + 5 <= zlib.size() - 4) {
        uint32_t len = zlib[pos + 1] | zlib[pos + 2] << 8;
        uint32_t nlen = zlib[pos + 3] | zlib[pos + 4] << 8;
        // Deflate requires NLEN to be the one's complement of LEN in a stored block.
        EXPECT_EQ(len ^ 0xFFFFu, nlen);
        // Only a header byte of exactly 1 (final flag set, type stored) counts as final, so this
        // walk reads streams made solely of byte-aligned stored blocks.
        out.push_back({zlib[pos] == 1, len});
        // Moves past the header and payload to the next block.
        pos += 5 + len;
    }
    return out;
}

} // namespace

// Compares the whole file with one built by hand, so any change to chunk order, zlib header or
// block framing shows up here.
TEST(PngWriter, OnePixelImageIsExactlyTheMinimalFile) {
    Bytes png;
    ASSERT_EQ(write_png({0x12, 0x34, 0x56}, 1, 1, &png), 1);

    Bytes want = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Appends a chunk as the format lays it out: length, then type and data, then the CRC over
    // type and data.
    auto chunk = [&](const char* type, const Bytes& data) {
        put_be32(want, uint32_t(data.size()));
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        want.insert(want.end(), typed.begin(), typed.end());
        put_be32(want, crc32_compute(typed.data(), typed.size()));
    };
    // Width 1 and height 1 as big-endian words, bit depth 8, colour type 2 (RGB), then
    // compression, filter and interlace all 0.
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
    // Adler-32 of 00 12 34 56: a = 1 + 0x9C = 0x9D, b = 0x01 + 0x13 + 0x47 + 0x9D = 0xF8.
    chunk("IDAT", {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x00, 0xF8, 0x00, 0x9D});
    // IEND has no payload; its CRC is the fixed CRC of its four type bytes.
    Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    want.insert(want.end(), iend.begin(), iend.end());
    EXPECT_EQ(png, want);
}

TEST(PngWriter, StoredBlocksSplitAt65535BytesAndDecodeToTheInput) {
    struct Case {
        uint32_t w, h;
        std::vector<Block> blocks;
    };
    // Each row is one filter byte plus 3 bytes a pixel, so the filtered size is h * (3w + 1). 15 *
    // 4,369 = 65,535 fills one block exactly, and 65,536 spills one byte into a second block. 480
    // * 1,921 = 922,080 needs 14 full blocks plus 4,590 bytes. An empty block list means only
    // count and flags are checked.
    const Case cases[] = {
        {1456, 15, {{true, 65535}}},             // filtered size exactly 65,535
        {21845, 1, {{false, 65535}, {true, 1}}}, // 65,536
        {640, 480, {}},                          // 922,080: fifteen blocks
        {3, 2, {{true, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Bytes rgb = pattern(c.w, c.h), png;
        ASSERT_EQ(write_png(rgb, c.w, c.h, &png), 1);
        std::vector<Chunk> parts = chunks_of(png);
        // Even the 922,080-byte image must come out as a single IDAT between IHDR and IEND.
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0].type, "IHDR");
        EXPECT_EQ(parts[1].type, "IDAT");
        EXPECT_EQ(parts[2].type, "IEND");
        std::vector<Block> blocks = blocks_of(parts[1].data);
        if (!c.blocks.empty()) {
            ASSERT_EQ(blocks.size(), c.blocks.size());
            for (size_t i = 0; i < blocks.size(); i++) {
                EXPECT_EQ(blocks[i].final, c.blocks[i].final) << "block " << i;
                EXPECT_EQ(blocks[i].length, c.blocks[i].length) << "block " << i;
            }
        } else {
            // In the 640x480 case only the last of the fifteen blocks may carry the final flag.
            ASSERT_EQ(blocks.size(), 15u);
            for (size_t i = 0; i < 14; i++)
                EXPECT_FALSE(blocks[i].final);
            EXPECT_TRUE(blocks[14].final);
        }

        int w = 0, h = 0, n = 0;
        // stb_image decodes the file independently of the writer; asking for 3 channels returns
        // packed RGB to compare byte for byte.
        uint8_t* pixels = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 3);
        ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, int(c.w));
        EXPECT_EQ(h, int(c.h));
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), pixels)) << "decoded pixels differ from the input";
        stbi_image_free(pixels);
    }
}

TEST(PngWriter, RefusesEmptyImagesBeforeWritingAnything) {
    Bytes png;
    // A zero width or height must return 0 with the file still empty. out is reassigned on each
    // call, so the second check does not see the first call's bytes.
    EXPECT_EQ(write_png({}, 0, 4, &png), 0);
    EXPECT_TRUE(png.empty());
    EXPECT_EQ(write_png({}, 4, 0, &png), 0);
    EXPECT_TRUE(png.empty());
}

TEST(PngWriter, ReportsAFullDiskAsFailure) {
    // On Linux /dev/full opens normally but fails every write with no space left.
    FILE* f = fopen("/dev/full", "wb");
    // The test needs that device and stops where it is missing.
    ASSERT_NE(f, nullptr);
    Bytes rgb = pattern(1, 1);
    // A 1x1 file is small enough to sit in the stdio buffer until it is flushed, while the 64x64
    // one carries 12,352 filtered bytes; both must return 0.
    EXPECT_EQ(png_write_rgb(f, rgb.data(), 1, 1), 0);
    fclose(f);

    f = fopen("/dev/full", "wb");
    rgb = pattern(64, 64);
    EXPECT_EQ(png_write_rgb(f, rgb.data(), 64, 64), 0);
    fclose(f);
}
