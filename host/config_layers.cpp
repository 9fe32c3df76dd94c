// Configuration layers after game.toml: settings.toml, mod-owned values,
// environment overrides and the writable-state directory.
#include "host/config_layers.h"

#include "config/game_config.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/precise.h"
#include "core/scheduler.h"
#include "core/vsync_query.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_backdrop.h"
#include "gpu/widescreen/ws_draw.h"
#include "gpu/widescreen/ws_ui_squash.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/runtime_paths.h"
#include "input/sio.h"
#include "mods/mod_runtime.h"
#include "render/gl/gl_renderer.h"
#include "translate/text_xlate.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Renderer selector. apply_user_settings treats 2 as Vulkan and falls back to 1, which it reports
// as OpenGL.
int32_t g_video_renderer = 1;
int32_t g_video_scale = 1;
int g_video_aa = 0;
int32_t g_video_win_w = 0;
bool g_video_win_w_explicit = false;
int32_t g_video_texfilter = 0, g_video_fmv_filter = 0;
int32_t g_video_geometry_correction = 0, g_video_perspective_texturing = 0;
int32_t g_video_screen = 0;
// The default is 4:3, the same ratio apply_mod_owned_clamps forces back when another one was
// loaded.
int32_t g_video_aspect_num = 4, g_video_aspect_den = 3;
int32_t g_video_vsync = 1, g_low_latency_input = 1;
int32_t g_frame_interpolation = 0, g_frame_interpolation_fps = 0, g_frame_interpolation_blend = 0;
int32_t g_fullscreen = 0, g_auto_skip_fmv = 0;
int32_t g_audio_freq = 44100;
bool g_audio_spu_hq = false;
int32_t g_rewind_enabled = 0, g_rewind_depth = 50, g_rewind_interval = 15;
// These defaults are also the fallbacks valid_hotkey_chord receives when settings.toml holds an
// unacceptable chord.
int32_t g_hotkey_pad_rewind = 0x4F8, g_hotkey_pad_save_state_menu = 0x7F8;
int32_t g_turbo_loads_enabled = 0;
int32_t g_smooth_60fps = 0;
int32_t g_video_pgxp_cpu_mode = 0;
float g_video_pgxp_tolerance = 0.5f;
int32_t g_fmv_skip_total_table = 0, g_fmv_skip_movie_id = 0, g_fmv_skip_end_total = 3, g_fmv_skip_no_xa = 0,
        g_fmv_skip_no_xa_hold = 4;
int32_t g_turbo_audio_sink_enabled = 0;
bool g_turbo_audio_sink_config_enabled = false;
// The same 3277 is what apply_game_config gives the first player's deadzone when game.toml sets
// none.
int32_t controller_deadzone = 3277, controller_anti_deadzone = 0;
bool g_gl_fbo_present = false;
// Overwritten from game.toml's openbios value by apply_game_config. choose_bios reads it to decide
// whether a bundled BIOS may be used.
int32_t s_openbios_allowed = 1;
int32_t g_netplay_local_viewport = 0, g_netplay_local_viewport_aspect = 0;
int32_t g_turbo_load_wall_multiplier = 0, g_turbo_load_release_frames = 6;
uint32_t g_ws_anchor_addr = 0;
bool g_ws_hud_sprt = false;
int32_t g_ws_native_wide = 1;
// -1 means no mod has set the value. apply_after_launcher resets all four to -1 before activating
// plugins and acts only on values of 0 or more.
int32_t g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1, g_mod_disc_speed_divisor = -1,
        g_mod_disc_instant_rate = -1;

// Normalizes the switch to 0 or 1 and clears the projection mode before asking for a new
// projection, so the refresh starts from a cleared mode.
void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on ? 1 : 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) {
    return g_ws_native_wide;
}

namespace {

// Drops the directory and the last extension, then uppercases byte by byte; for example,
// "/games/Disc1.cue" becomes "DISC1". Disc lists and serial maps are matched on this key, whatever
// the folder, extension or case. The unsigned char cast keeps toupper defined for bytes above 127.
std::string upper_stem(const std::string& path) {
    std::string s = fs::path(path).stem().string();
    for (char& c : s)
        c = char(toupper((unsigned char)c));
    return s;
}

// The [widescreen] table, handed to the widescreen module in the order its
// receivers expect: flags and layout first, then the code sites.
void apply_widescreen_table(const TarnisV4::WidescreenTable& ws) {
    g_ws_anchor_addr = ws.sprite_anchor_addr;
    g_ws_hud_sprt = ws.hud_sprt_squash;
    gpu_ws_set_auto_ui_squash(ws.auto_ui_squash ? 1 : 0);
    gpu_ws_set_full_2d(ws.full_2d ? 1 : 0);
    const TarnisV4::WidescreenBg2d& bg = ws.bg2d;
    gpu_ws_bg2d_configure(bg.layer_base, bg.ring_base, bg.map_size_addr, bg.layer_stride_addr, bg.ring_cols,
                          int32_t(bg.layer_count), bg.layer_struct_stride, int32_t(bg.packet_cap));
    gpu_ws_set_gte_game_mode(ws.gte_game_mode ? 1 : 0);
    gpu_ws_set_precise_nclip(ws.precise_nclip ? 1 : 0);
    // The setter takes int32_t values, so the configured values are copied into a vector of that
    // type first.
    std::vector<int32_t> gate_values(ws.gameplay_state_values.begin(), ws.gameplay_state_values.end());
    gpu_ws_set_gameplay_state_gate(ws.gameplay_state_addr, gate_values.data(), int32_t(gate_values.size()));
    // Written directly rather than through psx_ws_set_native_wide, so no projection refresh
    // happens at this point.
    g_ws_native_wide = ws.native_wide ? 1 : 0;
    gpu_ws_set_nw_hud_corners(ws.nw_hud_corners ? 1 : 0);
    gpu_ws_set_nw_left_hud_packet_range(ws.nw_left_hud_packet_lo, ws.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(ws.nw_backdrop ? 1 : 0);
    gpu_ws_set_nw_flat_backdrop(ws.nw_flat_backdrop ? 1 : 0);
    gpu_ws_set_nw_phase_backdrop(ws.nw_phase_backdrop ? 1 : 0);
    gpu_ws_set_nw_textured_edges(ws.nw_textured_edges ? 1 : 0, ws.nw_textured_edge_scale);
    // game.toml has no wide-slow option: the fast native-wide path.
    gl_renderer_set_wide_fast(1);

    // The three vectors are reused for each group of code sites and cleared before each refill.
    // results is filled only for the keep sites.
    std::vector<uint32_t> addresses, expected, results;
    for (const auto& site : ws.signed_x_bound) {
        addresses.push_back(site.address);
        expected.push_back(site.expected);
    }
    gpu_ws_set_signed_x_bound_sites(addresses.data(), expected.data(), int32_t(addresses.size()));
    gpu_ws_set_clear_reveal(ws.clear_reveal ? 1 : 0);

    const TarnisV4::WidescreenCullTable& cull = ws.cull;
    gpu_ws_set_cull_guard_pixels(cull.guard_pixels);
    gpu_ws_set_activation_guard_pixels(cull.activation_guard_pixels);
    gpu_ws_set_explicit_cull_sites(cull.bias_sites.data(), int32_t(cull.bias_sites.size()), cull.slti_sites.data(),
                                   int32_t(cull.slti_sites.size()), cull.range_sites.data(),
                                   int32_t(cull.range_sites.size()));
    gpu_ws_set_slti_lower_cull_sites(cull.slti_lower_sites.data(), int32_t(cull.slti_lower_sites.size()));
    gpu_ws_set_negsub_cull_sites(cull.negsub_sites.data(), int32_t(cull.negsub_sites.size()));
    gpu_ws_set_vxrange_cull_sites(cull.vxrange_sites.data(), int32_t(cull.vxrange_sites.size()));
    gpu_ws_set_depth_cull_sites(cull.depth_sites.data(), int32_t(cull.depth_sites.size()));
    gpu_ws_set_plane_nx_sites(cull.plane_nx_sites.data(), int32_t(cull.plane_nx_sites.size()));
    gpu_ws_set_xclip_load_sites(cull.xclip_load_sites.data(), int32_t(cull.xclip_load_sites.size()));

    addresses.clear();
    expected.clear();
    for (const auto& site : cull.keep) {
        addresses.push_back(site.address);
        expected.push_back(site.expected);
        results.push_back(site.result);
    }
    gpu_ws_set_cull_keep_sites(addresses.data(), expected.data(), results.data(), int32_t(addresses.size()));

    addresses.clear();
    expected.clear();
    for (const auto& site : cull.angle) {
        addresses.push_back(site.address);
        expected.push_back(site.expected);
    }
    gpu_ws_set_angle_sites(addresses.data(), expected.data(), int32_t(addresses.size()));

    // The per-site values go out as parallel arrays sharing one count, the number of cone sites.
    // The queue address, capacity and mask arrays are passed without a count of their own.
    const TarnisV4::WidescreenAspectCone& cone = cull.aspect_cone;
    addresses.clear();
    expected.clear();
    std::vector<int32_t> cosines;
    std::vector<uint8_t> object_regs, x_regs, z_regs, y_regs, guards;
    for (const auto& site : cone.sites) {
        addresses.push_back(site.address);
        expected.push_back(site.expected);
        cosines.push_back(int32_t(site.cosine_threshold));
        object_regs.push_back(uint8_t(site.object_reg));
        x_regs.push_back(uint8_t(site.x_reg));
        z_regs.push_back(uint8_t(site.z_reg));
        y_regs.push_back(uint8_t(site.y_reg));
        guards.push_back(site.queue_guard ? 1 : 0);
    }
    gpu_ws_set_aspect_cone(addresses.data(), expected.data(), cosines.data(), object_regs.data(), x_regs.data(),
                           z_regs.data(), y_regs.data(), guards.data(), int32_t(addresses.size()), cone.forward_addr,
                           cone.object_type_offset, int32_t(cone.hysteresis_pixels), int32_t(cone.queue_reserve),
                           cone.queue_count_addrs.data(), cone.queue_capacities.data(), cone.queue_type_masks.data());

    gte_ws_configure_dome_sites(ws.dome.call_sites.data(), int32_t(ws.dome.call_sites.size()));
    gpu_ws_set_auto_hooks(cull.auto_screen_x ? 1 : 0, cull.auto_backdrop ? 1 : 0);
    // When both immediate lists are empty, gpu_ws_set_cull_imms is not called at all.
    if (!cull.screen_w_imms.empty() || !cull.screen_h_imms.empty()) {
        std::vector<int32_t> w(cull.screen_w_imms.begin(), cull.screen_w_imms.end());
        std::vector<int32_t> h(cull.screen_h_imms.begin(), cull.screen_h_imms.end());
        gpu_ws_set_cull_imms(w.data(), int32_t(w.size()), h.data(), int32_t(h.size()));
    }
    psx_ws_set_backdrop_sites(ws.backdrop.x_sites.data(), int32_t(ws.backdrop.x_sites.size()));
}

// Renames `path` to `base`, or to `base`.1, `base`.2, ... the first name
// not taken: an older copy is never replaced. The name used, or empty when
// no rename succeeded.
fs::path rename_to_unused_name(const fs::path& path, const std::string& base) {
    // At most 1000 names are tried: base, then base.1 up to base.999.
    for (int n = 0; n < 1000; n++) {
        const fs::path to = n == 0 ? fs::path(base) : fs::path(base + "." + std::to_string(n));
        // RENAME_NOREPLACE makes the rename fail with EEXIST, rather than overwrite, when the
        // target name is taken.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return to;
        if (errno == EEXIST)
            continue;
        // EINVAL or ENOSYS means the flag is unsupported here, so the hard-link route is used. Any
        // other error gives up and returns an empty path.
        if (errno != EINVAL && errno != ENOSYS)
            return {};
        // A file system without the flag: a hard link fails just as surely
        // on a name already taken.
        if (link(path.c_str(), to.c_str()) == 0) {
            unlink(path.c_str());
            return to;
        }
        if (errno != EEXIST)
            return {};
    }
    // Reached only when all 1000 names are taken.
    return {};
}

// A file with broken text is set aside for the player to fix, beside any
// older copy; the run goes on with defaults.
void set_aside_broken_settings(const fs::path& path, const std::string& reason) {
    const fs::path bad = set_aside_settings_file(path);
    std::string text = "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
                       "BIOS/disc paths, everything).\n\n" +
                       reason + "\n\n";
    // An empty result means the rename did not happen, so the text points at the file's original
    // location instead.
    text += bad.empty() ? "The broken file was left at:\n" + path.string()
                        : "The broken file was preserved as:\n" + bad.string();
    text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
    fprintf(stderr, "%s: %s\n", "Settings file ignored", text.c_str());
}

// A file that cannot be read at all (a folder, a FIFO, a device, too large,
// no permission) is not a syntax error: it stays where it is.
void report_unreadable_settings(const fs::path& path, const std::string& reason) {
    fprintf(stderr,
            "Settings file ignored: settings.toml could not be read, so ALL settings in it were ignored this run "
            "(renderer, BIOS/disc paths, everything).\n\n%s\n\nThe file was left where it is:\n%s\n",
            reason.c_str(), path.c_str());
}

// Decides which of the configured discs is current and may redirect the disc path to it. A saved
// selection is clamped to the range 1 to count: with three discs, 5 becomes 3 and 0 becomes 1. The
// clamp happens even when the disc came from the command line.
void choose_disc_number(StartupContext& ctx, ConfigState& cfg, const TarnisV4::UserSettings& s) {
    const int count = int(cfg.discs.size());
    if (count > 0 && s.has_disc_selected)
        cfg.disc_number = s.disc_selected < 1 ? 1 : s.disc_selected > count ? count : s.disc_selected;
    // A command-line disc is never replaced. With fewer than two discs there is nothing to choose
    // between.
    if (ctx.disc_path_from_command_line || count < 2)
        return;
    const std::string current = upper_stem(ctx.disc_path.value_or(""));
    // Without a saved selection, disc_number follows whichever configured disc has the same stem
    // as the current path. With no match, disc_number keeps its value.
    if (!s.has_disc_selected) {
        for (int i = 0; i < count; i++) {
            if (!current.empty() && upper_stem(cfg.discs[size_t(i)]) == current) {
                cfg.disc_number = i + 1;
                break;
            }
        }
        return;
    }
    // Safe to index here: this point is reached only with a saved selection and at least two
    // discs, so disc_number was clamped above.
    const std::string& chosen = cfg.discs[size_t(cfg.disc_number - 1)];
    if (current != upper_stem(chosen))
        ctx.disc_path = normalize_disc_path_for_launch(chosen);
}

} // namespace

// The new name is the settings path with ".bad" appended, or ".bad.1", ".bad.2" and so on when
// earlier copies exist.
fs::path set_aside_settings_file(const fs::path& path) {
    return rename_to_unused_name(path, path.string() + ".bad");
}

// Accepts 0, 1 to 26, 100 to 111, or anything above 1000; for example, 50 gives the fallback,
// while 0x4F8 (1272) passes.
int32_t valid_hotkey_chord(int32_t v, int32_t fallback) {
    const bool ok = v == 0 || (v >= 1 && v <= 26) || (v >= 100 && v <= 111) || v > 1000;
    return ok ? v : fallback;
}

// Reads settings.toml beside the executable. Each value is applied only when its has_ flag is set,
// so a key missing from the file leaves the value already in place untouched. On a parse error the
// struct is reset to defaults with no flags set. Disc selection and the controller-mode lock at
// the end still run in that case.
void apply_user_settings(StartupContext& ctx, ConfigState& cfg) {
    const fs::path path = fs::path(exe_dir_from_argv(ctx.argv0.c_str())) / "settings.toml";
    // The path is recorded before loading, so it is set even when the file cannot be used.
    g_runtime_settings_path = path.string();
    if (!cfg.game_name.empty())
        s_picker_game_name = cfg.game_name;
    TarnisV4::UserSettings s = TarnisV4::load_user_settings(path);
    if (s.parse_error) {
        cfg.settings_not_loaded = true;
        if (s.unreadable)
            report_unreadable_settings(path, s.parse_error_text);
        else
            set_aside_broken_settings(path, s.parse_error_text);
        s = TarnisV4::UserSettings{};
    }

    if (s.has_skip_launcher && s.skip_launcher)
        ctx.skip_launcher = true;
    if (s.has_renderer) {
        g_video_renderer = s.renderer;
        if (s.renderer == 2 && !cfg.offers_vulkan) {
            g_video_renderer = 1;
            printf("tarnis: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                   "OpenGL.\n");
        }
    }
    if (s.has_netplay_player_name)
        cfg.player_name = s.netplay_player_name;
    if (s.has_netplay_lobby_url && !s.netplay_lobby_url.empty())
        g_lnch_lobby_url = s.netplay_lobby_url;
    if (s.has_supersampling)
        g_video_scale = s.supersampling;
    // A width of 0 or less is stored but does not mark the width as explicit.
    if (s.has_window_width) {
        g_video_win_w = s.window_width;
        if (s.window_width > 0)
            g_video_win_w_explicit = true;
    }
    if (s.has_antialiasing)
        g_video_aa = s.antialiasing ? 1 : 0;
    if (s.has_texture_filtering)
        g_video_texfilter = s.texture_filtering;
    if (s.has_fmv_filter)
        g_video_fmv_filter = s.fmv_filter;
    if (s.has_geometry_correction)
        g_video_geometry_correction = s.geometry_correction;
    if (s.has_perspective_texturing)
        g_video_perspective_texturing = s.perspective_texturing;
    if (s.has_crt_filter)
        g_video_screen = s.crt_filter;
    if (s.has_auto_skip_fmv)
        g_auto_skip_fmv = s.auto_skip_fmv;
    // The old key is only reported; it changes no value.
    if (s.has_turbo_loads && s.turbo_loads)
        printf("tarnis: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
               "(host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (s.has_fast_boot)
        cfg.fast_boot = s.fast_boot;
    if (s.has_bios_hle)
        cfg.bios_hle = s.bios_hle;
    if (s.has_fullscreen)
        g_fullscreen = s.fullscreen;
    if (s.has_aspect_ratio) {
        g_video_aspect_num = s.aspect_num;
        g_video_aspect_den = s.aspect_den;
    }
    if (s.has_frequency)
        g_audio_freq = s.frequency;
    if (s.has_volume)
        host_volume_set(s.volume);
    if (s.has_spu_hq)
        g_audio_spu_hq = s.spu_hq;
    if (s.has_rewind)
        g_rewind_enabled = s.rewind;
    if (s.has_rewind_depth)
        g_rewind_depth = s.rewind_depth;
    if (s.has_rewind_interval)
        g_rewind_interval = s.rewind_interval;
    if (s.has_rewind_pad)
        g_hotkey_pad_rewind = valid_hotkey_chord(s.rewind_pad, 0x4F8);
    if (s.has_save_state_menu_pad)
        g_hotkey_pad_save_state_menu = valid_hotkey_chord(s.save_state_menu_pad, 0x7F8);
    // A path from settings is used only when no BIOS was already selected. Marking it explicit
    // makes choose_bios resolve it instead of reading bios.cfg.
    if (s.has_bios_path && !ctx.bios_selected) {
        ctx.bios_path = s.bios_path.string();
        ctx.bios_explicit = true;
    }
    if (s.has_disc_path && !ctx.disc_path_from_command_line)
        ctx.disc_path = normalize_disc_path_for_launch(s.disc_path.string());
    // Runs after the disc path from settings is applied, so the saved disc selection is compared
    // against that path.
    choose_disc_number(ctx, cfg, s);
    if (s.has_memcard_dir)
        cfg.memcard_dir = s.memcard_dir.string();
    if (s.has_memcard_card1)
        cfg.memcard_card1 = s.memcard_card1.string();
    if (s.has_memcard_card2)
        cfg.memcard_card2 = s.memcard_card2.string();
    if (s.has_memcard_enable1)
        cfg.memcard_enable1 = s.memcard_enable1;
    if (s.has_memcard_enable2)
        cfg.memcard_enable2 = s.memcard_enable2;
    if (s.has_multitap_analog)
        sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
    if (s.has_language)
        cfg.language = s.language;
    if (s.has_player_device[0])
        cfg.p1_device = s.player_device[0];
    if (s.has_player_mode[0])
        cfg.controller_mode = s.player_mode[0];
    if (s.has_player_deadzone[0])
        cfg.p1_deadzone = s.player_deadzone[0];
    if (s.has_deadzone)
        cfg.general_deadzone = s.deadzone;
    if (s.has_low_latency_input)
        g_low_latency_input = s.low_latency_input;
    if (s.has_vsync)
        g_video_vsync = s.vsync;
    if (s.has_frame_interpolation)
        g_frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps)
        g_frame_interpolation_fps = s.frame_interpolation_fps;

    // A locked mode replaces the player's choice. Because this runs after the multitap setting
    // above, mode 2 turns multitap analog off even when settings turned it on.
    if (cfg.controller_mode_locked) {
        cfg.controller_mode = cfg.game_controller_mode;
        if (cfg.game_controller_mode == 2)
            sio_set_multitap_analog(0);
    }
}

// Each value is reset only when it differs from its default, and only then is a notice printed; a
// 16:9 aspect, for example, is logged and becomes 4:3.
void apply_mod_owned_clamps() {
    if (g_auto_skip_fmv) {
        g_auto_skip_fmv = 0;
        printf("tarnis: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    }
    if (g_turbo_loads_enabled) {
        g_turbo_loads_enabled = 0;
        printf("tarnis: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
        printf("tarnis: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    }
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        printf("tarnis: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", g_video_aspect_num,
               g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
}

void apply_environment_overrides() {
    // An unset or empty variable leaves the target alone. atoi reads non-numeric text as 0, which
    // switches the boolean settings off.
    auto env_int = [](const char* name, int32_t* out) {
        const char* v = getenv(name);
        if (!v || !v[0])
            return false;
        *out = atoi(v);
        return true;
    };
    int32_t v = 0;
    if (env_int("PSX_LOW_LATENCY_INPUT", &v))
        g_low_latency_input = v != 0;
    if (env_int("PSX_VSYNC", &v))
        g_video_vsync = v;
    if (env_int("PSX_SMOOTH_60FPS", &v))
        g_smooth_60fps = v != 0;
    if (env_int("PSX_FRAME_INTERPOLATION", &v))
        g_frame_interpolation = v != 0;
    // Only 0 or at least 90 is taken: 60 is ignored and 120 is accepted.
    if (env_int("PSX_FRAME_INTERPOLATION_FPS", &v) && (v == 0 || v >= 90))
        g_frame_interpolation_fps = v;
}

void apply_correction_switches() {
    // Set, even empty: the environment decides over the configuration.
    for (auto [name, value] : {std::pair{"PSX_GEOMETRY_CORRECTION", &g_video_geometry_correction},
                               std::pair{"PSX_PERSPECTIVE_TEXTURING", &g_video_perspective_texturing},
                               std::pair{"PSX_PGXP_CPU_MODE", &g_video_pgxp_cpu_mode}})
        *value = env_flag_or(name, *value != 0) ? 1 : 0;
    // Texture correction re-derives the PGXP enable from the geometry switch,
    // so the geometry switch goes first.
    gte_geometry_correction_set(g_video_geometry_correction);
    gpu_texture_correction_set(g_video_perspective_texturing);
    pgxp_set_cpu_mode(g_video_pgxp_cpu_mode);
    // The tolerance has no environment switch; it comes only from game.toml through
    // apply_game_config.
    pgxp_set_tolerance(g_video_pgxp_tolerance);
}

// Applies the directory for memory cards and other writable state. The game's directory fills in
// only when settings left it empty. A directory given on the command line wins over both. It also
// clears the per-card paths from settings and game.toml.
bool apply_writable_state_dir(const StartupContext& ctx, ConfigState& cfg, std::error_code& error) {
    error.clear();
    if (!cfg.game_memcard_dir.empty() && cfg.memcard_dir.empty())
        cfg.memcard_dir = cfg.game_memcard_dir;
    if (!ctx.memcard_dir)
        return true;
    fs::path dir(*ctx.memcard_dir);
    // A relative directory is resolved against the executable's folder and normalized lexically;
    // for example, "saves/../state" becomes "<exe dir>/state".
    if (!dir.has_root_directory())
        dir = (fs::path(exe_dir_from_argv(ctx.argv0.c_str())) / dir).lexically_normal();
    cfg.memcard_card1.clear();
    cfg.memcard_card2.clear();
    fs::create_directories(dir, error);
    // On failure, cfg.memcard_dir is unchanged, but the card paths were already cleared, and the
    // caller gets the error.
    if (error)
        return false;
    cfg.memcard_dir = dir.string();
    printf("tarnis: CLI writable-state directory = %s\n", cfg.memcard_dir.c_str());
    return true;
}

// Reads game_options.toml beside the game configuration and hands its fields to
// game_options_configure as parallel arrays. The persistence file lives under the writable-state
// directory, or the executable's folder when there is none. A file that cannot be parsed is logged
// and ignored.
void apply_game_options(const StartupContext& ctx, const ConfigState& cfg) {
    if (!ctx.game_config_path)
        return;
    const fs::path file = fs::path(*ctx.game_config_path).parent_path() / "game_options.toml";
    TarnisV4::GameOptions options;
    try {
        options = TarnisV4::load_game_options(file);
    } catch (const std::exception& e) {
        fprintf(stderr, "tarnis: game_options.toml ignored: %s\n", text_shown_lines(e.what()).c_str());
        return;
    }
    if (options.options.empty())
        return;
    const fs::path state_dir =
        cfg.memcard_dir.empty() ? fs::path(exe_dir_from_argv(ctx.argv0.c_str())) : fs::path(cfg.memcard_dir);
    const std::string persist = TarnisV4::game_options_persist_path(state_dir, cfg.game_id).string();
    const size_t n = options.options.size();
    std::vector<uint32_t> addrs(n);
    std::vector<uint8_t> sizes(n);
    std::vector<const char*> names(n);
    std::vector<int32_t> mins(n), maxs(n);
    // Narrows a 64-bit bound to the int32_t range; for example, 5000000000 becomes 2147483647.
    auto clamp32 = [](int64_t v) {
        const int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
        return int32_t(v < lo ? lo : v > hi ? hi : v);
    };
    for (size_t i = 0; i < n; i++) {
        const TarnisV4::GameOption& o = options.options[i];
        addrs[i] = o.addr;
        sizes[i] = uint8_t(o.size);
        // These pointers point into the strings held by options, which stay alive until the
        // configure call has returned.
        names[i] = o.name.c_str();
        // An option without a range gets the full int32_t range.
        mins[i] = o.has_range ? clamp32(o.min) : std::numeric_limits<int32_t>::min();
        maxs[i] = o.has_range ? clamp32(o.max) : std::numeric_limits<int32_t>::max();
    }
    game_options_configure(persist.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                           int32_t(n));
    printf("tarnis: game options persistence armed (%d field(s)) -> %s\n", int(n), persist.c_str());
}

// Copies game.toml into the configuration and into the globals. Unlike apply_user_settings, most
// video, audio and input values are assigned whether or not the file set them, so they come from
// the reader's defaults. Disc, serial and fingerprint lists are paired by index, and the
// widescreen table goes to the widescreen module.
void apply_game_config(const TarnisV4::GameConfig& game, StartupContext& ctx, ConfigState& cfg) {
    const TarnisV4::RuntimeConfig& rt = game.runtime;
    cfg.game_name = game.game.name;
    cfg.game_id = game.game.id;
    cfg.game_region = game.game.region;
    cfg.players = game.game.players;
    cfg.exe_path = game.game.exe.string();
    cfg.load_address = game.game.load_address;
    cfg.text_size = game.game.text_size;
    cfg.entry_pc = game.game.entry_pc;
    cfg.offers_vulkan = game.video.offer_vulkan || rt.offer_vulkan;

    // Reset first, so expectations from an earlier configuration cannot survive into this one.
    g_netplay_disc_expect = {};
    g_netplay_disc_expect.require_cue = game.netplay.require_cue;
    g_netplay_disc_expect.required_tracks = game.netplay.required_tracks;
    g_netplay_disc_expect.has_required_leadout = game.netplay.has_required_leadout_lba;
    g_netplay_disc_expect.required_leadout_lba = uint32_t(game.netplay.required_leadout_lba);
    g_netplay_disc_expect.required_disc_fp = game.netplay.required_disc_fp;
    g_netplay_local_viewport = game.netplay.local_viewport == "vertical_split" ? 1 : 0;
    const std::string& aspect = game.netplay.local_viewport_aspect;
    // "16:9" maps to 1, "21:9" to 2, "adaptive" to 3, and any other text to 0.
    g_netplay_local_viewport_aspect = aspect == "16:9" ? 1 : aspect == "21:9" ? 2 : aspect == "adaptive" ? 3 : 0;

    cfg.discs.clear();
    for (const fs::path& d : game.game.discs)
        cfg.discs.push_back(d.string());
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    // Pairing stops at the shorter list, and empty serials are skipped. Because keys are stems,
    // two discs with the same stem share one entry.
    for (size_t i = 0; i < cfg.discs.size() && i < game.game.disc_serials.size(); i++)
        if (!game.game.disc_serials[i].empty())
            g_disc_serials[upper_stem(cfg.discs[i])] = game.game.disc_serials[i];
    for (size_t i = 0; i < cfg.discs.size() && i < game.netplay.required_disc_fps.size(); i++)
        if (!game.netplay.required_disc_fps[i].empty())
            g_disc_netplay_fps[upper_stem(cfg.discs[i])] = game.netplay.required_disc_fps[i];
    // The first listed disc is only a default. Settings or disc selection may still replace it
    // later, but a command-line disc is kept.
    if (!cfg.discs.empty() && !ctx.disc_path_from_command_line)
        ctx.disc_path = cfg.discs[0];

    if (rt.has_window_title)
        cfg.window_title = rt.window_title;
    if (rt.has_p1_device)
        cfg.p1_device = rt.p1_device;
    cfg.language = rt.language;
    cfg.languages.clear();
    cfg.language_labels.clear();
    for (const auto& option : rt.languages) {
        cfg.languages.push_back(option.code);
        cfg.language_labels.push_back(option.label);
    }
    // The tables live in the game's output directory (made absolute by the reader).
    text_xlate_init(game.recompiler.out_dir.string().c_str(), cfg.language.c_str());
    cfg.game_memcard_dir = rt.has_memcard_dir ? rt.memcard_dir.string() : "";

    // The key names are joined with " / " only when both are present; with just offer_turbo_loads,
    // the text names that key alone.
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads)
        printf("tarnis: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
               "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
               rt.has_turbo_loads ? "turbo_loads" : "", rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
               rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    cfg.turbo_audio_sink = rt.turbo_audio_sink;
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = true;
        g_turbo_audio_sink_enabled = 1;
        printf("tarnis: turbo_audio_sink enabled (opt-in)\n");
    }

    const char* idle_env = getenv("PSX_IDLE_SKIP");
    // Once PSX_IDLE_SKIP is set, only a leading '1' enables idle skip; any other value, even an
    // empty one, disables it over game.toml.
    const bool idle = idle_env ? idle_env[0] == '1' : rt.idle_skip;
    g_idle_skip_enabled = idle ? 1 : 0;
    printf("tarnis: idle_skip %s%s\n", idle ? "enabled" : "disabled", idle_env ? " (environment override)" : "");

    psx_precise_slice_init_from_env();
    const TarnisV4::VsyncQueryTable& vq = game.load_accel.vsync_query;
    psx_vsync_query_hle_configure(vq.func, vq.counter_addr, vq.gpustat_ptr_addr, vq.timer1_ptr_addr,
                                  vq.timer1_cache_addr);
    psx_vsync_query_hle_set_horizon_any(vq.event_horizon_any ? 1 : 0);
    for (uint32_t site : vq.event_horizon_sites)
        psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : vq.event_horizon_extra_sites)
        psx_vsync_query_hle_add_extra_event_horizon_site(site);

    g_video_scale = rt.supersampling;
    if (rt.window_width > 0) {
        g_video_win_w = rt.window_width;
        g_video_win_w_explicit = true;
    }
    g_video_aa = rt.antialiasing ? 1 : 0;
    g_video_texfilter = rt.texture_filtering;
    g_video_fmv_filter = rt.fmv_filter;
    g_video_geometry_correction = rt.geometry_correction;
    g_video_perspective_texturing = rt.perspective_texturing;
    g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode;
    g_video_pgxp_tolerance = float(rt.pgxp_tolerance);
    g_video_renderer = rt.renderer;
    g_video_screen = rt.crt_filter;
    g_video_aspect_num = rt.aspect_ratio_num;
    g_video_aspect_den = rt.aspect_ratio_den;
    g_low_latency_input = rt.low_latency_input;
    g_video_vsync = rt.vsync;
    g_frame_interpolation = rt.frame_interpolation;
    g_frame_interpolation_fps = rt.frame_interpolation_fps;
    g_fmv_skip_total_table = int32_t(rt.fmv_skip_total_table);
    g_fmv_skip_movie_id = int32_t(rt.fmv_skip_movie_id);
    // A zero in game.toml keeps the default of 3.
    if (rt.fmv_skip_end_total != 0)
        g_fmv_skip_end_total = rt.fmv_skip_end_total;
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;

    apply_widescreen_table(game.widescreen);

    g_audio_spu_hq = rt.spu_hq;
    g_auto_skip_fmv = rt.auto_skip_fmv;

    cfg.controller_mode = rt.has_pad_mode ? rt.p1_mode : 1;
    cfg.game_controller_mode = cfg.controller_mode;
    cfg.controller_mode_locked = rt.lock_mode;
    // Without a deadzone in game.toml, only the first player gets 3277, and the general deadzone
    // is left as it was.
    if (rt.has_deadzone) {
        cfg.p1_deadzone = rt.deadzone;
        cfg.general_deadzone = rt.deadzone;
    } else {
        cfg.p1_deadzone = 3277;
    }
    if (rt.has_anti_deadzone)
        controller_anti_deadzone = rt.anti_deadzone;
    // Port 2 selects 1; any other port selects 0.
    if (rt.has_multitap_port)
        sio_set_multitap_port(rt.multitap_port == 2 ? 1 : 0);
    if (rt.has_multitap_analog)
        sio_set_multitap_analog(rt.multitap_analog ? 1 : 0);
    sio_set_legacy_cfg(rt.legacy_pad_config ? 1 : 0);

    if (env_on("PSX_GL_FORCE_CPU_PRESENT"))
        g_gl_fbo_present = true;

    cfg.fast_boot = rt.fast_boot;
    cfg.bios_hle = rt.bios_hle;
    cfg.bios_hle_keep_intro = rt.bios_hle_keep_intro;
    cfg.openbios_allowed = rt.openbios;
    s_openbios_allowed = rt.openbios ? 1 : 0;
    psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);

    // Masking with 0x1FFFFFFF gives the same physical address for KSEG0 and KSEG1. For example,
    // load 0x80010000 with text 0x50000 gives an end of 0x60000, which becomes the floor. The
    // start, 0x10000, is below 0x10001, so text_image_lo is unchanged.
    const uint32_t text_end = (cfg.load_address + cfg.text_size) & 0x1FFFFFFFu;
    if (text_end > 0x10000) {
        g_overlay_region_floor = text_end;
        const uint32_t lo = cfg.load_address & 0x1FFFFFFFu;
        if (lo >= 0x10001 && lo < g_overlay_region_floor)
            g_text_image_lo = lo;
    }
    // Precedence for the floor: the environment over game.toml, and game.toml over the text end.
    // Each later source applies only above its 0x10000 threshold.
    if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFFFFFFu) >= 0x10000)
        g_overlay_region_floor = rt.overlay_region_floor & 0x1FFFFFFFu;
    const uint32_t env_floor = env_unsigned("PSX_OVERLAY_REGION_FLOOR", 0) & 0x1FFFFFFFu;
    if (env_floor > 0xFFFF)
        g_overlay_region_floor = env_floor;
    printf("tarnis: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n", g_overlay_region_floor,
           g_text_image_lo);

    printf("tarnis: loaded game config %s (%s, %s)\n", game.config_path.string().c_str(), cfg.game_name.c_str(),
           cfg.game_id.c_str());
}

// Resets every mod-driven value before plugins activate, so values left from earlier runs are
// dropped and a plugin that sets nothing leaves the defaults. Afterward it applies whatever the
// plugins chose. Command-line renderer and title overrides come last, and the result of the
// writable-state step is returned.
bool apply_after_launcher(const StartupContext& ctx, ConfigState& cfg, std::error_code& error) {
    g_mod_controller_mode_override = -1;
    g_mod_controller_policy = ModControllerPolicy{nullptr, 1, 0};
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    g_turbo_audio_sink_enabled = cfg.turbo_audio_sink ? 1 : 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    g_frame_interpolation_blend = 0;
    mod_runtime_activate_plugins();
    apply_netplay_local_viewport_aspect(ctx.netplay.enabled);
    if (g_mod_controller_mode_override >= 0)
        cfg.controller_mode = g_mod_controller_mode_override;
    // A multiplier of 0 selects uncapped acceleration. 2 or more also forces the audio sink on,
    // while 1 leaves the sink as configured.
    if (g_mod_load_wall_multiplier >= 0) {
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        if (g_mod_load_wall_multiplier >= 2)
            g_turbo_audio_sink_enabled = 1;
        if (g_mod_load_wall_multiplier == 0)
            printf("tarnis: mod selected uncapped load acceleration (%d release frames)\n",
                   g_turbo_load_release_frames);
        else
            printf("tarnis: mod selected %dx load acceleration (%d release frames)\n", g_turbo_load_wall_multiplier,
                   g_turbo_load_release_frames);
    }
    text_xlate_set_language(cfg.language.c_str());
    // The command-line renderer wins over settings.toml and game.toml whenever it is 0 or more.
    if (ctx.renderer_override >= 0)
        g_video_renderer = ctx.renderer_override;
    if (ctx.window_title)
        cfg.window_title = *ctx.window_title;
    return apply_writable_state_dir(ctx, cfg, error);
}

// Each output pointer is optional and a null one is skipped. The path reads "(null)" when no
// configuration path is active.
void debug_get_fmv_config(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, int32_t* no_xa_hold,
                          const char** path) {
    if (auto_skip)
        *auto_skip = g_auto_skip_fmv;
    if (total_table)
        *total_table = uint32_t(g_fmv_skip_total_table);
    if (movie_id)
        *movie_id = uint32_t(g_fmv_skip_movie_id);
    if (no_xa_hold)
        *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (path)
        *path = g_active_config_path.empty() ? "(null)" : g_active_config_path.c_str();
}
