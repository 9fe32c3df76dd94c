// The codegen configuration hash: the parts of a loaded game configuration
// that steer code generation, reduced to one word that names the cache
// directories of generated libraries, so that libraries built under other
// settings are never found. Whatever fills the cache must compute the same
// value and name its directories with overlay_cache_directories.
#pragma once

#include <cstdint>
#include <string>

namespace TarnisV4 {

struct GameConfig;

// 32-bit FNV-1a from its own seed over the patches, widescreen sites and
// function lists of `config`. Lists are folded sorted, so their order in
// game.toml never matters; `config` itself is not changed.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

// The generated code's own version and hash, and the build flags, that the
// directory names carry beside the configuration hash.
constexpr int kOverlayCodegenVersion = 10;
constexpr uint32_t kOverlayCodegenHash = 0x33CB93C6;
constexpr unsigned kOverlayCodegenFlags = 0;

// Platform tag of the libraries this build can load.
#if defined(__APPLE__)
constexpr const char* kOverlayCachePlatform = "macos-x64";
#else
constexpr const char* kOverlayCachePlatform = "linux-x64";
#endif

struct OverlayCacheDirectories {
    std::string gcc; // libraries built with gcc
    std::string tcc; // libraries built with tcc
};

// "<root>/<game id>/gcc/<platform>/cg10_33cb93c6_gc<hash>_f0" and its tcc
// twin: the directories the generated-code loader scans and a cache writer
// fills.
OverlayCacheDirectories overlay_cache_directories(const std::string& cache_root, const std::string& game_id,
                                                  uint32_t config_hash);

} // namespace TarnisV4
