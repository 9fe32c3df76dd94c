// The launcher's gamepad poller on SDL's virtual pads, and its file pickers
// against a stand-in dialog program on PATH that logs its arguments.
#include "tests/launcher/binds_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

namespace {

using namespace binds_test;

// ---- gamepads ---------------------------------------------------------------------------

TEST(LauncherGamepads, PollListsOpensAndClosesPads) {
    // Five virtual pads are made, each with its own value from 0x5100 upward. A poll with room for
    // eight lists them in creation order, with id, name and GUID matching each pad.
    input_test::sdl_up();
    std::vector<std::unique_ptr<input_test::VirtualPad>> pads;
    for (int i = 0; i < 5; i++)
        pads.push_back(std::make_unique<input_test::VirtualPad>(false, uint16_t(0x5100 + i)));
    LauncherGamepadInfo info[8];
    ASSERT_EQ(launcher_input_poll(info, 8, 1), 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(info[i].id, uint32_t(pads[i]->id()));
        EXPECT_STREQ(info[i].name, "Virtual Pad");
        EXPECT_EQ(info[i].guid, pads[i]->guid());
        EXPECT_EQ(info[i].gyro_valid, 0) << "virtual pads have no gyroscope";
    }
    // Holding A on the fifth pad sets bit 0 of its mask.
    pads[4]->button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(launcher_input_gamepad_button_mask(info[4].id), 1u) << "south is bit 0";

    // With room for only three, the poll lists the first three and closes the others. The fifth
    // pad's held A is no longer seen, and it reads as at rest.
    ASSERT_EQ(launcher_input_poll(info, 3, 0), 3);
    EXPECT_EQ(info[2].id, uint32_t(pads[2]->id()));
    EXPECT_EQ(launcher_input_gamepad_button_mask(uint32_t(pads[4]->id())), 0u) << "beyond capacity: closed";
    EXPECT_EQ(launcher_input_gamepad_at_rest(uint32_t(pads[4]->id())), 1);

    // The first pad's id still answers until the next poll. After that poll it reads 0, and four
    // pads are listed; the fifth, opened again with A still held, now sits at index 3.
    const uint32_t unplugged = uint32_t(pads[0]->id());
    pads[0]->button(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_EQ(launcher_input_gamepad_button_mask(unplugged), 1u);
    pads.erase(pads.begin());
    ASSERT_EQ(launcher_input_poll(info, 8, 0), 4);
    EXPECT_EQ(launcher_input_gamepad_button_mask(unplugged), 0u) << "closed at the next poll";
    EXPECT_EQ(launcher_input_gamepad_button_mask(info[3].id), 1u) << "the fifth pad is open again";

    // No pads and a null array both give a count of 0.
    pads.clear();
    EXPECT_EQ(launcher_input_poll(info, 8, 0), 0);
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
    launcher_input_shutdown();
}

// An axis counts as moved from magnitude 8000 on: ±7999 is at rest, ±8000 is not. Each axis is
// reset after its row, triggers (4 and 5) to -32768 and sticks to 0, so only one input is off rest
// at a time.
TEST(LauncherGamepads, RestTestAndHeldButtons) {
    input_test::sdl_up();
    input_test::VirtualPad pad(false, 0x5200);
    LauncherGamepadInfo info[8];
    ASSERT_EQ(launcher_input_poll(info, 8, 0), 1);
    const uint32_t id = info[0].id;
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);

    // The raw trigger values that read 7999 and 8000 through the pad's mapping.
    int raw = -32768;
    // The pad's mapping changes trigger values on their way to SDL's reading. So the raw inputs
    // that read exactly 8000 and 7999 are found by stepping up from -32768, not written in.
    while (raw < 32767 && SDL_GetGamepadAxis(pad.gamepad(), 4) < 8000)
        pad.axis(4, int16_t(++raw));
    ASSERT_EQ(SDL_GetGamepadAxis(pad.gamepad(), 4), 8000);
    pad.axis(4, int16_t(raw - 1));
    ASSERT_EQ(SDL_GetGamepadAxis(pad.gamepad(), 4), 7999);
    const int trigger_7999 = raw - 1, trigger_8000 = raw;
    pad.axis(4, -32768);

    const struct {
        int axis, value, at_rest;
    } cases[] = {{0, 7999, 1}, {0, -7999, 1},        {0, 8000, 0},         {1, -8000, 0},
                 {3, 8000, 0}, {4, trigger_7999, 1}, {4, trigger_8000, 0}, {5, trigger_8000, 0}};
    for (const auto& c : cases) {
        pad.axis(c.axis, int16_t(c.value));
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest) << "axis " << c.axis << " at " << c.value;
        pad.axis(c.axis, c.axis >= 4 ? -32768 : 0);
    }
    // Buttons 0, 6, 10 and 14 each set only their own bit and each break the rest state.
    for (int b : {0, 6, 10, 14}) {
        pad.button(b, true);
        EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1u << b);
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
        pad.button(b, false);
    }
    // An id that was never opened reads as at rest, and after shutdown so does the pad that was
    // open.
    EXPECT_EQ(launcher_input_gamepad_at_rest(12345), 1) << "a pad that is not open";
    launcher_input_shutdown();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
}

// ---- file pickers -----------------------------------------------------------------------

constexpr const char* kWarning = "That file type is not allowed for this picker.\nPlease choose a file matching the "
                                 "filter (for PlayStation discs, select the .cue sheet).";

// A dialog program of the given name in a folder that is all of PATH: it
// logs its arguments (NUL-separated, "END" after each run) and prints
// FAKE_DIALOG_ANSWER, or exits with 1 when the answer is empty.
struct FakeDialog {
    // The bin folder becomes the whole of PATH, so only the script written there can be found. The
    // old PATH is kept so the destructor can restore it.
    test_support::TempDir dir{"tarnis-picker"};
    std::string bin = dir.path + "/bin";
    std::string log = dir.path + "/log";
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";

    // The script appends each argument and a closing END to the log, NUL-separated. It exits 0 for
    // the warning forms (zenity's --warning, or kdialog's --sorry as the third argument). With an
    // empty answer it exits 1 as a cancel; otherwise it prints the answer.
    explicit FakeDialog(const char* program) {
        mkdir(bin.c_str(), 0755);
        if (program) {
            const std::string script = bin + "/" + program;
            write_text(script, "#!/bin/sh\n"
                               "printf '%s\\0' \"$@\" >> \"$FAKE_DIALOG_LOG\"\n"
                               "printf 'END\\0' >> \"$FAKE_DIALOG_LOG\"\n"
                               "case \"$1\" in --warning|--title) [ \"$3\" = --sorry ] && exit 0;; esac\n"
                               "[ \"$1\" = --warning ] && exit 0\n"
                               "[ -z \"$FAKE_DIALOG_ANSWER\" ] && exit 1\n"
                               "printf '%s\\n' \"$FAKE_DIALOG_ANSWER\"\n");
            chmod(script.c_str(), 0755);
        }
        // Every picker starts cancelled until a test sets an answer.
        setenv("PATH", bin.c_str(), 1);
        setenv("FAKE_DIALOG_LOG", log.c_str(), 1);
        answer("");
    }
    ~FakeDialog() { setenv("PATH", old_path.c_str(), 1); }
    void answer(const std::string& path) { setenv("FAKE_DIALOG_ANSWER", path.c_str(), 1); }

    // The argument lists of every run so far.
    std::vector<std::vector<std::string>> runs() {
        // Starting with one empty list, each END closes the current run and opens a new one. The
        // trailing empty list is then dropped, so no logged run gives an empty result.
        std::vector<std::vector<std::string>> out(1);
        const std::string text = read_text(log);
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\0', start);
            const std::string arg = text.substr(start, end - start);
            start = end + 1;
            if (arg == "END")
                out.emplace_back();
            else
                out.back().push_back(arg);
        }
        out.pop_back();
        return out;
    }
};

using Args = std::vector<std::string>;

// A choice must end in one of the patterns' extensions, ignoring case. Game.BIN passes *.bin;
// disc.cue2 and disc.bin.cue.bak fail *.cue, and so does README, even with a dot in its folder
// name. "*.*" admits game.iso, "*" admits README, and no patterns admit anything. A refusal
// returns 0, empties `out` and adds exactly one warning run.
TEST(LauncherPickers, TheTypeCheckOfAnOpenDialog) {
    FakeDialog zenity("zenity");
    ASSERT_EQ(launcher_native_file_picker_available(), 1);
    // The null and empty entries are skipped: the filter built at the end lists only *.cue and
    // *.bin.
    const char* discs[] = {"*.cue", nullptr, "", "*.bin"};
    char out[256];
    struct Case {
        const char* chosen;
        std::vector<const char*> patterns;
        int result;
    } cases[] = {
        {"/discs/Game.BIN", {"*.cue", "*.bin"}, 1},
        {"/discs/DISC.CUE", {"*.cue"}, 1},
        {"/discs/game.iso", {"*.cue", "*.bin"}, 0},
        {"/discs/disc.cue2", {"*.cue"}, 0},
        {"/discs/disc.bin.cue.bak", {"*.cue"}, 0},
        {"/di.sc/README", {"*.cue"}, 0},
        {"/discs/game.iso", {"*.cue", "*.*"}, 1},
        {"/discs/README", {"*"}, 1},
        {"/discs/game.iso", {}, 1},
    };
    for (const Case& c : cases) {
        zenity.answer(c.chosen);
        const size_t runs_before = zenity.runs().size();
        const int result =
            launcher_try_pick_file("Pick", c.patterns.data(), int(c.patterns.size()), "Discs", out, sizeof out);
        EXPECT_EQ(result, c.result) << c.chosen;
        EXPECT_STREQ(out, c.result ? c.chosen : "") << c.chosen;
        const auto runs = zenity.runs();
        ASSERT_EQ(runs.size(), runs_before + (c.result ? 1 : 2)) << c.chosen << ": a refusal warns once";
        if (!c.result) {
            EXPECT_EQ(runs.back(),
                      (Args{"--warning", "--title=Pick", "--no-markup", std::string("--text=") + kWarning}));
        }
    }
    // The label goes before the patterns, joined by " | ".
    EXPECT_EQ(zenity.runs()[0], (Args{"--file-selection", "--title=Pick", "--file-filter=Discs | *.cue *.bin"}));

    zenity.answer("/discs/Game.bin");
    // A null title becomes "Select file", and with no label the filter is the bare patterns.
    EXPECT_EQ(launcher_pick_file(nullptr, discs, 4, nullptr, out, sizeof out), 1);
    EXPECT_EQ(zenity.runs().back(), (Args{"--file-selection", "--title=Select file", "--file-filter=*.cue *.bin"}));
}

// A cancel (exit 1) returns 0 and empties `out`. An answer longer than the 16-byte buffer is
// treated as no choice, with no warning. These four calls make four runs, while the null buffer,
// the zero size and the folder picker without a buffer run nothing.
TEST(LauncherPickers, CancelLongPathsAndBadArguments) {
    FakeDialog zenity("zenity");
    const char* cue[] = {"*.cue"};
    char out[16] = "untouched";
    EXPECT_EQ(launcher_try_pick_file("T", cue, 1, nullptr, out, sizeof out), 0) << "cancelled";
    EXPECT_STREQ(out, "");
    zenity.answer("/a/path/that/is/too/long.cue");
    snprintf(out, sizeof out, "untouched");
    EXPECT_EQ(launcher_try_pick_file("T", cue, 1, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "") << "a path that does not fit is no choice";
    EXPECT_EQ(launcher_pick_save_file("T", cue, 1, nullptr, out, sizeof out), 0);
    EXPECT_EQ(launcher_pick_rom(out, sizeof out), 0);
    EXPECT_EQ(zenity.runs().size(), 4u) << "no warning for a path that does not fit";
    EXPECT_EQ(launcher_try_pick_file("T", cue, 1, nullptr, nullptr, 10), -1);
    EXPECT_EQ(launcher_try_pick_file("T", cue, 1, nullptr, out, 0), -1);
    EXPECT_EQ(launcher_pick_folder("T", nullptr, 10), 0);
    EXPECT_EQ(zenity.runs().size(), 4u) << "nothing shown for bad arguments";
}

// Running inside the temporary folder means any command in the title would leave its files there.
// The title's quote, `$(...)` and backticks reach the dialog byte for byte as one argument, and
// the missing files show neither command ran. The answer's space also comes back intact.
TEST(LauncherPickers, TitlesReachTheDialogAsOneArgument) {
    FakeDialog zenity("zenity");
    InDirectory here(zenity.dir.path);
    zenity.answer("/saves/a b.mcd");
    const char* title = "\"$(touch PWNED)`touch PWNED2`";
    const char* cards[] = {"*.mcd"};
    char out[256];
    EXPECT_EQ(launcher_pick_save_file(title, cards, 1, "Cards", out, sizeof out), 1);
    EXPECT_STREQ(out, "/saves/a b.mcd");
    EXPECT_EQ(zenity.runs().back(), (Args{"--file-selection", std::string("--title=") + title, "--save",
                                          "--confirm-overwrite", "--file-filter=Cards | *.mcd"}));
    EXPECT_FALSE(model_test::exists(zenity.dir.path + "/PWNED"));
    EXPECT_FALSE(model_test::exists(zenity.dir.path + "/PWNED2"));

    // The folder picker adds --directory under the default title "Select folder". The game picker
    // sends no filter, under "Select game file".
    zenity.answer("/games/dir");
    EXPECT_EQ(launcher_pick_folder(nullptr, out, sizeof out), 1);
    EXPECT_EQ(zenity.runs().back(), (Args{"--file-selection", "--title=Select folder", "--directory"}));
    zenity.answer("/games/any.rom");
    EXPECT_EQ(launcher_pick_rom(out, sizeof out), 1);
    EXPECT_EQ(zenity.runs().back(), (Args{"--file-selection", "--title=Select game file"}));
}

// With only kdialog on PATH, the picker still counts as available. kdialog gets the title as its
// own argument, a start folder ".", and the filter as patterns then "|label". A refusal shows the
// same warning through --sorry.
TEST(LauncherPickers, KdialogServesWithoutZenity) {
    FakeDialog kdialog("kdialog");
    ASSERT_EQ(launcher_native_file_picker_available(), 1);
    const char* discs[] = {"*.cue", "*.bin"};
    char out[256];
    kdialog.answer("/discs/x.iso");
    EXPECT_EQ(launcher_try_pick_file("Disc", discs, 2, "Discs", out, sizeof out), 0);
    const auto runs = kdialog.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (Args{"--title", "Disc", "--getopenfilename", ".", "*.cue *.bin|Discs"}));
    EXPECT_EQ(runs[1], (Args{"--title", "Disc", "--sorry", kWarning}));
}

// An empty PATH folder means no picker is available. Each picker returns 0 and empties `out`, and
// the log file never appears, so no program was started.
TEST(LauncherPickers, WithoutADialogProgramNothingRuns) {
    FakeDialog none(nullptr);
    EXPECT_EQ(launcher_native_file_picker_available(), 0);
    const char* cue[] = {"*.cue"};
    char out[64] = "untouched";
    EXPECT_EQ(launcher_try_pick_file("T", cue, 1, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(launcher_pick_folder("T", out, sizeof out), 0);
    EXPECT_EQ(launcher_pick_rom(out, sizeof out), 0);
    EXPECT_FALSE(model_test::exists(none.log)) << "no child";
}

} // namespace
