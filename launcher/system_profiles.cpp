// The constant console profiles. This program's host always names the
// PlayStation; the other consoles' records exist so that the model's profile
// choice is complete, and carry only their identity.
#include "launcher/launcher_records.h"

namespace {

const LauncherButton kPsxButtons[24] = {
    {"Up", 0},
    {"Down", 1},
    {"Left", 2},
    {"Right", 3},
    {"Triangle", 4},
    {"Circle", 5},
    {"Cross", 6},
    {"Square", 7},
    {"L1", 8},
    {"L2", 9},
    {"R1", 10},
    {"R2", 11},
    {"L3", 12},
    {"R3", 13},
    {"Start", 14},
    {"Select", 15},
    {"L-Stick Up", 16},
    {"L-Stick Down", 17},
    {"L-Stick Left", 18},
    {"L-Stick Right", 19},
    {"R-Stick Up", 20},
    {"R-Stick Down", 21},
    {"R-Stick Left", 22},
    {"R-Stick Right", 23},
};

const char* const kPsxDashboardPanels[] = {"game", "controller", "save", nullptr};
const char* const kPsxSettingsPanels[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPsxControllerPanels[] = {"controller_config", nullptr};
const char* const kPsxMediaPatterns[] = {"*.cue", "*.bin", "*.car", nullptr};

constexpr LauncherSystemProfile cartridge(const char* id, const char* display_name) {
    LauncherSystemProfile p{};
    p.id = id;
    p.display_name = display_name;
    p.disc_based = 0;
    p.hotkey_mask = 0x07FF;
    return p;
}

} // namespace

extern "C" {

const LauncherSystemProfile kSystemProfilePsx = {
    "psx",
    "PLAYSTATION",
    "psx",
    "Disc",
    kPsxButtons,
    24,
    "pad.tga",
    "pad_analog.tga",
    "pad_digital.tga",
    8,
    nullptr,
    0,
    0,
    1,
    nullptr,
    kPsxDashboardPanels,
    kPsxSettingsPanels,
    kPsxControllerPanels,
    nullptr,
    0,
    kPsxMediaPatterns,
    3,
    "PlayStation disc (.cue/.bin/.car)",
    nullptr,
    "brand_psx.tga",
    // Fullscreen, Fast-forward, Volume up and down, FPS readout, Rewind and
    // the save-states menu: the hotkeys this host acts on.
    0xC391,
};

const LauncherSystemProfile kSystemProfileSnes = cartridge("snes", "SUPER NINTENDO");
const LauncherSystemProfile kSystemProfileN64 = cartridge("n64", "NINTENDO 64");
const LauncherSystemProfile kSystemProfileGenesis = cartridge("genesis", "GENESIS");
const LauncherSystemProfile kSystemProfileGba = cartridge("gba", "GAME BOY ADVANCE");
const LauncherSystemProfile kSystemProfileNes = cartridge("nes", "NINTENDO ENTERTAINMENT SYSTEM");
const LauncherSystemProfile kSystemProfileGbc = cartridge("gbc", "GAME BOY COLOR");
const LauncherSystemProfile kSystemProfileGb = cartridge("gb", "GAME BOY");
const LauncherSystemProfile kSystemProfileNds = cartridge("nds", "NINTENDO DS");
const LauncherSystemProfile kSystemProfileSms = cartridge("sms", "MASTER SYSTEM");
const LauncherSystemProfile kSystemProfileVb = cartridge("vb", "VIRTUAL BOY");

} // extern "C"
