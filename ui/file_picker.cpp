// Every file choice of the launcher: the desktop's dialog first, and when
// there is none (or it cannot run) the launcher's own browser, a small view
// inside the window that lists one folder filtered by the request's
// patterns. Whichever way the file came, one step applies it to the model.
#include "launcher/model_setup.h"
#include "ui/launcher_imgui.h"
#include "ui/mods_page.h"
#include "ui/widgets.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

// The single built-in browser state shared by every request: request_file_picker fills it,
// draw_builtin_rom_picker_contents reads and edits it each frame, and close_browser clears its
// open flag.
BuiltinRomPicker g_rom_picker;
// The native dialog writes its chosen path here before apply_choice passes it on.
char g_pick_buf[512];
// The disc slot that a DiscSlot choice fills, or -1 for none; apply_choice puts it back to -1
// after every DiscSlot choice, so it must be set again before each DiscSlot request.
int g_disc_slot_target = -1;

namespace {

// A click that opens a folder puts the folder's rows under the pointer: the
// second click of a double click on the folder's row is no click on the row
// that came up there. Set when a row opened a folder; a press that follows
// as the second click of a double click is swallowed until its button is up.
bool s_folder_opened;
bool s_swallow_press;

// False for a null or empty path and for any path stat cannot read; stat follows links, so a link
// to a file counts as a file.
bool is_regular(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0;
}

// Each byte goes through unsigned char so bytes above 127 are a valid tolower argument.
std::string lower(std::string s) {
    for (char& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

// Only '/' separates: "dir/b.iso" gives "b.iso", and a path ending in '/' gives "".
std::string file_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text up to the last separator; a root stays itself; "" without one.
std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    // "/games" has its slash at 0, so its parent is "/" and not ""; "/" itself also stays "/".
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string current_dir() {
    char buf[1024];
    // Empty when getcwd fails, for example on a path longer than the 1024-byte buffer.
    return getcwd(buf, sizeof buf) ? buf : "";
}

template <size_t N> void copy(char (&out)[N], const std::string& text) {
    // snprintf cuts the text to N-1 bytes and always ends it with a terminator.
    snprintf(out, N, "%s", text.c_str());
}

// Routes one chosen path to the model by kind; a null model does nothing, and a DiscSlot choice
// with no target slot is dropped.
void apply_choice(LauncherModel* m, BuiltinPickerKind kind, const char* path) {
    if (!m)
        return;
    switch (kind) {
    case Game:
        launcher_model_set_rom(m, path);
        break;
    case Bios:
        launcher_model_request_bios_path(m, path);
        break;
    case Toolchain:
        snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
        m->error_text[0] = '\0';
        break;
    case DiscSlot:
        if (g_disc_slot_target >= 0)
            launcher_model_set_disc_path(m, g_disc_slot_target, path);
        g_disc_slot_target = -1;
        break;
    case ModPackage:
        mod_install_package(m, path);
        break;
    }
}

// Where the browser opens: for any kind but DiscSlot, the kind's current file if it exists, then
// for Game the hint file from the environment; after that the folder holding the AppImage path,
// then HOME, then the working folder. The result may be a file; the caller turns it into its
// folder.
std::string start_point(const LauncherModel* m, BuiltinPickerKind kind) {
    if (kind != DiscSlot) {
        if (kind == Bios && m && is_regular(m->settings.bios_path))
            return m->settings.bios_path;
        if (kind == Toolchain && m && is_regular(m->toolchain_zip_path))
            return m->toolchain_zip_path;
        if (kind == Game && m && is_regular(launcher_model_rom_path(m)))
            return launcher_model_rom_path(m);
        if (kind == Game) {
            const char* hint = getenv("SELKA_DISC_HINT");
            if (is_regular(hint))
                return hint;
        }
    }
    if (const char* appimage = getenv("SELKA_APPIMAGE_PATH")) {
        const std::string parent = parent_of(appimage);
        if (exists(parent.c_str()))
            return parent;
    }
    if (const char* home = getenv("HOME"))
        return home;
    return current_dir();
}

// Folders sort before files, then names compare case-insensitively byte by byte.
bool entry_less(const PickerEntry& a, const PickerEntry& b) {
    if (a.is_dir != b.is_dir)
        return a.is_dir;
    const std::string x = lower(file_name(a.path)), y = lower(file_name(b.path));
    // Unsigned bytes put multi-byte UTF-8 names after plain ASCII ones.
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [](char p, char q) { return (unsigned char)p < (unsigned char)q; });
}

void close_browser(bool in_popup) {
    g_rom_picker.open = false;
    if (in_popup)
        ImGui::CloseCurrentPopup();
}

} // namespace

void request_file_picker(LauncherModel* m, BuiltinPickerKind kind, const char* title, const char* const* patterns,
                         int pattern_count, const char* filter_label, bool embedded) {
    if (launcher_native_file_picker_available()) {
        const int r = launcher_try_pick_file(title, patterns, pattern_count, filter_label, g_pick_buf,
                                             int(sizeof g_pick_buf));
        // 1 means a file was chosen and 0 a cancel, which ends the request; any other result falls
        // through to the built-in browser.
        if (r == 1) {
            g_rom_picker.kind = kind;
            apply_choice(m, kind, g_pick_buf);
            return;
        }
        if (r == 0)
            return;
    }
    BuiltinRomPicker& p = g_rom_picker;
    // Every field goes back to its default before this request fills it, so nothing of an earlier
    // request survives.
    p.open = p.embedded = p.focus_file = false;
    s_folder_opened = s_swallow_press = false;
    p.kind = Game;
    copy(p.title, "Select game file");
    p.directory[0] = p.selected[0] = p.message[0] = '\0';
    p.patterns.clear();
    p.filter_label.clear();
    p.open = true;
    p.embedded = embedded;
    p.kind = kind;
    // A non-empty title wins; otherwise the kind picks one, and DiscSlot and ModPackage get the
    // game heading.
    const char* heading = title && title[0]        ? title
                          : kind == Bios          ? "Select BIOS file"
                          : kind == Toolchain     ? "Select toolchain zip"
                                                  : "Select game file";
    copy(p.title, heading);
    // Null entries are skipped; with none left the browser shows every file.
    for (int i = 0; patterns && i < pattern_count; i++)
        if (patterns[i])
            p.patterns.emplace_back(patterns[i]);
    if (filter_label)
        p.filter_label = filter_label;

    std::string start = start_point(m, kind);
    // A file start point is preselected and its folder opened: "/games/a.cue" gives selected
    // "/games/a.cue" and directory "/games".
    if (is_regular(start.c_str())) {
        copy(p.selected, start);
        start = parent_of(start);
    }
    if (start.empty() || !is_folder(start.c_str()))
        start = current_dir();
    copy(p.directory, start);
    p.focus_file = true;
}

bool builtin_picker_matches(const char* path) {
    const std::vector<std::string>& patterns = g_rom_picker.patterns;
    // No patterns means no filter at all.
    if (patterns.empty())
        return true;
    const std::string name = lower(file_name(path ? path : ""));
    for (const std::string& raw : patterns) {
        const std::string pattern = lower(raw);
        // An empty, "*" or "*.*" pattern matches any name, whatever the other patterns say.
        if (pattern.empty() || pattern == "*" || pattern == "*.*")
            return true;
        // A leading '*' is a suffix test: "*.ISO" and "Game.iso" both lower to match the tail
        // ".iso".
        if (pattern.size() >= 2 && pattern[0] == '*') {
            const std::string tail = pattern.substr(1);
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
        if (name == pattern)
            return true;
    }
    return false;
}

std::vector<PickerEntry> builtin_picker_list(const char* directory, bool* failed) {
    std::vector<PickerEntry> entries;
    std::error_code ec;
    // A null directory becomes an empty path; failure to open sets *failed and returns an empty
    // list.
    fs::directory_iterator it(directory ? directory : "", fs::directory_options::skip_permission_denied, ec);
    *failed = bool(ec);
    if (ec)
        return entries;
    // A read that fails part-way keeps what was listed so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code type_ec;
        // status follows links, so a link to a folder lists as a folder and a dangling link is
        // skipped; folders are listed whatever the patterns.
        const fs::file_status st = fs::status(it->path(), type_ec);
        if (type_ec || !fs::exists(st))
            continue;
        const std::string path = it->path().string();
        if (fs::is_directory(st))
            entries.push_back({path, true});
        else if (builtin_picker_matches(path.c_str()))
            entries.push_back({path, false});
    }
    std::sort(entries.begin(), entries.end(), entry_less);
    return entries;
}

// The folder is listed again every frame, so changes on disk show up without a refresh.
void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme& t, bool in_popup) {
    BuiltinRomPicker& p = g_rom_picker;
    ui::title(t.accent, p.title);
    ui::text(t.text_muted, launcher_i18n_text("Built-in browser (no desktop file-picker service required)"));
    if (!p.filter_label.empty()) {
        char showing[320];
        snprintf(showing, sizeof showing, "Showing: %s", p.filter_label.c_str());
        ui::text(t.text_muted, showing);
    }
    ui::space(6);

    ImGui::AlignTextToFramePadding();
    ui::text(t.text, launcher_i18n_text("Folder"));
    ImGui::SameLine();
    // The typed folder is kept even when it is not one; only the message tells the player.
    if (ui::input_text("##builtin_picker_directory", p.directory, sizeof p.directory, true, 500)) {
        if (is_folder(p.directory))
            p.message[0] = '\0';
        else
            copy(p.message, "That folder does not exist or cannot be opened.");
    }
    // At "/" the parent is "/" again; a name with no slash gives "" and the folder stays.
    if (ui::button(launcher_i18n_text("Up"), ImVec2(82, 30))) {
        const std::string up = parent_of(p.directory);
        if (!up.empty()) {
            copy(p.directory, up);
            p.selected[0] = p.message[0] = '\0';
        }
    }
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Home"), ImVec2(82, 30)))
        if (const char* home = getenv("HOME")) {
            copy(p.directory, home);
            p.selected[0] = p.message[0] = '\0';
        }

    bool failed = false;
    const std::vector<PickerEntry> entries = builtin_picker_list(p.directory, &failed);
    // A message already set, such as the typed-folder one, is not replaced.
    if (failed && !p.message[0])
        copy(p.message, "Unable to open this folder.");
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseClicked[0]) {
        // Decided once per press, before the rows are drawn: a first click opens a folder, and the
        // second click of that double click (count 2) is swallowed.
        s_swallow_press = s_folder_opened && io.MouseClickedCount[0] >= 2;
        s_folder_opened = false;
    }
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
    for (const PickerEntry& e : entries) {
        const std::string name = file_name(e.path);
        const std::string label = (e.is_dir ? "[Folder] " + name : name) + "##" + e.path;
        const bool selected = !e.is_dir && e.path == p.selected;
        // A swallowed press still hits a row under the pointer but changes nothing.
        if (ui::selectable(label.c_str(), selected) && !s_swallow_press) {
            if (e.is_dir) {
                copy(p.directory, e.path);
                p.selected[0] = '\0';
                s_folder_opened = true;
            } else {
                copy(p.selected, e.path);
            }
            p.message[0] = '\0';
        }
    }
    ImGui::EndChild();
    // Kept through the release frame, since a row reacts to the release; cleared once the button
    // is up and that frame has passed.
    if (s_swallow_press && !io.MouseDown[0] && !io.MouseReleased[0])
        s_swallow_press = false;

    ImGui::AlignTextToFramePadding();
    ui::text(t.text, launcher_i18n_text("File"));
    ImGui::SameLine();
    // Focus goes to the file field once, on the first frame after a request.
    if (p.focus_file) {
        ImGui::SetKeyboardFocusHere();
        p.focus_file = false;
    }
    ui::input_text("##builtin_picker_selected", p.selected, sizeof p.selected, false, -1.0f);
    if (p.message[0])
        ui::text(t.caution, p.message);
    ui::space(6);
    if (ui::button(launcher_i18n_text("Use selected file"), ImVec2(180, 34))) {
        // A typed path must also be an existing regular file that passes the patterns.
        if (is_regular(p.selected) && builtin_picker_matches(p.selected)) {
            const std::string chosen = p.selected;
            apply_choice(m, p.kind, chosen.c_str());
            close_browser(in_popup);
        } else {
            // Game and DiscSlot share the last message.
            copy(p.message, p.kind == Bios         ? "Select an existing BIOS image (.bin / .rom)."
                            : p.kind == Toolchain  ? "Select an existing toolchain .zip archive."
                            : p.kind == ModPackage ? "Select an existing mod package."
                                                   : "Select an existing file matching this game's file types.");
        }
    }
    ImGui::SameLine();
    if (ui::button(launcher_i18n_text("Cancel"), ImVec2(110, 34)))
        close_browser(in_popup);
}

void setup_url_link(const char* label, const char* url) {
    ui::link(label, url);
}

// Keeps the end of the text and drops bytes from its start until "…" plus the tail fits the width:
// "/home/u/games/x.iso" might become "…games/x.iso". When no tail fits, "…" alone is returned,
// even if it is wider.
std::string elide_left_measured(const char* text, float width, float (*measure)(const char* text)) {
    const std::string whole = text ? text : "";
    if (measure(whole.c_str()) <= width)
        return whole;
    // Tails that start on a character boundary, longest first.
    for (size_t start = 1; start < whole.size(); start++) {
        // UTF-8 continuation bytes (10xxxxxx) are skipped so no tail starts inside a character.
        if ((static_cast<unsigned char>(whole[start]) & 0xC0) == 0x80)
            continue;
        const std::string candidate = "…" + whole.substr(start);
        if (measure(candidate.c_str()) <= width)
            return candidate;
    }
    return "…";
}

std::string elide_left(const char* text, float width) {
    // Widths are measured with the current ImGui font.
    return elide_left_measured(text, width, [](const char* s) { return ImGui::CalcTextSize(s).x; });
}
