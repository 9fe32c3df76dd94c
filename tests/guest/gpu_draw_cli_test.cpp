// Drawing guest programs through the guest-run CLI: each program drives the
// GPU by its ports only, the runner writes the displayed picture as a PNG,
// and the test decodes it with an independent reader and checks a table of
// pixels worked out by hand from the drawing rules. The read-back program's
// GPUREAD words come back through --dump, and so do the MDEC's decoded bytes
// that the 24-bit display must show unchanged.
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using guest_cli::CliRun;
using guest_cli::run_cli;

// The guest program's executable, built into TARNIS_GUEST_DIR.
std::string exe(const char* name) {
    return std::string(TARNIS_GUEST_DIR) + "/" + name + ".exe";
}

std::string png_path(const char* name) {
    // mkdir's result is ignored, since the directory usually exists already; each program gets a
    // PNG named after it.
    mkdir(TARNIS_TEST_TMP, 0755);
    return std::string(TARNIS_TEST_TMP) + "/gpu_draw_" + name + ".png";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Runs a program for a few vblanks with --png and decodes the picture.
Picture draw(const char* name, std::vector<std::string> extra = {}, CliRun* cli = nullptr) {
    const std::string path = png_path(name);
    remove(path.c_str());
    std::vector<std::string> args = {exe(name), "--vblanks", "3", "--png", path};
    args.insert(args.end(), extra.begin(), extra.end());
    CliRun run = run_cli(args);
    EXPECT_EQ(run.status, 0) << name << " output:\n" << run.out;
    Picture p;
    int channels = 0;
    uint8_t* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    EXPECT_NE(data, nullptr) << path << ": " << stbi_failure_reason();
    if (data) {
        p.rgb.assign(data, data + size_t(p.width) * p.height * 3);
        stbi_image_free(data);
    }
    // Callers that need the run's output, such as its --dump lines, pass a CliRun to receive a
    // copy.
    if (cli)
        *cli = run;
    return p;
}

// A 5-bit colour as the picture shows it: each channel widened to 8 bits.
struct Rgb5 {
    int r, g, b;
};
// widen repeats a channel's top bits below it: 31 becomes 248 | 7 = 255, 15 becomes 120 | 3 = 123,
// 0 stays 0. The result is packed as 0xRRGGBB, the form pixel_at returns.
uint32_t shown(Rgb5 c) {
    auto widen = [](int v) { return uint32_t((v << 3) | (v >> 2)); };
    return widen(c.r) << 16 | widen(c.g) << 8 | widen(c.b);
}

// No bounds check: callers must keep x and y inside the picture, which check_pixels ensures by
// asserting the size first.
uint32_t pixel_at(const Picture& p, int x, int y) {
    const uint8_t* q = &p.rgb[(size_t(y) * p.width + x) * 3];
    return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
}

struct Expected {
    int x, y;
    Rgb5 colour;
    const char* what;
};

// Every table in this file lies within 320x240, so the size asserts keep pixel_at inside rgb.
void check_pixels(const Picture& p, const std::vector<Expected>& table) {
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 240);
    for (const Expected& e : table)
        EXPECT_EQ(pixel_at(p, e.x, e.y), shown(e.colour))
            << e.what << " at (" << e.x << ", " << e.y << ") is 0x" << std::hex << pixel_at(p, e.x, e.y);
}

// The bytes of --dump output for `address`, 16 to a line.
std::vector<uint8_t> dumped_bytes(const std::string& out, uint32_t address, size_t count) {
    std::vector<uint8_t> bytes;
    for (uint32_t line = address; bytes.size() < count; line += 16) {
        char tag[16];
        snprintf(tag, sizeof tag, "%08X:", line);
        const size_t at = out.find(tag);
        if (at == std::string::npos)
            break;
        const char* s = out.c_str() + at + 9;
        for (int i = 0; i < 16 && bytes.size() < count; i++, s += 3)
            bytes.push_back(uint8_t(strtoul(s + 1, nullptr, 16)));
    }
    return bytes;
}

// The gpu_shapes program's full-screen fill colour, in 5-bit channels.
const Rgb5 kShapesBackground{2, 4, 8};
const Rgb5 kBlack{0, 0, 0};
const Rgb5 kRed{31, 0, 0};
const Rgb5 kGreen{0, 31, 0};
const Rgb5 kBlue{0, 0, 31};
const Rgb5 kWhite{31, 31, 31};

} // namespace

TEST(GuestDrawing, ShapesProgramDrawsFillsTrianglesLinesAndAPolyline) {
    const Picture p = draw("gpu_shapes");
    const Rgb5 bg = kShapesBackground;
    check_pixels(p, {
                        {0, 0, bg, "the full-screen fill, without the draw offset"},
                        {319, 239, bg, "the full-screen fill's last pixel"},
                        {288, 200, kBlue, "the 1-wide fill rounded up to 16"},
                        {303, 207, kBlue, "the rounded fill's last pixel"},
                        {304, 200, bg, "right of the rounded fill"},
                        {288, 208, bg, "below the rounded fill"},
                        // Flat triangle (0,0) (4,0) (0,4) moved by (16, 8): spans 0..3, 0..2, 0..1, 0.
                        {16, 8, kRed, "flat triangle, top-left"},
                        {19, 8, kRed, "flat triangle, end of row 0"},
                        {20, 8, bg, "flat triangle, right edge exclusive"},
                        {18, 9, kRed, "flat triangle, end of row 1"},
                        {19, 9, bg, "flat triangle, past row 1"},
                        {16, 11, kRed, "flat triangle, row 3"},
                        {17, 11, bg, "flat triangle, past row 3"},
                        {16, 12, bg, "flat triangle, bottom row not drawn"},
                        // Gouraud triangle at (56,28) (88,28) (56,60): black, red 31, green 31.
                        // Row 0: red = trunc(x / 32 * 31); row 16: right edge red 16, green 15.
                        {56, 28, kBlack, "Gouraud, first vertex"},
                        {64, 28, {7, 0, 0}, "Gouraud, row 0 at t 1/4"},
                        {72, 28, {15, 0, 0}, "Gouraud, row 0 at t 1/2"},
                        {87, 28, {30, 0, 0}, "Gouraud, row 0 last pixel"},
                        {88, 28, bg, "Gouraud, row 0 right edge exclusive"},
                        {56, 44, {0, 15, 0}, "Gouraud, row 16 left edge"},
                        {64, 44, {8, 15, 0}, "Gouraud, row 16 at t 1/2"},
                        {71, 44, {15, 15, 0}, "Gouraud, row 16 last pixel"},
                        {72, 44, bg, "Gouraud, row 16 right edge exclusive"},
                        // Line (100,20)-(103,21) moved by (16, 8).
                        {116, 28, kWhite, "line point 0"},
                        {117, 28, kWhite, "line point 1"},
                        {118, 29, kWhite, "line point 2"},
                        {119, 29, kWhite, "line point 3"},
                        {118, 28, bg, "beside the line"},
                        {117, 29, bg, "beside the line, lower row"},
                        // Polyline (120,20)-(130,20)-(130,30) moved by (16, 8).
                        {135, 28, bg, "before the polyline"},
                        {136, 28, kGreen, "polyline start"},
                        {141, 28, kGreen, "polyline first segment"},
                        {146, 28, kGreen, "polyline corner"},
                        {147, 28, bg, "past the corner"},
                        {146, 33, kGreen, "polyline second segment"},
                        {146, 38, kGreen, "polyline end"},
                        {146, 39, bg, "past the polyline end"},
                    });
}

TEST(GuestDrawing, TexturesProgramDrawsClutSpritesBlendingAndMaskBits) {
    const Picture p = draw("gpu_textures");
    const Rgb5 bg{4, 4, 4};
    // The program's CLUT and texture rule.
    const uint16_t clut[6] = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x8014, 0x7FFF};
    // The program's texture rule: rows 0 to 7 take CLUT entry u / 4, so u = 5 gives entry 1, red;
    // rows 8 to 15 take entry 4 left of u = 8 and entry 5 right of it.
    auto index = [](int u, int v) { return v < 8 ? u >> 2 : (u < 8 ? 4 : 5); };
    auto rgb5 = [](uint16_t c) { return Rgb5{c & 31, (c >> 5) & 31, (c >> 10) & 31}; };

    std::vector<Expected> table;
    // Every third row, 0, 3 to 15, is checked, which covers both halves of the rule.
    for (int v = 0; v < 16; v += 3) {
        for (int u = 0; u < 16; u++) {
            const uint16_t texel = clut[index(u, v)];
            // Opaque sprite at (20, 100): texel 0 transparent, bit 15 ignored.
            table.push_back({20 + u, 100 + v, texel ? rgb5(texel) : bg, "opaque sprite"});
            // Semi-transparent sprite at (40, 100): bit-15 texels average with the background.
            Rgb5 blended = texel ? rgb5(texel) : bg;
            // Only entry 4, 0x8014, has bit 15 set: its red 20 averages with the background, (4 +
            // 20) / 2 = 12, and green and blue (4 + 0) / 2 = 2.
            if (texel & 0x8000)
                blended = {(bg.r + 20) >> 1, (bg.g + 0) >> 1, (bg.b + 0) >> 1};
            table.push_back({40 + u, 100 + v, blended, "semi-transparent sprite"});
        }
    }
    table.push_back({36, 100, bg, "right of the opaque sprite"});
    table.push_back({20, 116, bg, "below the opaque sprite"});
    // Additive red 10 rectangle at (100,100) 20x10 over 4,4,4, stored masked;
    // the blue rectangle at (110,100) under check-mask covers only x >= 120.
    const Rgb5 added{14, 4, 4};
    // The rectangles' top and bottom rows, 100 and 109 of a 10-line height.
    for (int y : {100, 109}) {
        table.push_back({100, y, added, "additive rectangle"});
        table.push_back({110, y, added, "masked pixel kept under check-mask"});
        table.push_back({119, y, added, "last masked column"});
        table.push_back({120, y, kBlue, "unmasked part of the blue rectangle"});
        table.push_back({129, y, kBlue, "blue rectangle's last column"});
        table.push_back({130, y, bg, "right of the blue rectangle"});
    }
    table.push_back({100, 110, bg, "below the rectangles"});
    check_pixels(p, table);
}

TEST(GuestDrawing, ReadbackProgramCopiesAndReadsVramThroughGpuread) {
    CliRun cli;
    const Picture p = draw("gpu_readback", {"--dump", "0x80100000:28"}, &cli);
    // The eight halfwords the program uploads as a 4x2 block at (200, 50) and copies to (220, 60).
    const uint16_t block[8] = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x0421, 0x1234, 0x8001, 0x4210};

    std::vector<Expected> table;
    for (int i = 0; i < 8; i++) {
        const uint16_t c = block[i];
        const Rgb5 colour{c & 31, (c >> 5) & 31, (c >> 10) & 31};
        table.push_back({200 + i % 4, 50 + i / 4, colour, "uploaded block"});
        table.push_back({220 + i % 4, 60 + i / 4, colour, "copied block"});
    }
    table.push_back({224, 60, kBlack, "right of the copy"});
    table.push_back({220, 62, kBlack, "below the copy"});
    check_pixels(p, table);

    // Word 0 the done marker; words 1-4 the copy, two pixels a word, the
    // first in the low half; words 5-6 the 3x1 read, the last half empty.
    const uint32_t expected[7] = {0xC0DEF00Du,
                                  block[0] | uint32_t(block[1]) << 16,
                                  block[2] | uint32_t(block[3]) << 16,
                                  block[4] | uint32_t(block[5]) << 16,
                                  block[6] | uint32_t(block[7]) << 16,
                                  block[5] | uint32_t(block[6]) << 16,
                                  block[7]};
    // 28 bytes are the seven result words, put together little-endian below.
    const std::vector<uint8_t> bytes = dumped_bytes(cli.out, 0x80100000u, 28);
    ASSERT_EQ(bytes.size(), 28u) << cli.out;
    for (int i = 0; i < 7; i++) {
        const uint32_t word = bytes[4 * i] | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                              uint32_t(bytes[4 * i + 3]) << 24;
        EXPECT_EQ(word, expected[i]) << "result word " << i;
    }
}

TEST(GuestDrawing, ABlankDisplayFailsTheRunAndWritesNoPicture) {
    // This program never turns the display on.
    const std::string path = png_path("blank");
    remove(path.c_str());
    // sum_array never sets the display up, so the runner must exit with status 1 and leave no
    // file.
    const CliRun run = run_cli({exe("sum_array"), "--vblanks", "2", "--png", path});
    EXPECT_EQ(run.status, 1);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "a picture was written for a disabled display";
}

TEST(GuestDrawing, OrderingTableProgramDrawsThroughLinkedListDma) {
    CliRun cli;
    // 76 bytes are result words 0 to 18: the done marker, DICR, the table's address and its 16
    // entries as DMA6 left them.
    const Picture p = draw("dma_ordering_table", {"--dump", "0x80100000:76"}, &cli);
    const Rgb5 grey{8, 8, 8};
    const Rgb5 yellow{31, 31, 0};
    // The table is walked from entry 15: the grey fill first, the triangle at entry 8, then entry
    // 4, where green sits at the head and so is drawn before yellow, and last the blue rectangle
    // at entry 0. Last pixels follow from the sizes: green 40x30 from (40, 30) ends at (79, 59),
    // yellow 16x16 from (50, 35) at (65, 50).
    std::vector<Expected> table = {
        {0, 0, grey, "the fill from the table's far end"},
        {319, 239, grey, "the fill's last pixel"},
        {25, 25, kRed, "the triangle outside the green rectangle"},
        {100, 22, kRed, "the triangle right of the green rectangle"},
        {22, 110, kRed, "the triangle below the green rectangle"},
        {130, 25, grey, "right of the triangle"},
        {45, 32, kGreen, "the green rectangle over the triangle"},
        {79, 59, kGreen, "the green rectangle's last pixel"},
        {70, 40, kGreen, "the green rectangle beside the yellow one"},
        {55, 40, yellow, "the yellow square on the green rectangle"},
        {65, 50, yellow, "the yellow square's last pixel"},
        {65, 65, kBlue, "the blue rectangle over the triangle"},
        {99, 99, kBlue, "the blue rectangle's last pixel"},
        {100, 100, grey, "past the blue rectangle"},
    };
    // The same colour rule as the program's gradient, red 2x, green 2y, blue x + y, which stays
    // within 31 at (15, 15).
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            table.push_back({200 + x, 40 + y, {2 * x, 2 * y, x + y}, "the gradient sent by a DMA block"});
    check_pixels(p, table);

    const std::vector<uint8_t> bytes = dumped_bytes(cli.out, 0x80100000u, 76);
    ASSERT_EQ(bytes.size(), 76u) << cli.out;
    auto word = [&](int i) {
        return bytes[4 * i] | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
    };
    EXPECT_EQ(word(0), 0xC0DEF00Du) << "the program did not reach its end";
    EXPECT_EQ(word(1), 0xC4C40000u) << "DICR after both channels completed";
    const uint32_t ot = word(2);
    EXPECT_EQ(word(3), 0x00FFFFFFu) << "entry 0 ends the list";
    // The clear writes each entry as a link to the one below it, so entry i holds the 24-bit
    // address of entry i - 1; these are the words from before any packet was linked.
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(word(3 + i), (ot + 4 * uint32_t(i - 1)) & 0xFFFFFFu) << "entry " << i;
}

namespace {

// The MDEC's arithmetic, written out again from its rules, for the colours
// the MDEC programs must show. Both programs use a zero quantisation table
// and a scale table whose first row only is 0x5A82, so a DC-only block comes
// out flat.
int flat_block(int dc) {
    // With dc = 256: the coefficient is 8192, t is 23170 >> 3 = 2896, p = (8192 * 2896 + 16384) >>
    // 15 = 724, then (724 * 2896 + 16384) >> 15 = 64, the flat value asserted below. A DC of 64
    // gives 16, and -128 gives -32.
    const int coefficient = std::clamp(dc * 32, -16384, 16383);
    const int t = 0x5A82 >> 3;
    const int p = int16_t((coefficient * t + 0x4000) >> 15);
    const int32_t s = int32_t(uint32_t(p * t + 0x4000) << 8) >> 8; // the sum's low 24 bits
    return std::clamp(s >> 15, -128, 127);
}

// Sign-extends the low 9 bits: 255 stays 255, 256 becomes -256, 300 becomes -212.
int sx9(int v) {
    return int32_t(uint32_t(v) << 23) >> 23;
}

struct Signed3 {
    int r, g, b;
};

// For the grey block, y = 64 and cr = cb = 0: every rounding term is (0 + 128) >> 8 = 0, so all
// three channels come out 64.
Signed3 mdec_rgb(int y, int cr, int cb) {
    return {std::clamp(sx9(y + ((359 * cr + 128) >> 8)), -128, 127),
            std::clamp(sx9(y + ((((-88 * cb) & ~31) - 183 * cr + 128) >> 8)), -128, 127),
            std::clamp(sx9(y + ((454 * cb + 128) >> 8)), -128, 127)};
}

// The signed sample is turned unsigned by flipping its top bit, then rounded to 5 bits: 64 becomes
// 192, (192 + 4) >> 3 = 24, matching the grey asserted below; the min keeps 255 at 31.
int mdec_5bit(int v) {
    const int u = uint8_t(v) ^ 0x80;
    return std::min(31, ((u & 0xFC) + 4) >> 3);
}

} // namespace

TEST(GuestDrawing, MdecProgramDecodesByDmaAndUploadsTwoMacroblocks) {
    CliRun cli;
    const Picture p = draw("mdec_dma", {"--dump", "0x80100000:12"}, &cli);
    // Y, Cr and Cb are each a flat block: a grey macroblock with no colour, and a second with a Cr
    // DC of 64 and a Cb DC of -128.
    const Signed3 first = mdec_rgb(flat_block(256), flat_block(0), flat_block(0));
    const Signed3 second = mdec_rgb(flat_block(256), flat_block(64), flat_block(-128));
    const Rgb5 grey{mdec_5bit(first.r), mdec_5bit(first.g), mdec_5bit(first.b)};
    const Rgb5 tinted{mdec_5bit(second.r), mdec_5bit(second.g), mdec_5bit(second.b)};
    ASSERT_EQ(flat_block(256), 64) << "a DC of 256 decodes to a flat 64 with these tables";
    ASSERT_EQ(shown(grey), shown({24, 24, 24}));
    ASSERT_NE(shown(tinted), shown(grey)) << "the second macroblock's colour DCs must show";

    std::vector<Expected> table;
    // The two macroblocks lie side by side, 16x16 each, from (100, 100) and (116, 100).
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            table.push_back({100 + x, 100 + y, grey, "the first macroblock"});
            table.push_back({116 + x, 100 + y, tinted, "the second macroblock"});
        }
    table.push_back({99, 100, kBlack, "left of the macroblocks"});
    table.push_back({132, 100, kBlack, "right of the macroblocks"});
    table.push_back({100, 116, kBlack, "below the macroblocks"});
    check_pixels(p, table);

    const std::vector<uint8_t> bytes = dumped_bytes(cli.out, 0x80100000u, 12);
    ASSERT_EQ(bytes.size(), 12u) << cli.out;
    auto word = [&](int i) {
        return bytes[4 * i] | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
    };
    EXPECT_EQ(word(0), 0xC0DEF00Du) << "the program did not reach its end";
    EXPECT_EQ(word(1), 0x8604FFFFu) << "the MDEC status after its reset";
}

TEST(GuestDrawing, FourBitDecodeDrawnThroughACLUTMatchesTheEightBitDecode) {
    CliRun cli;
    // The second dump is the 8x8 block decoded twice: 64 bytes at 8 bits a pixel, then 32 bytes at
    // 4 bits.
    const Picture p = draw("mdec_4bit", {"--dump", "0x80100000:4", "--dump", "0x80120000:96"}, &cli);
    const std::vector<uint8_t> done = dumped_bytes(cli.out, 0x80100000u, 4);
    // 0xC0DEF00D as the dump shows it, low byte first.
    ASSERT_EQ(done, (std::vector<uint8_t>{0x0D, 0xF0, 0xDE, 0xC0})) << "the program did not reach its end";
    const std::vector<uint8_t> bytes = dumped_bytes(cli.out, 0x80120000u, 96);
    ASSERT_EQ(bytes.size(), 96u) << cli.out;
    const std::vector<uint8_t> mono8(bytes.begin(), bytes.begin() + 64), mono4(bytes.begin() + 64, bytes.end());

    // Two pixels a byte, the first in the low nibble, each the 8-bit byte's top half.
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(mono4[size_t(i)], (mono8[size_t(2 * i)] >> 4) | (mono8[size_t(2 * i + 1)] & 0xF0)) << "byte " << i;
    std::vector<int> levels;
    for (uint8_t b : mono8)
        levels.push_back(b >> 4);
    std::sort(levels.begin(), levels.end());
    // At least eight distinct top nibbles, so that a CLUT mix-up or swapped nibbles cannot match
    // by chance.
    ASSERT_GE(std::unique(levels.begin(), levels.end()) - levels.begin(), 8) << "the block spans few levels";

    // The CLUT turns nibble n into the grey of level 2n + 1.
    std::vector<Expected> table;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            // Nibble 0 shows as level 1 and nibble 15 as 31.
            const int level = 2 * (mono8[size_t(8 * y + x)] >> 4) + 1;
            table.push_back({100 + x, 100 + y, {level, level, level}, "the sprite"});
        }
    table.push_back({108, 100, kBlack, "right of the sprite"});
    table.push_back({100, 108, kBlack, "below the sprite"});
    check_pixels(p, table);
}

TEST(GuestDrawing, TwentyFourBitDisplayShowsTheDecodedBytes) {
    CliRun cli;
    // 1536 bytes are two macroblocks of 16x16 pixels at three bytes each.
    const Picture p = draw("mdec_24bit", {"--dump", "0x80100000:4", "--dump", "0x80120000:1536"}, &cli);
    ASSERT_EQ(p.width, 256) << "the width follows the horizontal display range";
    ASSERT_EQ(p.height, 240);
    const std::vector<uint8_t> done = dumped_bytes(cli.out, 0x80100000u, 4);
    ASSERT_EQ(done, (std::vector<uint8_t>{0x0D, 0xF0, 0xDE, 0xC0})) << "the program did not reach its end";
    const std::vector<uint8_t> decoded = dumped_bytes(cli.out, 0x80120000u, 1536);
    ASSERT_EQ(decoded.size(), 1536u) << cli.out;

    // Each macroblock is 16 rows of 16 pixels, R, G, B; the two sit side by side.
    auto decoded_at = [&](int x, int y) {
        // 768 bytes a macroblock, 48 a row: (20, 3) lies in the second macroblock at 768 + 3 * (48
        // + 4) = 924.
        const uint8_t* q = &decoded[768 * (x / 16) + 3 * (16 * y + x % 16)];
        return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
    };
    int mismatches = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            if (pixel_at(p, x, y) != decoded_at(x, y) && ++mismatches <= 8)
                ADD_FAILURE() << "(" << x << ", " << y << ") shows 0x" << std::hex << pixel_at(p, x, y)
                              << ", decoded 0x" << decoded_at(x, y);
    EXPECT_EQ(mismatches, 0);
    for (int x : {32, 100, 255})
        EXPECT_EQ(pixel_at(p, x, 0), 0u) << "column " << x << " lies past the uploaded picture";
    EXPECT_EQ(pixel_at(p, 0, 16), 0u) << "row 16 lies below the uploaded picture";

    // The picture is not flat: the quadrants and the macroblocks differ, so
    // a misplaced or misread pixel cannot match by chance.
    const std::vector<uint32_t> corners = {decoded_at(0, 0),  decoded_at(8, 0),  decoded_at(0, 8),  decoded_at(8, 8),
                                           decoded_at(16, 0), decoded_at(24, 0), decoded_at(16, 8), decoded_at(24, 8)};
    for (size_t i = 0; i < corners.size(); i++)
        for (size_t k = i + 1; k < corners.size(); k++)
            EXPECT_NE(corners[i], corners[k]) << "quadrants " << i << " and " << k;
    // The top-left pixel is the grey block's 64 in every channel; flipping the top bit makes each
    // byte 0xC0.
    const Signed3 top_left = mdec_rgb(flat_block(256), flat_block(0), flat_block(0));
    EXPECT_EQ(decoded_at(0, 0), uint32_t(uint8_t(top_left.r) ^ 0x80) << 16 | uint32_t(uint8_t(top_left.g) ^ 0x80) << 8 |
                                    (uint8_t(top_left.b) ^ 0x80));
}
