// The launcher hand-off. The launcher edits a plain C block; this file
// converts between it and the host's option variables in both directions,
// and a play result is saved to settings.toml and the sidecar files.
#include "host/launcher_handoff.h"

#include "config/pad_mode.h"
#include "core/bios.h"
#include "host/bios_image.h"
#include "host/disc_check.h"
#include "host/host_services.h"
#include "host/host_shell.h"
#include "host/host_state.h"
#include "host/launcher_callbacks.h"
#include "host/runtime_paths.h"
#include "input/sio.h"
#include "mods/mod_runtime.h"
#include "platform/display_watch.h"
#include "platform/sdl3.h"
#include "translate/text_xlate.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The fallback that valid_hotkey_chord gives when a rewind chord is not valid. Both
// fill_launcher_settings and apply_launcher_play use it, so the launcher and the saved settings
// agree on the same default.
constexpr int32_t kDefaultRewindChord = 0x4F8;
constexpr int32_t kDefaultSaveMenuChord = 0x7F8;

// Indexed by the block's renderer number, which start_backend_and_gpu reads as 0 software, 1
// OpenGL and 2 Vulkan. run_launcher passes a count of 2 when Vulkan is not offered, which hides
// the last label.
const char* const kPsxRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
// The launcher's assist shortcuts are the host's two pad chords.
const char* const kPsxAssistLabels[] = {"Rewind", "Save states"};
// Indices into the block's assist_pad array. They must follow the order of kPsxAssistLabels,
// because the launcher pairs the label and the chord by position.
constexpr int kAssistRewind = 0;
constexpr int kAssistSaveStates = 1;

// Truncates to size - 1 bytes and always writes a terminator, so size must be at least 1. Example:
// size 4 and "abcdef" give "abc".
void copy_text(char* dst, size_t size, const std::string& src) {
    const size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Lowercases byte by byte. The cast to unsigned char keeps tolower defined for bytes above 127 in
// UTF-8 names.
std::string lower(std::string s) {
    for (char& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

// The canonical path when it exists, else the absolute one.
std::string canonical_or_absolute(const std::string& path) {
    // Both calls report failure through ec instead of throwing, so a path that cannot be resolved
    // never escapes as an exception.
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec)
        p = fs::absolute(path, ec);
    return p.string();
}

// An empty path counts as missing without touching the file system. A file-system error also reads
// as missing, because exists returns false when ec is set.
bool exists_entry(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// What a play kept when settings.toml was not written: what it wrote
// before (the BIOS and disc choices to their sidecar files, multitap analog
// to game.toml), and that the rest holds for this run only.
std::string kept_choices(bool bios_saved, bool disc_saved, bool multitap_analog_saved) {
    // The table order fixes the order of the names in the message. Each entry pairs a choice with
    // the file it was written to.
    const struct {
        bool saved;
        const char *choice, *file;
    } writes[] = {{bios_saved, "BIOS", "bios.cfg"},
                  {disc_saved, "disc", "disc.cfg"},
                  {multitap_analog_saved, "multitap analog", "game.toml"}};
    std::vector<const char*> choices, files;
    for (const auto& w : writes)
        if (w.saved) {
            choices.push_back(w.choice);
            files.push_back(w.file);
        }
    // Example: with the BIOS and multitap analog saved but not the disc, the result reads "the
    // BIOS and multitap analog choices were saved to bios.cfg and game.toml, the launcher's other
    // choices apply to this run only".
    if (choices.empty())
        return "the launcher's choices apply to this run only";
    // "a", "a and b", "a, b and c".
    const auto listed = [](const std::vector<const char*>& items) {
        // items[0] is reached only after the empty check above, and choices and files always grow
        // together.
        std::string text = items[0];
        for (size_t i = 1; i < items.size(); i++)
            text += std::string(i + 1 == items.size() ? " and " : ", ") + items[i];
        return text;
    };
    return "the " + listed(choices) + (choices.size() == 1 ? " choice was" : " choices were") + " saved to " +
           listed(files) + ", the launcher's other choices apply to this run only";
}

// A settings.toml that start-up could not load is the player's to mend, so
// it is set aside before the launcher's choices take its place; while it
// cannot be, it stays as it is and the choices are not saved in it. `kept`
// says what the play saved elsewhere.
bool make_way_for_settings(const fs::path& path, ConfigState& cfg, const std::string& kept) {
    std::error_code ec;
    // Returns true when start-up loaded the file or when no regular file is there, so the caller
    // goes on to save.
    if (!cfg.settings_not_loaded || !fs::is_regular_file(path, ec))
        return true;
    const fs::path bad = set_aside_settings_file(path);
    // An empty result means the file could not be moved. It is then left untouched and false tells
    // the caller not to overwrite it.
    if (bad.empty()) {
        fprintf(stderr, "tarnis: settings.toml could not be read at start-up nor set aside, so it was left at %s; %s\n",
                path.string().c_str(), kept.c_str());
        return false;
    }
    // Cleared so that a later call in the same run does not try to set aside the file this play is
    // about to write.
    cfg.settings_not_loaded = false;
    fprintf(stderr, "tarnis: settings.toml could not be read at start-up; it was preserved as %s\n",
            bad.string().c_str());
    return true;
}

// After trimming and lowercasing, only text other than the generic words names a specific pad.
// Example: " Auto " becomes "auto" and gives false.
bool is_named_gamepad(const std::string& device) {
    const std::string d = lower(trim_copy(device));
    return !d.empty() && d != "none" && d != "keyboard" && d != "auto" && d != "gamepad" && d != "controller";
}

} // namespace

// One step per 320 pixels, at least 1, and 4 from 1280 up. Example: 960 gives 3, 200 gives 1 and
// 1920 gives 4.
int launcher_window_size_step(int width) {
    if (width >= 1280)
        return 4;
    const int step = width / 320;
    return step < 1 ? 1 : step;
}

// Rounds a deadzone on the 0..32767 scale to the nearest percent. Example: 3277 gives (327700 +
// 16383) / 32767 = 10.
int launcher_deadzone_percent(int deadzone) {
    return (deadzone * 100 + 16383) / 32767;
}

// Truncates rather than rounds, so a round trip can drift by one. Example: 3277 becomes 10 percent
// and comes back as 327670 / 100 = 3276.
int deadzone_from_launcher_percent(int percent) {
    return percent * 32767 / 100;
}

// Prefixes are matched after uppercasing, so "slus_012.34" gives "(USA)". Ids shorter than 3
// characters are rejected before any match, and "LSP" is the shortest prefix.
std::string launcher_region_hint(const std::string& region, const std::string& game_id) {
    if (!region.empty())
        return region;
    if (game_id.size() < 3)
        return "";
    std::string id = game_id;
    for (char& c : id)
        c = char(toupper((unsigned char)c));
    auto starts = [&](const char* prefix) { return id.rfind(prefix, 0) == 0; };
    if (starts("SCUS") || starts("SLUS") || starts("LSP"))
        return "(USA)";
    if (starts("SCES") || starts("SLES"))
        return "(Europe)";
    if (starts("SCPS") || starts("SLPS") || starts("SLPM"))
        return "(Japan)";
    return "";
}

// Reads the live option globals and cfg and marks each value present. A play result that starts
// from this snapshot therefore saves the full set, not only what the launcher changed.
TarnisV4::UserSettings launcher_snapshot(const StartupContext& ctx, const ConfigState& cfg) {
    TarnisV4::UserSettings s;
    // Marks a field as present and stores its value in one step. This keeps each has_ flag next to
    // the field it guards.
    auto set = [](bool& has, auto& field, auto value) {
        has = true;
        field = value;
    };
    set(s.has_renderer, s.renderer, g_video_renderer);
    set(s.has_supersampling, s.supersampling, g_video_scale);
    set(s.has_antialiasing, s.antialiasing, g_video_aa != 0);
    set(s.has_texture_filtering, s.texture_filtering, g_video_texfilter);
    set(s.has_fmv_filter, s.fmv_filter, g_video_fmv_filter);
    set(s.has_geometry_correction, s.geometry_correction, g_video_geometry_correction != 0);
    set(s.has_perspective_texturing, s.perspective_texturing, g_video_perspective_texturing != 0);
    set(s.has_crt_filter, s.crt_filter, g_video_screen);
    set(s.has_fast_boot, s.fast_boot, cfg.fast_boot);
    set(s.has_bios_hle, s.bios_hle, cfg.bios_hle);
    set(s.has_fullscreen, s.fullscreen, g_fullscreen);
    set(s.has_frame_interpolation, s.frame_interpolation, g_frame_interpolation != 0);
    set(s.has_frame_interpolation_fps, s.frame_interpolation_fps, g_frame_interpolation_fps);
    // Set by hand because one flag covers two fields.
    s.has_aspect_ratio = true;
    s.aspect_num = g_video_aspect_num;
    s.aspect_den = g_video_aspect_den;
    set(s.has_frequency, s.frequency, g_audio_freq);
    set(s.has_spu_hq, s.spu_hq, g_audio_spu_hq);
    set(s.has_rewind, s.rewind, g_rewind_enabled != 0);
    set(s.has_rewind_depth, s.rewind_depth, g_rewind_depth);
    set(s.has_rewind_interval, s.rewind_interval, g_rewind_interval);
    set(s.has_rewind_pad, s.rewind_pad, g_hotkey_pad_rewind);
    set(s.has_save_state_menu_pad, s.save_state_menu_pad, g_hotkey_pad_save_state_menu);
    set(s.has_skip_launcher, s.skip_launcher, ctx.skip_launcher);
    // The player name and the lobby URL are carried only when non-empty, so an empty value leaves
    // its flag clear and is not saved as an empty setting.
    if (!cfg.player_name.empty())
        set(s.has_netplay_player_name, s.netplay_player_name, cfg.player_name);
    if (!g_lnch_lobby_url.empty())
        set(s.has_netplay_lobby_url, s.netplay_lobby_url, g_lnch_lobby_url);
    // Mod-owned now: carried, never written back.
    s.auto_skip_fmv = g_auto_skip_fmv != 0;
    s.turbo_loads = g_turbo_loads_enabled != 0;
    // The player-one fields are filled without their has_ flags. apply_launcher_play sets those
    // flags from the block.
    s.player_device[0] = cfg.p1_device;
    s.player_mode[0] = cfg.controller_mode;
    s.player_deadzone[0] = cfg.p1_deadzone;
    // The BIOS path is carried only when ctx marks it explicit. run_launcher may replace it with a
    // cached or discovered path before filling the block.
    if (ctx.bios_explicit && !ctx.bios_path.empty())
        s.bios_path = ctx.bios_path;
    return s;
}

void fill_launcher_settings(const TarnisV4::UserSettings& snap, const ConfigState& cfg, bool settings_sets_renderer,
                            SelkaLauncherCSettings* b) {
    // Zeroed first, so every field not set below, such as host_netplay and pad_guid, starts as
    // zero or an empty string.
    memset(b, 0, sizeof *b);
    b->output_mode = 2;
    b->window_scale = launcher_window_size_step(g_video_win_w);
    b->window_width = g_video_win_w;
    b->fullscreen = snap.fullscreen;
    b->texture_filter = snap.texture_filtering;
    // Ratios are compared by cross-multiplying, so 32:18 also counts as 16:9. aspect is 2 for
    // 21:9, 1 for 16:9 and 0 for anything else, including 4:3. widescreen is set only for 16:9.
    const bool wide21 = snap.aspect_num * 9 == snap.aspect_den * 21;
    const bool wide16 = snap.aspect_num * 9 == snap.aspect_den * 16;
    b->aspect = wide21 ? 2 : wide16 ? 1 : 0;
    b->widescreen = wide16 ? 1 : 0;
    b->audio_rate = snap.frequency;
    b->volume = host_volume_get();
    // Source 0 means no device, 1 the keyboard and 2 a gamepad, as apply_launcher_play maps them
    // back. The keyboard's pad mode is forced to 2 in both directions.
    b->source[0] = TarnisV4::launcher_source_from_device(cfg.p1_device);
    b->pad_mode[0] = b->source[0] == 1 ? 2 : cfg.controller_mode;
    // A GUID is filled only for a named pad. Generic words such as "auto" leave the field empty,
    // and apply_launcher_play then keeps the old device text.
    if (b->source[0] == 2 && is_named_gamepad(cfg.p1_device))
        copy_text(b->pad_guid[0], sizeof b->pad_guid[0], trim_copy(cfg.p1_device));
    b->deadzone_pct[0] = launcher_deadzone_percent(cfg.p1_deadzone);
    copy_text(b->player_name, sizeof b->player_name, snap.netplay_player_name);
    // A negative renderer, or Vulkan when it is not offered, becomes OpenGL (1). Software (0) is
    // kept only when settings.toml itself set a renderer. Example: a snapshot of 2 without Vulkan
    // shows 1.
    int renderer = snap.renderer;
    if (renderer < 0 || (renderer > 1 && !cfg.offers_vulkan))
        renderer = 1;
    if (renderer == 0 && !settings_sets_renderer)
        renderer = 1;
    b->renderer = renderer;
    b->supersampling = snap.supersampling;
    b->antialiasing = snap.antialiasing;
    // The block counts the filter from 1: snapshot values 0..3 become 1..4 and anything else
    // becomes 1. apply_launcher_play subtracts the one again.
    b->fmv_filter = snap.fmv_filter >= 0 && snap.fmv_filter <= 3 ? snap.fmv_filter + 1 : 1;
    b->geometry_correction = snap.geometry_correction;
    b->perspective_textures = snap.perspective_texturing;
    b->screen_kind = snap.crt_filter;
    b->frame_interp = snap.frame_interpolation;
    b->interp_fps = snap.frame_interpolation_fps;
    b->spu_hq = snap.spu_hq;
    b->rewind_enabled = snap.rewind;
    // A depth or interval below 1 becomes 50 or 15, the same defaults that apply_launcher_play
    // uses.
    b->rewind_depth = snap.rewind_depth < 1 ? 50 : snap.rewind_depth;
    b->rewind_interval = snap.rewind_interval < 1 ? 15 : snap.rewind_interval;
    b->assist_pad[kAssistRewind] = valid_hotkey_chord(snap.rewind_pad, kDefaultRewindChord);
    b->assist_pad[kAssistSaveStates] = valid_hotkey_chord(snap.save_state_menu_pad, kDefaultSaveMenuChord);
    // The language travels as an index into cfg.languages. A language not in the list shows as the
    // first entry.
    const auto language = std::find(cfg.languages.begin(), cfg.languages.end(), cfg.language);
    b->language = language == cfg.languages.end() ? 0 : int32_t(language - cfg.languages.begin());
    copy_text(b->bios_path, sizeof b->bios_path, snap.bios_path.string());
    // With no memcard_dir the card defaults go beside the executable, the same folder that
    // configure_savestates uses for states.
    const std::string state_dir = cfg.memcard_dir.empty() ? exe_dir_from_argv(g_lnch_argv0.c_str()) : cfg.memcard_dir;
    copy_text(b->memcard_path[0], sizeof b->memcard_path[0],
              cfg.memcard_card1.empty() ? (fs::path(state_dir) / "card1.mcd").string() : cfg.memcard_card1);
    copy_text(b->memcard_path[1], sizeof b->memcard_path[1],
              cfg.memcard_card2.empty() ? (fs::path(state_dir) / "card2.mcd").string() : cfg.memcard_card2);
    b->memcard_enabled[0] = cfg.memcard_enable1;
    b->memcard_enabled[1] = cfg.memcard_enable2;
    // Both multitap switches are read from the live SIO state, not from the snapshot.
    b->multitap = sio_get_multitap();
    b->multitap_analog = sio_get_multitap_analog();
    b->disc_number = cfg.disc_number;
    b->skip_launcher = snap.skip_launcher ? 1 : 0;
}

void apply_launcher_play(const SelkaLauncherCSettings& b, const char* chosen_disc, StartupContext& ctx,
                         ConfigState& cfg, TarnisV4::UserSettings& s) {
    const char* argv0 = ctx.argv0.c_str();
    auto set = [](bool& has, auto& field, auto value) {
        has = true;
        field = value;
    };
    // The lobby launch is copied out of the opaque host_netplay bytes. The header's static_assert
    // guarantees that it fits.
    SelkaLauncherCLobbyLaunch lobby;
    memcpy(&lobby, b.host_netplay, sizeof lobby);
    g_netplay_from_lobby = lobby.present != 0;
    if (lobby.present) {
        NetplayConfig& n = ctx.netplay;
        n.enabled = 1;
        n.slot = lobby.local_slot;
        n.input_player = lobby.input_player;
        n.session_id = lobby.session_id;
        n.delay = lobby.delay;
        n.prediction = lobby.prediction;
        n.force_turn = lobby.force_turn;
        n.mode = lobby.rollback ? 1 : 0;
        n.slots = 1;
        // A peer count below 1 is treated as a single player.
        n.players = lobby.peer_count < 1 ? 1 : lobby.peer_count;
        n.slot_mask = lobby.peer_mask;
        copy_text(n.bind, sizeof n.bind, lobby.bind);
        copy_text(n.peer, sizeof n.peer, lobby.peer);
        printf("tarnis: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", n.slot, n.players,
               n.slot_mask, n.bind, n.peer, n.session_id);
    }
    // An empty name keeps the snapshot's name.
    if (b.player_name[0])
        set(s.has_netplay_player_name, s.netplay_player_name, std::string(b.player_name));
    if (chosen_disc && chosen_disc[0])
        set(s.has_disc_path, s.disc_path, fs::path(chosen_disc));
    // A disc number is saved only for games with two or more discs and for a number of 1 or more.
    if (cfg.discs.size() >= 2 && b.disc_number >= 1)
        set(s.has_disc_selected, s.disc_selected, b.disc_number);
    set(s.has_skip_launcher, s.skip_launcher, b.skip_launcher != 0);
    set(s.has_fullscreen, s.fullscreen, b.fullscreen);
    set(s.has_texture_filtering, s.texture_filtering, b.texture_filter);
    s.has_aspect_ratio = true;
    // The inverse of fill_launcher_settings: 2 gives 21:9, 1 gives 16:9 and anything else 4:3. A
    // 32:18 snapshot therefore comes back as 16:9.
    s.aspect_num = b.aspect == 2 ? 21 : b.aspect == 1 ? 16 : 4;
    s.aspect_den = b.aspect == 2 || b.aspect == 1 ? 9 : 3;
    // Undoes the block's count from 1. A value outside 1..4 saves filter 0.
    const int fmv = b.fmv_filter - 1;
    set(s.has_fmv_filter, s.fmv_filter, fmv >= 0 && fmv <= 3 ? fmv : 0);
    std::string device;
    // Source 0 and 1 give "none" and "keyboard". For a pad, the chosen GUID is used, read with
    // strnlen in case the field fills its buffer. Without a GUID, an earlier named or "auto"
    // device is kept, and otherwise the generic "gamepad".
    if (b.source[0] == 0)
        device = "none";
    else if (b.source[0] == 1)
        device = "keyboard";
    else if (b.pad_guid[0][0])
        device = std::string(b.pad_guid[0], strnlen(b.pad_guid[0], sizeof b.pad_guid[0]));
    else
        device = is_named_gamepad(cfg.p1_device) || lower(cfg.p1_device) == "auto" ? cfg.p1_device : "gamepad";
    // The keyboard forces mode 2, matching fill_launcher_settings.
    const int mode = b.source[0] == 1 ? 2 : b.pad_mode[0];
    const int deadzone = deadzone_from_launcher_percent(b.deadzone_pct[0]);
    // All three player-one flags are set together. The deadzone also becomes the general deadzone,
    // here and in cfg below.
    s.has_player_device[0] = s.has_player_mode[0] = s.has_player_deadzone[0] = true;
    s.player_device[0] = device;
    s.player_mode[0] = mode;
    s.player_deadzone[0] = deadzone;
    set(s.has_deadzone, s.deadzone, deadzone);
    set(s.has_window_width, s.window_width, b.window_width);
    set(s.has_renderer, s.renderer, b.renderer);
    set(s.has_supersampling, s.supersampling, b.supersampling);
    set(s.has_antialiasing, s.antialiasing, b.antialiasing != 0);
    set(s.has_geometry_correction, s.geometry_correction, b.geometry_correction != 0);
    set(s.has_perspective_texturing, s.perspective_texturing, b.perspective_textures != 0);
    set(s.has_crt_filter, s.crt_filter, b.screen_kind);
    set(s.has_frame_interpolation, s.frame_interpolation, b.frame_interp != 0);
    set(s.has_frame_interpolation_fps, s.frame_interpolation_fps, b.interp_fps);
    set(s.has_frequency, s.frequency, b.audio_rate);
    set(s.has_volume, s.volume, b.volume);
    // Applied at once as well as saved, since volume has no option global that is copied below.
    host_volume_set(b.volume);
    set(s.has_spu_hq, s.spu_hq, b.spu_hq != 0);
    set(s.has_rewind, s.rewind, b.rewind_enabled != 0);
    set(s.has_rewind_depth, s.rewind_depth, b.rewind_depth < 1 ? 50 : b.rewind_depth);
    set(s.has_rewind_interval, s.rewind_interval, b.rewind_interval < 1 ? 15 : b.rewind_interval);
    set(s.has_rewind_pad, s.rewind_pad, valid_hotkey_chord(b.assist_pad[kAssistRewind], kDefaultRewindChord));
    set(s.has_save_state_menu_pad, s.save_state_menu_pad,
        valid_hotkey_chord(b.assist_pad[kAssistSaveStates], kDefaultSaveMenuChord));
    set(s.has_memcard_card1, s.memcard_card1, fs::path(b.memcard_path[0]));
    set(s.has_memcard_card2, s.memcard_card2, fs::path(b.memcard_path[1]));
    set(s.has_memcard_enable1, s.memcard_enable1, b.memcard_enabled[0] != 0);
    set(s.has_memcard_enable2, s.memcard_enable2, b.memcard_enabled[1] != 0);
    set(s.has_multitap, s.multitap, b.multitap != 0);
    // An index outside the list leaves the language and its flag as they were.
    if (b.language >= 0 && size_t(b.language) < cfg.languages.size())
        set(s.has_language, s.language, cfg.languages[size_t(b.language)]);
    // Skip-FMV and turbo loads belong to mods: never written back.
    s.has_auto_skip_fmv = s.has_turbo_loads = false;

    // A game that locks its controller to digital keeps multitap analog off.
    const bool digital_lock = cfg.controller_mode_locked && cfg.game_controller_mode == 2;
    // Multitap analog is on only when the block asks for it and the game does not lock its
    // controller to mode 2.
    const bool multitap_analog = b.multitap_analog != 0 && !digital_lock;
    set(s.has_multitap_analog, s.multitap_analog, multitap_analog);
    sio_set_multitap_analog(multitap_analog ? 1 : 0);
    bool multitap_analog_saved = false;
    // game.toml is written only for a game config without the digital lock, so kept_choices
    // reports multitap analog only when it was really stored.
    if (ctx.game_config_path && !digital_lock)
        multitap_analog_saved =
            TarnisV4::upsert_game_toml_controller_bool(*ctx.game_config_path, "multitap_analog", multitap_analog);

    bool bios_saved = false, disc_saved = false;
    // The chosen BIOS is used only when a selectable BIOS exists. Its resolved path is
    // canonicalised when it exists; otherwise the launcher's text is kept as typed.
    if (b.bios_path[0] && psx_bios_has_selectable()) {
        std::string bios = b.bios_path;
        const std::string resolved = resolve_bios_path(b.bios_path, argv0).string();
        if (exists_entry(resolved))
            bios = canonical_or_absolute(resolved);
        ctx.bios_path = bios;
        ctx.bios_explicit = true;
        set(s.has_bios_path, s.bios_path, fs::path(bios));
        bios_saved = write_cached_path(argv0, "bios.cfg", bios);
    } else {
        ctx.bios_path = s_bundled_bios_rel;
        ctx.bios_explicit = false;
        s.has_bios_path = false;
        // Writing an empty bios.cfg records the choice of the bundled BIOS. run_launcher searches
        // for a retail BIOS only when bios.cfg does not exist, so this choice stops that search on
        // the next start.
        bios_saved = write_cached_path(argv0, "bios.cfg", "");
    }
    // disc.cfg is written only when the launcher returned a disc, so an empty result keeps the
    // last cached disc.
    if (chosen_disc && chosen_disc[0]) {
        const std::string disc = normalize_disc_path_for_launch(chosen_disc);
        ctx.disc_path = disc;
        disc_saved = write_cached_path(argv0, "disc.cfg", disc);
    }

    // The globals are copied from s after the set() calls above, so they take the defaulted rewind
    // values and the validated chords, not the raw block.
    g_video_renderer = s.renderer;
    g_video_scale = s.supersampling;
    g_video_aa = s.antialiasing ? 1 : 0;
    g_video_texfilter = s.texture_filtering;
    g_video_fmv_filter = s.fmv_filter;
    g_video_geometry_correction = s.geometry_correction;
    g_video_perspective_texturing = s.perspective_texturing;
    g_video_screen = s.crt_filter;
    g_fullscreen = s.fullscreen;
    g_frame_interpolation = s.frame_interpolation;
    g_frame_interpolation_fps = s.frame_interpolation_fps;
    g_video_aspect_num = s.aspect_num;
    g_video_aspect_den = s.aspect_den;
    g_audio_freq = s.frequency;
    g_audio_spu_hq = s.spu_hq;
    g_rewind_enabled = s.rewind;
    g_rewind_depth = s.rewind_depth;
    g_rewind_interval = s.rewind_interval;
    g_hotkey_pad_rewind = s.rewind_pad;
    g_hotkey_pad_save_state_menu = s.save_state_menu_pad;
    g_auto_skip_fmv = 0;
    g_turbo_loads_enabled = 0;
    g_video_win_w = s.window_width;
    cfg.memcard_card1 = b.memcard_path[0];
    cfg.memcard_card2 = b.memcard_path[1];
    cfg.memcard_enable1 = b.memcard_enabled[0] != 0;
    cfg.memcard_enable2 = b.memcard_enabled[1] != 0;
    if (s.has_language)
        cfg.language = s.language;
    cfg.p1_device = device;
    cfg.controller_mode = mode;
    cfg.p1_deadzone = deadzone;
    cfg.general_deadzone = deadzone;
    if (s.has_disc_selected)
        cfg.disc_number = s.disc_selected;

    // settings.toml is written last, so a failure or a refusal can still report, through kept,
    // what the sidecar writes above saved.
    const fs::path settings = fs::path(exe_dir_from_argv(argv0)) / "settings.toml";
    const std::string kept = kept_choices(bios_saved, disc_saved, multitap_analog_saved);
    // When an unreadable settings.toml cannot be set aside, the play's choices stay in memory
    // only; the message has already been printed.
    if (!make_way_for_settings(settings, cfg, kept))
        return;
    if (!TarnisV4::save_user_settings(settings, s))
        fprintf(stderr, "tarnis: could not save settings.toml to %s; %s\n", settings.string().c_str(), kept.c_str());
}

// Returns Continue when the launcher is skipped or SDL cannot start. The game then starts with the
// options already loaded.
LauncherOutcome run_launcher(StartupContext& ctx, ConfigState& cfg, const std::function<void()>& join_worker) {
    if (launcher_skipped_by_command_line(ctx))
        return LauncherOutcome::Continue;
    const char* argv0 = ctx.argv0.c_str();
    launcher_boot_timing_mark("host:before_sdl_init");
    display_watch_start();
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD))
        return LauncherOutcome::Continue;
    launcher_boot_timing_mark("host:after_sdl_init");
    // SDL stays initialised after the window closes. bring_up_host_io checks SDL_WasInit and
    // starts only the subsystems that are missing.
    selka_launcher_set_preserve_sdl(1);

    TarnisV4::UserSettings snap = launcher_snapshot(ctx, cfg);
    // on_disk is used only for has_renderer, which tells fill_launcher_settings whether a software
    // renderer was the player's own choice.
    const TarnisV4::UserSettings on_disk =
        TarnisV4::load_user_settings(fs::path(exe_dir_from_argv(argv0)) / "settings.toml");

    // The starting BIOS is the snapshot's explicit path, else bios.cfg. It is kept only if the
    // resolved path exists, and is cleared otherwise.
    if (psx_bios_has_selectable() || psx_bios_registry_count == 0) {
        std::string bios = snap.bios_path.string();
        if (bios.empty())
            bios = read_cached_path(argv0, "bios.cfg");
        if (!bios.empty()) {
            const std::string resolved = resolve_bios_path(bios.c_str(), argv0).string();
            bios = exists_entry(resolved) ? canonical_or_absolute(resolved) : "";
        }
        std::error_code ec;
        // Discovery runs only while no bios.cfg exists, so an empty bios.cfg written for the
        // bundled BIOS suppresses it. A BIOS it finds is cached at once.
        if (psx_bios_has_selectable() && bios.empty() && !fs::exists(sidecar_cfg_path(argv0, "bios.cfg"), ec)) {
            const std::string found = discover_retail_bios_near(argv0).string();
            if (!found.empty()) {
                bios = canonical_or_absolute(found);
                write_cached_path(argv0, "bios.cfg", bios);
                fprintf(stderr, "tarnis: setup adopted retail BIOS %s\n", bios.c_str());
            }
        }
        // Stored back into the snapshot, so the block and a later save both see the adopted path.
        snap.bios_path = bios;
    }

    SelkaLauncherCSettings block;
    fill_launcher_settings(snap, cfg, on_disk.has_renderer, &block);

    const std::string hint = launcher_region_hint(cfg.game_region, cfg.game_id);
    // roster, hint, icon, language_labels and the g_sui paths give config raw pointers. They must
    // stay unchanged until selka_launcher_run_window returns.
    std::vector<std::string> disc_paths;
    for (const std::string& d : cfg.discs)
        disc_paths.push_back(normalize_disc_path_for_launch(d));
    std::vector<SelkaLauncherCDisc> roster;
    // Discs are numbered from 1, the same numbering as disc_number.
    for (size_t i = 0; i < disc_paths.size(); i++)
        roster.push_back(SelkaLauncherCDisc{int32_t(i + 1), nullptr, disc_paths[i].c_str()});
    const std::string exe_dir = exe_dir_from_argv(argv0);
    g_sui_keybinds_path = (fs::path(exe_dir) / "keybinds.ini").string();
    g_sui_config_ini_path = (fs::path(exe_dir) / "config.ini").string();
    const std::string icon = psx_window_icon_path(argv0);

    std::vector<const char*> language_labels;
    for (const std::string& label : cfg.language_labels)
        language_labels.push_back(label.c_str());

    SelkaLauncherCConfig config;
    memset(&config, 0, sizeof config);
    // Without a game name, s_picker_game_name supplies the title.
    config.title = cfg.game_name.empty() ? s_picker_game_name.c_str() : cfg.game_name.c_str();
    config.subtitle = hint.empty() ? nullptr : hint.c_str();
    config.players = cfg.players;
    config.system_name = "PLAYSTATION";
    config.console_id = "psx";
    config.hotkey_config_path = g_sui_config_ini_path.c_str();
    config.keybinds_path = g_sui_keybinds_path.c_str();
    config.offer_pad_mode = 1;
    config.pad_modes_free = cfg.controller_mode_locked ? 0 : 1;
    config.default_pad_mode = cfg.game_controller_mode;
    config.offer_window_size = 1;
    config.offer_renderer = 1;
    config.offer_supersampling = 1;
    config.offer_antialiasing = 1;
    config.offer_texture_filter = 1;
    config.offer_screen_kind = 1;
    config.offer_spu_hq = 1;
    config.offer_bios = psx_bios_has_selectable();
    config.offer_deadzone_pct = 1;
    config.media_noun = "Disc";
    config.language_labels = language_labels.data();
    config.language_count = int32_t(language_labels.size());
    config.disc_verify = launcher_disc_verify;
    config.memcard_inspect = launcher_memcard_inspect;
    config.renderer_labels = kPsxRendererLabels;
    // A count of 2 hides the Vulkan label, matching the clamp in fill_launcher_settings.
    config.renderer_count = cfg.offers_vulkan ? 3 : 2;
    config.bios_verify = launcher_bios_verify;
    config.mod_provider = mod_runtime_launcher_provider();
    config.offer_perspective_textures = 1;
    config.offer_rewind = 1;
    config.offer_vsync = 1;
    config.offer_assist = 1;
    config.assist_labels = kPsxAssistLabels;
    config.assist_count = 2;
    config.offer_fmv_filter = 1;
    config.discs = roster.data();
    config.disc_count = int32_t(roster.size());
    config.icon_path = icon.c_str();
    // Conversion is offered only when tools/prepare_disc.py sits beside the executable.
    if (!launcher_prepare_disc_root(argv0).empty()) {
        config.prepare_disc = launcher_prepare_disc;
        config.prepare_label = "Convert 2448-byte dump…";
        config.prepare_hint = "If you have a 2448-byte/sector Wyrrin ISO dump, convert it to a MODE2/2352 "
                              ".bin/.cue under wyrrin/ (same as tools/prepare_disc.py).";
    }

    // Pre-verification: what the launcher opens with must be usable.
    bool bios_ok = false;
    SelkaLauncherCBiosVerify verify;
    // A stored BIOS is shown only if the verifier calls it usable; it is then replaced by its
    // canonical resolved path. Otherwise the field is cleared.
    if (block.bios_path[0]) {
        launcher_bios_verify(block.bios_path, &verify);
        if (verify.usable) {
            const std::string resolved = resolve_bios_path(block.bios_path, argv0).string();
            copy_text(block.bios_path, sizeof block.bios_path,
                      canonical_or_absolute(resolved.empty() ? block.bios_path : resolved));
            bios_ok = true;
        } else {
            block.bios_path[0] = '\0';
        }
    }
    // Without a usable stored BIOS, the verifier is asked about the empty path, the case with no
    // BIOS chosen, to decide whether setup is still required.
    if (!bios_ok) {
        launcher_bios_verify("", &verify);
        bios_ok = verify.usable != 0;
    }
    // A disc that exists but fails validation against the game id is dropped. Setup is required
    // when there is no usable BIOS or no existing disc.
    std::string disc = ctx.disc_path.value_or("");
    if (exists_entry(disc) && !validate_disc_image(disc, cfg.game_id).opened)
        disc.clear();
    config.setup_required = !bios_ok || !exists_entry(disc);
    // When this call reports setup_present, the BIOS choice is offered even if no selectable BIOS
    // exists.
    psx_game_codegen_setup_apply(&config);
    if (config.setup_present)
        config.offer_bios = 1;
    launcher_boot_timing_mark("host:setup_checks_done");
    launcher_boot_timing_mark("host:before_run_window");

    // Receives the chosen disc for a play, or the relaunch target. It starts empty, so a result
    // with no text means nothing was chosen.
    char result[1024] = "";
    const std::string title = cfg.window_title + " - Launcher";
    const int r =
        selka_launcher_run_window(title.c_str(), &block, &config, nullptr, disc.c_str(), result, sizeof result);
    launcher_boot_timing_mark("host:after_run_window");

    // PLAY applies the block and continues. A keep-choices quit applies it and then shares the
    // plain quit path, which joins the overlay worker before SDL shuts down.
    switch (r) {
    case SELKA_LAUNCHER_PLAY:
        apply_launcher_play(block, result, ctx, cfg, snap);
        return LauncherOutcome::Continue;
    case SELKA_LAUNCHER_QUIT_KEEP_CHOICES:
        // The window closed with PLAY, after a refused PLAY, or with the
        // relaunch after a rebuild: nothing starts, and the disc, BIOS and
        // settings chosen then are saved as a play saves them.
        apply_launcher_play(block, result, ctx, cfg, snap);
        [[fallthrough]];
    case SELKA_LAUNCHER_QUIT:
        printf("tarnis: launcher closed; exiting.\n");
        join_worker();
        SDL_Quit();
        return LauncherOutcome::Quit;
    case SELKA_LAUNCHER_RELAUNCH:
        printf("tarnis: relaunch after generate/rebuild\n");
        join_worker();
        // The relaunch target is the launcher's result when it is non-empty, else the disc the
        // launcher opened with. If the hand-over returns, main exits with status 1.
        psx_game_codegen_relaunch_or_exit(result[0] ? result : disc.c_str());
        SDL_Quit();
        return LauncherOutcome::Relaunch;
    default:
        // Any other return continues start-up without applying the block.
        return LauncherOutcome::Continue;
    }
}
