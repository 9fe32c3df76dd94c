// The runtime block of game.toml: the tables [localization], [runtime],
// [lurano_timing], [video], [audio] and [controller], which set the
// runtime's defaults for this game. The game configuration reader calls
// parse_runtime_block last; the host copies what it needs out of the record.
#pragma once

#include "config/toml_fwd.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnisV4 {

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;  // never empty
        std::string label; // the code when no label was given
    };
    // A warm-read route of the CD-ROM drive: once the drive reads arm_lba,
    // the sectors of lbas are served at up to instant_max_per_frame a frame.
    struct WarmCdRoute {
        int32_t arm_lba = 0;
        std::vector<int32_t> lbas; // 1..64 entries
        int32_t instant_max_per_frame = 32;
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller; // "digital" or "dualshock"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir; // project-relative, never leaving the project
    bool turbo_loads = false;                // obsolete
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false; // obsolete
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    // Build commands, stored verbatim from the trusted game.toml; whoever
    // runs them passes an argument vector, never a shell line.
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0; // with its segment bits
    std::vector<uint32_t> overlay_native_block;
    bool has_lurano_timing = false;
    std::string lurano_timing_mode = "stock";
    int32_t lurano_timing_extra_early = 0;
    int32_t lurano_timing_extra_late = 0;

    // [video]
    int32_t supersampling = 1;
    int32_t window_width = 0; // 0: not set
    bool antialiasing = true;
    int32_t texture_filtering = 0; // 0 nearest, 1 bilinear
    int32_t fmv_filter = 0;        // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer = 1;          // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool offer_vulkan = false;
    bool low_latency_input = true;
    int32_t vsync = 1; // 1 on, 0 off, -1 adaptive
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0; // 0: follow the display
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0; // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0;
    uint32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4; // vblanks
    int32_t aspect_ratio_num = 4;
    int32_t aspect_ratio_den = 3;
    // [audio]
    int32_t buffer_ms = 180;
    bool spu_hq = false;
    // [controller]
    bool has_pad_mode = false;
    int32_t p1_mode = 1; // 1 analog, 2 digital
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    int32_t deadzone = 0;
    bool has_multitap_port = false;
    int32_t multitap_port = 1;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;
};

// Reads the runtime block from the parsed root table of game.toml; relative
// paths are anchored at `project_root`. Throws std::runtime_error whose text
// is the message for an unacceptable value; the TOML library's errors (wrong
// type, a table name bound to a non-table) pass through unchanged.
RuntimeConfig parse_runtime_block(const TomlValue& root, const std::filesystem::path& project_root);

// "nearest" 0, "bilinear" 1, "sharp" 2, "bicubic" 3 into `out`; false (and
// `out` untouched) for any other text.
bool video_fmv_filter_parse(const std::string& text, int32_t& out);

// "W:H" with both parts in 1..99 and a ratio from 4:3 to 32:9; false (and
// nothing written) otherwise.
bool parse_aspect_ratio(const std::string& text, int32_t& num, int32_t& den);

} // namespace TarnisV4
