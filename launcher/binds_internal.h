// What the launcher's binding modules share and nobody else uses: whole-file
// reading and writing, line splitting, key names and labels, and the paths
// the dispatcher keeps for a run.
#pragma once

#include "launcher/launcher_model.h"

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace binds {

// The paths of the run (launcher_binds_load): the one given, else the
// console's default name in the working directory.
const char* config_path();
const char* keybinds_path(const char* default_name);

// Largest binding file read: the files hold a few hundred short lines.
constexpr size_t kMaxFileBytes = size_t(1) << 20;

// Opens a user's binding file for reading: a regular file of at most
// kMaxFileBytes, positioned after a UTF-8 byte-order mark. Null otherwise;
// `*missing` (when given) is then true only for a file that is not there,
// which the caller may write its defaults to. Any other failure (a folder,
// a FIFO, a device, a file it may not read, one too large) is explained on
// standard error: the caller keeps the file and uses defaults in memory.
FILE* open_file(const char* path, bool* missing = nullptr);
// Reads a binding file whole as open_file opens it, without its byte-order
// mark; false when it does not open.
bool read_whole(const char* path, std::string* out, bool* missing = nullptr);
// The lines of a binding file that the launcher edits line by line, read as
// read_whole reads it and split as its rewrite splits it: at line feeds only,
// at any length, carriage returns kept. A reader that took the file in
// pieces would find headers and keys in the tail of a long line that the
// rewrite keeps as part of that line, and what it read there would come
// back after every change. False, with no lines, when the file does not open.
bool read_lines(const char* path, std::vector<std::string>* lines, bool* missing = nullptr);
// Keeps `text`, a file this module will replace, as "<path>.bak"; when an
// older backup is there, as the first free "<path>.bak.<n>" so that none is
// lost. False when no backup could be written: the file must then stay.
bool keep_backup(const char* path, const std::string& text);
// The 24 inputs of the emulated pad in binding order, as both PS1 files name them.
extern const char* const kPsxInputNames[24];

// The name of a section header line beginning with "[": the text after it,
// to the first "]" or the line's end.
std::string section_name(const std::string& line);
// Reads a keyboard binding file as its readers share it: pieces of at most
// 255 characters, trimmed; empty pieces and comments ("#", ";") skipped.
// `header` gets the name of each "[...]" line, `entry` each line holding
// "=" with its key trimmed and lower-cased and its value trimmed. Returns
// the number of pieces read, blank and comment ones included. Pieces are
// what the game's reader of keybinds.ini takes; the files read so are
// rewritten whole, from what was read, never line by line.
int read_key_lines(FILE* f, const std::function<void(const std::string& section)>& header,
                   const std::function<void(const std::string& key, const std::string& value)>& entry);
// The same reading of the whole lines of read_lines, for a file that the
// key writer edits line by line.
void read_key_lines(const std::vector<std::string>& lines,
                    const std::function<void(const std::string& section)>& header,
                    const std::function<void(const std::string& key, const std::string& value)>& entry);
// Replaces the file whole through a temporary file and a rename; false, with
// the old file untouched, when any step fails. A file that is there but
// would not open for reading (see open_file) is never replaced: it is the
// user's, and what would replace it was made without it.
bool write_text(const char* path, const std::string& text);
// Every line followed by one line feed.
bool write_lines(const char* path, const std::vector<std::string>& lines);

// ASCII letters lowered; other bytes as they are.
std::string lower(std::string text);
// C's atoi without its overflow: the leading decimal integer, clamped to int.
int leading_int(const char* text);

// A deadzone percent within 0..100.
int clamp_percent(int value);

// " " and "\t" only, as the INI writers read blanks.
const char* skip_blanks(const char* text);
bool blank(const std::string& line);

// A binding's label: "(unbound)" for 0 and codes SDL has no name for,
// "Mouse1".."Mouse5", else SDL's scancode name.
std::string scancode_label(int code);
// A binding's name in a file: SDL's scancode name, or "None".
std::string scancode_name(int code);
// A key name read from a keyboard-only file: SDL's names, then the aliases;
// 0 for anything else and for mouse buttons.
int keyboard_scancode(const char* name);
// The label a pad with no usable name gets from its GUID: "Controller",
// "Controller <guid>" below eight characters, else "Controller …<last 8>".
std::string pad_fallback_name(const char* guid);
// "Gamepad" is what SDL answers for a pad without a name.
bool usable_pad_name(const char* name);

// Copies at most capacity - 1 bytes; nothing for a missing buffer.
void copy_text(char* out, int capacity, const char* text);
template <size_t N> void copy_text(char (&out)[N], const std::string& text) {
    copy_text(out, int(N), text.c_str());
}

// A captured pad input stored in a SNES player's gamepad order (button
// 0..11) with its label; false when the input has no token.
bool snes_capture(int player_index, int button, int kind, int code, int direction, char label[32]);

// Reads the KeyMap section of config.ini into the model's hotkey labels,
// after setting them to the labels shown before any file is read.
void read_hotkeys(LauncherModel* model);

} // namespace binds
