// The GPU snapshot section (layout, refusal of bad sections, restore in the
// middle of a transfer) and the VRAM dirty-row mask.
#include "gpu/vram_dirty.h"
#include "gpu_fixture.h"
#include "snapshot/pst_writer.h"

#include <string.h>
#include <string>
#include <vector>

namespace {

// Asks for the section size first and writes into a buffer of exactly that size, because
// gpu_snapshot_read refuses any length other than the exact one.
std::vector<uint8_t> save_section() {
    std::vector<uint8_t> bytes(gpu_snapshot_bytes());
    gpu_snapshot_write(bytes.data());
    return bytes;
}

// Copies the whole VRAM, 1024 columns by 512 rows of 16-bit pixels, so a later run can be compared
// against it after the GPU state has been reset.
std::vector<uint16_t> vram_copy() {
    const uint16_t* v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

// Stores little-endian, lowest byte first; for example -2 becomes FE FF FF FF. That is the order
// the section uses, which the i32_at reader in the layout test also assumes.
void put_i32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

// The 16-bit counterpart of put_i32, used for the section's two-byte rectangle fields.
void put_i16(std::vector<uint8_t>& b, size_t at, int16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(uint16_t(v) >> 8);
}

// After the three header words come (185 + 1) / 2 = 93 data words, two pixels each; the 185th
// pixel leaves the last word's high half as padding. Each half is distinct (low half i + 1, high
// half i + 1 + 0x200), so a pixel landing in the wrong place changes the VRAM comparison. The
// rectangle runs to x = 1047 and y = 513, past 1024 and 512.
std::vector<uint32_t> upload_words() {
    // 37 x 5 at (1010, 508): wraps both edges; odd pixel count.
    std::vector<uint32_t> words = {0xA0000000, 508u << 16 | 1010, 5u << 16 | 37};
    for (uint32_t i = 0; i < (37 * 5 + 1) / 2; i++)
        words.push_back(0x00010001u * (i + 1) + 0x02000000);
    return words;
}

// The size is asked twice, before and after changing state, to show the section does not grow with
// content.
TEST_F(GpuTest, SectionIs288BytesInItsFixedLayout) {
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    // The E5 word's 11-bit x field 0x7C0 is read as signed (0x7C0 - 0x800 = -64), which the
    // draw_offset_x check expects; the E3 word packs top 7 above left 9.
    gp0({0xE5000000 | 0x7C0u, 0xE3000000 | 7u << 10 | 9});
    // Packs y = 1 above x = 320, which come back as display_area_y and display_area_x.
    gpu_write_gp1(0x05000000 | 1u << 10 | 320);
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    std::vector<uint8_t> b = save_section();
    // Reassembles the four little-endian bytes at the given offset into a signed 32-bit value.
    auto i32_at = [&](size_t at) {
        return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    };
    EXPECT_EQ(i32_at(48), 9) << "draw_area_left";
    EXPECT_EQ(i32_at(52), 7) << "draw_area_top";
    EXPECT_EQ(i32_at(64), -64) << "draw_offset_x";
    EXPECT_EQ(i32_at(96), 1) << "display_disabled";
    EXPECT_EQ(i32_at(112), 320) << "display_area_x";
    EXPECT_EQ(i32_at(116), 1) << "display_area_y";
    // The E3 word was sent after E5, so the first command-buffer slot holds it.
    EXPECT_EQ(i32_at(144), int32_t(0xE3000000 | 7u << 10 | 9)) << "gp0_cmd_buf[0]";
    EXPECT_EQ(i32_at(216), -1) << "gp0_next_source_addr";
}

TEST_F(GpuTest, WritePassStopsAtTheFirstFieldThatDoesNotFit) {
    // A writer with no buffer is the counting pass: every field succeeds and only count grows, 4 +
    // 2 = 6.
    PstWriter w = {nullptr, nullptr, 0};
    EXPECT_TRUE(pst_w_i32(&w, 5));
    EXPECT_TRUE(pst_w_i16(&w, 5));
    EXPECT_EQ(w.count, 6u) << "the counting pass counts";
    uint8_t buf[5] = {};
    // Five bytes take the 4-byte field but not the following 2-byte one; the refused field leaves
    // count at 4 rather than advancing partway.
    PstWriter small = {buf, buf + 5, 0};
    EXPECT_TRUE(pst_w_i32(&small, -2));
    EXPECT_FALSE(pst_w_i16(&small, 1));
    EXPECT_EQ(small.count, 4u);
    // The low byte of -2 is written first.
    EXPECT_EQ(buf[0], 0xFE);
    EXPECT_FALSE(pst_w_i32(nullptr, 1));
}

TEST_F(GpuTest, ByteQuadWordAndBlockFieldsFollowTheSameRule) {
    PstWriter counting = {nullptr, nullptr, 0};
    EXPECT_TRUE(pst_w_u8(&counting, 1));
    EXPECT_TRUE(pst_w_u64(&counting, 1));
    EXPECT_TRUE(pst_w_bytes(&counting, nullptr, 5));
    // 1 + 8 + 5 bytes; a null block in the counting pass is counted like any other.
    EXPECT_EQ(counting.count, 14u);

    uint8_t buf[14] = {};
    const uint8_t block[3] = {7, 8, 9};
    PstWriter w = {buf, buf + sizeof buf, 0};
    EXPECT_TRUE(pst_w_u8(&w, 0xAB));
    EXPECT_TRUE(pst_w_u64(&w, 0x0102030405060708ull));
    EXPECT_TRUE(pst_w_bytes(&w, nullptr, 2)) << "a null block advances without writing";
    EXPECT_TRUE(pst_w_bytes(&w, block, 3));
    EXPECT_EQ(w.count, 14u);
    // The u64 appears lowest byte first, and the two zeros are the bytes a null block skipped over
    // in the zero-filled buffer.
    const uint8_t expect[14] = {0xAB, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 7, 8, 9};
    EXPECT_EQ(memcmp(buf, expect, sizeof expect), 0);
    EXPECT_FALSE(pst_w_u8(&w, 1)) << "full";
    EXPECT_FALSE(pst_w_bytes(nullptr, block, 1));
}

TEST_F(GpuTest, RestoreInTheMiddleOfAnUploadContinuesTheStream) {
    // The reference run feeds the whole upload and then one E1 word; its VRAM is the target the
    // interrupted run must reproduce.
    std::vector<uint32_t> words = upload_words();
    for (uint32_t w : words)
        gpu_write_gp0(w);
    gp0({0xE1000001});
    std::vector<uint16_t> uninterrupted = vram_copy();

    gpu_init();
    // Three header words plus 40 data words, so the cut falls 80 pixels into the rectangle.
    size_t cut = 3 + 40;
    for (size_t i = 0; i < cut; i++)
        gpu_write_gp0(words[i]);
    std::vector<uint8_t> section = save_section();
    // VRAM is saved separately because the 288-byte section does not hold it, and it is copied
    // back by hand before the section is read.
    std::vector<uint16_t> saved_vram = vram_copy();

    gpu_init();
    memcpy(gpu_get_vram(), saved_vram.data(), saved_vram.size() * 2);
    ASSERT_TRUE(gpu_snapshot_read(section.data(), uint32_t(section.size())));
    // Clearing here means only calls made after the restore are counted, so a single transfer-in
    // call shows the upload finished once, with its original rectangle.
    recording::clear();
    for (size_t i = cut; i < words.size(); i++)
        gpu_write_gp0(words[i]);
    // This E1 word is only taken as a command if the restored stream consumed exactly the
    // remaining data words; the GPUSTAT check on its low four bits then sees its value 1.
    gp0({0xE1000001});
    EXPECT_TRUE(vram_copy() == uninterrupted) << "VRAM differs from the uninterrupted run";
    std::vector<RecordedCall> in = recording::calls_of(SLOT_VRAM_TRANSFER_IN);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].args, (std::vector<int64_t>{1010, 508, 37, 5}));
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 1u);
}

TEST_F(GpuTest, RestorePushesTheWholeDrawingEnvironmentToTheBackend) {
    // E3 gives top 10 over left 20, E4 bottom 200 over right 300, E6 value 3 both mask bits, and
    // E5 x 0x7C0 (-64) with y 5 in bits 11 and up.
    gp0({0xE3000000 | 10u << 10 | 20, 0xE4000000 | 200u << 10 | 300, 0xE2000123, 0xE6000003,
         0xE5000000 | 0x7C0u | 5u << 11});
    std::vector<uint8_t> section = save_section();
    // gpu_init wipes the environment first, so each backend call after the read can only carry
    // values that came from the section.
    gpu_init();
    recording::clear();
    ASSERT_TRUE(gpu_snapshot_read(section.data(), uint32_t(section.size())));
    // The backend receives left, top, right, bottom in that order, not the packed order of the
    // commands.
    EXPECT_EQ(recording::calls_of(SLOT_SET_DRAW_AREA).at(0).args, (std::vector<int64_t>{20, 10, 300, 200}));
    EXPECT_EQ(recording::calls_of(SLOT_SET_TEXTURE_WINDOW).at(0).args, (std::vector<int64_t>{0x123}));
    EXPECT_EQ(recording::calls_of(SLOT_SET_MASK_BITS).at(0).args, (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(recording::calls_of(SLOT_SET_DRAW_OFFSET).at(0).args, (std::vector<int64_t>{-64, 5}));
}

TEST_F(GpuTest, SectionsOfTheWrongSizeOrWithImpossibleValuesAreRefused) {
    std::vector<uint8_t> good = save_section();
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // One byte short and one byte long are both refused: the length must be exactly 288.
    EXPECT_FALSE(gpu_snapshot_read(good.data(), 287));
    EXPECT_FALSE(gpu_snapshot_read(longer.data(), 289));
    EXPECT_FALSE(gpu_snapshot_read(nullptr, 288));

    // A mid-upload section to corrupt field by field.
    std::vector<uint32_t> words = upload_words();
    // Three header words and seven data words put the GPU mid-upload, so the streaming fields
    // checked below hold live values.
    for (size_t i = 0; i < 10; i++)
        gpu_write_gp0(words[i]);
    std::vector<uint8_t> base = save_section();
    // The untouched section is accepted, so each refusal below comes from its single changed
    // field.
    ASSERT_TRUE(gpu_snapshot_read(base.data(), 288));

    // offset is the byte position in the section; i16 selects a two-byte field instead of a
    // four-byte one.
    struct Corruption {
        const char* what;
        size_t offset;
        int32_t value;
        bool i16;
    };
    const Corruption cases[] = {
        {"gp0_state 5", 140, 5, false},
        {"gp0_state -1", 140, -1, false},
        {"words needed 13", 212, 13, false},
        {"words collected above needed", 208, 4, false},
        {"polyline_has_prev 3", 240, 3, false},
        {"vram_write_x 1024", 244, 1024, true},
        {"vram_write_y 512", 246, 512, true},
        {"vram_write_w 0 while streaming", 248, 0, true},
        {"vram_write_w 1025", 248, 1025, true},
        {"vram_write_h 513", 250, 513, true},
        {"vram_write_col at the width", 252, 37, true},
        {"vram_write_row at the height", 254, 5, true},
        {"no words remaining while streaming", 256, 0, false},
        {"more words than the rectangle holds", 256, 94, false},
        {"vram_read_active 2", 260, 2, false},
        {"24-bit upload edge 1025", 276, 1025, false},
        {"24-bit upload edge -1", 276, -1, false},
    };
    // Leaves a value in GPUREAD before the refused reads, so that a refused read which still
    // changed state would show up there.
    gpu_write_gp1(0x10000007);
    for (const Corruption& c : cases) {
        std::vector<uint8_t> bad = base;
        if (c.i16)
            put_i16(bad, c.offset, int16_t(c.value));
        else
            put_i32(bad, c.offset, c.value);
        EXPECT_FALSE(gpu_snapshot_read(bad.data(), 288)) << c.what;
    }
    EXPECT_EQ(gpu_read_gpuread(), 2u) << "a refused section changes nothing";

    std::vector<uint8_t> reading = base;
    // With vram_read_active set but the two-byte fields at 268 and 270 still zero, the section is
    // refused; giving both the value 4 makes it acceptable.
    put_i32(reading, 260, 1);
    EXPECT_FALSE(gpu_snapshot_read(reading.data(), 288)) << "an active read needs a read rectangle";
    put_i16(reading, 268, 4);
    put_i16(reading, 270, 4);
    EXPECT_TRUE(gpu_snapshot_read(reading.data(), 288));
}

TEST_F(GpuTest, CosimDumpPrintsFieldsByNameAsUnsigned) {
    // x = 0x7C0 is -64, which the dump must print as the unsigned 32-bit hex ffffffc0.
    gp0({0xE5000000 | 0x7C0u});
    char buf[4096];
    // The dump text starts with a space before each name and ends with a newline; the sixteenth
    // command-buffer slot, gp0_cmd_buf15, is printed even when zero.
    gpu_cosim_dump(buf, sizeof buf);
    std::string text = buf;
    EXPECT_NE(text.find(" draw_offset_x ffffffc0 "), std::string::npos) << text;
    EXPECT_NE(text.find(" gp0_cmd_buf0 e50007c0 "), std::string::npos) << text;
    EXPECT_NE(text.find(" gp0_cmd_buf15 00000000 "), std::string::npos) << text;
    EXPECT_EQ(text.find("s_d24"), std::string::npos);
    EXPECT_EQ(text.substr(0, 12), " texpage_x 0");
    EXPECT_EQ(text.back(), '\n');

    char small[20];
    // A 20-byte buffer keeps 19 characters and the terminator, cutting the text mid-name.
    gpu_cosim_dump(small, sizeof small);
    EXPECT_LT(strlen(small), sizeof small);
    EXPECT_EQ(std::string(small), std::string(" texpage_x 0 texpag"));
}

TEST(VramDirtyRows, MaskFollowsTrackingBaselinesAndWriters) {
    // With tracking off, all 512 rows report dirty.
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512) << "tracking off: every row dirty";
    EXPECT_TRUE(gpu_vram_dirty_any());

    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512) << "no baseline yet";
    // Tracking on has no baseline until the first clear, so rows stay dirty until then.
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_FALSE(gpu_vram_dirty_any());

    // Rows 500-511 and then, wrapping past row 511, rows 0-7: 12 + 8 = 20. Row r sits at bit r %
    // 64 of word r / 64, so rows 500-511 are bits 52-63 of word 7.
    gpu_vram_dirty_mark_rows(500, 20);
    // The pointer is kept and read again after later writes, so it points at the live mask, not a
    // copy.
    const uint64_t* mask = gpu_vram_dirty_mask();
    EXPECT_EQ(mask[7], 0xFFF0000000000000ull) << "rows 500-511";
    EXPECT_EQ(mask[0], 0xFFull) << "rows 0-7";
    EXPECT_EQ(gpu_vram_dirty_row_count(), 20);

    gpu_vram_dirty_clear();
    // A zero-size rectangle and a zero-row span must leave the mask clean.
    gpu_vram_dirty_mark_rect(5, 10, 0, 4);
    gpu_vram_dirty_mark_rows(3, 0);
    EXPECT_FALSE(gpu_vram_dirty_any()) << "empty rectangles mark nothing";

    // A rectangle 512 rows tall covers every row, including those past the wrap.
    gpu_vram_dirty_mark_rect(0, 100, 4, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512) << "a 512-row rectangle makes the mask non-authoritative";
    gpu_vram_dirty_clear();

    // The GP0 stream marks the rows it writes, wrapping at the bottom.
    gpu_init();
    // Cleared again after gpu_init, so only rows written by the upload are counted.
    gpu_vram_dirty_clear();
    for (uint32_t w : upload_words())
        gpu_write_gp0(w);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 5);
    // The 5-row upload from row 508 wraps to row 0: four rows at the top of word 7 and bit 0 of
    // word 0.
    EXPECT_EQ(mask[7] >> 60, 0xFull) << "rows 508-511";
    EXPECT_EQ(mask[0], 1ull) << "row 0";
    gpu_vram_dirty_set_tracking(0);
    EXPECT_FALSE(gpu_vram_dirty_verify_enabled()) << "unset means off";
}

} // namespace
