// The launcher's entry in a real window on the test display: what it returns
// and writes back for play, quit, a failed window and a relaunch; the theme
// and PLAY as drawn (read back before each swap); the controller pictures'
// transparency; and the boot-timing marks. Every case runs in a child.
#include "launcher/launcher_platform.h"
#include "mods/launcher_mods.h"
#include "tests/host/main_run.h"
#include "tests/launcher/model_fixture.h"
#include "tests/launcher/window_fixture.h"
#include "tests/ui/window_frames.h"
#include "ui/launcher_imgui.h"
#include "ui/launcher_ui.h"
#include "ui/test_probe.h"

#include <GL/gl.h>

#include <stdlib.h>

#include <array>
#include <chrono>
#include <functional>

namespace {

using window_frames::g_frames;
using window_frames::watch;
using window_frames::watch_focused;
using window_test::in_child;
using window_test::near;
using window_test::pixel;
using window_test::Rgb;
using window_test::text;
using window_test::write_tga;

// A psx configuration whose disc verifier accepts every disc.
struct Entry {
    SelkaLauncherCConfig config = model_test::psx_config();
    SelkaLauncherCSettings settings = model_test::sane_settings();
    Entry() {
        config.disc_verify = model_test::fake_disc_verify;
        snprintf(model_test::host().disc.serial, sizeof model_test::host().disc.serial, "SLUS-99901");
        model_test::host().disc.identified = 1;
        model_test::host().disc.verdict = 1;
        setenv("LNG_FORCE_USABLE_BOUNDS", "1280x1024", 1);
    }
    int run(const char* disc, char* out, int out_size, const SelkaLauncherCConfig* c) {
        return selka_launcher_run_window("Launcher test", &settings, c, nullptr, disc, out, out_size);
    }
};

TEST(LauncherEntry, WithoutAWindowNothingIsTouched) {
    in_child([] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        Entry s;
        const SelkaLauncherCSettings before = s.settings;
        char out[64];
        memset(out, 0x5A, sizeof out);
        EXPECT_EQ(s.run("/x/game.cue", out, sizeof out, &s.config), 2);
        EXPECT_EQ(memcmp(&before, &s.settings, sizeof before), 0);
        for (char c : out)
            EXPECT_EQ(c, 0x5A);
    });
}

TEST(LauncherEntry, SmokeFramesEndInQuit) {
    in_child([] {
        setenv("LNG_SMOKE_FRAMES", "3", 1);
        Entry s;
        watch({});
        const SelkaLauncherCSettings before = s.settings;
        char out[64] = "untouched";
        EXPECT_EQ(s.run(nullptr, out, sizeof out, &s.config), 1);
        EXPECT_EQ(g_frames, 3);
        EXPECT_EQ(memcmp(&before, &s.settings, sizeof before), 0);
        EXPECT_STREQ(out, "untouched");
    });
}

TEST(LauncherEntry, PlayWritesTheBlockAndTheDisc) {
    in_child([] {
        Entry s;
        const std::string disc = std::filesystem::current_path().string() + "/game.cue";
        main_run::write_text(disc, "x");
        // A change in the page, then a real click on PLAY once it holds still.
        ImVec2 last(-1, -1);
        int clicked = -100;
        watch_focused([&](LauncherPlatform* p, LauncherModel* m, int frame) {
            m->settings.volume = 77;
            const test_probe::Item* play = test_probe::find("##play");
            const bool still = play && play->min.x == last.x && play->min.y == last.y;
            if (frame > 5 && frame - clicked > 10 && still && play->enabled) {
                synth_click(p, (play->min.x + play->max.x) / 2, (play->min.y + play->max.y) / 2);
                clicked = frame;
            }
            if (play)
                last = play->min;
            if (frame > 300)
                m->result = 2;
        });
        char out[512] = "";
        EXPECT_EQ(s.run(disc.c_str(), out, sizeof out, &s.config), 0);
        EXPECT_EQ(s.settings.volume, 77);
        EXPECT_EQ(std::string(out), disc);
    });
}

int refuse_commit(void*, const char*) {
    return 0;
}
const char* refusal(void*) {
    return "demo: the decoder is missing";
}

// PLAY refused by the mod commit, the settings changed again, the window
// closed: the entry answers 4 with the block and the disc as they were at
// the refused PLAY. A close without a refused PLAY stays a plain quit.
TEST(LauncherEntry, CloseAfterARefusedPlayHandsBackItsChoices) {
    for (bool refused : {true, false}) {
        in_child([refused] {
            Entry s;
            SelkaLauncherCModCallbacks mods{};
            mods.commit = refuse_commit;
            mods.last_error = refusal;
            s.config.mod_provider = &mods;
            const std::string disc = std::filesystem::current_path().string() + "/game.cue";
            main_run::write_text(disc, "x");
            ImVec2 last(-1, -1);
            bool clicked = false;
            watch_focused([&](LauncherPlatform* p, LauncherModel* m, int frame) {
                m->settings.volume = m->play_refused ? 12 : 77;
                const test_probe::Item* play = test_probe::find("##play");
                const bool still = play && play->min.x == last.x && play->min.y == last.y;
                if (refused && !clicked && frame > 5 && still && play->enabled) {
                    synth_click(p, (play->min.x + play->max.x) / 2, (play->min.y + play->max.y) / 2);
                    clicked = true;
                }
                if (play)
                    last = play->min;
                if (m->play_refused || frame > (refused ? 300 : 10))
                    m->result = 2;
            });
            char out[512] = "untouched";
            const int result = s.run(disc.c_str(), out, sizeof out, &s.config);
            if (!refused) {
                EXPECT_EQ(result, SELKA_LAUNCHER_QUIT);
                EXPECT_STREQ(out, "untouched");
                EXPECT_NE(s.settings.volume, 77);
                return;
            }
            EXPECT_EQ(result, SELKA_LAUNCHER_QUIT_KEEP_CHOICES);
            EXPECT_EQ(s.settings.volume, 77) << "the block at the refused PLAY";
            EXPECT_EQ(std::string(out), disc);
        });
    }
}

TEST(LauncherEntry, RelaunchRecordsTheBuiltProduct) {
    for (const char* product : {"", "/x/prod"}) {
        in_child([product] {
            Entry s;
            watch([product](LauncherPlatform*, LauncherModel* m, int) {
                snprintf(m->built_product_path, sizeof m->built_product_path, "%s", product);
                m->result = 3;
            });
            char out[64] = "";
            EXPECT_EQ(s.run(nullptr, out, sizeof out, &s.config), 3);
            char recorded[64] = "";
            EXPECT_EQ(selka_launcher_relaunch_exe(recorded, sizeof recorded), product[0] ? 1 : 0);
            EXPECT_STREQ(recorded, product);
        });
    }
}

// A close request in the frame that ends the launcher for the relaunch
// after a rebuild: the launcher closes keeping the choices (the block and
// the disc, as the relaunch would have written them back), and the rebuilt
// product is not started.
TEST(LauncherEntry, ACloseRequestWithTheRelaunchKeepsTheChoices) {
    in_child([] {
        Entry s;
        const std::string disc = std::filesystem::current_path().string() + "/game.cue";
        main_run::write_text(disc, "x");
        watch([](LauncherPlatform*, LauncherModel* m, int) {
            m->settings.volume = 77;
            snprintf(m->built_product_path, sizeof m->built_product_path, "/x/prod");
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
            m->result = 3;
        });
        char out[512] = "untouched";
        EXPECT_EQ(s.run(disc.c_str(), out, sizeof out, &s.config), SELKA_LAUNCHER_QUIT_KEEP_CHOICES);
        EXPECT_EQ(s.settings.volume, 77) << "the block at the relaunch";
        EXPECT_EQ(std::string(out), disc);
        char recorded[64] = "";
        EXPECT_EQ(selka_launcher_relaunch_exe(recorded, sizeof recorded), 0)
            << "the rebuilt product starts: " << recorded;
    });
}

// The page's colours at x 5: rows 30 (under the glow) and 370 for the psx
// palette; the fallback draws a darker scanline every third row.
TEST(LauncherTheme, PaletteFollowsTheConsoleId) {
    for (const char* id : {"psx", "PSX", "psz", "n64", ""}) {
        in_child([id] {
            Entry s;
            s.config.console_id = id;
            s.config.setup_present = 0;
            std::vector<Rgb> rows;
            watch([&rows](LauncherPlatform* p, LauncherModel* m, int frame) {
                if (frame == 4) {
                    for (int y : {30, 370, 600, 601, 602})
                        rows.push_back(pixel(p, 5, y));
                    m->result = 2;
                }
            });
            char out[8];
            s.run(nullptr, out, sizeof out, id[0] ? &s.config : nullptr);
            ASSERT_EQ(rows.size(), 5u);
            const bool psx = (id[0] == 'p' || id[0] == 'P') && (id[1] == 's' || id[1] == 'S');
            if (psx) {
                EXPECT_TRUE(near(rows[0], {13, 20, 36}, 3)) << id << " " << text(rows[0]);
                EXPECT_TRUE(near(rows[1], {16, 20, 31}, 3)) << id << " " << text(rows[1]);
                EXPECT_EQ(rows[2], rows[3]);
                EXPECT_EQ(rows[3], rows[4]);
            } else {
                const int sum[3] = {rows[2][0] + rows[2][1] + rows[2][2], rows[3][0] + rows[3][1] + rows[3][2],
                                    rows[4][0] + rows[4][1] + rows[4][2]};
                const int low = std::min({sum[0], sum[1], sum[2]}), high = std::max({sum[0], sum[1], sum[2]});
                EXPECT_LT(low, high) << id << ": no scanline among rows 600-602";
            }
        });
    }
}

// PLAY's face: `accent` 4 px below its top, `accent_pressed` 4 px above its
// bottom; the focus ring 2 px right of it only while the navigation cursor
// is kept visible.
TEST(LauncherTheme, PlayIsDrawnByHand) {
    for (bool nav : {false, true}) {
        in_child([nav] {
            if (nav)
                setenv("LNG_NAV_ALWAYS", "1", 1);
            Entry s;
            const std::string disc = std::filesystem::current_path().string() + "/game.cue";
            main_run::write_text(disc, "x");
            Rgb top{}, bottom{}, ring{};
            bool seen = false;
            watch([&](LauncherPlatform* p, LauncherModel* m, int frame) {
                const test_probe::Item* play = test_probe::find("##play");
                if (frame == 6 && play && play->enabled) {
                    const int cx = int((play->min.x + play->max.x) / 2);
                    top = pixel(p, cx, int(play->min.y) + 4);
                    bottom = pixel(p, cx, int(play->max.y) - 4);
                    ring = pixel(p, int(play->max.x) + 2, int((play->min.y + play->max.y) / 2));
                    seen = true;
                }
                if (frame >= 6)
                    m->result = 2;
            });
            char out[8];
            s.run(disc.c_str(), out, sizeof out, &s.config);
            ASSERT_TRUE(seen);
            EXPECT_TRUE(near(top, {46, 125, 255}, 8)) << text(top);
            EXPECT_TRUE(near(bottom, {26, 90, 214}, 8)) << text(bottom);
            EXPECT_EQ(near(ring, {56, 225, 230}, 16), nav) << text(ring);
        });
    }
}

// The script's click leaves the pointer at (5, 5); the user then moves the
// real pointer to (304, 200) while the script waits. From then on ImGui
// follows the user, and once the script ends nothing synthetic is left.
TEST(LauncherScript, TheUserTakesThePointerBack) {
    in_child([] {
        setenv("LNG_SCRIPT", "click:5,5;wait:30", 1);
        Entry s;
        ImVec2 scripted(-1, -1), after(-1, -1);
        int synthetic_at_end = -1;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        watch([&](LauncherPlatform* p, LauncherModel* m, int frame) {
            if (frame == 3)
                scripted = ImGui::GetIO().MousePos;
            if (frame >= 4 && frame <= 7) // the hand on the mouse, over a few frames
                SDL_WarpMouseInWindow(p->window, float(297 + frame), 200);
            // The display echoes a warp as a motion some time later, the
            // later the busier the machine: the pointer is taken once the
            // last warp's echo has come, normally while the script waits.
            const ImVec2 pos = ImGui::GetIO().MousePos;
            if (frame >= 8 && after.x < 0 && pos.x == 304 && pos.y == 200)
                after = pos;
            // The run ends well after the script, once the pointer was taken
            // (or after two minutes without, which fails the case below).
            if ((frame > 60 && after.x >= 0) || std::chrono::steady_clock::now() > give_up)
                m->result = 2;
            float x = 0, y = 0;
            if (m->result != 0)
                synthetic_at_end = synth_pointer(p, &x, &y);
        });
        char out[8];
        s.run(nullptr, out, sizeof out, &s.config);
        EXPECT_EQ(scripted.x, 5) << "the script's click";
        EXPECT_EQ(scripted.y, 5);
        EXPECT_EQ(after.x, 304) << "the user's pointer, not the script's last spot";
        EXPECT_EQ(after.y, 200);
        EXPECT_EQ(synthetic_at_end, 0) << "the script's end releases the pointer";
    });
}

TEST(LauncherPictures, ControllerPicturesKeyOrKeepAlpha) {
    in_child([] {
        LauncherPlatform p;
        ASSERT_EQ(launcher_platform_open(&p, "Pictures", 320, 240), 1);
        // 24-bit, blue-green-red: the key (10, 20, 30), a near colour (30, 40, 50) and a far one.
        write_tga("pad24.tga", 24, {30, 20, 10, 50, 40, 30, 200, 200, 200}, 3, 1);
        LauncherTexture keyed = launcher_load_pad_picture("pad24.tga");
        ASSERT_NE(keyed.id, 0u);
        EXPECT_EQ(window_test::texture_alphas(keyed), (std::vector<int>{0, 0, 255}));
        write_tga("pad32.tga", 32, {30, 20, 10, 128, 30, 20, 10, 255, 200, 200, 200, 7}, 3, 1);
        LauncherTexture own = launcher_load_pad_picture("pad32.tga");
        ASSERT_NE(own.id, 0u);
        EXPECT_EQ(window_test::texture_alphas(own), (std::vector<int>{128, 255, 7}));
        launcher_texture_free(&keyed);
        launcher_texture_free(&own);
        launcher_platform_close(&p);
    });
}

const char* const kLabels[] = {"sui:run_window:enter", "sui:model+binds_ready", "sui:backend_run:begin",
                               "sui:imgui_gl_ready",   "sui:textures_loaded",   "sui:fonts_built",
                               "sui:first_swap"};

TEST(LauncherBootTiming, MarksFollowTheSwitches) {
    struct Case {
        const char* psx; // null: unset
        const char* lng;
        bool on;
    } cases[] = {{"1", nullptr, true}, {"0", "1", false}, {"", "1", true}, {nullptr, nullptr, false}};
    for (const Case& c : cases) {
        const child::Result r = in_child([c] {
            unsetenv("PSX_LAUNCHER_BOOT_TIMING");
            unsetenv("LNG_BOOT_TIMING");
            if (c.psx)
                setenv("PSX_LAUNCHER_BOOT_TIMING", c.psx, 1);
            if (c.lng)
                setenv("LNG_BOOT_TIMING", c.lng, 1);
            setenv("LNG_SMOKE_FRAMES", "2", 1);
            Entry s;
            char out[8];
            s.run(nullptr, out, sizeof out, &s.config);
        });
        std::string missing;
        std::vector<std::string> needles;
        for (const char* label : kLabels)
            needles.push_back(std::string(" ms  ") + label + "\n");
        if (c.on) {
            EXPECT_TRUE(main_run::in_order(r.stderr_text, needles, &missing)) << missing << "\n" << r.stderr_text;
            EXPECT_NE(r.stderr_text.find("[boot-timing] +"), std::string::npos);
        } else {
            EXPECT_EQ(r.stderr_text.find("[boot-timing]"), std::string::npos) << r.stderr_text;
        }
    }
}

} // namespace
