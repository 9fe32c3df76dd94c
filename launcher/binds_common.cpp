// The helpers every binding file module uses: bounded whole-file reads, line
// splitting, atomic rewrites, and the names and labels of key codes. The
// files are the user's, so rewrites go through config/atomic_file.h: a crash
// or a full disk leaves the old file, never a truncated one. A path may name
// a FIFO, a device or a huge file as easily as a binding file, so every read
// goes through regular_file_open with a size cap, and only a file that is
// not there counts as "no file": one that would not open is kept.
#include "launcher/binds_internal.h"

#include "config/atomic_file.h"
#include "config/pad_mode.h"
#include "host/host_services.h"
#include "input/keybinds.h"
#include "platform/regular_file.h"
#include "platform/sdl3.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace binds {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int kMaxBackups = 100;

// The open of open_file without its message: null with `error` set, or with
// `*missing` for a file that is not there.
FILE* open_quietly(const char* path, bool* missing, std::string* error) {
    *missing = false;
    // A null or empty path is reported as a missing file, so callers fall back to the defaults
    // without printing anything.
    if (!path || !path[0]) {
        *missing = true;
        return nullptr;
    }
    FILE* f = regular_file_open(path, error);
    if (!f) {
        *missing = errno == ENOENT;
        return nullptr;
    }
    struct stat st {};
    // A failed fstat is handled like an oversized file and reported with the same size message.
    if (fstat(fileno(f), &st) != 0 || uint64_t(st.st_size) > kMaxFileBytes) {
        fclose(f);
        *error = std::string(path) + ": larger than " + regular_file_size_text(kMaxFileBytes);
        return nullptr;
    }
    return f;
}

// Used for every failure except a missing file. The message tells the user that their file is left
// in place.
void complain(const std::string& error) {
    fprintf(stderr, "launcher: %s; the file is kept and the default bindings are used\n", error.c_str());
}

} // namespace

// Returns a stream positioned just past the leading byte order mark, if there is one. `missing`
// may be null.
FILE* open_file(const char* path, bool* missing) {
    bool absent = false;
    std::string error;
    FILE* f = open_quietly(path, &absent, &error);
    if (missing)
        *missing = absent;
    if (!f) {
        if (!absent)
            complain(error);
        return nullptr;
    }
    char head[3];
    // A file shorter than three bytes, or one whose first three bytes differ from the mark, is
    // rewound so no content is skipped.
    if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head, kByteOrderMark, sizeof head) != 0)
        rewind(f);
    return f;
}

// `out` is cleared first, so it is empty for a null or empty path. The read is capped at
// kMaxFileBytes, and the result is false for a missing file and for any read error.
bool read_whole(const char* path, std::string* out, bool* missing) {
    out->clear();
    bool absent = !path || !path[0];
    std::string error;
    if (!absent && !regular_file_read(path, kMaxFileBytes, out, &error)) {
        // errno is checked right after the failed call, while it still describes that failure.
        absent = errno == ENOENT;
        if (!absent)
            complain(error);
    }
    if (missing)
        *missing = absent;
    // A non-empty error marks a read that failed for some reason other than a missing file.
    if (absent || !error.empty())
        return false;
    // On text shorter than three bytes, compare checks what there is and finds no match, so short
    // files are kept whole.
    if (out->compare(0, 3, kByteOrderMark) == 0)
        out->erase(0, 3);
    return true;
}

// `lines` is overwritten in every case; when the read failed it is built from the empty text. The
// return value says whether the file was actually read.
bool read_lines(const char* path, std::vector<std::string>* lines, bool* missing) {
    std::string text;
    const bool read = read_whole(path, &text, missing);
    *lines = TarnisV4::split_lines(text, true);
    return read;
}

// Writes `text` to the first backup name that does not exist, so older backups are never
// overwritten. lstat makes even a dangling symlink count as taken. Example: with path.bak and
// path.bak.1 present, the copy goes to path.bak.2.
bool keep_backup(const char* path, const std::string& text) {
    const std::string first = std::string(path) + ".bak";
    struct stat st {};
    for (int n = 0; n < kMaxBackups; n++) {
        const std::string name = n == 0 ? first : first + "." + std::to_string(n);
        if (lstat(name.c_str(), &st) == 0)
            continue;
        return TarnisV4::atomic_file_write(name, text);
    }
    fprintf(stderr, "launcher: %s: %d backups are kept already; the file is left as it is\n", path, kMaxBackups);
    return false;
}

const char* const kPsxInputNames[24] = {
    "up",    "down",    "left",    "right",    "triangle", "circle",  "cross",   "square",
    "l1",    "l2",      "r1",      "r2",       "l3",       "r3",      "start",   "select",
    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up",    "rs_down", "rs_left", "rs_right",
};

// The caller has checked that line[0] is '['. For "[pad 1]", ']' is at 6, so substr(1, 5) gives
// "pad 1". Without a ']', everything after the first character is returned.
std::string section_name(const std::string& line) {
    const size_t close = line.find(']');
    return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

namespace {

// Blank lines and lines starting with '#' or ';' are skipped, and a non-header line with no '=' is
// ignored. Keys are lowercased and values keep their case.
void read_key_line(const std::string& text, const std::function<void(const std::string& section)>& header,
                   const std::function<void(const std::string& key, const std::string& value)>& entry) {
    const std::string line = trim_copy(text);
    if (line.empty() || line[0] == '#' || line[0] == ';')
        return;
    if (line[0] == '[') {
        header(section_name(line));
        return;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos)
        entry(lower(trim_copy(line.substr(0, eq))), trim_copy(line.substr(eq + 1)));
}

} // namespace

// Reads in 256-byte pieces. A line longer than 255 bytes arrives as several pieces, each parsed on
// its own, and the returned count is of pieces, not lines.
int read_key_lines(FILE* f, const std::function<void(const std::string& section)>& header,
                   const std::function<void(const std::string& key, const std::string& value)>& entry) {
    int pieces = 0;
    char piece[256];
    while (fgets(piece, sizeof piece, f)) {
        ++pieces;
        read_key_line(piece, header, entry);
    }
    return pieces;
}

void read_key_lines(const std::vector<std::string>& lines,
                    const std::function<void(const std::string& section)>& header,
                    const std::function<void(const std::string& key, const std::string& value)>& entry) {
    for (const std::string& line : lines)
        read_key_line(line, header, entry);
}

// Refuses to replace a file that exists but will not open as a size-capped regular file, such as a
// FIFO or an oversized file. A missing file is created.
bool write_text(const char* path, const std::string& text) {
    if (!path || !path[0])
        return false;
    bool missing = false;
    std::string error;
    FILE* f = open_quietly(path, &missing, &error);
    if (f)
        fclose(f);
    else if (!missing)
        return false;
    return TarnisV4::atomic_file_write(path, text);
}

// Every line, the last included, ends in '\n'. An empty vector writes an empty file.
bool write_lines(const char* path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return write_text(path, text);
}

// ASCII only: bytes outside 'A' to 'Z', including UTF-8 sequences, are left unchanged.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Text with no leading number gives 0. Values beyond int are clamped; for example, "99999999999"
// gives INT_MAX where long is 64 bits.
int leading_int(const char* text) {
    const long value = strtol(text, nullptr, 10);
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : int(value);
}

// Examples: -5 gives 0, 150 gives 100, and 42 stays 42.
int clamp_percent(int value) {
    return value < 0 ? 0 : value > 100 ? 100 : value;
}

const char* skip_blanks(const char* text) {
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

bool blank(const std::string& line) {
    return *skip_blanks(line.c_str()) == '\0';
}

// Returns the code's name as the controller pages show it, with "None" shown as "(unbound)".
std::string scancode_label(int code) {
    const std::string name = psx_keybinds_code_name(code);
    return name == "None" ? "(unbound)" : name;
}

std::string scancode_name(int code) {
    // Zero, negative codes and codes at or above SDL_NUM_SCANCODES are never passed to SDL. Those,
    // and codes SDL returns an empty name for, all become "None".
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return name && name[0] ? name : "None";
}

int keyboard_scancode(const char* name) {
    const int code = name_to_scancode(name);
    // Any code at or above SDL_NUM_SCANCODES becomes 0, so only the keyboard range passes through.
    return code < SDL_NUM_SCANCODES ? code : 0;
}

// Builds the label for a pad without a usable name. A GUID of seven characters or fewer is shown
// whole. A longer one is shown as a marker plus its last eight characters; a 32-character GUID,
// for example, keeps characters 24 to 31.
std::string pad_fallback_name(const char* guid) {
    if (!guid || !guid[0])
        return "Controller";
    const size_t n = strlen(guid);
    if (n < 8)
        return std::string("Controller ") + guid;
    return std::string("Controller \xE2\x80\xA6") + (guid + n - 8);
}

bool usable_pad_name(const char* name) {
    // The generic "Gamepad" is treated like no name at all, so a stored or fallback name wins over
    // it.
    return name && name[0] && strcmp(name, "Gamepad") != 0;
}

// Truncates to capacity - 1 bytes and always terminates. A null text writes an empty string.
void copy_text(char* out, int capacity, const char* text) {
    if (!out || capacity < 1)
        return;
    snprintf(out, size_t(capacity), "%s", text ? text : "");
}

} // namespace binds
