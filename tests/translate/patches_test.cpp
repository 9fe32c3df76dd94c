// Labels, in-place messages and separators at fixed RAM addresses, and
// glyph pictures replaced on VRAM uploads.
#include "tests/translate/xlate_fixture.h"

#include "core/dirty_ram.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

#include <string.h>

namespace {

using namespace xlate_test;

// The label source: two 2-byte codes that must sit in RAM at a label's address before the fixed
// passes write the label.
const Bytes kAi = {0x82, 0xA0, 0x82, 0xA2};
// The in-place message source: messages are cut or padded to these 10 bytes, and a terminator goes
// right after them.
const Bytes kMessage = {0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0x82, 0xAA, 0x82, 0xAC}; // 10 bytes

// The dirty-RAM tracking's reference image of RAM page 0x100000-0x100FFF,
// filled with a mark so that the bytes reported as written stand out. It
// stays registered for the rest of the process, hence static.
uint8_t g_image[4096];
// No byte the passes write in these tests is 0xEE, so reported() counts every byte of the image
// that changed from the mark.
constexpr uint8_t kMark = 0xEE;

// Tests that run the fixed passes on real RAM and check what they wrote and what they reported to
// the dirty-RAM tracking.
class XlatePatches : public XlateMachine {
  protected:
    void SetUp() override {
        XlateMachine::SetUp();
        // The mark is set again before each registration, so bytes reported in an earlier test do
        // not show up in the next one.
        memset(g_image, kMark, sizeof g_image);
        dirty_ram_register_text_image(0x100000, g_image, sizeof g_image);
    }

    // The RAM range [first, end) whose bytes were reported, from the image.
    static std::pair<uint32_t, uint32_t> reported() {
        // Takes the span from the lowest changed byte to the highest and counts any unchanged gap
        // inside it. If no byte changed, the result is {0, 0}. Example: changes at image offsets
        // 0x800..0x807 give {0x80100800, 0x80100808}.
        uint32_t first = 0, end = 0;
        for (uint32_t i = 0; i < sizeof g_image; i++)
            if (g_image[i] != kMark) {
                // end is zero only until the first change, because any match sets it to at least
                // 0x80100001. So first is set just once.
                if (end == 0)
                    first = 0x80100000 + i;
                end = 0x80100000 + i + 1;
            }
        return {first, end};
    }
};

// Builds one [[glyph_label]] item. The width is printed as a 64-bit value so that 0xFFFFFFFF and
// larger widths reach the loader unchanged.
std::string label(uint32_t address, const Bytes& source, const std::string& text, uint64_t width) {
    char line[96];
    snprintf(line, sizeof line, "[[glyph_label]]\naddr = 0x%08X\nwidth = %llu\nen = \"", address,
             (unsigned long long)width);
    return line + text + "\"\nsrc_hex = \"" + hex(source) + "\"\n";
}

// Builds an [[entry]] with ram_addr and term. The text goes between the quotes as it is, so "A\\n"
// in C++ reaches TOML as the escape \n.
std::string message(uint32_t address, const Bytes& source, const std::string& text, const char* term) {
    char line[64];
    snprintf(line, sizeof line, "[[entry]]\nram_addr = 0x%08X\nterm = \"%s\"\nen = \"", address, term);
    return line + text + "\"\nsrc_hex = \"" + hex(source) + "\"\n";
}

TEST_F(XlatePatches, LabelsFillTheirWidth) {
    GameDir dir;
    const struct {
        const char* what;
        uint64_t width;
        Bytes written; // the label's bytes afterwards (its old bytes are 99)
        bool patched;
    } cases[] = {
        {"width 8", 8, {0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81, 0x40, 0x81, 0x99}, true},
        {"width 7: the seventh byte stays", 7, {0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81, 0x99}, true},
        {"width 5: the fifth byte stays", 5, {0x6E, 0x82, 0x6A, 0x82, 0x99}, true},
        {"width 0xFFFFFFFF waits: the label would leave RAM", 0xFFFFFFFFu, {0x82, 0xA0, 0x82, 0xA2, 0x99}, false},
        {"a label reaching past the RAM window waits", 0x700000, {0x82, 0xA0, 0x82, 0xA2, 0x99}, false},
    };
    for (const auto& c : cases) {
        Bytes old = kAi;
        // RAM holds the source, then 0x99 up to the checked length, so any write past the label's
        // width shows as a changed 0x99.
        old.resize(c.written.size(), 0x99);
        put(0x80100800, old);
        memset(g_image, kMark, sizeof g_image);
        // Each case loads a fresh table, and each record is written once per load, so every case's
        // label is written again.
        load_table(dir, label(0x80100800, kAi, "OK", c.width));
        run_fixed_passes();
        EXPECT_EQ(at(0x80100800, c.written.size()), c.written) << c.what;
        EXPECT_EQ(stat("glyph_patched"), c.patched ? 1 : 0) << c.what;
        EXPECT_EQ(stat("glyph_pending"), c.patched ? 0 : 1) << c.what;
        if (c.patched) {
            // Only whole 2-byte characters are written: width 7 gives 6 bytes ("OK" plus one
            // full-width space), width 5 gives 4 and width 8 gives 8.
            const uint32_t written = uint32_t(c.width & ~1ull);
            EXPECT_EQ(reported(), std::make_pair(0x80100800u, 0x80100800u + written)) << c.what;
        } else {
            EXPECT_EQ(reported(), std::make_pair(0u, 0u)) << c.what;
        }
    }
}

TEST_F(XlatePatches, LabelsWaitForTheirSource) {
    GameDir dir;
    // The width-1 label is accepted because its width is not below its 1-byte source, but rounding
    // down to an even count leaves 0 bytes to write.
    load_table(dir, label(0x80100800, kAi, "OK", 4) + label(0x80100810, {0x82}, "OK", 1) +
                        label(0x1F800000, kAi, "OK", 4));
    // The last byte is A3 rather than A2, so this label's source does not match yet.
    put(0x80100800, {0x82, 0xA0, 0x82, 0xA3});
    put(0x80100810, {0x82});
    run_fixed_passes();
    EXPECT_EQ(stat("glyph_pending"), 3) << "a different byte, nothing to write in width 1, outside RAM";
    put(0x80100800, kAi);
    run_fixed_passes();
    EXPECT_EQ(at(0x80100800, 4), (Bytes{0x6E, 0x82, 0x6A, 0x82}));
    EXPECT_EQ(stat("glyph_pending"), 2);
    // The width-1 label writes nothing, even once its source byte is in place.
    EXPECT_EQ(at(0x80100810, 1), Bytes{0x82});
}

// "Goodbye" encodes to 14 bytes and is cut to the 10 source bytes, five characters. "Hi" (4 bytes)
// is padded with three full-width spaces. The expected reported spans are pinned per case.
TEST_F(XlatePatches, InPlaceMessages) {
    GameDir dir;
    const Bytes after = {0x77, 0x77};
    const struct {
        const char* what;
        std::string text;
        const char* term;
        Bytes written; // the 10 source bytes and the two after them
        uint32_t reported;
    } cases[] = {
        {"cut to the source's length, then 00", "Goodbye", "nul",
         {0x66, 0x82, 0x8F, 0x82, 0x8F, 0x82, 0x84, 0x82, 0x82, 0x82, 0x00, 0x77}, 12},
        {"term none writes the text only", "Hi", "none",
         {0x67, 0x82, 0x89, 0x82, 0x82, 0xA8, 0x82, 0xAA, 0x82, 0xAC, 0x77, 0x77}, 6},
        {"padded with full-width spaces, then 00", "Hi", "nul",
         {0x67, 0x82, 0x89, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x00, 0x77}, 12},
        {"padded, then FF FF", "Hi", "ffff",
         {0x67, 0x82, 0x89, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}, 12},
        {"controls of the message encoder", "A\\nB", "nul",
         {0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82, 0x40, 0x81, 0x40, 0x81, 0x00, 0x77}, 12},
    };
    for (const auto& c : cases) {
        // Restores the source and the two 0x77 guard bytes, which the case before overwrote.
        put(0x80100900, kMessage);
        put(0x8010090A, after);
        memset(g_image, kMark, sizeof g_image);
        load_table(dir, message(0x80100900, kMessage, c.text, c.term));
        run_fixed_passes();
        EXPECT_EQ(at(0x80100900, 12), c.written) << c.what;
        EXPECT_EQ(reported(), std::make_pair(0x80100900u, 0x80100900u + c.reported)) << c.what;
        EXPECT_EQ(stat("msg_inplace_patched"), 1) << c.what;
    }
}

TEST_F(XlatePatches, Separators) {
    GameDir dir;
    load_table(dir, "[[msg_sep]]\naddr = 0x80100A00\n[[msg_sep]]\naddr = 0x80100A10\n");
    // 40 81 is the full-width space in little-endian order, and it is the only value the separator
    // pass replaced with FF FF here. The 41 41 at the other address is left for a later pass.
    put(0x80100A00, {0x40, 0x81});
    put(0x80100A10, {0x41, 0x41});
    memset(g_image, kMark, sizeof g_image);
    run_fixed_passes();
    EXPECT_EQ(at(0x80100A00, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(at(0x80100A10, 2), (Bytes{0x41, 0x41})) << "other bytes wait";
    // Only the two bytes that were replaced are reported.
    EXPECT_EQ(reported(), std::make_pair(0x80100A00u, 0x80100A02u));
    put(0x80100A10, {0x40, 0x81});
    run_fixed_passes();
    EXPECT_EQ(at(0x80100A10, 2), (Bytes{0xFF, 0xFF}));
}

// The separator pass runs after the message pass of the same call: a
// separator that a message's padding covered is FF FF again at once.
TEST_F(XlatePatches, SeparatorUnderAMessagesPadding) {
    GameDir dir;
    load_table(dir, message(0x80100900, kMessage, "Hi", "nul") + "[[msg_sep]]\naddr = 0x80100904\n");
    put(0x80100900, kMessage);
    run_fixed_passes();
    // Offsets 4-5 held the first padding space and are now FF FF. The remaining padding and the 00
    // terminator after the 10 source bytes stay.
    EXPECT_EQ(at(0x80100900, 11),
              (Bytes{0x67, 0x82, 0x89, 0x82, 0xFF, 0xFF, 0x40, 0x81, 0x40, 0x81, 0x00}));
}

// Each record is written once per load; a reload writes them all again.
TEST_F(XlatePatches, ReloadWritesEverythingAgain) {
    GameDir dir;
    load_table(dir, label(0x80100800, kAi, "OK", 4) + message(0x80100900, kMessage, "Hi", "none") +
                        "[[msg_sep]]\naddr = 0x80100A00\n");
    auto put_sources = [&] {
        put(0x80100800, kAi);
        put(0x80100900, kMessage);
        put(0x80100A00, {0x40, 0x81});
    };
    auto written = [&] {
        return at(0x80100800, 4) == Bytes{0x6E, 0x82, 0x6A, 0x82} && at(0x80100900, 4) == Bytes{0x67, 0x82, 0x89, 0x82} &&
               at(0x80100A00, 2) == Bytes{0xFF, 0xFF};
    };
    put_sources();
    run_fixed_passes();
    EXPECT_TRUE(written());
    // The sources are put back after the write, and the same load leaves them alone.
    put_sources();
    run_fixed_passes();
    EXPECT_EQ(at(0x80100800, 4), kAi) << "written once per load";
    EXPECT_EQ(at(0x80100A00, 2), (Bytes{0x40, 0x81}));
    std::string answer;
    // stderr_of keeps the reload's summary line out of the test output.
    stderr_of([&] { answer = debug_json("reload"); });
    EXPECT_NE(answer.find("\"reloaded\":true"), std::string::npos);
    run_fixed_passes();
    EXPECT_TRUE(written()) << "after the reload";
}

// What the passes write is data: the dirty-RAM tracking's image follows it,
// and the page is not taken for modified code.
TEST_F(XlatePatches, WrittenLabelKeepsTheCodeImageInStep) {
    GameDir dir;
    // The image starts as a copy of RAM, so only a difference caused by these writes would make
    // the page look modified.
    memcpy(g_image, ram() + 0x100000, sizeof g_image);
    load_table(dir, label(0x80100800, kAi, "OK", 8));
    for (size_t i = 0; i < kAi.size(); i++)
        psx_write_byte(0x80100800 + uint32_t(i), kAi[i]);
    // RAM offset 0x100000 is page 0x100 (4 KiB pages). That page is bit 0 of bitmap word 8 (0x100
    // / 32).
    ASSERT_TRUE(dirty_ram_text_modified_bitmap_word(0x100 / 32) & 1u) << "the game's store marks the page";
    run_fixed_passes();
    // The label write updated the image along with RAM, so the image still matches RAM over the
    // label's 8 bytes.
    EXPECT_EQ(Bytes(g_image + 0x800, g_image + 0x808), at(0x80100800, 8));
    EXPECT_TRUE(dirty_ram_text_native_ok(0x100800));
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
}

// ---- VRAM ----

class XlateVram : public XlateMachine {
  protected:
    void SetUp() override {
        XlateMachine::SetUp();
        // Backend 0 and gpu_init come before any gr_vram_write or gr_vram_read in these tests.
        gr_set_backend(0);
        gpu_init();
    }

    // A fixed 15-bit pattern. For example, (8, 8) gives 8*33 + 8*7 + 1 = 321 = 0x0141.
    static uint16_t pixel(int32_t x, int32_t y) { return uint16_t((x * 33 + y * 7 + 1) & 0x7FFF); }
    // The 64x64 block an upload at (0, 0) brings.
    static void fill_block() {
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++)
                gr_vram_write(x, y, pixel(x, y));
    }
    static std::string pixels_hex(int32_t x0, int32_t y0, int32_t w, int32_t h, uint16_t (*value)(int32_t, int32_t)) {
        std::string text;
        char four[8];
        for (int32_t y = y0; y < y0 + h; y++)
            for (int32_t x = x0; x < x0 + w; x++) {
                const uint16_t v = value(x, y);
                // Low byte first, as src_hex and en_hex pixels are read: 0x0141 becomes "4101".
                snprintf(four, sizeof four, "%02X%02X", v & 0xFF, v >> 8);
                text += four;
            }
        return text;
    }
    static std::string patch(int32_t x, int32_t y, int32_t w, int32_t h, const std::string& src,
                             const std::string& repl) {
        char head[96];
        snprintf(head, sizeof head, "[[vram_patch]]\nx = %d\ny = %d\nw = %d\nh = %d\n", x, y, w, h);
        return head + std::string("src_hex = \"") + src + "\"\nen_hex = \"" + repl + "\"\n";
    }
    // The 0x7C00 and 0x03E0 bits keep the two replacements apart from each other.
    static uint16_t replacement(int32_t x, int32_t y) { return uint16_t(0x7C00 | (x + y)); }
    static uint16_t second(int32_t x, int32_t y) { return uint16_t(0x03E0 | (x ^ y)); }

    // How many of the block's pixels hold replacement(x, y).
    static int replaced_pixels() {
        int n = 0;
        for (int32_t y = 0; y < 64; y++)
            for (int32_t x = 0; x < 64; x++)
                n += gr_vram_read(x, y) == replacement(x, y) && gr_vram_read(x, y) != pixel(x, y);
        return n;
    }
};

TEST_F(XlateVram, UploadBringingThePatchSourceGetsTheReplacement) {
    GameDir dir;
    // A 16x16 patch at (8, 8) covers columns and rows 8..23, 256 pixels, all inside the 64x64
    // upload at the origin.
    load_table(dir, patch(8, 8, 16, 16, pixels_hex(8, 8, 16, 16, pixel), pixels_hex(8, 8, 16, 16, replacement)));
    fill_block();
    // The count is compared with its value before this upload.
    const long long applied = stat("vram_applied");
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(replaced_pixels(), 256);
    for (int32_t y = 8; y < 24; y++)
        for (int32_t x = 8; x < 24; x++)
            ASSERT_EQ(gr_vram_read(x, y), replacement(x, y)) << x << "," << y;
    EXPECT_EQ(gr_vram_read(7, 8), pixel(7, 8));
    EXPECT_EQ(gr_vram_read(24, 23), pixel(24, 23));
    EXPECT_EQ(stat("vram_applied"), applied + 1);
}

TEST_F(XlateVram, PatchesOutsideTheUploadOrWithOtherPixelsStay) {
    GameDir dir;
    const std::string repl = pixels_hex(8, 8, 16, 16, replacement);
    load_table(dir, patch(8, 8, 16, 16, pixels_hex(8, 8, 16, 16, pixel), repl));
    fill_block();
    // One upload starts at x = 16, right of the patch's left edge 8. The other is 23 wide and ends
    // at x = 22, so it misses column 23.
    text_xlate_vram_upload(16, 0, 64, 64);
    text_xlate_vram_upload(0, 0, 23, 64);
    EXPECT_EQ(replaced_pixels(), 0) << "the patch is not wholly inside the upload";
    // (23, 23) is the patch's last pixel. Changing it makes the source fail to match.
    gr_vram_write(23, 23, 0x1234);
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(replaced_pixels(), 0) << "the last pixel differs";
    EXPECT_EQ(stat("vram_applied"), 0);

    // Not armed: a disabled language loads no patches at all.
    load_table(dir, patch(8, 8, 16, 16, pixels_hex(8, 8, 16, 16, pixel), repl), "jp");
    // The block is refilled so that the pixels match the source again, and only the language
    // decides the result.
    fill_block();
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(replaced_pixels(), 0);
}

// Patches of one rectangle are tried in array order, each against the
// pixels as they are at its turn.
TEST_F(XlateVram, PatchesOfOneRectangleChainInArrayOrder) {
    GameDir dir;
    const std::string source = pixels_hex(8, 8, 16, 16, pixel);
    const std::string first = pixels_hex(8, 8, 16, 16, replacement);
    const std::string then = pixels_hex(8, 8, 16, 16, second);
    load_table(dir, patch(8, 8, 16, 16, source, first) + patch(8, 8, 16, 16, first, then));
    fill_block();
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(gr_vram_read(10, 12), second(10, 12)) << "the second patch matched the first one's pixels";

    // In this order the first patch is tried against the original pixels and does not match. The
    // second then applies, and the first is not tried again.
    load_table(dir, patch(8, 8, 16, 16, first, then) + patch(8, 8, 16, 16, source, first));
    fill_block();
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(gr_vram_read(10, 12), replacement(10, 12)) << "the other order stops after one";
}

} // namespace
