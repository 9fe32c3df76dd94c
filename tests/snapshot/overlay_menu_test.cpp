// The overlay menu image: the save-states page over real slot files, the
// controller-route page, and the runtime page handed to the menu engine
// (substituted here to record what it is given).
#include "tests/snapshot/snapshot_fixture.h"

#include "snapshot/overlay_draw.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"
#include "ui/runtime_ui.h"

#include <time.h>
#include <utime.h>

#include <fstream>

// One recorded call to the engine's render entry; first_pixel is the buffer's first word at call
// time, so the test sees what the overlay held before the engine would draw.
struct RenderCall {
    SelkaRuntimeUi* ui;
    uint32_t* pixels;
    int w, h, stride;
    uint32_t first_pixel;
};
// Shared by every test in this binary, so SetUp clears it before each test.
static std::vector<RenderCall> g_renders;
// Stands in for the engine's renderer: stores the arguments and never writes pixels, so the image
// keeps what the overlay drew before the call. A null buffer records 0 as the first pixel.
extern "C" void selka_runtime_ui_render_argb8888(SelkaRuntimeUi* ui, uint32_t* pixels, int w, int h, int stride) {
    g_renders.push_back({ui, pixels, w, h, stride, pixels ? pixels[0] : 0});
}

namespace {

using namespace snapshot_test;

// Highlight colour shared by the page titles, the selected card's outline and the SELECT label.
constexpr uint32_t kAccent = 0xFFFFD24Du;

class OverlayMenu : public SnapMachine {
  protected:
    TempDir dir;
    const uint32_t* px = nullptr;

    void SetUp() override {
        SnapMachine::SetUp();
        // Fixes the process time zone so the slot date text does not depend on the host's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        // Configure logs to stderr; the output is captured and dropped to keep the test quiet.
        testing::internal::CaptureStderr();
        savestate_configure((dir.path + "/D").c_str(), kBios, kEntry, "scph1001", 0);
        testing::internal::GetCapturedStderr();
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000001u);
        uint16_t* vram = gpu_get_vram();
        // A pattern that changes along every row, so thumbnails captured from VRAM are not one
        // flat colour and a new capture can be told from an old one.
        for (int i = 0; i < 1024 * 512; i++)
            vram[i] = uint16_t(i * 37);
        g_renders.clear();
    }
    // The page state and the runtime engine live in globals, so each one is closed for the next
    // test.
    void TearDown() override {
        psx_savestate_menu_set_state(0, 0);
        psx_savestate_menu_set_runtime_settings(0, 0, 0);
        psx_savestate_menu_set_runtime_ui(nullptr);
    }

    // Fails the test unless the overlay is available at 640x480; px then points at the overlay's
    // own buffer.
    void image() {
        int w = 0, h = 0;
        ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
    }
    // Row-major lookup with a 640-pixel stride; valid only after image() has set px.
    uint32_t at(int x, int y) const { return px[y * 640 + x]; }

    // Renders the text alone into a blank reference and checks that each pixel lit with colour
    // there has that colour at (x, y) in the overlay. Background pixels are not compared, so the
    // check holds over any card fill. Each glyph covers 8x8 pixels times scale.
    bool text_at(int x, int y, const char* text, uint32_t colour, int scale = 1) const {
        std::vector<uint32_t> ref(640 * 480, 0);
        draw_text(OverlayImage{ref.data(), 480, 433, 0}, 0, 0, text, colour, scale);
        for (int r = 0; r < 8 * scale; r++)
            for (int c = 0; c < int(strlen(text)) * 8 * scale; c++)
                if (ref[size_t(r * 640 + c)] == colour && at(x + c, y + r) != colour)
                    return false;
        return true;
    }
    // Rows of the image where "SELECT" is drawn at x 524.
    std::vector<int> select_rows() const {
        std::vector<int> rows;
        // Stops at 470 so the 8-row glyph box stays inside the 480-row image.
        for (int y = 0; y < 470; y++)
            if (text_at(524, y, "SELECT", kAccent))
                rows.push_back(y);
        return rows;
    }

    // The file gets a few bytes because a zero-byte slot counts as absent. Its modification time
    // is set so the card shows a known date.
    void write_slot(uint32_t slot, time_t mtime) {
        char path[600];
        ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << "state";
        const struct utimbuf times { mtime, mtime };
        ASSERT_EQ(utime(path, &times), 0);
    }
};

TEST_F(OverlayMenu, SlotWindowFollowsTheSelection) {
    // The window holds three cards, and the one-based header keeps the selection in the middle
    // except at the ends. Slot 5 (shown as 6) gives 05-07, with its card second at top 172. Slots
    // 0 and 11 pin the window to the ends at 58 and 286, which are 114 pixels apart. Slots -3 and
    // 40 clamp to 0 and 11.
    for (auto [slot, header, top] : std::vector<std::tuple<int, const char*, int>>{{5, "05-07 / 12", 172},
                                                                                   {0, "01-03 / 12", 58},
                                                                                   {11, "10-12 / 12", 286},
                                                                                   {-3, "01-03 / 12", 58},
                                                                                   {40, "10-12 / 12", 286}}) {
        psx_savestate_menu_set_state(1, slot);
        // Setting the state marks the overlay as needing a present.
        EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
        image();
        EXPECT_TRUE(text_at(24, 42, header, 0xFF7F8796u)) << slot;
        // Exactly one SELECT label, 82 rows below the selected card's top, so only the selected
        // card carries it.
        EXPECT_EQ(select_rows(), std::vector<int>{top + 82}) << slot;
        EXPECT_EQ(at(100, top + 50), 0xFF2B2830u) << "selected card fill";
        EXPECT_EQ(at(28, top + 50), kAccent) << "selected card outline";
    }
    EXPECT_TRUE(text_at(24, 14, "SAVE STATES", kAccent, 2));
    EXPECT_TRUE(text_at(432, 18, "F7 MENU", 0xFFB8BDC8u));
    EXPECT_EQ(at(9, 433), 0xFF171B25u) << "footer band";
}

TEST_F(OverlayMenu, ThumbnailsDatesAndRedraws) {
    ASSERT_EQ(savestate_capture_thumb(5), 1); // thumbnail, no slot file
    write_slot(6, 1714979280);                // 2024-05-06 07:08 UTC, no thumbnail
    psx_savestate_menu_set_state(1, 6);
    image();
    uint32_t thumb[128 * 96];
    ASSERT_EQ(savestate_read_thumb(5, thumb, 128, 96), 1);
    // Selection 6 puts window 06-08 (slots 5 to 7) on screen, so slot 5 is the first card and slot
    // 6 the second.
    const int y5 = 58, y6 = 172;
    // The picture area is 136x102 at x 146, three rows below the card top, scaled
    // nearest-neighbour from the 128x96 thumbnail. For example, dx 68, dy 51 reads thumbnail pixel
    // (64, 48). Alpha is forced opaque.
    for (int dy = 0; dy < 102; dy += 5)
        for (int dx = 0; dx < 136; dx += 3)
            ASSERT_EQ(at(146 + dx, y5 + 3 + dy), thumb[(dy * 96 / 102) * 128 + dx * 128 / 136] | 0xFF000000u)
                << dx << "," << dy;
    // Slot 5 has a thumbnail but no file, so its text still reads NEW SLOT.
    EXPECT_TRUE(text_at(306, y5 + 42, "NEW SLOT", 0xFFB2B8C2u));
    // Slot 6 has a file but no thumbnail: it shows a plain picture, a NEW placeholder, and its
    // date from the file's mtime.
    EXPECT_EQ(at(160, y6 + 20), 0xFF242A35u) << "empty picture";
    EXPECT_EQ(at(146, y6 + 20), 0xFF3A4352u);
    EXPECT_TRUE(text_at(197, y6 + 46, "NEW", 0xFF707887u));
    EXPECT_TRUE(text_at(306, y6 + 42, "2024-05-06 07:08", 0xFFFFFFFFu));

    // Setting the same state again keeps the image: a new thumbnail shows
    // only once the host says the slots changed.
    const uint32_t before = at(146, y5 + 3);
    uint16_t* vram = gpu_get_vram();
    // Inverting VRAM makes the next capture differ from the cached thumbnail.
    for (int i = 0; i < 1024 * 512; i++)
        vram[i] = uint16_t(~vram[i]);
    ASSERT_EQ(savestate_capture_thumb(5), 1);
    psx_savestate_menu_set_state(1, 6);
    image();
    EXPECT_EQ(at(146, y5 + 3), before);
    psx_savestate_menu_note_slots_changed();
    image();
    EXPECT_NE(at(146, y5 + 3), before);
}

TEST_F(OverlayMenu, RoutePageAndRuntimeEngine) {
    // Returns 1 when the route page opens. With 0 and 0 as the last two arguments the page shows
    // UNAVAILABLE and a grey marker; with 1 and 1 it shows PORT 2 and the accent marker.
    EXPECT_EQ(psx_savestate_menu_set_runtime_settings(1, 0, 0), 1);
    image();
    EXPECT_TRUE(text_at(296, 158, "UNAVAILABLE", 0xFFFF6B6Bu, 2));
    EXPECT_EQ(at(36, 150), 0xFF596171u);
    EXPECT_TRUE(text_at(24, 16, "RUNTIME SETTINGS", kAccent, 2));
    EXPECT_TRUE(text_at(480, 20, "F1 MENU", 0xFFB8BDC8u));
    EXPECT_TRUE(text_at(58, 284, "F6 QUICK SWAP", 0xFFB2B8C2u));
    psx_savestate_menu_set_runtime_settings(1, 1, 1);
    image();
    EXPECT_TRUE(text_at(360, 158, "PORT 2", kAccent, 2));
    EXPECT_EQ(at(36, 150), kAccent);
    EXPECT_TRUE(text_at(58, 236, "SELVOTH MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2", 0xFFE2E5EBu));

    // An opaque handle that the substituted renderer only stores, so any distinct address serves
    // for comparison.
    SelkaRuntimeUi* ui = reinterpret_cast<SelkaRuntimeUi*>(&g_renders);
    psx_savestate_menu_set_runtime_ui(ui);
    psx_savestate_menu_set_state(1, 3); // the runtime page wins
    image();
    // Two requests give two render calls: what the engine draws is not kept between requests.
    image();
    ASSERT_EQ(g_renders.size(), 2u) << "the engine draws at every request";
    for (const RenderCall& c : g_renders) {
        EXPECT_EQ(c.ui, ui);
        EXPECT_EQ(c.pixels, px);
        EXPECT_EQ(c.w, 640);
        EXPECT_EQ(c.h, 480);
        // 2560 bytes is 640 pixels of 4 bytes each.
        EXPECT_EQ(c.stride, 2560);
        // The engine receives the buffer already filled with the page background.
        EXPECT_EQ(c.first_pixel, 0xFF0F1118u);
    }

    // With every page closed, nothing needs presenting and the image call fails.
    psx_savestate_menu_set_runtime_settings(0, 0, 0);
    psx_savestate_menu_set_state(0, 3);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    // Non-null and nonzero sentinels show that the failing call clears all three outputs.
    const uint32_t* none = reinterpret_cast<const uint32_t*>(1);
    int w = 5, h = 5;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&none, &w, &h), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

} // namespace
