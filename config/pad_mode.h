// Pad modes (1 analog, 2 digital) as the configuration files write them,
// and the in-place edit of one boolean key of game.toml's [controller].
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TarnisV4 {

// ASCII lower-cased, untrimmed: "analog" 1, "digital" 2, else `fallback`.
// "hybrid" throws std::runtime_error: game.toml cannot select it.
int pad_mode_from_string(const std::string& text, int fallback);

// As pad_mode_from_string, but "hybrid" reads as analog; never throws.
int pad_mode_from_settings_string(const std::string& text, int fallback);

// "digital" for 2, "analog" for anything else.
const char* pad_mode_to_string(int mode);

// The lines of a text between line feeds, without them and without a
// carriage return before one (or at the very end) unless asked to keep it;
// empty lines stay, and a text ending in a line feed gives no extra empty
// line. The line edits of configuration and binding files split with it, and
// so do the readers of files those edits change: a line is one line to both,
// however long.
std::vector<std::string> split_lines(const std::string& text, bool keep_carriage_returns = false);

// Sets `key` = `value` in the [controller] table of the game.toml at `path`,
// keeping every other line as it is (the table is added at the end when
// missing). The file is replaced only when the edited text parses as TOML
// and holds the new value there, so a table or key form that the line edit
// does not recognise never yields a broken file. False when `key` is null or
// empty, the edit cannot be made safely, or the file cannot be written.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

} // namespace TarnisV4
