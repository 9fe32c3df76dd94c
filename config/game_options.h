// Game options that the game keeps only in guest RAM, made persistent across
// runs: game_options.toml (beside game.toml) lists them, the host arms
// persistence with their addresses, translated code asks the store hook for
// the saved value when the game initialises an option, and the exit handler
// writes the current values back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnisV4 {

// One [[option]] of game_options.toml.
struct GameOption {
    std::string name; // also its key in the persistence file
    uint32_t addr = 0;
    int32_t size = 0;           // bytes, 1 or 2
    uint32_t init_store_pc = 0; // kept, not used by the runtime
    bool has_range = false;     // "max" was given
    int64_t min = 0;
    int64_t max = 0;
};

struct GameOptions {
    std::vector<GameOption> options; // file order
};

// Reads game_options.toml. An empty path or a missing file gives no options.
// Throws std::runtime_error on a bad size, range or hex text; the TOML
// library's errors pass through.
GameOptions load_game_options(const std::filesystem::path& path);

// The persistence file of a game in the writable-state directory: the game
// id with "/", "\" and control characters turned into "_" (so the file stays
// inside `state_dir`), "game" for an empty id, then ".options".
std::filesystem::path game_options_persist_path(const std::filesystem::path& state_dir, const std::string& game_id);

} // namespace TarnisV4

extern "C" {

// Arms persistence of up to 32 fields and loads the values an earlier run
// saved in `path`. `mins` and `maxs` may be null (full signed 32-bit range).
// A null path or a count below 1 turns persistence off. Never fails loudly:
// problems show only in the debug summary.
void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* mins, const int32_t* maxs, int32_t count);

// Called by translated code where the game initialises an option: the value
// to store at `addr` (the saved one when the file supplied it, else `value`).
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// Writes the fields' current guest values to the persistence file, through a
// temporary file and a rename. Writes nothing while every value is 0 and no
// file was loaded.
void game_options_save_now(void);

// JSON summary for the debug server: at most `cap` bytes with the NUL are
// written; returns the length of the whole text.
int32_t game_options_debug_json(char* buf, int32_t cap);

} // extern "C"
