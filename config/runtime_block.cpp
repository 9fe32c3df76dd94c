// Reader of the runtime block of game.toml. Every key is tested for presence
// before it is read, so an absent key keeps its default; every check runs on
// the full 64-bit TOML integer unless a key is documented as 32-bit, so a
// negative or oversized value never wraps into range. The first problem
// ends the read.
#include "config/runtime_block.h"

#include "config/pad_mode.h"
#include "config/project_root.h"
#include "config/toml_text.h"
#include "debug/text_buffer.h"

#include <fmt/format.h>

#include <iostream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

// Every fault of this reader becomes a std::runtime_error carrying the text, and that ends the
// whole read at the first problem.
[[noreturn]] void fail(std::string message) {
    throw std::runtime_error(std::move(message));
}

// Only ASCII letters change; other bytes, multi-byte UTF-8 included, pass through unchanged, and
// blanks are not trimmed.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return text;
}

// Reads as a signed 64-bit integer, so the range checks of the callers see the value as written;
// callers test presence first.
int64_t find_int(const TomlValue& table, const char* key) {
    return toml::find<std::int64_t>(table, key);
}

std::string find_string(const TomlValue& table, const char* key) {
    return toml::find<std::string>(table, key);
}

// Leaves `out` at its prior value when the key is absent, which is how each default survives.
void read_bool(const TomlValue& table, const char* key, bool& out) {
    if (table.contains(key))
        out = toml::find<bool>(table, key);
}

// ---------------------------------------------------------------------------
// [localization]

void read_localization(const TomlValue& root, RuntimeConfig& cfg) {
    // The table is optional; without it cfg keeps its language and its language list.
    if (!root.contains("localization"))
        return;
    const TomlValue& loc = toml::find(root, "localization");
    if (loc.contains("language"))
        cfg.language = find_string(loc, "language");
    // "default" is read after "language", so it wins when both are present. The [runtime]
    // language, read later by parse_runtime_block, overrides both.
    if (loc.contains("default"))
        cfg.language = find_string(loc, "default");
    if (!loc.contains("languages"))
        return;
    const TomlValue& list = toml::find(loc, "languages");
    if (!list.is_array())
        return; // only a list is read; anything else under this key is ignored
    for (const TomlValue& entry : list.as_array()) {
        // An entry without a code is skipped rather than refused.
        if (!entry.contains("code"))
            continue;
        RuntimeConfig::LanguageOption option;
        option.code = find_string(entry, "code");
        // A missing label falls back to the code: {code = "fr"} is labelled "fr".
        option.label = entry.contains("label") ? find_string(entry, "label") : option.code;
        // An empty code is dropped only after both fields are read. The list keeps file order and
        // keeps duplicate codes.
        if (option.code.empty())
            continue;
        cfg.languages.push_back(std::move(option));
    }
}

// ---------------------------------------------------------------------------
// [runtime]

constexpr int64_t kMaxLba = 2147483647;

// Checks one route and appends it to cfg.warm_cd_routes. `context` prefixes every message, so the
// singular table and each list entry are told apart.
void read_warm_cd_route(const TomlValue& table, const std::string& context, RuntimeConfig& cfg) {
    if (!table.contains("arm_lba") || !table.contains("lbas"))
        fail(context + " arm_lba and lbas are required");
    // 2147483647 is the largest int32_t, so the casts below keep every value unchanged.
    const int64_t arm = find_int(table, "arm_lba");
    if (arm < 0 || arm > kMaxLba)
        fail(fmt::format("{} arm_lba out of range: {}", context, arm));

    RuntimeConfig::WarmCdRoute route;
    route.arm_lba = (int32_t)arm;
    const TomlArray& lbas = toml::find<TomlArray>(table, "lbas");
    // This also guarantees that lbas.front() exists for the duplicate test below.
    if (lbas.empty() || lbas.size() > 64)
        fail(context + " lbas must contain 1..64 entries");
    for (const TomlValue& element : lbas) {
        const int64_t lba = toml::get<std::int64_t>(element);
        if (lba < 0 || lba > kMaxLba)
            fail(fmt::format("{} LBA out of range: {}", context, lba));
        route.lbas.push_back((int32_t)lba);
    }
    // When the key is absent the route keeps the rate that WarmCdRoute starts with.
    if (table.contains("instant_max_per_frame")) {
        const int64_t rate = find_int(table, "instant_max_per_frame");
        if (rate < 1 || rate > 4096)
            fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", context, rate));
        route.instant_max_per_frame = (int32_t)rate;
    }
    // Routes are keyed by their arm LBA and first sector; two with the same
    // key would race for the same trigger.
    for (const RuntimeConfig::WarmCdRoute& other : cfg.warm_cd_routes) {
        // Covers every route appended earlier in this read, including the deprecated singular one.
        // Arm 100 with lbas [200, 300] collides with arm 100 with [200]; arm 100 with [201] does
        // not.
        if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", context, route.arm_lba, route.lbas.front()));
    }
    cfg.warm_cd_routes.push_back(std::move(route));
}

// Refuses a persist directory that could leave the project: an embedded NUL, a leading slash or
// backslash, a drive prefix such as "C:", or any ".." component. An empty text passes.
void check_capture_dir(const std::string& dir) {
    static const char* const kName = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos)
        fail(fmt::format("{} must not contain a NUL byte", kName));
    if (!dir.empty()) {
        // Both separators are tested on every host, so a path rooted in either style is refused.
        const bool rooted = dir[0] == '/' || dir[0] == '\\';
        const bool drive =
            dir.size() >= 2 && dir[1] == ':' && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
        if (rooted || drive)
            fail(fmt::format("{} must be project-relative", kName));
    }
    // Splits on both separators, and the loop runs once past the last separator so the final
    // component is tested too. "a/../b" fails on its middle part; "a/..b" passes, since "..b" is
    // not exactly "..".
    size_t start = 0;
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = dir.size();
        if (dir.compare(start, end - start, "..") == 0)
            fail(fmt::format("{} must stay inside the project", kName));
        start = end + 1;
    }
}

// Accepts a hex string read by parse_hex, or a TOML integer in 0..0xFFFFFFFF. Only the 64 KiB page
// of the physical address is range-checked; the stored value keeps its segment and low bits as
// written.
void read_region_floor(const TomlValue& runtime, RuntimeConfig& cfg) {
    const TomlValue& value = toml::find(runtime, "overlay_region_floor");
    uint32_t floor = 0;
    if (value.is_string()) {
        floor = parse_hex(value.as_string().str, "runtime.overlay_region_floor");
    } else {
        const int64_t number = toml::get<std::int64_t>(value);
        if (number < 0 || number > 4294967295LL)
            fail(fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 "
                             "prefix allowed): {}",
                             number));
        floor = (uint32_t)number;
    }
    // The segment bits are ignored: a KSEG0 or KSEG1 address names the same
    // physical floor.
    const uint32_t physical_page = floor & 0x1FFF0000u;
    // 0x80012345 gives page 0x10000 and passes; 0x8000FFFF gives 0 and fails; 0x00200000 gives
    // 0x200000 and fails.
    if (physical_page < 0x10000u || physical_page > 0x1F0000u)
        fail(fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 "
                         "prefix allowed): 0x{:08X}",
                         floor));
    cfg.overlay_region_floor = floor;
    cfg.has_overlay_region_floor = true;
}

// Reads the keys in a fixed order. Where a has_ flag exists, it records that the key was written,
// so an explicit value can be told from the default.
void read_runtime(const TomlValue& root, const fs::path& project_root, RuntimeConfig& cfg) {
    if (!root.contains("runtime"))
        return;
    const TomlValue& rt = toml::find(root, "runtime");

    if (rt.contains("language"))
        cfg.language = find_string(rt, "language");
    if (rt.contains("debug_port")) {
        const int64_t port = find_int(rt, "debug_port");
        if (port < 0 || port > 65535)
            fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", port));
        cfg.debug_port = (uint16_t)port;
        cfg.has_debug_port = true;
    }
    if (rt.contains("window_title")) {
        cfg.window_title = find_string(rt, "window_title");
        cfg.has_window_title = true;
    }
    if (rt.contains("controller")) {
        // Lower-cased before the check and stored that way, so "DualShock" is kept as "dualshock".
        std::string controller = ascii_lower(find_string(rt, "controller"));
        if (controller != "digital" && controller != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'",
                             text_quoted(controller)));
        cfg.controller = std::move(controller);
        cfg.has_controller = true;
    }
    if (rt.contains("memcard_dir")) {
        // Joined to the project root and made absolute; with std::filesystem an absolute text
        // replaces the root entirely.
        cfg.memcard_dir = fs::absolute(project_root / find_string(rt, "memcard_dir"));
        cfg.has_memcard_dir = true;
    }
    if (rt.contains("disc_speed")) {
        cfg.disc_speed = find_string(rt, "disc_speed");
        cfg.has_disc_speed = true;
    }
    if (rt.contains("instant_max_per_frame")) {
        const int64_t rate = find_int(rt, "instant_max_per_frame");
        if (rate < 1 || rate > 4096)
            fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", rate));
        cfg.instant_max_per_frame = (int32_t)rate;
        cfg.has_instant_max_per_frame = true;
    }
    if (rt.contains("warm_cd_route")) {
        std::cerr << "tarnis: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n";
        // A non-table value fails in the TOML library on the first lookup.
        const TomlValue& route = toml::find(rt, "warm_cd_route");
        // Read before the list, so it takes the first slot and the list's entries are checked
        // against it for duplicates.
        read_warm_cd_route(route, "[runtime.warm_cd_route]", cfg);
    }
    if (rt.contains("warm_cd_routes")) {
        const TomlValue& routes = toml::find(rt, "warm_cd_routes");
        // is_array is tested first, so as_array is only reached on an array.
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        const TomlArray& list = routes.as_array();
        for (size_t i = 0; i < list.size(); i++) {
            if (!list[i].is_table())
                fail("[[runtime.warm_cd_routes]] entries must be tables");
            // The index in the context is zero-based: the first table is "entry 0".
            read_warm_cd_route(list[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), cfg);
        }
    }
    read_bool(rt, "fast_boot", cfg.fast_boot);
    read_bool(rt, "openbios", cfg.openbios);
    read_bool(rt, "bios_hle", cfg.bios_hle);
    read_bool(rt, "bios_hle_keep_intro", cfg.bios_hle_keep_intro);
    read_bool(rt, "hle_scheduler", cfg.hle_scheduler);
    read_bool(rt, "overlay_cache", cfg.overlay_cache);
    read_bool(rt, "overlay_capture_history", cfg.overlay_capture_history);
    if (rt.contains("overlay_capture_persist_dir")) {
        cfg.overlay_capture_persist_dir = find_string(rt, "overlay_capture_persist_dir");
        // Checked after it is stored, but a fault throws, so the value never reaches a returned
        // config.
        check_capture_dir(cfg.overlay_capture_persist_dir);
    }
    if (rt.contains("turbo_loads")) {
        cfg.turbo_loads = toml::find<bool>(rt, "turbo_loads");
        cfg.has_turbo_loads = true;
    }
    if (rt.contains("offer_turbo_loads")) {
        cfg.offer_turbo_loads = toml::find<bool>(rt, "offer_turbo_loads");
        cfg.has_offer_turbo_loads = true;
    }
    read_bool(rt, "turbo_audio_sink", cfg.turbo_audio_sink);
    read_bool(rt, "idle_skip", cfg.idle_skip);
    if (rt.contains("overlay_autocompile_cmd")) {
        cfg.overlay_autocompile_cmd = find_string(rt, "overlay_autocompile_cmd");
        // An empty command counts as not set, though the empty text is still stored.
        cfg.has_overlay_autocompile_cmd = !cfg.overlay_autocompile_cmd.empty();
    }
    if (rt.contains("overlay_autocompile_cmd_tcc")) {
        cfg.overlay_autocompile_cmd_tcc = find_string(rt, "overlay_autocompile_cmd_tcc");
        cfg.has_overlay_autocompile_cmd_tcc = !cfg.overlay_autocompile_cmd_tcc.empty();
    }
    if (rt.contains("overlay_backend"))
        cfg.overlay_backend = find_string(rt, "overlay_backend");
    // The has_ flag is set inside read_region_floor, only after the range check passes.
    if (rt.contains("overlay_region_floor"))
        read_region_floor(rt, cfg);
    if (rt.contains("overlay_native_block")) {
        // Each string goes through parse_hex and is appended in file order; a bad element ends the
        // read.
        for (const std::string& text : toml::find<std::vector<std::string>>(rt, "overlay_native_block"))
            cfg.overlay_native_block.push_back(parse_hex(text, "runtime.overlay_native_block"));
    }
}

// ---------------------------------------------------------------------------
// [lurano_timing]

int32_t read_timing_window(const TomlValue& table, const char* key) {
    const int64_t frames = find_int(table, key);
    // The bounds are checked on the 64-bit value, so -1 or 2^32 fail instead of wrapping.
    if (frames < 0 || frames > 60)
        fail(fmt::format("[lurano_timing] {} out of range (0..60): {}", key, frames));
    return (int32_t)frames;
}

// has_lurano_timing is set as soon as the table exists, even when it holds no keys. mode is
// lower-cased but not checked against any names here.
void read_lurano_timing(const TomlValue& root, RuntimeConfig& cfg) {
    if (!root.contains("lurano_timing"))
        return;
    const TomlValue& timing = toml::find(root, "lurano_timing");
    cfg.has_lurano_timing = true;
    if (timing.contains("mode"))
        cfg.lurano_timing_mode = ascii_lower(find_string(timing, "mode"));
    if (timing.contains("extra_early"))
        cfg.lurano_timing_extra_early = read_timing_window(timing, "extra_early");
    if (timing.contains("extra_late"))
        cfg.lurano_timing_extra_late = read_timing_window(timing, "extra_late");
}

// ---------------------------------------------------------------------------
// [video], [audio], [controller]

// An integer checked on its full 64-bit value against lo..hi.
bool read_ranged(const TomlValue& table, const char* key, int64_t lo, int64_t hi, int32_t& out,
                 const char* message_format) {
    // Returns whether the key was present, so callers can OR the result into a has_ flag.
    // `message_format` receives the offending value as its only argument and is checked at run
    // time through fmt::runtime.
    if (!table.contains(key))
        return false;
    const int64_t value = find_int(table, key);
    if (value < lo || value > hi)
        fail(fmt::format(fmt::runtime(message_format), value));
    out = (int32_t)value;
    return true;
}

// Keeps the low 32 bits as a signed value: 0x100000005 gives 5 and 0xFFFFFFFF gives -1.
int32_t low_32(int64_t value) {
    return (int32_t)(uint32_t)(uint64_t)value;
}

void read_video(const TomlValue& root, RuntimeConfig& cfg) {
    if (!root.contains("video"))
        return;
    const TomlValue& video = toml::find(root, "video");

    read_ranged(video, "supersampling", 1, 4, cfg.supersampling, "[video] supersampling out of range (1..4): {}");
    read_ranged(video, "window_width", 640, 7680, cfg.window_width,
                "[video] window_width out of range (640..7680): {}");
    read_bool(video, "antialiasing", cfg.antialiasing);
    if (video.contains("texture_filtering")) {
        const std::string text = find_string(video, "texture_filtering");
        // Matching is exact and case-sensitive: nearest 0, bilinear 1.
        if (text == "nearest")
            cfg.texture_filtering = 0;
        else if (text == "bilinear")
            cfg.texture_filtering = 1;
        else
            fail(fmt::format("[video] texture_filtering must be \"nearest\" or \"bilinear\": {}", text_quoted(text)));
    }
    if (video.contains("fmv_filter")) {
        const std::string text = find_string(video, "fmv_filter");
        if (!video_fmv_filter_parse(text, cfg.fmv_filter))
            fail(fmt::format("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}",
                             text_quoted(text)));
    }
    if (video.contains("renderer")) {
        const std::string text = find_string(video, "renderer");
        // Index mapping: software 0, opengl 1, vulkan 2.
        if (text == "software")
            cfg.renderer = 0;
        else if (text == "opengl")
            cfg.renderer = 1;
        else if (text == "vulkan")
            cfg.renderer = 2;
        else
            fail(fmt::format("[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", text_quoted(text)));
    }
    read_bool(video, "offer_vulkan", cfg.offer_vulkan);
    read_bool(video, "geometry_correction", cfg.geometry_correction);
    read_bool(video, "perspective_texturing", cfg.perspective_texturing);
    read_bool(video, "pgxp_cpu_mode", cfg.pgxp_cpu_mode);
    if (video.contains("pgxp_tolerance"))
        cfg.pgxp_tolerance = toml::find<double>(video, "pgxp_tolerance");
    if (video.contains("crt_filter")) {
        const std::string text = find_string(video, "crt_filter");
        if (text == "raw")
            cfg.crt_filter = 0;
        else if (text == "crt")
            cfg.crt_filter = 1;
        else if (text == "composite")
            cfg.crt_filter = 2;
        else if (text == "trinitron")
            cfg.crt_filter = 3;
        else
            fail(fmt::format("[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}",
                             text_quoted(text)));
    }
    read_bool(video, "auto_skip_fmv", cfg.auto_skip_fmv);
    read_bool(video, "offer_skip_fmv", cfg.offer_skip_fmv);
    // Guest addresses and a 16-bit total: taken as written, low 32 bits.
    if (video.contains("fmv_skip_total_table"))
        cfg.fmv_skip_total_table = (uint32_t)low_32(find_int(video, "fmv_skip_total_table"));
    if (video.contains("fmv_skip_movie_id"))
        cfg.fmv_skip_movie_id = (uint32_t)low_32(find_int(video, "fmv_skip_movie_id"));
    if (video.contains("fmv_skip_end_total"))
        cfg.fmv_skip_end_total = low_32(find_int(video, "fmv_skip_end_total"));
    read_bool(video, "fmv_skip_no_xa", cfg.fmv_skip_no_xa);
    if (video.contains("fmv_skip_no_xa_hold")) {
        // The range test runs on the truncated value: 100 passes, 3 fails, and 2^32 + 100 passes
        // as 100.
        const int32_t hold = low_32(find_int(video, "fmv_skip_no_xa_hold"));
        if (hold < 4 || hold > 3600)
            fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        cfg.fmv_skip_no_xa_hold = hold;
    }
    read_bool(video, "low_latency_input", cfg.low_latency_input);
    if (video.contains("vsync")) {
        const std::string text = find_string(video, "vsync");
        // There are two spellings each for on and off; the stored values are 1 for on, 0 for off
        // and -1 for adaptive.
        if (text == "on" || text == "vsync")
            cfg.vsync = 1;
        else if (text == "off" || text == "immediate")
            cfg.vsync = 0;
        else if (text == "adaptive")
            cfg.vsync = -1;
        else
            fail(fmt::format("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", text_quoted(text)));
    }
    read_bool(video, "frame_interpolation", cfg.frame_interpolation);
    if (video.contains("frame_interpolation_fps")) {
        const int32_t fps = low_32(find_int(video, "frame_interpolation_fps"));
        // 0 and anything from 90 up pass; 60 fails, and so does every negative value.
        if (fps != 0 && fps < 90)
            fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        cfg.frame_interpolation_fps = fps;
    }
    read_bool(video, "offer_frame_interpolation", cfg.offer_frame_interpolation);
    if (video.contains("aspect_ratio")) {
        const std::string text = find_string(video, "aspect_ratio");
        if (!parse_aspect_ratio(text, cfg.aspect_ratio_num, cfg.aspect_ratio_den))
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                             "(e.g. \"4:3\", \"16:9\"): {}",
                             text_quoted(text)));
    }
}

void read_audio(const TomlValue& root, RuntimeConfig& cfg) {
    if (!root.contains("audio"))
        return;
    const TomlValue& audio = toml::find(root, "audio");
    read_ranged(audio, "buffer_ms", 30, 500, cfg.buffer_ms, "[audio] buffer_ms out of range (30..500): {}");
    read_bool(audio, "spu_hq", cfg.spu_hq);
}

void read_controller(const TomlValue& root, RuntimeConfig& cfg) {
    if (!root.contains("controller"))
        return;
    const TomlValue& pad = toml::find(root, "controller");

    // Later keys override earlier ones: the boolean forms first, then the
    // mode texts.
    if (pad.contains("default_analog")) {
        // One boolean sets both ports: true gives mode 1 (analog), false gives 2 (digital).
        cfg.p1_mode = cfg.p2_mode = toml::find<bool>(pad, "default_analog") ? 1 : 2;
        cfg.has_pad_mode = true;
    }
    if (pad.contains("p1_analog")) {
        cfg.p1_mode = toml::find<bool>(pad, "p1_analog") ? 1 : 2;
        cfg.has_pad_mode = true;
    }
    if (pad.contains("p2_analog")) {
        cfg.p2_mode = toml::find<bool>(pad, "p2_analog") ? 1 : 2;
        cfg.has_pad_mode = true;
    }
    if (pad.contains("default_mode")) {
        // Fallback 1 reads an unknown text as analog, while "hybrid" throws from
        // pad_mode_from_string. default_analog = true with p2_mode = "digital" leaves p1 at 1 and
        // p2 at 2.
        cfg.p1_mode = cfg.p2_mode = pad_mode_from_string(find_string(pad, "default_mode"), 1);
        cfg.has_pad_mode = true;
    }
    if (pad.contains("p1_mode")) {
        cfg.p1_mode = pad_mode_from_string(find_string(pad, "p1_mode"), 1);
        cfg.has_pad_mode = true;
    }
    if (pad.contains("p2_mode")) {
        cfg.p2_mode = pad_mode_from_string(find_string(pad, "p2_mode"), 1);
        cfg.has_pad_mode = true;
    }
    if (pad.contains("p1_device")) {
        cfg.p1_device = find_string(pad, "p1_device");
        cfg.has_p1_device = !cfg.p1_device.empty();
    }
    if (pad.contains("p2_device")) {
        cfg.p2_device = find_string(pad, "p2_device");
        cfg.has_p2_device = !cfg.p2_device.empty();
    }
    read_bool(pad, "lock_mode", cfg.lock_mode);
    read_bool(pad, "lock_device", cfg.lock_device);
    // |= keeps a flag that is already set, and sets it when the key is present and in range.
    cfg.has_deadzone |=
        read_ranged(pad, "deadzone", 0, 32767, cfg.deadzone, "[controller] deadzone out of range (0..32767): {}");
    cfg.has_multitap_port |=
        read_ranged(pad, "multitap_port", 1, 2, cfg.multitap_port, "[controller] multitap_port must be 1 or 2, got {}");
    if (pad.contains("multitap_analog")) {
        cfg.multitap_analog = toml::find<bool>(pad, "multitap_analog");
        cfg.has_multitap_analog = true;
    }
    read_bool(pad, "legacy_pad_config", cfg.legacy_pad_config);
    cfg.has_anti_deadzone |= read_ranged(pad, "anti_deadzone", 0, 32767, cfg.anti_deadzone,
                                         "[controller] anti_deadzone out of range (0..32767): {}");
}

} // namespace

// The position in the name list is the value, from nearest 0 to bicubic 3. An unknown name leaves
// `out` untouched.
bool video_fmv_filter_parse(const std::string& text, int32_t& out) {
    static const char* const kNames[] = {"nearest", "bilinear", "sharp", "bicubic"};
    for (int32_t i = 0; i < 4; i++) {
        if (text == kNames[i]) {
            out = i;
            return true;
        }
    }
    return false;
}

bool parse_aspect_ratio(const std::string& text, int32_t& num, int32_t& den) {
    const size_t colon = text.find(':');
    // Splits at the first colon and needs text on both sides, so ":9" and "16:" fail. "16:9:1"
    // fails later, because "9:1" is not fully numeric.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    const std::string left = text.substr(0, colon);
    const std::string right = text.substr(colon + 1);
    long width = 0;
    long height = 0;
    try {
        size_t used = 0;
        // std::stol skips leading whitespace and takes a sign, so " 16" and "+16" are read. `used`
        // rejects trailing text such as "16x".
        width = std::stol(left, &used);
        if (used != left.size())
            return false;
        height = std::stol(right, &used);
        if (used != right.size())
            return false;
    } catch (const std::exception&) {
        // Non-numeric or out-of-range text makes stol throw, and that turns into false.
        return false;
    }
    if (width < 1 || width > 99 || height < 1 || height > 99)
        return false;
    // Cross-multiplying avoids division. 16:9 gives 48 >= 36 and 144 <= 288, so it passes; 1:1
    // fails because 3 < 4; 33:9 fails because 297 > 288.
    if (3 * width < 4 * height || 9 * width > 32 * height)
        return false;
    num = (int32_t)width;
    den = (int32_t)height;
    return true;
}

// Readers run in this order, and later ones may overwrite fields set earlier: the [runtime]
// language replaces the [localization] choice. A fault in any reader throws, so no partly read
// config is returned.
RuntimeConfig parse_runtime_block(const TomlValue& root, const fs::path& project_root) {
    RuntimeConfig cfg;
    read_localization(root, cfg);
    read_runtime(root, project_root, cfg);
    read_lurano_timing(root, cfg);
    read_video(root, cfg);
    read_audio(root, cfg);
    read_controller(root, cfg);
    return cfg;
}

} // namespace TarnisV4
