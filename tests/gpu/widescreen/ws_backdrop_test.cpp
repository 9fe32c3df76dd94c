// Backdrop hooks and 2D background streaming over the recording backend and
// guest RAM: the backdrop X in each mode, the automatic backdrop bound and
// its ring with the JSON writer, the background queries, and the column
// refill, validation and stage clear on synthetic layers behind the real bus.
#include "core/bus.h"
#include "gpu/gpu.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_backdrop.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"
#include "tests/gpu/gpu_fixture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// Recording slot whose calls the stage-clear test reads back with recording::calls_of.
enum { SLOT_WIDE_CLEAR_MARGINS = 36 };

// Fixture that resets the widescreen options before and after each test, so one test's settings do
// not leak into the next. It starts each test on a 320-wide display with an empty recording.
class WidescreenBackdrop : public GpuTest {
  protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Defaults are restored before the display is set. The recording is cleared last, so the
        // GP1 writes made during setup never show up in a test's recorded calls.
        restore_defaults();
        display(320);
        recording::clear();
    }
    void TearDown() override { restore_defaults(); }

    static void restore_defaults() {
        // Mode 0 at 4:3, the last argument being the mode that the tests switch between 0, 1 and
        // 2.
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_backdrop_margin(0);
        gpu_ws_set_clear_reveal(0);
        gpu_ws_qvt6_set_freshfix(1);
        gpu_ws_bg2d_set_parent_links(1);
        gpu_ws_reset_fmv_cache();
        g_ws_bd_from_interp = 0;
        // A fixed frame number. The refill and the stage clear act once per frame, so tests
        // advance or reset this counter to start a new frame.
        s_frame_count = 5000;
    }

    // A 240-line NTSC display at VRAM x 0, 320 or 512 wide.
    static void display(int32_t width) {
        gpu_write_gp1(0x08000000u | (width == 320 ? 1u : 2u));
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));
        gpu_write_gp1(0x03000000u);
        // Dropped after every display change so that later presentation queries start from fresh
        // cached state.
        gpu_ws_reset_fmv_cache();
    }

    // Returns the ring dump as a string. The check asserts that the returned count equals strlen,
    // so the count excludes the terminating NUL.
    static std::string ring_json(int32_t size = 1 << 20) {
        std::vector<char> buf(size_t(size), '\0');
        int32_t n = psx_ws_backdrop_ring_json(buf.data(), size);
        EXPECT_EQ(size_t(n), strlen(buf.data()));
        return std::string(buf.data());
    }
};

TEST_F(WidescreenBackdrop, BackdropXPerMode) {
    gpu_ws_configure(16, 9, 0, 0, 1); // X factor 3/4
    EXPECT_EQ(psx_ws_backdrop_x(0), 40);
    EXPECT_EQ(psx_ws_backdrop_x(320), 280);
    EXPECT_EQ(psx_ws_backdrop_x(160), 160);

    gpu_ws_configure(16, 9, 0, 0, 2); // native wide, offset 53
    EXPECT_EQ(psx_ws_backdrop_x(0), -53);
    EXPECT_EQ(psx_ws_backdrop_x(320), 373);

    gpu_ws_set_full_2d(0); // no gameplay: the frame is forced to 4:3
    gpu_ws_reset_fmv_cache();
    ASSERT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_backdrop_x(0), 0);
    EXPECT_EQ(psx_ws_backdrop_x(320), 320);
}

TEST_F(WidescreenBackdrop, BackdropSitesAreKeptPhysicalAndCapped) {
    std::vector<uint32_t> sites;
    for (uint32_t k = 0; k < 20; k++)
        sites.push_back(0x80010000u + 4 * k);
    psx_ws_set_backdrop_sites(sites.data(), int32_t(sites.size()));
    EXPECT_EQ(psx_ws_is_backdrop_site(0x00010000u), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0xA001003Cu), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80010040u), 0) << "the 17th site is dropped";
    psx_ws_set_backdrop_sites(nullptr, 0);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80010000u), 0);
}

TEST_F(WidescreenBackdrop, BackdropValueRecordsOnlyCallsFromGeneratedCode) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    // The dump begins with "seq": (six characters), so substr(6) leaves the sequence number first
    // and stoul reads it.
    const uint32_t before = uint32_t(std::stoul(ring_json().substr(6)));

    // Preload off (auto_backdrop not set): the input, no entry.
    EXPECT_EQ(psx_ws_backdrop_value(77, 1, 3), 77);
    // The sequence is unchanged, so the call above added no entry.
    EXPECT_EQ(uint32_t(std::stoul(ring_json().substr(6))), before);

    // Its second argument turns on the auto backdrop, which the preload query then reports as 1.
    gpu_ws_set_auto_hooks(0, 1);
    ASSERT_EQ(psx_ws_backdrop_preload(), 1);
    // The flag marks the next call as coming from the interpreter. That call returns its input,
    // clears the flag and adds no ring entry.
    g_ws_bd_from_interp = 1;
    EXPECT_EQ(psx_ws_backdrop_value(77, 1, 3), 77);
    EXPECT_EQ(g_ws_bd_from_interp, 0u);
    EXPECT_EQ(uint32_t(std::stoul(ring_json().substr(6))), before) << "the interpreter writes its own entry";
    // The flag is now clear, so this call adds exactly one entry (seq goes from before to before +
    // 1).
    EXPECT_EQ(psx_ws_backdrop_value(77, 1, -3), 77);
    EXPECT_EQ(uint32_t(std::stoul(ring_json().substr(6))), before + 1);

    // A margin of 10 adds 10 when the second argument is 1 (100 becomes 110) and subtracts 10 when
    // it is 0 (100 becomes 90).
    gpu_ws_set_backdrop_margin(10);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 0), 110);
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 0), 90);
    // A margin of -1 pins the result to an extreme instead: 0x7FFF for side 1 and 0 for side 0.
    gpu_ws_set_backdrop_margin(-1);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 0), 0x7FFF);
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 0), 0);
}

// The ring keeps only the latest 512 notes. After 600 notes the oldest entry left is note 600 -
// 512 = 88, and the dump lists oldest first.
TEST_F(WidescreenBackdrop, RingJsonFormatWrapAndSmallBuffers) {
    // Fill past the ring so its content is only what this test wrote.
    for (int k = 0; k < 600; k++)
        psx_ws_backdrop_ring_note(0x80012340u, 1, 2, k, k + 1, 3, 4, 5, 0x80100000u, 0x80110000u);
    std::string all = ring_json();
    EXPECT_NE(all.find("\"n\":512,"), std::string::npos);
    const size_t first = all.find("\"o\":");
    EXPECT_EQ(all.substr(first, 10), "\"o\":88,\"fi") << "oldest first: entry 88 of 600";

    s_frame_count = 77;
    // The fin value is stored in 16 bits: 70000 - 65536 = 4464. Negative values such as o -5 and
    // cam -9 keep their sign.
    psx_ws_backdrop_ring_note(0x80012340u, 2, 7, -5, 70000, 8, -9, 10, 0x80100000u, 0x80110000u);
    const std::string last =
        "{\"f\":77,\"pc\":\"80012340\",\"k\":2,\"wc\":7,\"o\":-5,\"fin\":4464,\"ext\":8,\"cam\":-9,\"cnt\":10,"
        "\"base\":\"80100000\",\"dl\":\"80110000\"}]";
    all = ring_json();
    EXPECT_EQ(all.substr(all.size() - last.size()), last);

    // Each buffer gets 16 guard bytes of 0x5A past the stated size. The writer must stay below
    // size, put its NUL at the returned count, and leave every guard byte alone.
    for (int32_t size : {1, 16, 64, 4096}) {
        std::vector<char> buf(size_t(size) + 16, '\x5A');
        int32_t n = psx_ws_backdrop_ring_json(buf.data(), size);
        EXPECT_LT(n, size) << size;
        EXPECT_EQ(buf[size_t(n)], '\0') << size;
        for (size_t k = size_t(size); k < buf.size(); k++)
            ASSERT_EQ(buf[k], '\x5A') << "guard byte overwritten at size " << size;
    }
    // With 4096 bytes the two or so entries shown fit, so the dump ends with its closing bracket
    // just before the NUL.
    std::vector<char> buf(4096);
    const int32_t n = psx_ws_backdrop_ring_json(buf.data(), 4096);
    EXPECT_EQ(buf[size_t(n) - 1], ']') << "a buffer with room keeps its closing bracket";
    EXPECT_LT(n, 4096 - 200 + 200);
}

// No fixture: this test needs a ring nothing has written to yet in the process, and it checks the
// whole dump byte for byte.
TEST(WidescreenBackdropJson, TwoEntriesCharacterForCharacter) {
    // Run alone (every test case is its own process), the ring holds only
    // these two entries.
    char probe[64];
    // A 64-byte probe is enough to see the leading sequence number. Any value other than 0 means
    // earlier notes exist, and the test skips.
    psx_ws_backdrop_ring_json(probe, sizeof probe);
    if (std::string(probe).rfind("\"seq\":0,", 0) != 0)
        GTEST_SKIP() << "ring already used in this process";
    s_frame_count = 3;
    // Zero base and dl addresses print as eight zero digits. Addresses are lower-case hex without
    // a prefix, as "8011fff0" shows.
    psx_ws_backdrop_ring_note(0x80010000u, 1, 4, 10, 6, 0, 0, 0, 0, 0);
    s_frame_count = 4;
    psx_ws_backdrop_ring_note(0x80010004u, 2, 4, 300, 304, 1, 2, 3, 0x80100000u, 0x8011FFF0u);
    char buf[1024];
    psx_ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "\"seq\":2,\"n\":2,\"ents\":["
                 "{\"f\":3,\"pc\":\"80010000\",\"k\":1,\"wc\":4,\"o\":10,\"fin\":6,\"ext\":0,\"cam\":0,\"cnt\":0,"
                 "\"base\":\"00000000\",\"dl\":\"00000000\"},"
                 "{\"f\":4,\"pc\":\"80010004\",\"k\":2,\"wc\":4,\"o\":300,\"fin\":304,\"ext\":1,\"cam\":2,\"cnt\":3,"
                 "\"base\":\"80100000\",\"dl\":\"8011fff0\"}]");
}

// The configuration uses the same layer, ring, map-size and stride addresses, column count, layer
// count, record size and threshold as BackgroundRefill.
TEST_F(WidescreenBackdrop, BackgroundQueriesWidenOnlyInNativeWideUpTo384) {
    gpu_ws_bg2d_configure(0x80100000u, 0x80110000u, 0x80120000u, 0x80120002u, 64, 3, 84, 1000);
    // Freshfix is off so these queries do not refill the ring, since RAM here is not laid out as
    // in BackgroundRefill.
    gpu_ws_qvt6_set_freshfix(0);
    struct Case {
        int32_t width;
        int32_t c; // extra columns per side
    };
    // At width 320 native-wide streams 4 extra 16-pixel columns per side (64 pixels). At width 512
    // it streams none.
    for (Case t : {Case{320, 4}, Case{512, 0}}) {
        display(t.width);
        gpu_ws_configure(16, 9, 0, 0, 2);
        SCOPED_TRACE(t.width);
        EXPECT_EQ(psx_ws_bg2d_cols(21), 21 + 2 * t.c);
        // Start columns wrap in the 64-column ring: (2 - 4) & 63 = 62.
        EXPECT_EQ(psx_ws_bg2d_startcol(10, 63), (10 - t.c) & 63);
        EXPECT_EQ(psx_ws_bg2d_startcol(2, 63), (2 - t.c) & 63);
        EXPECT_EQ(psx_ws_bg2d_startx(100), 100 - 16 * t.c);
        EXPECT_EQ(psx_ws_bg2d_stream_left(100), 100 - 16 * t.c);
        EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100 + 16 * t.c);
        EXPECT_EQ(psx_ws_bg2d_undercap(999, 500), t.c ? 1 : 0);
        EXPECT_EQ(psx_ws_qvt6_bg_cols(21), 21 + 2 * t.c);
        EXPECT_EQ(psx_ws_qvt6_bg_startcol(2), (2 - t.c) & 0x3F);
        EXPECT_EQ(psx_ws_qvt6_bg_startx(100), 100 - 16 * t.c);
        EXPECT_EQ(psx_ws_qvt6_bg_stream_left(100), 100 - 16 * t.c);
        EXPECT_EQ(psx_ws_qvt6_bg_stream_right(100), 100 + 16 * t.c);
        // The qvt6 undercap answers 1 for 999 and 0 for 1000 at both widths. It does not depend on
        // whether columns are added.
        EXPECT_EQ(psx_ws_qvt6_bg_undercap(999), 1);
        EXPECT_EQ(psx_ws_qvt6_bg_undercap(1000), 0);
        EXPECT_EQ(psx_ws_qvt6_bg_bufbase(0x80123456u), 0x80123456u);
    }
    // The loop ends on the 512-wide display, so the start column is returned as given.
    EXPECT_EQ(psx_ws_bg2d_startcol(10, 63), 10) << "width 512 is not widened";
    display(320);
    // Back at 320 wide: 10 - 4 = 6, and 2 - 4 wraps to 62.
    EXPECT_EQ(psx_ws_bg2d_startcol(10, 63), 6);
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 63), 62);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21) << "GTE X scaling streams nothing extra";
}

// ---- column refill on synthetic layers -------------------------------------

constexpr uint32_t kLayers = 0x80100000u;
// Guest addresses of the layer records, the tile ring, the map row-stride byte and the per-layer
// map-offset halfword, followed by the map and tile tables.
constexpr uint32_t kRing = 0x80110000u;
constexpr uint32_t kMapSize = 0x80120000u;
constexpr uint32_t kLayerStride = 0x80120002u;
constexpr uint32_t kMap = 0x80130000u;
constexpr uint32_t kTiles = 0x80140000u;
// Extra columns per side at width 320, and the native column count (21 + 2 * 4 = 29 when widened).
constexpr int32_t kC = 4;
constexpr int32_t kNative = 21;
constexpr uint32_t kRowStride = 8; // blocks per map row
constexpr uint32_t kMapLayerOffset = 0x100;

// Builds three synthetic layers, their block map, a tile table whose entries encode their own
// position, and a ring pre-marked with 0xEEEE. This lets each test check exactly which ring
// entries the refill wrote.
class BackgroundRefill : public WidescreenBackdrop {
  protected:
    struct Layer {
        int16_t sx, sy;
        uint8_t first, last;
        int8_t parent;
    };
    // Layer 1 has parent 0, so with parent links on its scroll becomes (100 + 40, 0 + 20) = (140,
    // 20).
    Layer layers[3] = {{40, 20, 0, 3, -1}, {100, 0, 0, 1, 0}, {16, 40, 1, 2, -1}};

    void SetUp() override {
        WidescreenBackdrop::SetUp();
        // The whole 2 MiB of RAM is zeroed so that no earlier test's data is read as map, tile or
        // ring content.
        memset(memory_get_ram_ptr(), 0, 0x200000);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kLayerStride, 64, 3, 84, 1000);
        psx_write_byte(kMapSize, kRowStride);
        psx_write_half(kLayerStride, kMapLayerOffset);
        // The refill takes the map base from 0x1F800004 and the tile base from 0x1F800008.
        // ZeroMapBaseOrSwitchOffWritesNothing zeroes the first of these.
        psx_write_word(0x1F800004u, kMap);
        psx_write_word(0x1F800008u, kTiles);
        for (uint32_t i = 0; i < 3; i++) {
            // Each layer record is 84 bytes. Scroll x is at offset 10, scroll y at 14, first and
            // last block at 77 and 78, and the parent index at 82.
            const uint32_t rec = kLayers + i * 84;
            psx_write_half(rec + 10, uint16_t(layers[i].sx));
            psx_write_half(rec + 14, uint16_t(layers[i].sy));
            psx_write_byte(rec + 77, layers[i].first);
            psx_write_byte(rec + 78, layers[i].last);
            psx_write_byte(rec + 82, uint8_t(layers[i].parent));
        }
        // Block ids: layer i, block column b, block row r -> 1 + i * 8 + b + r.
        for (uint32_t i = 0; i < 3; i++)
            for (uint32_t r = 0; r < 4; r++)
                for (uint32_t b = 0; b < kRowStride; b++)
                    psx_write_byte(kMap + i * kMapLayerOffset + b + r * kRowStride, 1 + i * 8 + b + r);
        // Tile entry (block id, row, column) = id << 8 | row << 4 | column.
        for (uint32_t id = 0; id < 40; id++)
            for (uint32_t row = 0; row < 16; row++)
                for (uint32_t col = 0; col < 16; col++)
                    psx_write_half(kTiles + id * 512 + row * 32 + col * 2, id << 8 | row << 4 | col);
        // Every ring entry starts marked, to see what the refill touched.
        for (uint32_t k = 0; k < 3 * 64 * 32; k++)
            psx_write_half(kRing + 2 * k, 0xEEEE);
        // A new frame number after setup, so the first refilling query in a test is the first one
        // of its frame.
        s_frame_count = 9000;
    }

    // Each layer's ring is 64 columns by 32 rows of halfwords (4096 bytes). For example, layer 0
    // column 10 row 2 is at kRing + (10 + 2 * 64) * 2.
    static uint16_t ring_at(int32_t layer, uint32_t column, uint32_t row) {
        return uint16_t(psx_read_half(kRing + uint32_t(layer) * 64 * 64 + (column + row * 64) * 2));
    }

    // Mirrors the parent link: a layer with a parent adds the parent's scroll to its own.
    void scroll(int32_t i, int32_t* sx, int32_t* sy) const {
        *sx = layers[i].sx;
        *sy = layers[i].sy;
        if (layers[i].parent >= 0) {
            *sx += layers[layers[i].parent].sx;
            *sy += layers[layers[i].parent].sy;
        }
    }

    // What the layout rule puts in ring (column, row) for pixel column x of
    // layer i, or -1 for outside its blocks / not written.
    int32_t expected_entry(int32_t i, int32_t x, int32_t y, int32_t sx) const {
        // Blocks are 256 pixels wide. Anything left of the first block gives -1. Past the last
        // block, a scroll beyond that block's end gives -1; otherwise the block index wraps back
        // by the number of blocks. For example, layer 0 with block 0 only, scroll 40 and x 264
        // wraps block 1 to block 0, giving 0x100.
        int32_t block = x >> 8;
        if (x < layers[i].first * 256)
            return -1;
        if (block > layers[i].last) {
            if ((layers[i].last + 1) * 256 <= sx)
                return -1;
            block -= layers[i].last - layers[i].first + 1;
        }
        const uint32_t id = 1 + uint32_t(i) * 8 + uint32_t(block) + uint32_t(y >> 8);
        return int32_t(id << 8 | uint32_t((y >> 4) & 15) << 4 | uint32_t((x % 1024) / 16 & 15));
    }
};

TEST_F(BackgroundRefill, FirstCountQueryOfAFrameWritesTheWideColumnsOnce) {
    // In native wide the count query itself triggers the frame's refill and returns 21 + 2 * 4 =
    // 29.
    EXPECT_EQ(psx_ws_qvt6_bg_cols(kNative), kNative + 2 * kC);
    for (int32_t i = 0; i < 3; i++) {
        int32_t sx, sy;
        scroll(i, &sx, &sy);
        for (int32_t j = -kC; j < kNative + kC; j++) {
            const int32_t x = sx + 16 * j;
            SCOPED_TRACE(testing::Message() << "layer " << i << " column " << j);
            // Columns left of x 0 are zeroed whatever the map holds. For layer 0 (scroll 40), j =
            // -4 and j = -3 give x -24 and -8, which land in ring columns 62 and 63.
            if (x < 0) {
                const uint32_t column = uint32_t(sx / 16 + j) & 63;
                const uint32_t first_row = uint32_t(((sy > 16 ? sy : 16) - 16) >> 4);
                const uint32_t rows = sy < 16 ? 17 : 18;
                for (uint32_t k = 0; k < rows; k++)
                    ASSERT_EQ(ring_at(i, column, (first_row + k) & 31), 0) << "cleared left of X 0";
                continue;
            }
            const uint32_t column = uint32_t(x % 1024) / 16 & 63;
            // The refill starts one tile row above the scroll, clamped at row 0. It covers 18
            // rows, or 17 when clamped.
            const int32_t top = sy - 16 < 0 ? 0 : sy - 16;
            const int32_t rows = sy - 16 < 0 ? 17 : 18;
            for (int32_t k = 0; k < rows; k++) {
                const int32_t y = ((top >> 4) + k) * 16;
                const int32_t want = expected_entry(i, x, y, sx);
                const uint16_t got = ring_at(i, column, uint32_t((top >> 4) + k) & 31);
                if (want < 0)
                    ASSERT_EQ(got, 0xEEEE) << "untouched outside the blocks";
                else
                    ASSERT_EQ(got, uint16_t(want)) << "row " << k;
            }
        }
    }
    EXPECT_GT(gpu_ws_qvt6_refill_cols(), 0u);

    // Same frame: nothing more is written, so a corrupted entry stays.
    psx_write_half(kRing + (10 + 2 * 64) * 2, 0x1234);
    psx_ws_qvt6_bg_cols(kNative);
    psx_ws_bg2d_startcol(3, 63);
    EXPECT_EQ(ring_at(0, 10, 2), 0x1234);

    int32_t bad = -1;
    // Validation returns how many rows it checked and stores the number of mismatched entries
    // through the pointer.
    const int32_t rows = gpu_ws_qvt6_validate(&bad);
    EXPECT_GT(rows, 0);
    EXPECT_EQ(bad, 1);
    // A new frame makes the next start-column query refill, which repairs the corrupted entry.
    s_frame_count++;
    psx_ws_qvt6_bg_startcol(3);
    EXPECT_EQ(gpu_ws_qvt6_validate(&bad), rows);
    EXPECT_EQ(bad, 0) << "the next frame's refill repairs it";
    // Corrupts rows 0 to 2 of column 12, so validation reports 3 mismatches. A null pointer is
    // accepted and the row count is still returned.
    for (int k = 0; k < 3; k++)
        psx_write_half(kRing + (12 + uint32_t(k) * 64) * 2, 0x4321);
    gpu_ws_qvt6_validate(&bad);
    EXPECT_EQ(bad, 3);
    EXPECT_EQ(gpu_ws_qvt6_validate(nullptr), rows);
}

TEST_F(BackgroundRefill, ZeroMapBaseOrSwitchOffWritesNothing) {
    // Layer 0 scrolls to x 40: its columns 62 and 63 lie left of X 0 and
    // are cleared whatever the map says; the others need the map.
    psx_write_word(0x1F800004u, 0);
    // With a zero map base, only the columns left of x 0 (62 and 63) are written, and they are
    // written as zero.
    psx_ws_qvt6_bg_refill_all();
    for (uint32_t column = 0; column < 62; column++)
        ASSERT_EQ(ring_at(0, column, 1), 0xEEEE) << column;
    EXPECT_EQ(ring_at(0, 62, 1), 0);
    psx_write_word(0x1F800004u, kMap);
    // With freshfix off, refill_all writes nothing even though the map base is back.
    gpu_ws_qvt6_set_freshfix(0);
    EXPECT_EQ(gpu_ws_qvt6_freshfix_get(), 0);
    psx_ws_qvt6_bg_refill_all();
    for (uint32_t column = 0; column < 62; column++)
        ASSERT_EQ(ring_at(0, column, 1), 0xEEEE) << column;
}

TEST_F(BackgroundRefill, BlocksLeftOfTheFirstGiveNothingRightOfTheLastWrapOnce) {
    // Parent links are off so each layer scrolls by its own record alone.
    gpu_ws_bg2d_set_parent_links(0);
    // Layer 2 spans block 1 only, scrolled to x 16: x 16..255 lies left of it.
    psx_write_byte(kLayers + 2 * 84 + 77, 1);
    psx_write_byte(kLayers + 2 * 84 + 78, 1);
    psx_write_half(kLayers + 2 * 84 + 10, 16);
    // Layer 0 spans block 0 only, scrolled to x 40: x 264 lies right of it.
    psx_write_byte(kLayers + 78, 0);
    psx_ws_qvt6_bg_refill_all();
    EXPECT_EQ(ring_at(2, 1, 1), 0xEEEE) << "left of the first block";
    // Layer 2 has scroll y 40, so the first refilled row is 1 (y 16). x 256 is ring column 16 in
    // block 1, giving id 1 + 16 + 1 = 18 with tile row 1.
    EXPECT_EQ(ring_at(2, 16, 1), uint16_t((1 + 2 * 8 + 1) << 8 | 1 << 4)) << "x 256 in block 1";
    // Layer 0 ends at x 256, which is past its scroll of 40, so x 264 wraps to block 0: id 1, tile
    // row 0, tile column 0.
    EXPECT_EQ(ring_at(0, 16, 0), 0x100) << "x 264 wraps back to block 0";
}

TEST_F(BackgroundRefill, ScrollBeyondTheLastBlockDoesNotWrap) {
    // Layer 0 spans block 0 only and is scrolled to x 300: columns left of
    // x 256 are filled, those right of the block are left alone.
    psx_write_byte(kLayers + 78, 0);
    // The only block ends at 256, which is at or before the scroll of 300, so columns right of it
    // are not wrapped.
    psx_write_half(kLayers + 10, 300);
    gpu_ws_bg2d_set_parent_links(0);
    psx_ws_qvt6_bg_refill_all();
    // j = -4 gives x 300 - 64 = 236: block 0, tile column 14, so 0x100 | 14.
    EXPECT_EQ(ring_at(0, 14, 0), 0x10E) << "x 236 in block 0";
    for (uint32_t column = 16; column <= 42; column++)
        ASSERT_EQ(ring_at(0, column, 0), 0xEEEE) << column;
}

TEST_F(WidescreenBackdrop, StageClearOncePerFrameAndFramebuffer) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    // GP1 0x05 moves the display start to x 320. The tests below rely on ws_fb_n then counting at
    // least two framebuffers.
    gpu_write_gp1(0x05000000u | 320u); // a second displayed framebuffer
    psx_ws_qvt6_bg_stage_init();
    EXPECT_TRUE(recording::calls_of(SLOT_WIDE_CLEAR_MARGINS).empty()) << "clear_reveal off";
    gpu_ws_set_clear_reveal(1);
    const uint32_t generation = gpu_ws_qvt6_stage_generation();
    recording::clear();
    // Two calls in the same frame clear each framebuffer once and raise the stage generation by
    // exactly one.
    psx_ws_qvt6_bg_stage_init();
    psx_ws_qvt6_bg_stage_init();
    std::vector<RecordedCall> calls = recording::calls_of(SLOT_WIDE_CLEAR_MARGINS);
    ASSERT_EQ(int32_t(calls.size()), ws_fb_n);
    ASSERT_GE(ws_fb_n, 2);
    for (int32_t i = 0; i < ws_fb_n; i++)
        EXPECT_EQ(calls[size_t(i)].args, (std::vector<int64_t>{ws_fb_base[i], 0, 512, 0, 3}));
    EXPECT_EQ(gpu_ws_qvt6_stage_generation(), generation + 1);
    s_frame_count++;
    // A new frame clears every framebuffer again.
    psx_ws_qvt6_bg_stage_init();
    EXPECT_EQ(int32_t(recording::calls_of(SLOT_WIDE_CLEAR_MARGINS).size()), 2 * ws_fb_n);
    // Mode 1 gets no margin clear even on a new frame.
    gpu_ws_configure(16, 9, 0, 0, 1);
    s_frame_count++;
    psx_ws_qvt6_bg_stage_init();
    EXPECT_EQ(int32_t(recording::calls_of(SLOT_WIDE_CLEAR_MARGINS).size()), 2 * ws_fb_n) << "mode 1";
}

} // namespace
