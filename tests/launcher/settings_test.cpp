// The settings pages' steps and labels, the players' sources and pad modes,
// capture and Map-all, pages, restoring defaults and the name tables.
#include "tests/launcher/model_fixture.h"

#include <functional>

namespace {

using namespace model_test;

// Every call builds a new model from the fixture's sane_settings and the given config, so test
// cases do not share state.
LauncherModel model_with(const SelkaLauncherCConfig& config) {
    LauncherModel m;
    const SelkaLauncherCSettings s = sane_settings();
    launcher_model_init(&m, &s, &config, nullptr);
    return m;
}

// One table row: given sets up the model, step is the model function under test, and field reads
// back the value that must equal after.
struct Step {
    const char* what;
    std::function<void(LauncherModel&)> given;
    std::function<void(LauncherModel*)> step;
    std::function<int(const LauncherModel&)> field;
    int after;
};

TEST(LauncherSettings, Cyclers) {
    using M = LauncherModel;
    // Several rows start from values outside a cycle, such as 22050 Hz, AA 3, interval 7, deadzone
    // -4 or fullscreen -3, to pin where an unlisted value lands. Others remove an option, through
    // offer_vsync or aspect_flags, to show the cycle skipping it.
    const Step steps[] = {
        {"22050 Hz", [](M& m) { m.settings.audio_rate = 22050; }, launcher_model_cycle_freq,
         [](const M& m) { return m.settings.audio_rate; }, 32000},
        {"48000 Hz", [](M& m) { m.settings.audio_rate = 48000; }, launcher_model_cycle_freq,
         [](const M& m) { return m.settings.audio_rate; }, 32040},
        {"AA 3", [](M& m) { m.settings.antialiasing = 3; }, launcher_model_cycle_aa,
         [](const M& m) { return m.settings.antialiasing; }, 0},
        {"AA 8", [](M& m) { m.settings.antialiasing = 8; }, launcher_model_cycle_aa,
         [](const M& m) { return m.settings.antialiasing; }, 0},
        {"interval 15", [](M& m) { m.settings.rewind_interval = 15; }, launcher_model_cycle_rewind_interval,
         [](const M& m) { return m.settings.rewind_interval; }, 30},
        {"interval 7", [](M& m) { m.settings.rewind_interval = 7; }, launcher_model_cycle_rewind_interval,
         [](const M& m) { return m.settings.rewind_interval; }, 30},
        {"interval 30", [](M& m) { m.settings.rewind_interval = 30; }, launcher_model_cycle_rewind_interval,
         [](const M& m) { return m.settings.rewind_interval; }, 1},
        {"depth 75", [](M& m) { m.settings.rewind_depth = 75; }, launcher_model_cycle_rewind_depth,
         [](const M& m) { return m.settings.rewind_depth; }, 100},
        {"deadzone 23", [](M& m) { m.settings.deadzone_pct[0] = 23; }, launcher_model_cycle_deadzone_pct,
         [](const M& m) { return m.settings.deadzone_pct[1]; }, 25},
        {"deadzone 50", [](M& m) { m.settings.deadzone_pct[0] = 50; }, launcher_model_cycle_deadzone_pct,
         [](const M& m) { return m.settings.deadzone_pct[0]; }, 0},
        {"deadzone -4", [](M& m) { m.settings.deadzone_pct[0] = -4; }, launcher_model_cycle_deadzone_pct,
         [](const M& m) { return m.settings.deadzone_pct[0]; }, 5},
        {"vsync 0", [](M& m) { m.settings.vsync = 0; }, launcher_model_cycle_vsync,
         [](const M& m) { return m.settings.vsync; }, 2},
        {"vsync 3", [](M& m) { m.settings.vsync = 3; }, launcher_model_cycle_vsync,
         [](const M& m) { return m.settings.vsync; }, 1},
        {"vsync not offered", [](M& m) { m.offer_vsync = false; }, launcher_model_cycle_vsync,
         [](const M& m) { return m.settings.vsync; }, 1},
        {"16:9 only, from 4:3", [](M& m) { m.aspect_flags = 2; }, launcher_model_cycle_aspect,
         [](const M& m) { return m.settings.aspect; }, 1},
        {"21:9 only, from 4:3", [](M& m) { m.aspect_flags = 4; }, launcher_model_cycle_aspect,
         [](const M& m) { return m.settings.aspect; }, 2},
        {"21:9 only, from 21:9",
         [](M& m) {
             // Per these rows, flag 2 admits aspect 1 and flag 4 admits aspect 2. From 0 the cycle
             // moves to the one admitted, and from it back to 0.
             m.aspect_flags = 4;
             m.settings.aspect = 2;
         },
         launcher_model_cycle_aspect, [](const M& m) { return m.settings.aspect; }, 0},
        {"no aspect offered", [](M& m) { m.aspect_flags = 0; }, launcher_model_cycle_aspect,
         [](const M& m) { return m.settings.aspect; }, 0},
        {"scale 6", [](M& m) { m.settings.window_scale = 6; }, launcher_model_cycle_scale,
         [](const M& m) { return m.settings.window_scale; }, 1},
        {"supersampling 0", [](M& m) { m.settings.supersampling = 0; }, launcher_model_cycle_supersampling,
         [](const M& m) { return m.settings.supersampling; }, 2},
        {"window 1000", [](M& m) { m.settings.window_width = 1000; }, launcher_model_cycle_window_size,
         [](const M& m) { return m.settings.window_width; }, 1280},
        {"renderer 2 of 3", [](M& m) { m.settings.renderer = 2; }, launcher_model_toggle_renderer,
         [](const M& m) { return m.settings.renderer; }, 0},
        {"interp 100", [](M& m) { m.settings.interp_fps = 100; }, launcher_model_cycle_interp_fps,
         [](const M& m) { return m.settings.interp_fps; }, 90},
        {"fullscreen -3", [](M& m) { m.settings.fullscreen = -3; }, launcher_model_cycle_fullscreen,
         [](const M& m) { return m.settings.fullscreen; }, 1},
        {"fmv 4", [](M& m) { m.settings.fmv_filter = 4; }, launcher_model_cycle_fmv_filter,
         [](const M& m) { return m.settings.fmv_filter; }, 1},
    };
    // A new model per row keeps each row's setup from leaking into the next.
    const SelkaLauncherCConfig config = psx_config();
    for (const Step& s : steps) {
        LauncherModel m = model_with(config);
        s.given(m);
        s.step(&m);
        EXPECT_EQ(s.field(m), s.after) << s.what;
    }
}

// Heights follow the aspect from a 1280 width: 720 for aspect 1, 1280 × 9 / 21 = 548.57 truncated
// to 548 for aspect 2, and 960 for aspect 0.
TEST(LauncherSettings, Labels) {
    const SelkaLauncherCConfig config = psx_config();
    LauncherModel m = model_with(config);
    m.settings.window_width = 1280;
    const struct {
        int aspect;
        const char* label;
    } sizes[] = {{1, "1280 \xC3\x97 720"}, {2, "1280 \xC3\x97 548"}, {0, "1280 \xC3\x97 960"}};
    for (const auto& s : sizes) {
        m.settings.aspect = s.aspect;
        EXPECT_STREQ(launcher_model_window_size_label(&m), s.label);
    }
    // A width of 0 with aspect 0 labels as 960 × 720.
    m.settings.window_width = 0;
    m.settings.aspect = 0;
    EXPECT_STREQ(launcher_model_window_size_label(&m), "960 \xC3\x97 720");
    m.settings.antialiasing = 3;
    EXPECT_STREQ(launcher_model_aa_label(&m), "On");
    // The cycle moves 15 to 30. An unlisted 7 then labels as "15".
    m.settings.rewind_interval = 15;
    launcher_model_cycle_rewind_interval(&m);
    EXPECT_STREQ(launcher_model_rewind_interval_label(&m), "30");
    m.settings.rewind_interval = 7;
    EXPECT_STREQ(launcher_model_rewind_interval_label(&m), "15");
    m.settings.vsync = 0;
    EXPECT_STREQ(launcher_model_vsync_label(&m), "On");
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
    m.settings.audio_rate = 32040;
    EXPECT_STREQ(launcher_model_freq_label(&m), "32040 Hz");
    // Out-of-range values still get a label: deadzone 70 reads "50%", renderer 9 reads "Vulkan". A
    // null model gives a default label too.
    m.settings.deadzone_pct[0] = 70;
    EXPECT_STREQ(launcher_model_deadzone_pct_label(&m), "50%");
    m.settings.renderer = 9;
    EXPECT_STREQ(launcher_model_renderer_label(&m), "Vulkan");
    EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(launcher_model_audio_device_label(&m), "(system default)");
    m.settings.interp_fps = 0;
    EXPECT_STREQ(launcher_model_interp_fps_label(&m), "Display refresh");
    EXPECT_STREQ(launcher_model_view_mode_label(&m), "Native");
}

// Without offer_shader the path is dropped and the renderer stays 0. With it, setting a path also
// moves renderer 0 to 1 and output_mode 0 to 2.
TEST(LauncherSettings, ShaderOnlyWhenOffered) {
    SelkaLauncherCConfig config = psx_config();
    LauncherModel m = model_with(config);
    m.settings.renderer = 0;
    launcher_model_set_shader_path(&m, "/shaders/crt.slangp");
    EXPECT_STREQ(m.settings.shader_path, "");
    EXPECT_EQ(m.settings.renderer, 0);
    config.offer_shader = 1;
    m = model_with(config);
    m.settings.renderer = 0;
    m.settings.output_mode = 0;
    launcher_model_set_shader_path(&m, "/shaders/crt.slangp");
    EXPECT_STREQ(m.settings.shader_path, "/shaders/crt.slangp");
    EXPECT_EQ(m.settings.renderer, 1);
    EXPECT_EQ(m.settings.output_mode, 2);
    launcher_model_clear_shader_path(&m);
    EXPECT_STREQ(m.settings.shader_path, "");
}

TEST(LauncherModelPages, ViewsNamesAndDefaults) {
    SelkaLauncherCSettings defaults = sane_settings();
    defaults.rewind_interval = 30;
    defaults.volume = 33;
    SelkaLauncherCConfig config = psx_config();
    LauncherModel m = model_with(config);
    // Views 5 and 6 are accepted, while 7 and -1 are ignored and leave the view at 6.
    for (int view : {5, 6}) {
        launcher_model_set_view(&m, view);
        EXPECT_EQ(m.view, view);
    }
    for (int view : {7, -1}) {
        launcher_model_set_view(&m, view);
        EXPECT_EQ(m.view, 6) << view;
    }
    // Changing views closes an open lobby page.
    m.lobby.page_open = true;
    launcher_model_set_view(&m, 3);
    launcher_model_set_view(&m, 0);
    EXPECT_FALSE(m.lobby.page_open);
    // Player 11 is held to 7, and opening the player config moves to view 2.
    launcher_model_open_config(&m, 11);
    EXPECT_EQ(m.config_player, 7);
    EXPECT_EQ(m.view, 2);

    // Every name table returns "?" out of range. lps_streq_ci compares ignoring case and gives 0
    // for any null argument, even both.
    EXPECT_STREQ(launcher_hotkey_name(16), "?");
    EXPECT_STREQ(launcher_hotkey_name(15), "Save states menu");
    EXPECT_STREQ(launcher_view_name(7), "?");
    EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
    EXPECT_STREQ(launcher_button_name(-1), "?");
    EXPECT_STREQ(launcher_button_name(11), "Select");
    EXPECT_EQ(lps_streq_ci(".BIN", ".bin"), 1);
    EXPECT_EQ(lps_streq_ci(".bin", ".bi"), 0);
    EXPECT_EQ(lps_streq_ci(nullptr, ".bin"), 0);
    EXPECT_EQ(lps_streq_ci(nullptr, nullptr), 0);

    // Without defaults nothing is restored.
    launcher_model_request_restore_defaults(&m);
    EXPECT_FALSE(m.restore_confirm_open);
    launcher_model_restore_defaults(&m);
    // With no default settings in the config, neither the request nor the restore changes
    // anything.
    EXPECT_EQ(m.settings.volume, 80);
    config.default_settings = &defaults;
    m = model_with(config);
    m.disc_selected = 0;
    launcher_model_set_view(&m, 4);
    launcher_model_request_restore_defaults(&m);
    EXPECT_TRUE(m.restore_confirm_open);
    launcher_model_restore_defaults(&m);
    EXPECT_EQ(m.settings.volume, 33);
    EXPECT_EQ(m.settings.rewind_interval, 15) << "30 is reset as at start";
    EXPECT_FALSE(m.restore_confirm_open);
    // Restoring closes the confirmation but keeps the current view.
    EXPECT_EQ(m.view, 4);
    EXPECT_EQ(launcher_model_can_restore_defaults(&m), 1);
    EXPECT_EQ(launcher_model_can_restore_defaults(nullptr), 0);
}

TEST(LauncherPlayers, SourcesAndPadModes) {
    const SelkaLauncherCConfig config = psx_config();
    LauncherModel m = model_with(config);
    // Player 3 (index 2) is a keyboard: analog refused, digital always works.
    launcher_model_set_source(&m, 2, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m.settings.pad_mode[2], 2);
    launcher_model_set_pad_mode(&m, 2, 1);
    EXPECT_EQ(m.settings.pad_mode[2], 2);
    // A gamepad player takes pad mode 1. Setting player 4's mode leaves player 3's at 2.
    launcher_model_set_source(&m, 3, 2, 5, nullptr, nullptr);
    launcher_model_set_pad_mode(&m, 3, 2);
    launcher_model_set_pad_mode(&m, 3, 1);
    EXPECT_EQ(m.settings.pad_mode[3], 1) << "player 4 only";
    EXPECT_EQ(m.settings.pad_mode[2], 2);

    // With a null name the pad is called "Gamepad", and the label falls back to the GUID. Once a
    // name is given, the label shows it. Source 0 clears the GUID and labels "None".
    launcher_model_set_source(&m, 1, 2, 7, nullptr, "030000005e040000");
    EXPECT_EQ(m.settings.source[1], 2);
    EXPECT_EQ(m.pad_sdl_id[1], 7);
    EXPECT_STREQ(m.pad_name[1], "Gamepad");
    EXPECT_STREQ(launcher_model_player_src_label(&m, 1), "030000005e040000");
    launcher_model_set_source(&m, 1, 2, 7, "Pad Pro", "030000005e040000");
    EXPECT_STREQ(launcher_model_player_src_label(&m, 1), "Pad Pro");
    launcher_model_set_source(&m, 1, 0, 7, "Pad Pro", "guid");
    EXPECT_STREQ(m.settings.pad_guid[1], "");
    EXPECT_STREQ(launcher_model_player_src_label(&m, 1), "None");

    // From source 0 the cycle goes to keyboard, forcing pad mode 2. The next step sets mode 1.
    launcher_model_cycle_player_src(&m, 1);
    EXPECT_EQ(m.settings.source[1], 1);
    EXPECT_EQ(m.settings.pad_mode[1], 2);
    launcher_model_cycle_player_src(&m, 1);
    EXPECT_EQ(m.settings.pad_mode[1], 1);

    // Player 9 is held to slot 7, and the deadzone tops out at 100.
    launcher_model_deadzone_delta(&m, 9, 500);
    EXPECT_EQ(m.settings.deadzone_pct[7], 100);
    // Sensitivity is held between 0.01 and 0.5 in these cases, and a bind below -1 becomes -1.
    launcher_model_set_mouse_sensitivity(&m, 2.0f);
    EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.5f);
    launcher_model_set_mouse_sensitivity(&m, 0.0f);
    EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.01f);
    launcher_model_set_mouse_bind(&m, 1, -9);
    EXPECT_EQ(m.settings.mouse_bind[1], -1);

    // Turning the skip on opens a confirmation, while turning it off applies at once.
    launcher_model_request_skip_toggle(&m);
    EXPECT_TRUE(m.skip_confirm_open);
    launcher_model_skip_confirm(&m);
    EXPECT_EQ(m.settings.skip_launcher, 1);
    launcher_model_request_skip_toggle(&m);
    EXPECT_EQ(m.settings.skip_launcher, 0) << "turning it off asks nothing";
    EXPECT_FALSE(m.skip_confirm_open);
}

TEST(LauncherPlayers, CaptureAndMapAll) {
    FreshHost fresh;
    const SelkaLauncherCConfig config = psx_config();
    LauncherModel m = model_with(config);
    // begin_capture returns 24 in both calls. Button 24 leaves the hotkey capture running and
    // starts nothing.
    launcher_model_begin_hk_capture(&m, 2);
    EXPECT_EQ(launcher_model_begin_capture(&m, 24), 24);
    EXPECT_FALSE(m.capture_active) << "button 24 changes nothing";
    EXPECT_TRUE(m.hotkey_capture_active) << "button 24 changes nothing";
    launcher_model_cancel_hk_capture(&m);

    EXPECT_EQ(launcher_model_begin_capture(&m, 5), 24);
    EXPECT_TRUE(m.capture_active);
    EXPECT_TRUE(m.capture_mouse_ok);
    // A key-bind capture ignores pad input and takes the key into key_bind for player 0, button 5.
    launcher_model_set_captured_pad(&m, 99);
    EXPECT_EQ(m.settings.pad_bind[0][5], 0) << "a key capture takes no pad input";
    launcher_model_set_captured_key(&m, 42);
    EXPECT_EQ(m.settings.key_bind[0][5], 42);
    // Starting any capture kind ends the one running: hotkey ends button, camera ends hotkey,
    // button ends camera.
    launcher_model_begin_hk_capture(&m, 3);
    EXPECT_FALSE(m.capture_active);
    EXPECT_TRUE(m.hotkey_capture_active);
    launcher_model_begin_camera_capture(&m, 11);
    EXPECT_FALSE(m.hotkey_capture_active);
    EXPECT_TRUE(m.camera_capture_active);
    launcher_model_begin_capture(&m, 0);
    EXPECT_FALSE(m.camera_capture_active);
    launcher_model_cancel_capture(&m);

    // An assist capture stores the pad value in assist_pad for that slot.
    launcher_model_begin_assist_capture(&m, 1, 1);
    launcher_model_set_captured_pad(&m, 1001);
    EXPECT_EQ(m.settings.assist_pad[1], 1001);
    launcher_model_cancel_capture(&m);

    // Map-all needs a gamepad with a GUID on the shown player.
    launcher_model_begin_map_all(&m);
    EXPECT_FALSE(m.map_all_active);
    launcher_model_set_source(&m, 0, 2, 1, "Pad", "guid-1");
    launcher_model_begin_map_all(&m);
    std::vector<int> captured;
    // The 30-step bound makes a Map-all that never finishes fail instead of hang. Each step binds
    // 100 plus the button, so button 13, the last in the order, ends at 113.
    while (m.map_all_active && captured.size() < 30) {
        EXPECT_TRUE(m.capture_active);
        EXPECT_TRUE(m.capture_pad);
        captured.push_back(m.capture_button);
        launcher_model_set_captured_pad(&m, 100 + m.capture_button);
        launcher_model_map_all_advance(&m);
    }
    EXPECT_EQ(captured,
              (std::vector<int>{0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13}));
    // After the last button, capture stops and the step counter returns to 0.
    EXPECT_FALSE(m.capture_active);
    EXPECT_EQ(m.map_all_step, 0);
    EXPECT_EQ(m.settings.pad_bind[0][13], 113);
}

} // namespace
