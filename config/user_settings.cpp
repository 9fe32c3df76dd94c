// settings.toml reader and writer. The reader starts from the initial values
// and takes each key it can accept, skipping the others, so one bad value
// never costs the player the rest of their settings. The writer composes the
// file's text row by row (the TOML library is only used for reading) and
// replaces the old file atomically.
#include "config/user_settings.h"

#include "config/atomic_file.h"
#include "config/pad_mode.h"
#include "config/runtime_block.h"
#include "config/toml_text.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

// Per-player key names, indexed by player 0 to 4; the reader and the writer both use these tables,
// so a key is always read back under the name it was written with.
const char* const kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
const char* const kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};
// Obsolete boolean form of the mode keys; read, never written.
const char* const kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};

// ---------------------------------------------------------------------------
// Reading. Each getter answers false for an absent key or a value of
// another TOML type, which the reader then skips.

bool get_int(const TomlValue& table, const char* key, int64_t& out) {
    // Checking contains() first means at() is only reached for a key that is present; a missing
    // key simply answers false.
    if (!table.contains(key))
        return false;
    // A value of another TOML type, such as the string "5", answers false here rather than being
    // converted.
    const TomlValue& v = table.as_table().at(key);
    if (!v.is_integer())
        return false;
    out = v.as_integer();
    return true;
}

// Keys documented as 32-bit: only the low 32 bits of the value count.
bool get_int32(const TomlValue& table, const char* key, int32_t& out) {
    // The value is read at full 64-bit width and then cut down by modular conversion: 0x100000005
    // reads as 5, and 3000000000 reads as -1294967296. Callers range-check only the 32-bit result.
    int64_t wide = 0;
    if (!get_int(table, key, wide))
        return false;
    // Converting through uint64_t and uint32_t keeps each step a well-defined modular conversion,
    // rather than a narrowing of a signed value that does not fit.
    out = (int32_t)(uint32_t)(uint64_t)wide;
    return true;
}

bool get_bool(const TomlValue& table, const char* key, bool& out) {
    // Only a TOML boolean counts here; an integer 1 or the string "true" answers false.
    if (!table.contains(key))
        return false;
    const TomlValue& v = table.as_table().at(key);
    if (!v.is_boolean())
        return false;
    out = v.as_boolean();
    return true;
}

bool get_string(const TomlValue& table, const char* key, std::string& out) {
    // The text of a TOML string is copied out through its str member; out is left untouched when
    // the key is absent or holds another type.
    if (!table.contains(key))
        return false;
    const TomlValue& v = table.as_table().at(key);
    if (!v.is_string())
        return false;
    out = v.as_string().str;
    return true;
}

void read_bool(const TomlValue& table, const char* key, bool& has, bool& out) {
    // has is only ever set, never cleared, and out changes only on success, so a rejected value
    // leaves both the initial value and its flag as they were.
    if (get_bool(table, key, out))
        has = true;
}

void read_ranged(const TomlValue& table, const char* key, int64_t lo, int64_t hi, bool& has, int32_t& out) {
    // The bounds are inclusive and compared at 64-bit width before narrowing, so the cast below
    // cannot lose bits. A value outside them is skipped, not clamped: volume 101 and window_width
    // 639 both leave the setting unset.
    int64_t v = 0;
    if (get_int(table, key, v) && v >= lo && v <= hi) {
        out = (int32_t)v;
        has = true;
    }
}

void read_nonempty(const TomlValue& table, const char* key, bool& has, std::string& out) {
    std::string text;
    // An empty string counts as absent, so "" never replaces the initial value or sets has.
    if (get_string(table, key, text) && !text.empty()) {
        out = std::move(text);
        has = true;
    }
}

void read_nonempty_path(const TomlValue& table, const char* key, bool& has, fs::path& out) {
    std::string text;
    // The path is built from the UTF-8 text as written in the file; an empty path is skipped like
    // an empty string.
    if (get_string(table, key, text) && !text.empty()) {
        out = fs::path(text);
        has = true;
    }
}

// Nearest of `choices` (ascending); a tie goes to the smaller.
int32_t snap_to_nearest(int32_t value, const int32_t* choices, int count) {
    // count must be at least 1. The distances are taken at 64-bit width, so a value near INT32_MIN
    // cannot overflow. For rewind_depth 120 against {50, 100, 150, 200}, the distances are 70, 20,
    // 30 and 80, giving 100. For 125, the distances to 100 and 150 are both 25, and the strict <
    // keeps 100.
    int32_t best = choices[0];
    int64_t best_distance = std::llabs((int64_t)value - choices[0]);
    for (int i = 1; i < count; i++) {
        const int64_t distance = std::llabs((int64_t)value - choices[i]);
        if (distance < best_distance) {
            best = choices[i];
            best_distance = distance;
        }
    }
    return best;
}

// A text value looked up in a fixed name table; false when it is none.
bool read_named(const TomlValue& table, const char* key, const char* const* names, const int32_t* values, int count,
                bool& has, int32_t& out) {
    // A non-string value answers false, just as an unknown name does, and leaves has and out
    // untouched.
    std::string text;
    if (!get_string(table, key, text))
        return false;
    for (int i = 0; i < count; i++) {
        // The match is exact and case-sensitive, so "OpenGL" is skipped; the first matching entry
        // wins.
        if (text == names[i]) {
            out = values[i];
            has = true;
            return true;
        }
    }
    return false;
}

void read_video(const TomlValue& video, UserSettings& s) {
    static const char* const kRenderers[] = {"software", "opengl", "vulkan"};
    static const int32_t kRendererValues[] = {0, 1, 2};
    static const char* const kTextureFilters[] = {"nearest", "bilinear"};
    static const int32_t kTextureFilterValues[] = {0, 1};
    static const char* const kCrtFilters[] = {"raw", "crt", "composite", "trinitron"};
    static const int32_t kCrtFilterValues[] = {0, 1, 2, 3};
    // Several names can map to one value: "on" and "vsync" give 1, "off" and "immediate" give 0,
    // and "adaptive" gives -1. compose writes back only "on", "immediate" and "adaptive", so a
    // file saying "vsync" or "off" is rewritten on save.
    static const char* const kVsyncNames[] = {"on", "vsync", "off", "immediate", "adaptive"};
    static const int32_t kVsyncValues[] = {1, 1, 0, 0, -1};
    static const int32_t kRewindDepths[] = {50, 100, 150, 200};
    static const int32_t kRewindIntervals[] = {1, 4, 8, 12, 15};

    read_named(video, "renderer", kRenderers, kRendererValues, 3, s.has_renderer, s.renderer);
    read_ranged(video, "supersampling", 1, 4, s.has_supersampling, s.supersampling);
    read_ranged(video, "window_width", 640, 3840, s.has_window_width, s.window_width);
    read_bool(video, "antialiasing", s.has_antialiasing, s.antialiasing);
    read_named(video, "texture_filtering", kTextureFilters, kTextureFilterValues, 2, s.has_texture_filtering,
               s.texture_filtering);
    // The text variable is reused for fmv_filter and aspect_ratio. has_fmv_filter is set only when
    // video_fmv_filter_parse accepts the text.
    std::string text;
    if (get_string(video, "fmv_filter", text) && video_fmv_filter_parse(text, s.fmv_filter))
        s.has_fmv_filter = true;
    read_bool(video, "geometry_correction", s.has_geometry_correction, s.geometry_correction);
    read_bool(video, "perspective_texturing", s.has_perspective_texturing, s.perspective_texturing);
    read_named(video, "crt_filter", kCrtFilters, kCrtFilterValues, 4, s.has_crt_filter, s.crt_filter);
    read_bool(video, "auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    read_bool(video, "turbo_loads", s.has_turbo_loads, s.turbo_loads);
    read_bool(video, "fast_boot", s.has_fast_boot, s.fast_boot);
    read_bool(video, "bios_hle", s.has_bios_hle, s.bios_hle);
    int32_t number = 0;
    // Unlike read_ranged, an out-of-range integer is kept as a given setting but replaced by 0:
    // fullscreen = 5 reads as 0 with has_fullscreen set.
    if (get_int32(video, "fullscreen", number)) {
        s.fullscreen = (number >= 0 && number <= 2) ? number : 0;
        s.has_fullscreen = true;
    }
    read_bool(video, "low_latency_input", s.has_low_latency_input, s.low_latency_input);
    read_named(video, "vsync", kVsyncNames, kVsyncValues, 5, s.has_vsync, s.vsync);
    read_bool(video, "frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    // Only 0 or a rate of at least 90 is taken: 60 is skipped, while 120 is kept.
    if (get_int32(video, "frame_interpolation_fps", number) && (number == 0 || number >= 90)) {
        s.frame_interpolation_fps = number;
        s.has_frame_interpolation_fps = true;
    }
    // parse_aspect_ratio fills aspect_num and aspect_den; compose writes them back as "num:den".
    if (get_string(video, "aspect_ratio", text) && parse_aspect_ratio(text, s.aspect_num, s.aspect_den))
        s.has_aspect_ratio = true;
    read_bool(video, "adaptive_view", s.has_adaptive_view, s.adaptive_view);
    read_bool(video, "rewind", s.has_rewind, s.rewind);
    // Any integer is accepted and snapped to the nearest allowed depth, so 120 becomes 100 and
    // 1000 becomes 200.
    if (get_int32(video, "rewind_depth", number)) {
        s.rewind_depth = snap_to_nearest(number, kRewindDepths, 4);
        s.has_rewind_depth = true;
    }
    if (get_int32(video, "rewind_interval", number)) {
        // Here too the value snaps rather than being skipped: 10 lies 2 from both 8 and 12, and
        // the tie goes to 8.
        s.rewind_interval = snap_to_nearest(number, kRewindIntervals, 5);
        s.has_rewind_interval = true;
    }
}

void read_audio(const TomlValue& audio, UserSettings& s) {
    read_ranged(audio, "volume", 0, 100, s.has_volume, s.volume);
    read_bool(audio, "spu_hq", s.has_spu_hq, s.spu_hq);
    int32_t rate = 0;
    // Only these four exact rates are taken; 44000 leaves the frequency unset rather than
    // snapping.
    if (get_int32(audio, "frequency", rate) && (rate == 32000 || rate == 32040 || rate == 44100 || rate == 48000)) {
        s.frequency = rate;
        s.has_frequency = true;
    }
}

// The largest hotkey code: 1000 plus every gamepad button held together.
constexpr int64_t kMaxHotkeyCode = 1000 + 0x1FFFFF;

void read_hotkeys(const TomlValue& hotkeys, UserSettings& s) {
    // Both hotkeys share the range 0 to kMaxHotkeyCode, which is 2098151 and fits in the int32_t
    // field.
    read_ranged(hotkeys, "rewind_pad", 0, kMaxHotkeyCode, s.has_rewind_pad, s.rewind_pad);
    read_ranged(hotkeys, "save_state_menu_pad", 0, kMaxHotkeyCode, s.has_save_state_menu_pad, s.save_state_menu_pad);
}

void read_disc(const TomlValue& disc, UserSettings& s) {
    read_nonempty_path(disc, "path", s.has_disc_path, s.disc_path);
    int32_t selected = 0;
    if (get_int32(disc, "selected", selected)) {
        // Any index below 1 is raised to 1: 0 and -3 both read as 1, and both still count as
        // given.
        s.disc_selected = selected < 1 ? 1 : selected;
        s.has_disc_selected = true;
    }
}

void read_memcard(const TomlValue& memcard, UserSettings& s) {
    read_nonempty_path(memcard, "dir", s.has_memcard_dir, s.memcard_dir);
    read_nonempty_path(memcard, "card1", s.has_memcard_card1, s.memcard_card1);
    read_nonempty_path(memcard, "card2", s.has_memcard_card2, s.memcard_card2);
    read_bool(memcard, "enable1", s.has_memcard_enable1, s.memcard_enable1);
    read_bool(memcard, "enable2", s.has_memcard_enable2, s.memcard_enable2);
}

void read_lurano_timing(const TomlValue& timing, UserSettings& s) {
    static const char* const kModes[] = {"off", "stock", "easy", "medium", "custom", "permissive"};
    std::string mode;
    // The mode is lowered in ASCII only, so "Stock" matches "stock" and is stored and saved
    // lowercase; a name outside kModes is skipped.
    if (get_string(timing, "mode", mode)) {
        for (char& c : mode) {
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        }
        for (const char* name : kModes) {
            if (mode == name) {
                s.lurano_timing_mode = mode;
                s.has_lurano_timing_mode = true;
                break;
            }
        }
    }
    // Both margins are taken only within 0 to 60 inclusive; a value outside that range is skipped.
    read_ranged(timing, "extra_early", 0, 60, s.has_lurano_timing_extra_early, s.lurano_timing_extra_early);
    read_ranged(timing, "extra_late", 0, 60, s.has_lurano_timing_extra_late, s.lurano_timing_extra_late);
}

void read_controller(const TomlValue& pad, UserSettings& s) {
    // Each player's keys are read in this order: device, then the obsolete boolean, then the mode,
    // then the deadzone.
    for (int p = 0; p < 5; p++) {
        read_nonempty(pad, kDevKeys[p], s.has_player_device[p], s.player_device[p]);
        bool analog = false;
        if (get_bool(pad, kAnalogKeys[p], analog)) {
            // The obsolete boolean maps true to mode 1 and false to mode 2; the mode key read next
            // can still replace it.
            s.player_mode[p] = analog ? 1 : 2;
            s.has_player_mode[p] = true;
        }
        // Read after the obsolete form, so the mode key wins when both are
        // given; any text counts, an unknown one as analog.
        std::string mode;
        if (get_string(pad, kModeKeys[p], mode)) {
            s.player_mode[p] = pad_mode_from_settings_string(mode, 1);
            s.has_player_mode[p] = true;
        }
        read_ranged(pad, kDzKeys[p], 0, 32767, s.has_player_deadzone[p], s.player_deadzone[p]);
    }
    read_bool(pad, "multitap", s.has_multitap, s.multitap);
    read_bool(pad, "multitap_analog", s.has_multitap_analog, s.multitap_analog);
    // The shared deadzone is read after every per-player one, so it can only fill the gaps left by
    // them.
    read_ranged(pad, "deadzone", 0, 32767, s.has_deadzone, s.deadzone);
    // Each player without a deadzone of their own takes the shared one and is marked as given.
    // With deadzone = 4000 and p2_deadzone = 8000, players 1, 3, 4 and 5 get 4000 and player 2
    // keeps 8000, so a later save writes all five per-player keys.
    if (s.has_deadzone) {
        for (int p = 0; p < 5; p++) {
            if (!s.has_player_deadzone[p]) {
                s.player_deadzone[p] = s.deadzone;
                s.has_player_deadzone[p] = true;
            }
        }
    }
}

// A table name bound to something other than a table is read as if the
// table were absent; the other tables are still read.
const TomlValue* find_table(const TomlValue& root, const char* name) {
    if (!root.contains(name))
        return nullptr;
    const TomlValue& v = root.as_table().at(name);
    // A missing name and a name bound to a non-table both give nullptr, and load_user_settings
    // then skips that table.
    return v.is_table() ? &v : nullptr;
}

// ---------------------------------------------------------------------------
// Writing.

// A TOML basic string: backslash, double quote and control characters are
// escaped; everything else is copied as it is.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // The bytes are taken as unsigned char, so bytes 0x80 and above fall into the default branch
    // and are copied raw; UTF-8 text therefore passes through unchanged. The caller must supply
    // valid UTF-8.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", c);
            else
                out += (char)c;
        }
    }
    out += '"';
    return out;
}

// A path that is not valid UTF-8 would make the whole file unparseable, so
// that one key is dropped (with a notice) and the rest is still saved.
bool path_is_writable(bool flag, const fs::path& path, const char* key) {
    // A false flag answers false as well, so each caller tests both "has a value" and "can be
    // written" with one call.
    if (!flag)
        return false;
    if (utf8_invalid_offset(path.native()) == std::string_view::npos)
        return true;
    std::cerr << "tarnis: settings.toml: " << key << " is not valid UTF-8; not saved\n";
    return false;
}

const char* boolean(bool value) {
    // These are the TOML boolean literals, written bare and not quoted.
    return value ? "true" : "false";
}

std::string compose(const UserSettings& s) {
    // row appends the prefix, which holds the key and its padding and sometimes a table header,
    // then the value and a newline.
    std::string out;
    auto row = [&out](const char* prefix, const std::string& value) {
        out += prefix;
        out += value;
        out += '\n';
    };
    auto decimal = [](int32_t v) { return std::to_string(v); };

    out += "# tarnis user settings - written by the launcher. Safe to hand-edit.\n";
    out += "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
    // [video] and [audio] are always written, even when none of their keys are; every later table
    // header is written only when at least one of its keys is.
    out += "[video]\n";
    if (s.has_renderer)
        row("renderer          = ", quoted(s.renderer == 1 ? "opengl" : s.renderer == 2 ? "vulkan" : "software"));
    if (s.has_supersampling)
        row("supersampling     = ", decimal(s.supersampling));
    if (s.has_window_width)
        row("window_width      = ", decimal(s.window_width));
    if (s.has_antialiasing)
        row("antialiasing      = ", boolean(s.antialiasing));
    if (s.has_texture_filtering)
        row("texture_filtering = ", quoted(s.texture_filtering == 0 ? "nearest" : "bilinear"));
    if (s.has_fmv_filter) {
        static const char* const kNames[] = {"nearest", "bilinear", "sharp"};
        // Values 0 to 2 take their names from kNames; any other value is written as "bicubic".
        row("fmv_filter        = ", quoted(s.fmv_filter >= 0 && s.fmv_filter <= 2 ? kNames[s.fmv_filter] : "bicubic"));
    }
    if (s.has_geometry_correction)
        row("geometry_correction   = ", boolean(s.geometry_correction));
    if (s.has_perspective_texturing)
        row("perspective_texturing = ", boolean(s.perspective_texturing));
    if (s.has_crt_filter) {
        static const char* const kNames[] = {"raw", "crt", "composite", "trinitron"};
        // Only 1 to 3 are looked up in kNames; 0 and any out-of-range value are written as "raw".
        row("crt_filter        = ", quoted(s.crt_filter >= 1 && s.crt_filter <= 3 ? kNames[s.crt_filter] : "raw"));
    }
    if (s.has_auto_skip_fmv)
        row("auto_skip_fmv     = ", boolean(s.auto_skip_fmv));
    if (s.has_fast_boot)
        row("fast_boot         = ", boolean(s.fast_boot));
    if (s.has_bios_hle)
        row("bios_hle          = ", boolean(s.bios_hle));
    if (s.has_fullscreen)
        row("fullscreen        = ", decimal(s.fullscreen));
    if (s.has_low_latency_input)
        row("low_latency_input = ", boolean(s.low_latency_input));
    if (s.has_vsync)
        row("vsync             = ", quoted(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : "on"));
    if (s.has_frame_interpolation)
        row("frame_interpolation = ", boolean(s.frame_interpolation));
    if (s.has_frame_interpolation_fps)
        row("frame_interpolation_fps = ", decimal(s.frame_interpolation_fps));
    if (s.has_aspect_ratio)
        row("aspect_ratio      = ", quoted(decimal(s.aspect_num) + ":" + decimal(s.aspect_den)));
    if (s.has_adaptive_view)
        row("adaptive_view     = ", boolean(s.adaptive_view));
    if (s.has_rewind)
        row("rewind            = ", boolean(s.rewind));
    if (s.has_rewind_depth)
        row("rewind_depth      = ", decimal(s.rewind_depth));
    if (s.has_rewind_interval)
        row("rewind_interval   = ", decimal(s.rewind_interval));

    out += "\n[audio]\n";
    if (s.has_volume)
        row("volume = ", decimal(s.volume));
    if (s.has_frequency)
        row("frequency = ", decimal(s.frequency));
    if (s.has_spu_hq)
        row("spu_hq = ", boolean(s.spu_hq));

    // The [hotkeys] header is written only when at least one of its two keys will follow it.
    if (s.has_rewind_pad || s.has_save_state_menu_pad)
        out += "\n[hotkeys]\n";
    if (s.has_rewind_pad)
        row("rewind_pad = ", decimal(s.rewind_pad));
    if (s.has_save_state_menu_pad)
        row("save_state_menu_pad = ", decimal(s.save_state_menu_pad));

    // A table holding a single key carries its header inside the row prefix, so the header appears
    // only when the key does.
    if (s.has_skip_launcher)
        row("\n[launcher]\nskip_launcher = ", boolean(s.skip_launcher));

    // Empty strings are left out, matching the reader's read_nonempty, which would skip them
    // anyway.
    const bool write_player_name = s.has_netplay_player_name && !s.netplay_player_name.empty();
    const bool write_lobby_url = s.has_netplay_lobby_url && !s.netplay_lobby_url.empty();
    if (write_player_name || write_lobby_url)
        out += "\n[netplay]\n";
    if (write_player_name)
        row("player_name = ", quoted(s.netplay_player_name));
    if (write_lobby_url)
        row("lobby_url = ", quoted(s.netplay_lobby_url));

    // A bios path that is not valid UTF-8 drops both the key and its [bios] header, because they
    // share a single row.
    if (path_is_writable(s.has_bios_path, s.bios_path, "bios.path"))
        row("\n[bios]\npath = ", quoted(s.bios_path.native()));

    // disc.selected is still written when the disc path is dropped, so [disc] can appear holding
    // only that key.
    const bool write_disc_path = path_is_writable(s.has_disc_path, s.disc_path, "disc.path");
    if (write_disc_path || s.has_disc_selected)
        out += "\n[disc]\n";
    if (write_disc_path)
        row("path = ", quoted(s.disc_path.native()));
    if (s.has_disc_selected)
        row("selected = ", decimal(s.disc_selected));

    const bool write_dir = path_is_writable(s.has_memcard_dir, s.memcard_dir, "memcard.dir");
    const bool write_card1 = path_is_writable(s.has_memcard_card1, s.memcard_card1, "memcard.card1");
    const bool write_card2 = path_is_writable(s.has_memcard_card2, s.memcard_card2, "memcard.card2");
    if (write_dir || write_card1 || write_card2 || s.has_memcard_enable1 || s.has_memcard_enable2)
        out += "\n[memcard]\n";
    if (write_dir)
        row("dir     = ", quoted(s.memcard_dir.native()));
    if (write_card1)
        row("card1   = ", quoted(s.memcard_card1.native()));
    if (write_card2)
        row("card2   = ", quoted(s.memcard_card2.native()));
    if (s.has_memcard_enable1)
        row("enable1 = ", boolean(s.memcard_enable1));
    if (s.has_memcard_enable2)
        row("enable2 = ", boolean(s.memcard_enable2));

    // The [controller] header is needed when any shared key or any per-player key of the five
    // players will be written.
    bool any_player = s.has_deadzone || s.has_multitap || s.has_multitap_analog;
    for (int p = 0; p < 5; p++)
        any_player = any_player || s.has_player_device[p] || s.has_player_mode[p] || s.has_player_deadzone[p];
    if (any_player)
        out += "\n[controller]\n";
    // Each player's rows are written in the order device, mode, deadzone, matching the order in
    // which read_controller takes them.
    for (int p = 0; p < 5; p++) {
        if (s.has_player_device[p])
            out += fmt::format("{} = {}\n", kDevKeys[p], quoted(s.player_device[p]));
        // Three blanks line the "=" up with the device line above.
        if (s.has_player_mode[p])
            out += fmt::format("{}   = {}\n", kModeKeys[p], quoted(pad_mode_to_string(s.player_mode[p])));
        if (s.has_player_deadzone[p])
            out += fmt::format("{} = {}\n", kDzKeys[p], s.player_deadzone[p]);
    }
    if (s.has_multitap)
        row("multitap  = ", boolean(s.multitap));
    if (s.has_multitap_analog)
        row("multitap_analog = ", boolean(s.multitap_analog));
    // The shared deadzone is written as player 1's value whenever player 1 has one. Because
    // loading fills player 1 from the shared deadzone, a file that is loaded and then saved gets
    // deadzone equal to p1_deadzone.
    if (s.has_deadzone || s.has_player_deadzone[0])
        row("deadzone  = ", decimal(s.has_player_deadzone[0] ? s.player_deadzone[0] : s.deadzone));

    if (s.has_language)
        row("\n[localization]\nlanguage = ", quoted(s.language));

    // The [lurano_timing] header is written only when at least one of its three keys will follow
    // it.
    if (s.has_lurano_timing_mode || s.has_lurano_timing_extra_early || s.has_lurano_timing_extra_late)
        out += "\n[lurano_timing]\n";
    if (s.has_lurano_timing_mode)
        row("mode = ", quoted(s.lurano_timing_mode));
    if (s.has_lurano_timing_extra_early)
        row("extra_early = ", decimal(s.lurano_timing_extra_early));
    if (s.has_lurano_timing_extra_late)
        row("extra_late = ", decimal(s.lurano_timing_extra_late));
    return out;
}

} // namespace

UserSettings load_user_settings(const fs::path& path) {
    UserSettings s;
    // An empty path gives the initial settings, with no error flagged.
    if (path.empty())
        return s;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file, or one whose status cannot be read, gives the initial settings without
    // parse_error, so a first run finds no error.
    if (ec || !fs::exists(status))
        return s;

    // A directory, FIFO or device, an oversized file and text that is not
    // UTF-8 are all a file that is there but unreadable.
    TomlValue root;
    try {
        // settings.toml is held to kTomlSmallFileLimit (1 MiB), not the general 16 MiB cap.
        root = toml_file_parse(path, kTomlSmallFileLimit);
    } catch (const TomlTextError& e) {
        s.parse_error = true;
        // unreadable is set only for the unreadable, too_large and internal kinds; faults in the
        // text itself count as parse errors alone. e.what() already carries the name as "<name>:
        // <reason>".
        s.unreadable = !e.in_text();
        s.parse_error_text = e.what();
        return s;
    } catch (const std::exception& e) {
        // Any other failure, such as the library's syntax error, flags a parse error but does not
        // set unreadable here.
        s.parse_error = true;
        s.parse_error_text = e.what();
        return s;
    }
    // A root that is not a table gives the initial settings without any error flag.
    if (!root.is_table())
        return s;

    // Each table is read independently and only when it is a table, so one malformed table never
    // blocks the others.
    if (const TomlValue* t = find_table(root, "video"))
        read_video(*t, s);
    if (const TomlValue* t = find_table(root, "audio"))
        read_audio(*t, s);
    if (const TomlValue* t = find_table(root, "hotkeys"))
        read_hotkeys(*t, s);
    if (const TomlValue* t = find_table(root, "launcher"))
        read_bool(*t, "skip_launcher", s.has_skip_launcher, s.skip_launcher);
    if (const TomlValue* t = find_table(root, "netplay")) {
        read_nonempty(*t, "player_name", s.has_netplay_player_name, s.netplay_player_name);
        read_nonempty(*t, "lobby_url", s.has_netplay_lobby_url, s.netplay_lobby_url);
    }
    if (const TomlValue* t = find_table(root, "bios"))
        read_nonempty_path(*t, "path", s.has_bios_path, s.bios_path);
    if (const TomlValue* t = find_table(root, "disc"))
        read_disc(*t, s);
    if (const TomlValue* t = find_table(root, "memcard"))
        read_memcard(*t, s);
    if (const TomlValue* t = find_table(root, "localization"))
        read_nonempty(*t, "language", s.has_language, s.language);
    if (const TomlValue* t = find_table(root, "lurano_timing"))
        read_lurano_timing(*t, s);
    if (const TomlValue* t = find_table(root, "controller"))
        read_controller(*t, s);
    return s;
}

bool save_user_settings(const fs::path& path, const UserSettings& settings) {
    // A bare file name has no parent path, so nothing is created for it.
    if (path.has_parent_path()) {
        // A directory that cannot be made shows up as a failed write below.
        std::error_code ignored;
        fs::create_directories(path.parent_path(), ignored);
    }
    // The result is atomic_file_write's answer, and that answer also covers a parent directory
    // that could not be made.
    return atomic_file_write(path, compose(settings));
}

} // namespace TarnisV4
