// The game configuration: game.toml, the build-time description of the one
// game this product is made for, read into one plain record. The host reads
// it once at start-up, copies what each subsystem needs and discards it.
#pragma once

#include "config/recompiler_table.h"
#include "config/runtime_block.h"
#include "config/widescreen_table.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnisV4 {

// [game], or [program] when the file has no [game].
struct GameTable {
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe; // "exe", else "rom"
    // Given in the file, else taken from the executable's header.
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0; // from the header: rounded up to whole 4 KiB pages
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1; // lower case
};

// The disc a netplay peer must have, and the local split-screen view.
struct NetplayTable {
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;               // lower case
    std::vector<std::string> required_disc_fps; // lower case
    std::string local_viewport;                 // "" or "vertical_split"
    std::string local_viewport_aspect;          // "", "16:9", "21:9" or "adaptive"
};

struct VideoTable {
    bool offer_vulkan = false;
};

struct DataShardsTable {
    std::vector<uint32_t> funcs;
};

// The game's vsync-query routine and the data it reads, for its native
// replacement. The five words are given together or not at all.
struct VsyncQueryTable {
    uint32_t func = 0;
    uint32_t counter_addr = 0;
    uint32_t gpustat_ptr_addr = 0;
    uint32_t timer1_ptr_addr = 0;
    uint32_t timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;
};

struct LoadAccelTable {
    VsyncQueryTable vsync_query;
};

struct GameConfig {
    std::filesystem::path config_path;  // absolute
    std::filesystem::path project_root; // anchors the file's relative paths
    GameTable game;
    NetplayTable netplay;
    RecompilerTable recompiler;
    RuntimeConfig runtime;
    WidescreenTable widescreen;
    DataShardsTable data_shards;
    LoadAccelTable load_accel;
    VideoTable video;
};

// Reads and validates game.toml (a relative path is taken against the
// working directory). The first fault in reading order ends the read with a
// std::runtime_error whose whole text is its message; the TOML library's own
// errors pass through unchanged.
GameConfig load_game_config(const std::filesystem::path& path);

} // namespace TarnisV4
