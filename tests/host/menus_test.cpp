// The host's in-game menus in process: the runtime menu's callbacks over the
// live settings, the disc actions with a fake dialog program on PATH, the
// settings save, and the three modal loops fed with queued SDL events and a
// virtual pad. The on-screen display is a recording double; there is no
// window.
#include "config/user_settings.h"
#include "host/config_layers.h"
#include "host/host_services.h"
#include "host/host_state.h"
#include "host/menus.h"
#include "input/host_input.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "snapshot/rewind.h"
#include "snapshot/savestate.h"
#include "snapshot/snapshot_services.h"
#include "tests/core/support/child.h"
#include "tests/input/host_input_fixture.h"
#include "tests/support/discgen/discgen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

// Tests the host menus by calling their callbacks directly and by running their modal loops
// through host_menus_hold, which blocks while a menu is open. Keys are therefore queued with
// push_key before the call, and pad presses come from helper threads while it blocks. Every
// on-screen message lands in g_osd through the double below, and shown checks for an exact pair of
// text and duration. The HostMenus fixture resets the events, the messages and the settings the
// cases touch before each case, while the cases that change the pad hotkey or the port swap flag
// put them back themselves.
struct OsdLine {
    std::string text;
    int ms;
};
// Filled in call order by host_osd_push and emptied in SetUp and mid-case, so a check only sees
// the messages of the step under test.
static std::vector<OsdLine> g_osd;
// Returned as the multitap state; a nonzero value makes the controller route item disabled and
// refused, as WindowScaleFullscreenAndTheRoute checks.
static int g_multitap = 0;

// The on-screen display double: every message in order.
extern "C" void host_osd_push(const char* text, int duration_ms) {
    // A null text is stored as an empty string, since a std::string cannot be built from a null
    // pointer.
    g_osd.push_back({text ? text : "", duration_ms});
}

// This build has no multitap: the double plugs one in.
int sio_get_multitap(void) {
    return g_multitap;
}

namespace {

using input_test::InputTest;
using input_test::VirtualPad;

// Both fields must match: the same text with another duration counts as not shown, so each check
// also pins how long the message stays up.
bool shown(const std::string& text, int ms) {
    for (const OsdLine& l : g_osd)
        if (l.text == text && l.ms == ms)
            return true;
    return false;
}

// The callbacks take an item pointer, so this hands out one of eight static items in turn, cleared
// and given only the key; a pointer stays usable until eight more calls have reused its slot.
const SelkaRuntimeUiItem* item_of(const char* key) {
    static SelkaRuntimeUiItem items[8];
    static int next;
    SelkaRuntimeUiItem& i = items[next++ % 8];
    i = SelkaRuntimeUiItem{};
    i.key = key;
    return &i;
}

// The scancode is derived from the keycode, so a handler that reads either field sees the same
// key; repeat marks an auto-repeat, which the menus treat differently from a fresh press.
void push_key(SDL_Keycode key, uint16_t mod = 0, bool down = true, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key, nullptr);
    e.key.keysym.mod = mod;
    // A failed ASSERT here ends only this helper, not the calling case, which then goes on with
    // the key missing.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

class HostMenus : public InputTest {
  protected:
    void SetUp() override {
        InputTest::SetUp();
        host_keymap_load(nullptr);
        host_menus_reset_for_test();
        // Events left from an earlier case would otherwise be read by this case's first loop.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        g_osd.clear();
        g_runtime_settings_path.clear();
        g_video_win_w = 1280;
        g_fullscreen = 0;
        g_video_aa = 0;
        g_video_texfilter = 0;
        host_volume_set(100);
        g_multitap = 0;
        // Starts each case with no disc, which the first checks of ReinsertNeedsADisc depend on.
        cdrom_init(nullptr);
    }
    void TearDown() override {
        // A case that fails with a menu still open would leave it open; the reset clears it before
        // the base teardown.
        host_menus_reset_for_test();
        InputTest::TearDown();
    }
    // Opens the save-state menu, queues `keys` and runs its loop to the end.
    void save_menu(const std::vector<SDL_Keycode>& keys) {
        // Toggling an open menu would close it, so the menu is opened only when it is closed.
        if (!savestate_menu_is_open())
            savestate_menu_toggle(0);
        for (SDL_Keycode k : keys)
            push_key(k);
        // Runs the loop over the queued keys in order until one of them closes the menu, so each
        // list passed in ends with a closing key.
        host_menus_hold();
        ASSERT_FALSE(savestate_menu_is_open());
    }
};

// ---- callbacks ------------------------------------------------------------------------

TEST_F(HostMenus, WindowScaleFullscreenAndTheRoute) {
    // The pairs follow 640-pixel steps with 4 as the top: 800 reads as 1, 1280 as 2, 2240 (3.5
    // steps) as 4, and 3000 stays at 4.
    for (const auto& [width, scale] : std::vector<std::pair<int, int>>{{800, 1}, {1280, 2}, {2240, 4}, {3000, 4}}) {
        g_video_win_w = width;
        int value = 0;
        ASSERT_EQ(runtime_ui_get_value(nullptr, item_of("display.window_scale"), &value), 1);
        EXPECT_EQ(value, scale) << "width " << width;
    }
    // A scale of 5 is refused with 0; 3 is accepted and sets the width to 640 x 3 = 1920.
    EXPECT_EQ(runtime_ui_set_value(nullptr, item_of("display.window_scale"), 5), 0);
    EXPECT_EQ(runtime_ui_set_value(nullptr, item_of("display.window_scale"), 3), 1);
    EXPECT_EQ(g_video_win_w, 1920) << "the setting keeps 640 x 3, the window fitted to the dummy driver's display";
    int applied = 0;
    runtime_ui_get_value(nullptr, item_of("display.window_scale"), &applied);
    EXPECT_EQ(applied, 3) << "the menu reads the scale chosen";
    // Fullscreen accepts mode 2 and refuses mode 3.
    EXPECT_EQ(runtime_ui_set_value(nullptr, item_of("display.fullscreen"), 3), 0);
    EXPECT_EQ(runtime_ui_set_value(nullptr, item_of("display.fullscreen"), 2), 1);
    EXPECT_EQ(g_fullscreen, 2);
    // An unknown key and a null key both return 0; the null case also passes a null output
    // pointer.
    EXPECT_EQ(runtime_ui_set_value(nullptr, item_of("unknown.key"), 1), 0);
    EXPECT_EQ(runtime_ui_get_value(nullptr, item_of(nullptr), nullptr), 0);

    // With a multitap plugged in, the route item reads as disabled and a set is refused, leaving
    // the swap flag at 0; once it is unplugged, the same set swaps the ports and reads back as 1.
    g_multitap = 1;
    EXPECT_EQ(runtime_ui_is_enabled(nullptr, item_of("psx.controller_route")), 0);
    EXPECT_EQ(runtime_ui_set_value(nullptr, item_of("psx.controller_route"), 1), 0);
    EXPECT_EQ(g_controller_ports_swapped, 0);
    g_multitap = 0;
    EXPECT_EQ(runtime_ui_is_enabled(nullptr, item_of("psx.controller_route")), 1);
    EXPECT_EQ(runtime_ui_set_value(nullptr, item_of("psx.controller_route"), 1), 1);
    EXPECT_EQ(g_controller_ports_swapped, 1);
    int route = 0;
    runtime_ui_get_value(nullptr, item_of("psx.controller_route"), &route);
    EXPECT_EQ(route, 1);
    // SetUp does not reset the swap flag, so the case clears it for the cases after it.
    g_controller_ports_swapped = 0;
}

// Without a disc the reinsert action is disabled and refused, and the menu stays open; with a disc
// it succeeds, shows its message for 1800 ms and closes the menu.
TEST_F(HostMenus, ReinsertNeedsADisc) {
    runtime_settings_menu_toggle(SDLK_F1);
    ASSERT_TRUE(runtime_settings_menu_open);
    EXPECT_EQ(runtime_ui_is_enabled(nullptr, item_of("psx.disc_reinsert")), 0);
    EXPECT_EQ(runtime_ui_run_action(nullptr, item_of("psx.disc_reinsert")), 0);
    EXPECT_TRUE(runtime_settings_menu_open);

    discgen::DiscSpec spec;
    // A data-only image in the fixture's directory; write_two_track_set returns the cue path that
    // cdrom_init opens.
    spec.data_sectors = 60;
    spec.audio_sectors = 0;
    const std::string cue = discgen::write_two_track_set(dir, spec).cue;
    cdrom_init(cue.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(runtime_ui_is_enabled(nullptr, item_of("psx.disc_reinsert")), 1);
    EXPECT_EQ(runtime_ui_run_action(nullptr, item_of("psx.disc_reinsert")), 1);
    EXPECT_TRUE(shown("Current disc reinserted", 1800));
    EXPECT_FALSE(runtime_settings_menu_open);
    // Ejects again so the disc does not outlive the case.
    cdrom_init(nullptr);
}

// A zenity on PATH that answers with the first line of `answer` beside it,
// or cancels when there is none.
struct FakePicker {
    std::string dir, old_path;
    // The script exits 1 unless an answer file sits beside it, and otherwise prints that file as
    // the chosen path. The bin directory goes first on PATH so this zenity is found before any
    // installed one.
    explicit FakePicker(const std::string& root) : dir(root + "/bin") {
        std::filesystem::create_directories(dir);
        input_test::write_file(dir + "/zenity", "#!/bin/sh\n[ -f \"" + dir + "/answer\" ] || exit 1\ncat \"" + dir +
                                                    "/answer\"\n");
        // Without the execute bits, the PATH lookup would not run the script.
        chmod((dir + "/zenity").c_str(), 0755);
        old_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir + ":" + old_path).c_str(), 1);
    }
    ~FakePicker() { setenv("PATH", old_path.c_str(), 1); }
    void answer(const std::string& path) { input_test::write_file(dir + "/answer", path + "\n"); }
    // Removing the answer file makes the next run of the script exit 1, which the picker treats as
    // a cancel.
    void cancel() { std::filesystem::remove(dir + "/answer"); }
};

// Three outcomes. A cancel returns false without a message and keeps the menu open. A file that is
// not a cue sheet fails with a 2600 ms message and keeps the menu open. A generated cue succeeds,
// names only the file and not its directory for 2400 ms, and closes the menu.
TEST_F(HostMenus, DiscChangeThroughThePicker) {
    FakePicker picker(dir);
    runtime_settings_menu_toggle(SDLK_F1);
    picker.cancel();
    EXPECT_FALSE(runtime_ui_change_disc());
    EXPECT_TRUE(g_osd.empty()) << "a cancelled pick says nothing";
    EXPECT_TRUE(runtime_settings_menu_open);

    input_test::write_file(dir + "/notes.cue", "this is not a cue sheet\n");
    picker.answer(dir + "/notes.cue");
    EXPECT_FALSE(runtime_ui_change_disc());
    EXPECT_TRUE(shown("Disc change failed: image or cue could not be opened", 2600));
    EXPECT_TRUE(runtime_settings_menu_open);

    discgen::DiscSpec spec;
    spec.data_sectors = 60;
    spec.audio_sectors = 0;
    const discgen::DiscSet set = discgen::write_two_track_set(dir, spec);
    picker.answer(set.cue);
    EXPECT_TRUE(runtime_ui_change_disc());
    EXPECT_TRUE(shown("Disc changed: " + std::filesystem::path(set.cue).filename().string(), 2400))
        << (g_osd.empty() ? "" : g_osd.back().text);
    EXPECT_FALSE(runtime_settings_menu_open);
    cdrom_init(nullptr);
}

// With neither zenity nor kdialog on PATH, "Change disc..." says what is missing.
TEST_F(HostMenus, DiscChangeWithoutADialogSaysSo) {
    // PATH points at an empty directory so neither dialog can be found. It is restored right after
    // the call, before any check, so the rest of the run sees the usual PATH.
    const std::string empty = dir + "/no-dialogs";
    std::filesystem::create_directories(empty);
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", empty.c_str(), 1);
    runtime_settings_menu_toggle(SDLK_F1);
    const bool changed = runtime_ui_change_disc();
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(shown("No file dialog available: install zenity or kdialog", 2600))
        << (g_osd.empty() ? "nothing shown" : g_osd.back().text);
    EXPECT_TRUE(runtime_settings_menu_open);
}

// Three saves. An unparsable file is reported and left as it was. A path whose parent is a regular
// file cannot be written, which is shown for 2200 ms. A valid file is rewritten without a message,
// with the live values, while its renderer key survives.
TEST_F(HostMenus, SavingTheSettings) {
    const std::string path = dir + "/settings.toml";
    const std::string broken = "[video\nwindow_width = 900\n";
    input_test::write_file(path, broken);
    g_runtime_settings_path = path;
    runtime_ui_save(nullptr);
    EXPECT_TRUE(shown("Settings not saved: settings.toml has a parse error", 2600));
    EXPECT_EQ(input_test::read_file(path), broken) << "a broken file is kept byte for byte";

    g_osd.clear();
    input_test::write_file(dir + "/plain", "");
    // plain is a regular file, so no settings.toml can be created under it.
    g_runtime_settings_path = dir + "/plain/settings.toml";
    runtime_ui_save(nullptr);
    EXPECT_TRUE(shown("Settings changed live but could not be saved", 2200));

    g_osd.clear();
    input_test::write_file(path, "[audio]\nvolume = 40\n[video]\nrenderer = \"vulkan\"\n");
    g_runtime_settings_path = path;
    g_video_win_w = 1920;
    g_fullscreen = 1;
    g_video_aa = 1;
    g_video_texfilter = 1;
    host_volume_set(95);
    runtime_ui_save(nullptr);
    EXPECT_TRUE(g_osd.empty());
    const std::string saved = input_test::read_file(path);
    // The lines are searched for as substrings, so the padding after each key must match the
    // alignment the writer uses.
    for (const char* line : {"window_width      = 1920", "antialiasing      = true", "texture_filtering = \"bilinear\"",
                             "renderer          = \"vulkan\""})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    // Fullscreen and volume are checked by loading the file back rather than by searching its
    // text.
    const TarnisV4::UserSettings back = TarnisV4::load_user_settings(path);
    EXPECT_TRUE(back.has_fullscreen && back.fullscreen == 1) << saved;
    EXPECT_TRUE(back.has_volume && back.volume == 95) << saved;
}

// ---- the save-state loop --------------------------------------------------------------------

TEST_F(HostMenus, SaveStateSlotsByKey) {
    // Digits 1 to 9 pick slots 0 to 8, 0 picks 9, minus picks 10 and equals picks 11. Slot indices
    // start at 0 while the messages count from 1, so slot 2 is shown as "Slot 3" further down.
    const struct {
        SDL_Keycode key;
        uint32_t slot;
    } cases[] = {{SDLK_3, 2}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11}, {SDLK_9, 8}, {SDLK_1, 0}};
    for (const auto& c : cases) {
        save_menu({c.key, SDLK_ESCAPE});
        EXPECT_EQ(savestate_menu_slot(), c.slot) << SDL_GetKeyName(c.key);
    }
    // After the last case leaves slot 0, Left wraps to 11 and Right from 11 wraps back to 0;
    // Backspace closes like Escape, with the 800 ms closing message.
    save_menu({SDLK_LEFT, SDLK_ESCAPE});
    EXPECT_EQ(savestate_menu_slot(), 11u) << "left from slot 1";
    save_menu({SDLK_RIGHT, SDLK_BACKSPACE});
    EXPECT_EQ(savestate_menu_slot(), 0u) << "right from slot 12";
    EXPECT_TRUE(shown("Save states closed", 800));

    // The opening key's repeats and presses are the menu's until released.
    savestate_menu_toggle(SDLK_F7);
    // F7, still down from the toggle, is ignored; 5 picks slot 4; the repeat of F7 is ignored; the
    // release arms F7, and the next F7 closes the menu.
    push_key(SDLK_F7);
    push_key(SDLK_5);
    push_key(SDLK_F7, 0, true, true);
    push_key(SDLK_F7, 0, false);
    push_key(SDLK_F7);
    host_menus_hold();
    EXPECT_EQ(savestate_menu_slot(), 4u) << "the first F7 did not close the menu";
    EXPECT_FALSE(savestate_menu_is_open()) << "F7 after its release closes it";

    // Sampled before the loop, so the guard's first bound must lie between this tick + 90 and the
    // tick after closing + 90; the second bound comes 610 ms later, about 700 ms after closing.
    const uint32_t before = (uint32_t)SDL_GetTicks();
    save_menu({SDLK_ESCAPE});
    EXPECT_GE(g_savestate_input_guard_min_until, before + 90);
    EXPECT_LE(g_savestate_input_guard_min_until, (uint32_t)SDL_GetTicks() + 90);
    EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
    // Reopened without running the loop to read the remembered slot, then toggled shut again.
    savestate_menu_toggle(0);
    EXPECT_EQ(savestate_menu_slot(), 4u) << "reopened on the slot it closed on";
    savestate_menu_toggle(0);
}

// The slot stays at 2 after the first call. Shift+Return is a save and plain Return a load, and
// without storage both report the storage refusal for 2500 ms.
TEST_F(HostMenus, SaveStateSubmissions) {
    // Storage not configured: the refusal's detail.
    save_menu({SDLK_3, SDLK_ESCAPE});
    push_key(SDLK_RETURN, KMOD_LSHIFT);
    push_key(SDLK_ESCAPE);
    savestate_menu_toggle(0);
    host_menus_hold();
    EXPECT_TRUE(shown("save rejected: storage is not configured", 2500)) << savestate_last_status_detail();
    // A load says the same, not that the slot is empty.
    g_osd.clear();
    save_menu({SDLK_3, SDLK_RETURN, SDLK_ESCAPE});
    EXPECT_TRUE(shown("load rejected: storage is not configured", 2500)) << (g_osd.empty() ? "" : g_osd[0].text);

    // Once storage points at the fixture's directory, loading an unused slot shows that it is
    // empty and leaves the menu open, so only the Escape closes it.
    savestate_configure(dir.c_str(), 0x12345678u, 0x80010000u, "scph1001", 0);
    g_osd.clear();
    save_menu({SDLK_3, SDLK_RETURN, SDLK_ESCAPE});
    EXPECT_TRUE(shown("Slot 3 is empty", 1200));
    EXPECT_EQ(g_osd.back().text, "Save states closed") << "the empty slot kept the menu open";

    g_osd.clear();
    // A save closes the menu by itself and shows only its own message, hence exactly one message
    // and no closing message.
    savestate_menu_toggle(0);
    push_key(SDLK_RETURN, KMOD_LSHIFT);
    host_menus_hold();
    ASSERT_EQ(g_osd.size(), 1u);
    EXPECT_TRUE(shown("Saving slot 3...", 2000)) << "and the menu closed without its message";
}

TEST_F(HostMenus, SaveStatePad) {
    VirtualPad pad;
    use_gamepad();
    ASSERT_NE(g_players[0].gamepad, nullptr);

    // D-pad right held 500 ms: one step at once, then one every 160 ms.
    savestate_menu_toggle(0);
    // Steps at 0, 160, 320 and 480 ms make the four steps expected.
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    // Runs while host_menus_hold blocks: it releases the D-pad at 500 ms, then presses East 60 ms
    // later to close the menu.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pad.button(SDL_CONTROLLER_BUTTON_B, true);
    });
    host_menus_hold();
    release.join();
    // East is released only after the loop has returned, so the next part starts with it up.
    pad.button(SDL_CONTROLLER_BUTTON_B, false);
    // Four steps; a loaded machine may stall the loop through one or two.
    EXPECT_GE(savestate_menu_slot(), 2u);
    EXPECT_LE(savestate_menu_slot(), 5u);
    EXPECT_TRUE(shown("Save states closed", 800)) << "East closes";

    // The pad hotkey held when the menu opens closes it only after a release.
    // Both shoulders held together (1000 + their mask).
    g_hotkey_pad_save_state_menu =
        1000 + (1 << SDL_CONTROLLER_BUTTON_LEFTSHOULDER | 1 << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    // Both shoulders are down before the toggle, so the chord counts as held and must not close
    // the menu.
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    savestate_menu_toggle(0);
    // pressed_again is set before the new press, so if the held chord had closed the menu, the
    // main thread still sees it false.
    std::atomic<bool> pressed_again{false}, needed_escape{false};
    std::thread chord([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Releasing the left shoulder for 300 ms and pressing it again makes a fresh chord, which
        // should close the menu; Escape is the way out if it is still open after 5 s.
        pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pressed_again = true;
        pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
        for (int i = 0; i < 500 && savestate_menu_is_open(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (savestate_menu_is_open()) {
            needed_escape = true;
            push_key(SDLK_ESCAPE);
        }
    });
    host_menus_hold();
    EXPECT_TRUE(pressed_again) << "the held chord did not close the menu";
    chord.join();
    EXPECT_FALSE(needed_escape) << "the chord pressed again closes the menu";
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    // SetUp does not reset this hotkey, so the case puts it back itself.
    g_hotkey_pad_save_state_menu = 0x7F8;
}

// ---- the runtime settings loop -----------------------------------------------------------------

TEST_F(HostMenus, RuntimeMenuByKeys) {
    runtime_settings_menu_toggle(SDLK_F1);
    SelkaRuntimeUi* menu = g_runtime_settings_ui;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->item_count, 9u);
    EXPECT_EQ(menu->section_count, 6u);
    // Down (3) to Graphics, Return (6) into it, Right (5) toggles the linear
    // filter, Escape (1) back to the list and Escape again closes.
    for (SDL_Keycode k : {SDLK_DOWN, SDLK_RETURN, SDLK_RIGHT, SDLK_ESCAPE, SDLK_ESCAPE})
        push_key(k);
    host_menus_hold();
    EXPECT_FALSE(runtime_settings_menu_open);
    EXPECT_EQ(g_video_aa, 1);
    EXPECT_EQ(menu->section_index, 1u);
    EXPECT_EQ(menu->in_section, 0);

    runtime_settings_menu_toggle(SDLK_F1);
    // The menu object made on the first open is kept through the close and reused on reopen.
    EXPECT_EQ(g_runtime_settings_ui, menu) << "created once";
    push_key(SDLK_F1); // the opening key, still down: ignored
    push_key(SDLK_F1, 0, false);
    push_key(SDLK_F1);
    host_menus_hold();
    EXPECT_FALSE(runtime_settings_menu_open) << "F1 after its release goes back and closes";
}

TEST_F(HostMenus, RuntimeMenuByPad) {
    VirtualPad pad;
    use_gamepad();
    // Held when the menu opens: not a press.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    // The toggle sees A already down; the player thread releases A first, so the later A is a
    // fresh press.
    runtime_settings_menu_toggle(0);
    SelkaRuntimeUi* menu = g_runtime_settings_ui;
    // Each press is held until the loop has acted on it (read racily from
    // here), so a slow machine only makes the case slower.
    std::thread player([&] {
        // Holds a button until the loop shows its effect or 5 s pass, then releases it and waits
        // 50 ms so the loop sees the release before the next press.
        const auto press = [&](int button, const std::function<bool()>& done) {
            pad.button(button, true);
            for (int i = 0; i < 500 && !done(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pad.button(button, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        pad.button(SDL_CONTROLLER_BUTTON_A, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN, [&] { return menu->section_index == 1; });    // 3: Graphics
        press(SDL_CONTROLLER_BUTTON_A, [&] { return menu->in_section == 1; });               // 6: into it
        press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, [&] { return g_video_aa == 1; });            // 5: linear filter
        press(SDL_CONTROLLER_BUTTON_BACK, [&] { return menu->in_section == 0; });            // 1: the list
        press(SDL_CONTROLLER_BUTTON_B, [&] { return !runtime_settings_menu_open; });         // 1: closed
        if (runtime_settings_menu_open)
            push_key(SDLK_ESCAPE); // ends a loop that missed a press; the checks below fail
    });
    host_menus_hold();
    player.join();
    EXPECT_FALSE(runtime_settings_menu_open);
    EXPECT_EQ(g_video_aa, 1);
    EXPECT_EQ(menu->section_index, 1u);
}

TEST_F(HostMenus, RuntimeMenuFallbackPage) {
    VirtualPad pad;
    use_gamepad();
    // What a failed creation leaves: the flag without a menu object.
    runtime_settings_menu_open = true;
    // Queued before the loop so Return acts first; East follows 100 ms later from the thread.
    push_key(SDLK_RETURN);
    std::thread east([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pad.button(SDL_CONTROLLER_BUTTON_B, true);
    });
    host_menus_hold();
    east.join();
    pad.button(SDL_CONTROLLER_BUTTON_B, false);
    EXPECT_EQ(g_controller_ports_swapped, 1) << "Return toggled the route";
    EXPECT_FALSE(runtime_settings_menu_open);
    EXPECT_TRUE(shown("Runtime settings closed", 800));
    g_controller_ports_swapped = 0;
}

// ---- the rewind loop -------------------------------------------------------------------------

// The browser opens (with no captures yet); each way out closes it. A way
// that fails is ended by the Rewind hotkey after 5 s, and the case fails.
TEST_F(HostMenus, RewindBrowserWaysOut) {
    VirtualPad pad;
    use_gamepad();
    input_test::FakeKeyboard keyboard;
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(15);
    // Whatever configure writes to stderr is captured and dropped.
    testing::internal::CaptureStderr();
    psx_rewind_configure(0x12345678u, 0x80010000u);
    testing::internal::GetCapturedStderr();
    const struct {
        const char* what;
        std::function<void(bool)> hold;
    } ways[] = {
        {"Escape", [&](bool on) { keyboard.set(SDL_SCANCODE_ESCAPE, on); }},
        {"X", [&](bool on) { keyboard.set(SDL_SCANCODE_X, on); }},
        {"East", [&](bool on) { pad.button(SDL_CONTROLLER_BUTTON_B, on); }},
        {"the right stick's click", [&](bool on) { pad.button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, on); }},
        {"the Rewind hotkey", [&](bool on) {
             // Only the press sends F8, as a queued key event; the release sends nothing, unlike
             // the other ways, which set held key or button state.
             if (on)
                 push_key(SDLK_F8);
         }},
    };
    for (const auto& way : ways) {
        // The toggle must open the browser on every round, so each way starts from a closed
        // browser.
        ASSERT_EQ(psx_rewind_toggle(), 1) << way.what;
        std::atomic<bool> needed_hotkey{false};
        std::thread player([&] {
            // Everything counts as held when the browser opens: a press
            // after a pass without it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            way.hold(true);
            // Waits up to 5 s (500 x 10 ms) for this way to close the browser.
            for (int i = 0; i < 500 && psx_rewind_is_open(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            way.hold(false);
            if (psx_rewind_is_open()) {
                needed_hotkey = true;
                push_key(SDLK_F8);
            }
        });
        host_menus_hold();
        player.join();
        EXPECT_FALSE(needed_hotkey) << way.what << " closes the browser";
        EXPECT_EQ(psx_rewind_is_open(), 0);
    }
    psx_rewind_shutdown();
}

// Each loop runs in a child process because the quit ends the process. Status 0 shows that the run
// ended on SDL_QUIT; a loop that returned instead would reach _exit(3) and fail the check.
TEST_F(HostMenus, QuitInALoopEndsTheRunWithStatusZero) {
    for (int which = 0; which < 3; which++) {
        const child::Result r = child::run([which] {
            if (which == 0) {
                savestate_menu_toggle(0);
            } else if (which == 1) {
                runtime_settings_menu_toggle(0);
            } else {
                psx_rewind_set_enabled(1);
                psx_rewind_configure(0x12345678u, 0x80010000u);
                psx_rewind_toggle();
            }
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            host_menus_hold();
            _exit(3);
        });
        EXPECT_TRUE(r.exited) << which;
        EXPECT_EQ(r.status, 0) << which << r.stderr_text;
    }
}

} // namespace
