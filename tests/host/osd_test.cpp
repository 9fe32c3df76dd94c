// On-screen display: text and volume images, the volume keys, expiry across
// the 32-bit tick wrap, and drawing with an SDL software renderer over a
// surface (no display needed).
#include "host/font8x8.h"
#include "host/host_services.h"
#include "host/osd.h"
#include "platform/sdl3.h"
#include "snapshot/snapshot_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

uint32_t s_now = 0;
uint32_t fake_now() {
    return s_now;
}

struct OsdTest : ::testing::Test {
    void SetUp() override {
        s_now = 1000;
        host_osd_set_clock_for_test(fake_now);
        host_osd_reset_for_test();
    }
    void TearDown() override {
        host_osd_reset_for_test();
        host_osd_set_clock_for_test(nullptr);
    }
};

TEST_F(OsdTest, LongMessagesAreCutAndDrawnAsDoubledGlyphs) {
    host_osd_push(std::string(70, 'A').c_str(), 0);
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(host_osd_image(&pixels, &w, &h));
    EXPECT_EQ(w, 1016);
    EXPECT_EQ(h, 24);
    const uint8_t* glyph = font8x8_glyph('A');
    for (int i : {0, 62})
        for (int j = 0; j < 8; j++)
            for (int k = 0; k < 8; k++) {
                const bool set = glyph[j] >> k & 1;
                const int x = 16 * i + 4 + 2 * k + 1, y = 4 + 2 * j + 1;
                ASSERT_EQ(pixels[y * w + x], set ? 0xFFFFFFFFu : 0xFF202020u) << "char " << i << " " << j << "," << k;
            }
    EXPECT_EQ(pixels[0], 0xFF202020u);
}

TEST_F(OsdTest, CharactersOutsidePrintableAsciiUseTheQuestionMark) {
    std::vector<uint32_t> a(1032 * 24), b(1032 * 24);
    EXPECT_EQ(osd_rasterize_text("\x01\xE9", a.data()), 40);
    osd_rasterize_text("??", b.data());
    EXPECT_EQ(a, b);
}

// The program's own texts use a few characters beyond ASCII; the font has
// none, so each is drawn as its look-alike, and anything else as one '?' per
// character however many bytes it takes.
TEST_F(OsdTest, TextBeyondAsciiIsMappedOneCharacterAtATime) {
    const struct {
        const char* text;
        const char* drawn;
    } cases[] = {
        {"Rewind is off \u2014 enable it", "Rewind is off - enable it"},
        {"1\u20132 \u00D7 3\u2026", "1-2 x 3..."},
        {"\u2018a\u2019 \u201Cb\u201D", "'a' \"b\""},
        {"caf\u00E9 \u65E5\u672C \U0001F600!", "caf? ?? ?!"},
        {"tab\there", "tab?here"},
        {"cut \xE2\x80", "cut ?"},             // a sequence cut short
        {"lone \x80\x80 byte", "lone ? byte"}, // continuation bytes without a lead
        {"\xC0\xAF/", "?/"},                   // an overlong '/' is not a slash
    };
    for (const auto& c : cases) {
        char out[64];
        osd_text_to_ascii(c.text, out, sizeof out);
        EXPECT_STREQ(out, c.drawn) << c.text;
    }
    char small[6];
    EXPECT_EQ(osd_text_to_ascii("ab\u2026", small, sizeof small), 5);
    EXPECT_STREQ(small, "ab...");
    EXPECT_EQ(osd_text_to_ascii("abc\u2026", small, sizeof small), 3)
        << "a mapping that does not fit is left out whole";
    EXPECT_STREQ(small, "abc");

    host_osd_push("Rewind is off \u2014 enable it in Settings", 1800);
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(host_osd_image(&pixels, &w, &h));
    std::vector<uint32_t> expected(1032 * 24);
    ASSERT_EQ(w, osd_rasterize_text("Rewind is off - enable it in Settings", expected.data()));
    EXPECT_TRUE(std::equal(pixels, pixels + w * h, expected.begin())) << "the pushed message draws its ASCII form";
}

TEST_F(OsdTest, VolumeKeysClampAndTheBarFillsByPercent) {
    std::vector<uint32_t> bar(32 * 240);
    auto filled_rows = [&](int percent) {
        osd_rasterize_volume(percent, bar.data());
        int rows = 0;
        for (int y = 0; y < 240; y++)
            rows += bar[y * 32 + 16] == 0xFFFFFFFFu;
        return rows;
    };
    EXPECT_EQ(filled_rows(50), 116);
    EXPECT_EQ(filled_rows(100), 232);
    EXPECT_EQ(filled_rows(0), 0);
    EXPECT_EQ(filled_rows(-4), 0);
    EXPECT_EQ(bar[0], 0xFFE0E0E0u);

    host_volume_set(98);
    EXPECT_EQ(host_volume_adjust(5), 100);
    host_volume_set(3);
    EXPECT_EQ(host_volume_adjust(-5), 0);
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(host_osd_volume_image(&pixels, &w, &h));
    EXPECT_EQ(pixels[120 * 32 + 16], 0xFF202020u) << "an empty bar at 0 %";
}

TEST_F(OsdTest, ItemsExpireAcrossTheTickWrap) {
    s_now = 0xFFFFFF00u;
    host_osd_push("wrap", 0); // expires at 0x6D0 after the wrap
    EXPECT_TRUE(host_osd_needs_present());
    s_now = 0x100; // wrapped, still inside the 2000 ms
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    EXPECT_TRUE(host_osd_image(&pixels, &w, &h));
    s_now = 0x6D0;
    EXPECT_FALSE(host_osd_image(&pixels, &w, &h));
    EXPECT_TRUE(host_osd_needs_present()) << "one more present erases it";
    host_osd_present_done();
    EXPECT_FALSE(host_osd_needs_present());
}

// A present fetches the text image, then the bar, then reports it is done.
// An item whose time ends after its fetch is on the picture that present
// shows, so the next one must still go out to erase it, even on a presenter
// that skips a still picture; one that ended before the fetch was never drawn.
TEST_F(OsdTest, AnItemEndingInThePresentThatDrewItIsErasedByTheNext) {
    enum Step { Text, Bar, Done };
    const struct {
        const char* item;
        Step ends_before;
        bool erase_pending;
    } cases[] = {
        {"message", Text, false},
        {"message", Bar, true},
        {"message", Done, true},
        {"volume bar", Done, true},
    };
    for (const auto& c : cases) {
        const char* const step_names[] = {"the text image", "the bar", "the end of the present"};
        SCOPED_TRACE(std::string(c.item) + " ending before " + step_names[c.ends_before]);
        host_osd_reset_for_test();
        s_now = 1000;
        if (std::string(c.item) == "message")
            host_osd_push("gone soon", 100);
        else
            host_osd_show_volume(50, 100);
        ASSERT_TRUE(host_osd_needs_present());
        const uint32_t* pixels = nullptr;
        int w = 0, h = 0;
        for (Step step : {Text, Bar, Done}) {
            if (step == c.ends_before)
                s_now = 1100;
            if (step == Text)
                host_osd_image(&pixels, &w, &h);
            else if (step == Bar)
                host_osd_volume_image(&pixels, &w, &h);
            else
                host_osd_present_done();
        }
        EXPECT_EQ(host_osd_needs_present(), c.erase_pending);
        EXPECT_FALSE(host_osd_image(&pixels, &w, &h));
        EXPECT_FALSE(host_osd_volume_image(&pixels, &w, &h));
        host_osd_present_done();
        EXPECT_FALSE(host_osd_needs_present()) << "a present without the item erased it";
    }
}

TEST_F(OsdTest, StatusLineShowsUntilCleared) {
    host_osd_set_status("60 fps");
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    s_now += 100000;
    ASSERT_TRUE(host_osd_image(&pixels, &w, &h));
    EXPECT_EQ(w, 6 * 16 + 8);
    host_osd_set_status(nullptr);
    EXPECT_FALSE(host_osd_image(&pixels, &w, &h));
    EXPECT_TRUE(host_osd_needs_present());
}

TEST_F(OsdTest, TallLogicalTargetsDrawAtScaleThreeWithAMargin) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1440, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    host_osd_push("A", 1000);
    host_osd_draw_sdl(renderer);
    SDL_RenderPresent(renderer);
    const uint32_t* row = (const uint32_t*)surface->pixels;
    auto at = [&](int x, int y) { return row[y * (surface->pitch / 4) + x] & 0xFFFFFFu; };
    EXPECT_EQ(at(23, 23), 0u) << "nothing inside the 24-pixel margin";
    EXPECT_EQ(at(24, 24), 0x202020u);
    EXPECT_EQ(at(24 + 3 * 24 - 1, 24 + 3 * 24 - 1), 0x202020u) << "the 24 × 24 image tripled";
    EXPECT_EQ(at(24 + 3 * 24, 24), 0u);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

// A message pushed while a full-window menu stays open (a refused save or
// load, a disc change without a dialog) is drawn over the menu.
TEST_F(OsdTest, MessagesShowOverAnOpenMenu) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    psx_savestate_menu_set_state(1, 0);
    host_osd_push("load rejected: storage is not configured", 2500);
    host_osd_draw_sdl(renderer);
    SDL_RenderPresent(renderer);
    psx_savestate_menu_set_state(0, 0);
    const uint32_t* row = (const uint32_t*)surface->pixels;
    auto at = [&](int x, int y) { return row[y * (surface->pitch / 4) + x] & 0xFFFFFFu; };
    EXPECT_EQ(at(8, 8), 0x202020u) << "the message's backing, not the menu";
    EXPECT_NE(at(320, 300), 0u) << "the menu is drawn too";
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

} // namespace
