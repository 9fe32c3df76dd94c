// The launcher's readers of binding files the user may have edited by hand:
// keybinds.ini, input.ini with its pad profiles, config.ini (the KeyMap and
// GamepadMap sections and the INI key writer that edits them), and the
// other console families' files. Each harness checks that what a reader
// takes in comes out of its writer unchanged.
#include "launcher/launcher_binds.h"
#include "input/keybinds.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

using fuzz::Outcome;

std::string read_text(const std::string& path) {
    const std::vector<uint8_t> bytes = fuzz::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---- keybinds.ini -----------------------------------------------------------------------

std::vector<uint32_t> keybinds_table(const char* path) {
    std::vector<uint32_t> table;
    for (int p = 0; p < 5; p++)
        for (int i = 0; i < 24; i++)
            for (int slot = 0; slot < 2; slot++)
                table.push_back(sui_psx_binds_get_slot(path, p, i, slot));
    return table;
}

// A file is read, kept or replaced by the defaults; reading what is on disk
// afterwards gives the same table, and so does reading a file written from it.
Outcome launcher_keybinds(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::fresh_dir("keybinds");
    const std::string path = fuzz::write_file(dir + "/keybinds.ini", data, size);
    sui_psx_binds_init(path.c_str());
    const std::vector<uint32_t> first = keybinds_table(path.c_str());
    for (uint32_t code : first)
        FUZZ_REQUIRE("launcher_keybinds", code <= 517);
    sui_psx_binds_init(path.c_str());
    FUZZ_REQUIRE("launcher_keybinds", keybinds_table(path.c_str()) == first);

    const std::string copy = dir + "/written.ini";
    FUZZ_REQUIRE("launcher_keybinds", psx_kb_write_ini(copy.c_str()) == 1);
    sui_psx_binds_init(copy.c_str());
    const std::vector<uint32_t> again = keybinds_table(copy.c_str());
    // A primary whose key name holds a comma ("," or "Keypad ,") reads back
    // split at it, in the game's reader too; every other binding must come
    // back, and a player left with only such primaries gets the defaults.
    for (int p = 0; p < 5; p++) {
        const size_t base = size_t(p) * 48;
        bool any_kept = false;
        for (int i = 0; i < 24; i++) {
            const uint32_t primary = first[base + size_t(i) * 2];
            any_kept |= primary != 0 && psx_keybinds_code_name(int32_t(primary)).find(',') == std::string::npos;
        }
        for (int i = 0; any_kept && i < 24; i++) {
            const size_t at = base + size_t(i) * 2;
            if (psx_keybinds_code_name(int32_t(first[at])).find(',') != std::string::npos)
                continue;
            FUZZ_REQUIRE("launcher_keybinds", again[at] == first[at] && again[at + 1] == first[at + 1]);
        }
    }
    return fuzz::kAccepted;
}
FUZZ_HARNESS(launcher_keybinds, launcher_keybinds);

// ---- input.ini --------------------------------------------------------------------------

// Everything the profile file answers: the global labels and each profile.
// The profiles are compared as a set: the file lists named pads before
// nameless ones, so a rewrite may move a nameless profile behind a named one.
std::string pad_state(const char* path) {
    std::string state;
    char text[64];
    for (int i = 0; i < 24; i++) {
        sui_psx_pad_binds_label(path, "", i, text, sizeof text);
        state += std::string(text) + ",";
    }
    const int count = sui_psx_pad_binds_known_count(path);
    FUZZ_REQUIRE("launcher_input_ini", count >= 0 && count <= 16);
    std::set<std::string> profiles;
    for (int k = 0; k < count; k++) {
        char guid[40], name[64];
        FUZZ_REQUIRE("launcher_input_ini", sui_psx_pad_binds_known_at(path, k, guid, sizeof guid, name, sizeof name));
        FUZZ_REQUIRE("launcher_input_ini", strlen(guid) < 40 && strlen(name) < 64);
        std::string profile = std::string(guid) + "|" + name + "|" +
                              std::to_string(sui_psx_pad_binds_name_is_custom(path, guid)) + "|" +
                              std::to_string(sui_psx_pad_binds_deadzone(path, guid)) + "|";
        for (int i = 0; i < 24; i++) {
            sui_psx_pad_binds_label(path, guid, i, text, sizeof text);
            profile += std::string(text) + ",";
        }
        profiles.insert(profile);
    }
    for (const std::string& profile : profiles)
        state += "\n" + profile;
    return state;
}

// Input: a pad name (which may hold anything a rename box gives), then the
// file. After one rewrite the file is a fixed point: rewriting what was read
// back reads back the same; and a profile deleted stays deleted, so no line
// the reader took it from is kept by the rewrite.
Outcome launcher_input_ini(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string name = provider.ConsumeRandomLengthString(80);
    const std::vector<uint8_t> file = provider.ConsumeRemainingBytes<uint8_t>();
    const std::string dir = fuzz::fresh_dir("input_ini");
    const std::string path = fuzz::write_file(dir + "/input.ini", file.data(), file.size());
    sui_psx_pad_binds_init(path.c_str());
    pad_state(path.c_str());
    sui_psx_pad_binds_remember(path.c_str(), "fuzzpad", "", -1);
    sui_psx_pad_binds_rename(path.c_str(), "fuzzpad", name.c_str());
    sui_psx_pad_binds_init(path.c_str());
    const std::string once = pad_state(path.c_str());
    sui_psx_pad_binds_remember(path.c_str(), "fuzzpad", "", -1);
    sui_psx_pad_binds_init(path.c_str());
    FUZZ_REQUIRE("launcher_input_ini", pad_state(path.c_str()) == once);
    // No name can open a section of its own.
    const std::string text = read_text(path);
    size_t sections = 0;
    for (size_t at = text.find("\n[mapping.fuzzpad]"); at != std::string::npos;
         at = text.find("\n[mapping.fuzzpad]", at + 1))
        sections++;
    FUZZ_REQUIRE("launcher_input_ini", sections <= 1);

    char first[40], name_text[64];
    if (sui_psx_pad_binds_known_at(path.c_str(), 0, first, sizeof first, name_text, sizeof name_text)) {
        sui_psx_pad_binds_delete(path.c_str(), first);
        sui_psx_pad_binds_init(path.c_str());
        char guid[40];
        for (int k = 0; sui_psx_pad_binds_known_at(path.c_str(), k, guid, sizeof guid, name_text, sizeof name_text);
             k++)
            FUZZ_REQUIRE("launcher_input_ini", strcmp(guid, first) != 0);
    }
    return fuzz::kAccepted;
}
FUZZ_HARNESS(launcher_input_ini, launcher_input_ini);

// ---- config.ini -------------------------------------------------------------------------

bool clean(const std::string& text) {
    for (char c : text)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Input: a section, a key and a value, then the file. The hotkey and SNES
// readers take any file; the key writer's result holds the new line, and
// writing it again with the same arguments comes to rest.
Outcome launcher_config_ini(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string section = provider.ConsumeRandomLengthString(40);
    const std::string key = provider.ConsumeRandomLengthString(40);
    const std::string value = provider.ConsumeRandomLengthString(80);
    const std::vector<uint8_t> file = provider.ConsumeRemainingBytes<uint8_t>();
    const std::string dir = fuzz::fresh_dir("config_ini");
    const std::string config = fuzz::write_file(dir + "/config.ini", file.data(), file.size());
    // keybinds.ini and input.ini of the run are written once and then only read.
    static const std::string keybinds = fuzz::scratch_dir() + "/keybinds.ini";

    static SelkaLauncherCConfig host_config = [] {
        SelkaLauncherCConfig c;
        memset(&c, 0, sizeof c);
        c.system_name = "PLAYSTATION";
        c.players = 2;
        return c;
    }();
    static LauncherModel model;
    launcher_model_init(&model, nullptr, &host_config, nullptr);
    launcher_binds_load(&model, config.c_str(), keybinds.c_str());
    for (const auto& label : model.hotkey_labels)
        FUZZ_REQUIRE("launcher_config_ini", memchr(label, 0, sizeof label) != nullptr);
    char tokens[12][48];
    snes_gamepad_read_config_order(1, tokens);
    for (const auto& token : tokens)
        FUZZ_REQUIRE("launcher_config_ini", memchr(token, 0, sizeof token) != nullptr);

    launcher_ini_kv_write(config.c_str(), section.c_str(), key.c_str(), value.c_str());
    const std::string once = read_text(config);
    // Arguments with line breaks, a key with "=" or beginning with a blank,
    // "#" or "[", or a section with "]" make lines the writer cannot find again.
    if (section.empty() || key.empty() || !clean(section) || !clean(key) || !clean(value) ||
        section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
        key.find_first_of(" \t#[") == 0 || section.size() > 93)
        return fuzz::kAccepted;
    const std::string line = key + " = " + value;
    FUZZ_REQUIRE("launcher_config_ini", line.size() > 767 || once.find(line + "\n") != std::string::npos);
    // Each rewrite drops one carriage return before a line feed, so a line
    // ending in several reaches its final form a rewrite later.
    launcher_ini_kv_write(config.c_str(), section.c_str(), key.c_str(), value.c_str());
    const std::string twice = read_text(config);
    launcher_ini_kv_write(config.c_str(), section.c_str(), key.c_str(), value.c_str());
    FUZZ_REQUIRE("launcher_config_ini", read_text(config) == twice);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(launcher_config_ini, launcher_config_ini);

// ---- other consoles -----------------------------------------------------------------------

std::string console_state(int console, const char* path) {
    std::string state;
    auto add = [&](int v) { state += std::to_string(v) + ","; };
    switch (console) {
    case 0:
        for (int d = 0; d < 2; d++)
            for (int i = 0; i < 18; i++)
                for (int s = 0; s < 2; s++) {
                    int kind = 0, code = 0;
                    sui_n64_binds_get(path, d, i, s, &kind, &code);
                    add(kind);
                    add(code);
                }
        break;
    case 1: {
        for (int p = 0; p < 2; p++)
            for (int k = 0; k < 8; k++)
                add(sui_nes_binds_get(path, p, k));
        for (int c = 0; c < 12; c++)
            add(sui_nes_camera_bind_get(path, c));
        int mouse = 0, crosshair = 0;
        sui_nes_zapper_get(path, &mouse, &crosshair);
        add(mouse);
        add(crosshair);
        break;
    }
    case 2:
        for (int p = 0; p < 2; p++)
            for (int b = 0; b < 12; b++) {
                int kind = 0, code = 0, direction = 0;
                add(sui_genesis_binds_get_key(path, p, b));
                sui_genesis_binds_get_pad(path, p, b, &kind, &code, &direction);
                add(kind);
                add(code);
                add(direction);
            }
        break;
    case 3:
        for (int i = 0; i < 8; i++)
            add(sui_gb_binds_get(path, i));
        break;
    default:
        for (int p = 1; p <= 2; p++)
            for (int b = 0; b < 16; b++)
                add(selkaui_keybinds_get_button(p, b));
        break;
    }
    return state;
}

void console_init(int console, const char* path) {
    switch (console) {
    case 0:
        sui_n64_binds_init(path);
        break;
    case 1:
        sui_nes_binds_init(path);
        break;
    case 2:
        sui_genesis_binds_init(path);
        break;
    case 3:
        sui_gb_binds_init(path);
        break;
    default:
        selkaui_keybinds_reset_player(1);
        selkaui_keybinds_reset_player(2);
        selkaui_keybinds_init(path);
    }
}

// Input: the console (N64, NES, Genesis, Game Boy, the generic file), then
// its file. Reading twice gives the same bindings (the NES reader adds the
// camera keys a file lacks, and must read them back as they were); the
// generic keys mask only keys that exist.
Outcome launcher_console_binds(const uint8_t* data, size_t size) {
    if (size < 1)
        return fuzz::kRefused;
    const int console = data[0] % 5;
    const std::string dir = fuzz::fresh_dir("console_binds");
    static const char* const kNames[5] = {"input.cfg", "keybinds.ini", "settings.ini", "runtime_prefs.ini",
                                          "keybinds.ini"};
    const std::string path = fuzz::write_file(dir + "/" + kNames[console], data + 1, size - 1);
    fflush(stdout);
    console_init(console, path.c_str());
    const std::string first = console_state(console, path.c_str());
    console_init(console, path.c_str());
    FUZZ_REQUIRE("launcher_console_binds", console_state(console, path.c_str()) == first);
    if (console == 4) {
        uint8_t keys[512];
        memset(keys, 1, sizeof keys);
        FUZZ_REQUIRE("launcher_console_binds", (selkaui_keybinds_read_player(keys, 1) & ~0x0FFFu) == 0);
    }
    return fuzz::kAccepted;
}
FUZZ_HARNESS(launcher_console_binds, launcher_console_binds);

} // namespace
