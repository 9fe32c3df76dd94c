// The launcher's reader and writer of input.ini: SDL gamepad buttons and
// axis halves for the 24 inputs of the emulated pad. Besides the global
// [mapping] that the running game applies to every pad, the launcher keeps
// one profile per gamepad (name, whether the user chose it, deadzone, 24
// sources) under the pad's GUID text.
//
// The game reads the same file (input/gamepad_map.cpp), so a rewrite keeps
// every line of the sections this module does not own (the game's
// [controller] settings, comments), and writes nothing that could open a
// section of its own: a pad name with a control character in it would, so
// those characters become spaces.
#include "launcher/binds_internal.h"
#include "launcher/launcher_binds.h"

#include "host/host_services.h"
#include "platform/sdl3.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Keeps one global table of 24 source strings and up to sixteen per-gamepad profiles in memory,
// all tied to the single file path in s_path. ensure_init loads when nothing is loaded or the path
// differs. load then fills the defaults, parses the owned sections, repairs d-pad collisions and
// rewrites the file when needed. Each changing entry point finds or creates a profile by GUID
// through alloc_map and then calls write_ini, which regenerates the owned sections from memory. An
// empty source string means unbound; labels then fall back to the global table, then to the
// defaults.
constexpr int kInputs = 24;
// Caps the number of profiles: when all sixteen are in use, alloc_map returns null and the calling
// entry point does nothing.
constexpr int kSlots = 16;

// Indexed like binds::kPsxInputNames; axis halves carry a trailing "+" or "-".
constexpr const char* kPsxPadDefaults[kInputs] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+",
};

// Holds up to 47 characters; parse_mapping_line cuts values to 47 bytes before trimming.
typedef char Source[48];

// A slot with in_use == 0 is free and is left all zeros by delete. deadzone is a percentage passed
// through clamp_percent, 10 on creation. name_custom stops sui_psx_pad_binds_remember from
// replacing a user-chosen name.
struct PsxPadProfile {
    char guid[40];
    char name[64];
    int32_t name_custom;
    int32_t deadzone;
    Source sources[kInputs];
    int32_t in_use;
};

// An empty entry is an unbound input, written to the file as "none".
Source s_global[kInputs];
PsxPadProfile s_maps[kSlots];
// The path the tables were loaded from; ensure_init compares against it to decide whether to load
// again.
char s_path[1024];
bool s_init;

void set_source(Source& out, const char* text) {
    binds::copy_text(out, int(sizeof out), text);
}

// A GUID that names a profile: present, and nothing in it that could break
// the file's lines or sections.
bool present(const char* guid) {
    // The GUID goes into a "[mapping.<guid>]" header and a "guid = name" line; for example, "ab]c"
    // would close the header early, and a newline would split the line.
    if (!guid || !guid[0])
        return false;
    for (const char* p = guid; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7F || *p == ']')
            return false;
    return true;
}

void store_name(PsxPadProfile& p, const char* name) {
    binds::copy_text(p.name, int(sizeof p.name), name);
    for (char* c = p.name; *c; c++)
        if ((unsigned char)*c < 0x20 || *c == 0x7F)
            *c = ' ';
}

// Only in-use slots match, by exact text. A GUID that present rejects never matches, because
// alloc_map never stores one.
PsxPadProfile* find_map(const char* guid) {
    if (!guid || !guid[0])
        return nullptr;
    for (PsxPadProfile& p : s_maps)
        if (p.in_use && strcmp(p.guid, guid) == 0)
            return &p;
    return nullptr;
}

PsxPadProfile* alloc_map(const char* guid) {
    if (!present(guid))
        return nullptr;
    // An existing profile is returned unchanged, so allocating also serves as lookup.
    if (PsxPadProfile* found = find_map(guid))
        return found;
    for (PsxPadProfile& p : s_maps) {
        if (p.in_use)
            continue;
        // Clears whatever a deleted profile left before the slot is reused.
        memset(&p, 0, sizeof p);
        p.in_use = 1;
        p.deadzone = 10;
        binds::copy_text(p.guid, int(sizeof p.guid), guid);
        for (int i = 0; i < kInputs; i++)
            set_source(p.sources[i], s_global[i][0] ? s_global[i] : kPsxPadDefaults[i]);
        return &p;
    }
    return nullptr;
}

void parse_mapping_line(Source* table, const std::string& key, const std::string& value) {
    // The first input whose name matches the lower-cased key wins; unknown keys are ignored.
    const std::string name = binds::lower(key.substr(0, 31));
    int input = -1;
    for (int i = 0; i < kInputs && input < 0; i++)
        if (name == binds::kPsxInputNames[i])
            input = i;
    if (input < 0)
        return;
    std::string source = value.substr(0, 47);
    // Only the first comma-separated source is kept, so "A, B" becomes "a".
    source = binds::lower(trim_copy(source.substr(0, source.find(','))));
    // Both spellings store the empty string, which means unbound.
    if (source == "none" || source == "disabled")
        source.clear();
    set_source(table[input], source.c_str());
}

// A d-pad direction bound to another direction's d-pad button, which that
// direction still holds, goes back to its own button; a swap stays.
bool heal_dpad_cardinal_collisions(Source* s) {
    // The order must match the first four inputs, which are the d-pad directions in
    // kPsxPadDefaults.
    static const char* const kOwn[4] = {"dpup", "dpdown", "dpleft", "dpright"};
    bool changed = false;
    for (int d = 0; d < 4; d++) {
        if (!s[d][0] || strcmp(s[d], kOwn[d]) == 0)
            continue;
        for (int other = 0; other < 4; other++)
            if (other != d && strcmp(s[d], kOwn[other]) == 0 && strcmp(s[other], kOwn[other]) == 0) {
                set_source(s[d], kOwn[d]);
                changed = true;
                break;
            }
    }
    return changed;
}

bool owned_section(const std::string& name) {
    // write_ini drops the old lines of [mapping], [gamepads] and every [mapping.*], then writes
    // them again from memory.
    return name == "mapping" || name == "gamepads" || name.compare(0, 8, "mapping.") == 0;
}

// A line of read_lines, trimmed (any blanks, vertical tabs and form feeds
// too), is a section header when it starts with "[": its name, lower-cased,
// for the reader and the rewrite alike.
bool section_header(const std::string& trimmed, std::string* name) {
    if (trimmed.empty() || trimmed[0] != '[')
        return false;
    *name = trimmed.substr(1, 95);
    *name = binds::lower(name->substr(0, name->find(']')));
    return true;
}

void append_sources(std::string& text, const Source* sources) {
    char line[128];
    for (int i = 0; i < kInputs; i++) {
        // Names are padded to nine columns; an empty source is written as "none", which
        // parse_mapping_line reads back as empty.
        snprintf(line, sizeof line, "%-9s = %s\n", binds::kPsxInputNames[i], sources[i][0] ? sources[i] : "none");
        text += line;
    }
}

void write_ini() {
    // Lines outside the sections this module owns are kept as they are,
    // carriage returns included; empty lines (a lone carriage return is one
    // in a CRLF file) do not survive.
    std::string text;
    // Set when any line survives; if none does, a fixed header with a [controller] section is
    // written in place of the kept lines.
    bool kept = false;
    std::vector<std::string> lines;
    // A failed read leaves no lines, so the file is treated as empty.
    binds::read_lines(s_path, &lines);
    bool owned = false;
    for (const std::string& line : lines) {
        if (line.empty() || line == "\r")
            continue;
        // The lines and headers the reader found: an owned section it took
        // in must not be kept beside the one written below.
        std::string name;
        if (section_header(trim_copy(line), &name))
            owned = owned_section(name);
        if (owned)
            continue;
        text += line;
        text += '\n';
        kept = true;
    }
    if (!kept)
        text = "; Tarnis input mapping. PSX buttons are active when any listed\n"
               "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
               "; [gamepads] lists previously used pads (guid = display name).\n"
               "\n"
               "[controller]\n"
               "enabled = true\n"
               "device = 0\n"
               "deadzone = 3277\n"
               "\n";
    std::string pads;
    for (const PsxPadProfile& p : s_maps)
        if (p.in_use && p.name[0])
            pads += std::string(p.guid) + " = " + p.name + "\n";
    if (!pads.empty())
        text += "[gamepads]\n" + pads + "\n";
    text += "[mapping]\n";
    append_sources(text, s_global);
    text += '\n';
    char line[128];
    for (const PsxPadProfile& p : s_maps) {
        if (!p.in_use)
            continue;
        text += std::string("[mapping.") + p.guid + "]\n";
        // The deadzone is clamped again on write, and name_custom is written as 0 or 1.
        snprintf(line, sizeof line, "%-9s = %d\n%-9s = %d\n", "deadzone", binds::clamp_percent(p.deadzone),
                 "name_custom", p.name_custom ? 1 : 0);
        text += line;
        append_sources(text, p.sources);
        text += '\n';
    }
    // The whole file is replaced on every call.
    binds::write_text(s_path, text);
}

int leading_int(const std::string& text) {
    return binds::leading_int(text.c_str());
}

void load(const char* path) {
    // Stored first, so the write_ini at the end of this load uses the same path.
    binds::copy_text(s_path, int(sizeof s_path), path);
    for (int i = 0; i < kInputs; i++)
        set_source(s_global[i], kPsxPadDefaults[i]);
    // All profiles are dropped; they come back only from the file.
    memset(s_maps, 0, sizeof s_maps);
    // Raised early, so a load that fails is not retried until init is called again or the path
    // changes.
    s_init = true;

    bool missing = false;
    std::vector<std::string> lines;
    const bool opened = binds::read_lines(s_path, &lines, &missing);
    if (!opened && !missing)
        return; // kept as it is; the defaults serve meanwhile
    // A missing file is always written out.
    bool rewrite = !opened;
    bool sticks = false, known = false, content = false;
    std::string section, guid;
    for (const std::string& whole : lines) {
        const std::string line = trim_copy(whole);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        content = true;
        // A file with no trimmed line starting "ls_" or "rs_" counts as needing a rewrite.
        if (line.compare(0, 3, "ls_") == 0 || line.compare(0, 3, "rs_") == 0)
            sticks = true;
        if (section_header(line, &section)) {
            // Records whether any owned section or [controller] was seen, which decides below
            // whether a backup is made.
            known |= owned_section(section) || section == "controller";
            guid.clear();
            // size > 8 requires a GUID after "mapping.", and it is cut to 39 characters to fit
            // guid[40]. If alloc_map rejects it, find_map below returns null and the section's
            // lines are skipped.
            if (section.size() > 8 && section.compare(0, 8, "mapping.") == 0) {
                guid = section.substr(8, 39);
                alloc_map(guid.c_str());
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim_copy(line.substr(0, eq));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (!guid.empty()) {
            PsxPadProfile* p = find_map(guid.c_str());
            if (!p)
                continue;
            const std::string name = binds::lower(key.substr(0, 31));
            if (name == "deadzone") {
                p->deadzone = binds::clamp_percent(leading_int(value));
            } else if (name == "name_custom") {
                p->name_custom = leading_int(value) != 0;
            } else if (name == "name") {
                // A name key here only fills an empty name, whereas a [gamepads] entry always
                // stores its name.
                if (!p->name[0])
                    store_name(*p, value.substr(0, 63).c_str());
            } else {
                parse_mapping_line(p->sources, key, value);
            }
        } else if (section == "mapping") {
            parse_mapping_line(s_global, key, value);
        } else if (section == "gamepads") {
            // Lower-cased like the [mapping.<guid>] header text, so both spellings of a GUID reach
            // the same profile; an entry creates the profile if none exists.
            if (PsxPadProfile* p = alloc_map(binds::lower(key.substr(0, 39)).c_str()))
                store_name(*p, value.substr(0, 63).c_str());
        }
    }
    // Healing runs over the global table and every profile, and any change forces a rewrite.
    bool healed = heal_dpad_cardinal_collisions(s_global);
    for (PsxPadProfile& p : s_maps)
        if (p.in_use)
            healed |= heal_dpad_cardinal_collisions(p.sources);
    // The file is rewritten only when it was missing, when healing changed something or when no
    // stick line was found; otherwise it stays untouched.
    if (!(rewrite || healed || !sticks))
        return;
    // A file with text but none of this module's sections (another
    // encoding, another program's file) is kept before it is rewritten.
    if (content && !known) {
        std::string old;
        // Without a readable original and a saved backup, nothing is written, and memory keeps the
        // parsed values.
        if (!binds::read_whole(s_path, &old) || !binds::keep_backup(s_path, old))
            return;
    }
    write_ini();
}

void ensure_init(const char* path) {
    // A null or empty path never equals s_path, so each call with one loads "input.ini" again.
    if (path && s_init && s_path[0] && strcmp(s_path, path) == 0)
        return;
    load(path && path[0] ? path : "input.ini");
}

} // namespace

extern "C" {

void sui_psx_pad_binds_init(const char* path) {
    // Clearing the flag forces a full load even when the path is unchanged.
    s_init = false;
    ensure_init(path);
}

void sui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
    ensure_init(path);
    PsxPadProfile* p = alloc_map(guid);
    if (!p)
        return;
    // The caller's name is taken only if usable and the stored name is not a custom one; a
    // negative deadzone keeps the current value.
    if (binds::usable_pad_name(name) && !(p->name[0] && p->name_custom))
        store_name(*p, name);
    if (deadzone >= 0)
        p->deadzone = binds::clamp_percent(deadzone);
    write_ini();
}

void sui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone) {
    ensure_init(path);
    PsxPadProfile* p = alloc_map(guid);
    if (!p)
        return;
    if (name && name[0])
        store_name(*p, name);
    p->name_custom = name_custom != 0;
    // A negative deadzone resets to 10.
    p->deadzone = deadzone < 0 ? 10 : binds::clamp_percent(deadzone);
    write_ini();
}

void sui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
    ensure_init(path);
    // Checked before alloc_map, so an empty name creates no profile.
    if (!name || !name[0])
        return;
    PsxPadProfile* p = alloc_map(guid);
    if (!p)
        return;
    store_name(*p, name);
    p->name_custom = 1;
    write_ini();
}

void sui_psx_pad_binds_delete(const char* path, const char* guid) {
    ensure_init(path);
    PsxPadProfile* p = find_map(guid);
    if (!p)
        return;
    // Zeroing frees the slot, so write_ini omits both its [mapping.<guid>] section and its
    // [gamepads] line.
    memset(p, 0, sizeof *p);
    write_ini();
}

void sui_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int direction) {
    ensure_init(path);
    if (input < 0 || input >= kInputs)
        return;
    PsxPadProfile* p = alloc_map(guid);
    if (!p)
        return;
    std::string source;
    // An axis becomes "<name>+" or "<name>-", with "-" only for a negative direction, and a button
    // becomes its name. Any other kind, or a button SDL cannot name, stores empty, meaning
    // unbound; an axis SDL cannot name is stored as "axis" with the sign.
    if (kind == 2) {
        const char* axis = SDL_GetGamepadStringForAxis(code);
        source = std::string(axis ? axis : "axis") + (direction < 0 ? "-" : "+");
    } else if (kind == 1) {
        const char* button = SDL_GetGamepadStringForButton(code);
        source = button ? button : "";
    }
    set_source(p->sources[input], source.c_str());
    write_ini();
}

void sui_psx_pad_binds_reset(const char* path, const char* guid) {
    ensure_init(path);
    PsxPadProfile* p = alloc_map(guid);
    if (!p)
        return;
    for (int i = 0; i < kInputs; i++)
        set_source(p->sources[i], kPsxPadDefaults[i]);
    write_ini();
}

void sui_psx_pad_binds_label(const char* path, const char* guid, int input, char* out, int capacity) {
    ensure_init(path);
    if (!out || capacity < 1)
        return;
    if (input < 0 || input >= kInputs) {
        binds::copy_text(out, capacity, "(unbound)");
        return;
    }
    const PsxPadProfile* p = find_map(guid);
    // The first non-empty of profile, global and default wins, so an unbound input still shows a
    // source.
    const char* text = p && p->sources[input][0] ? p->sources[input]
                       : s_global[input][0]      ? s_global[input]
                                                 : kPsxPadDefaults[input];
    binds::copy_text(out, capacity, text);
}

int sui_psx_pad_binds_known_count(const char* path) {
    ensure_init(path);
    int n = 0;
    for (const PsxPadProfile& p : s_maps)
        n += p.in_use ? 1 : 0;
    return n;
}

int sui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_capacity, char* name_out,
                               int name_capacity) {
    ensure_init(path);
    if (index < 0)
        return 0;
    for (const PsxPadProfile& p : s_maps) {
        // The post-decrement runs only for in-use slots, so the index counts live profiles in slot
        // order, and free slots are skipped.
        if (!p.in_use || index-- > 0)
            continue;
        binds::copy_text(guid_out, guid_capacity, p.guid);
        if (binds::usable_pad_name(p.name))
            binds::copy_text(name_out, name_capacity, p.name);
        else if (strlen(p.guid) >= 8)
            binds::copy_text(name_out, name_capacity, binds::pad_fallback_name(p.guid).c_str());
        else
            binds::copy_text(name_out, name_capacity, "Controller");
        return 1;
    }
    return 0;
}

void sui_psx_pad_binds_name(const char* path, const char* guid, char* out, int capacity) {
    ensure_init(path);
    const PsxPadProfile* p = find_map(guid);
    // An unknown GUID yields an empty string.
    binds::copy_text(out, capacity, p ? p->name : "");
}

int sui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
    ensure_init(path);
    const PsxPadProfile* p = find_map(guid);
    return p && p->name_custom ? 1 : 0;
}

int sui_psx_pad_binds_deadzone(const char* path, const char* guid) {
    ensure_init(path);
    const PsxPadProfile* p = find_map(guid);
    // An unknown GUID reports the same 10 that new profiles start with.
    if (!p)
        return 10;
    return binds::clamp_percent(p->deadzone);
}

} // extern "C"
