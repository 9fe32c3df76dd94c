// The launcher window in front of main, on the test display: host-testbios
// run by a scripted user who finds widgets by label and clicks them, from the
// first-run wizard (a BIOS and a disc through the in-window browser) to PLAY,
// which saves and boots; a second run with skip-on-boot; a third that skips
// the launcher; and "Quit". The product build (the setup host) shows the
// same wizard in its 1100x880 window, and ends without a crash when it is
// stopped while its X server goes away under the window it is opening.
#include "config/user_settings.h"
#include "mods/rules.h"
#include "tests/host/main_run.h"
#include "tests/host/window_close.h"
#include "tests/host/window_picture.h"
#include "tests/host/x11_window.h"
#include "tests/support/discgen/discgen.h"
#include "tests/support/last_run_report.h"
#include "tests/support/private_display.h"
#include "tests/support/temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// game.toml of the disc's game, with the guest EXE's text size.
std::string game_toml(const std::vector<uint8_t>& exe) {
    const uint32_t text_size = exe.size() > 0x20 ? uint32_t(exe[0x1C] | exe[0x1D] << 8 | exe[0x1E] << 16 | exe[0x1F] << 24) : 0;
    char size[16];
    snprintf(size, sizeof size, "%08X", text_size);
    return std::string("[game]\nname = \"Test Game\"\nid = \"SLUS-99901\"\nexe = \"missing/SLUS_999.01\"\n"
                       "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"") +
           size + "\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
}

// A folder as a player would have it: game.toml, the ROM in roms/, a disc in
// disc/ booting `guest` and the build's assets; a PATH that holds `timeout`
// and no dialog program, so the launcher's own browser opens.
struct Player {
    std::string dir, bin, cue;
    explicit Player(const char* guest = TARNIS_TESTBIOS_GUEST) {
        dir = main_run::make_temp_dir();
        const std::vector<uint8_t> exe = discgen::read_bytes(guest);
        main_run::write_text(dir + "/game.toml", game_toml(exe));
        fs::create_directories(dir + "/roms");
        fs::copy_file(TARNIS_TESTBIOS_ROM, dir + "/roms/testbios.rom");
        discgen::DiscSpec spec;
        const std::string cnf = "BOOT = cdrom:\\SLUS_999.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
        spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        spec.files.push_back({"SLUS_999.01", exe});
        spec.data_sectors = 400;
        spec.audio_sectors = 0;
        fs::create_directories(dir + "/disc");
        cue = discgen::write_two_track_set(dir + "/disc", spec).cue;
        fs::copy(TARNIS_ASSETS_DIR, dir + "/assets", fs::copy_options::recursive);
        bin = dir + "/.bin";
        fs::create_directories(bin);
        fs::create_symlink("/usr/bin/timeout", bin + "/timeout");
    }
    ~Player() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    main_run::Options options(const std::string& script) const {
        main_run::Options o;
        o.dir = dir;
        o.keep_display = true;
        o.env = {{"HOME", dir},
                 {"PATH", bin},
                 {"PSX_FORCE_INTERP", "1"},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"LNG_FORCE_USABLE_BOUNDS", "1280x1024"},
                 {"TESTBIOS_LAUNCHER_SCRIPT", script}};
        return o;
    }
    main_run::Run run(const std::string& program, const std::string& script) const {
        return main_run::run(program, options(script));
    }
    // The steps of the first-run wizard: the ROM and the disc chosen in the
    // launcher's own browser.
    std::string first_run_steps() const {
        return "click:Browse BIOS##setup;click:[Folder] roms;click:testbios.rom;click:Use selected file;"
               "click:Browse Disc##setup;click:[Folder] disc;click:" +
               fs::path(cue).filename().string() + ";click:Use selected file;";
    }
    // Waits until the launcher script has made the file `name` in the
    // player's folder; false after two minutes.
    bool wait_for_file(const std::string& name) const {
        const time_t until = time(nullptr) + 120;
        std::error_code ec;
        while (!fs::exists(dir + "/" + name, ec)) {
            if (time(nullptr) > until)
                return false;
            usleep(20000);
        }
        return true;
    }
};

// The colour "[probe] pixel X,Y = R G B" reported, or -1s.
std::vector<int> pixel(const std::string& out, int x, int y) {
    const std::regex line("\\[probe\\] pixel " + std::to_string(x) + "," + std::to_string(y) + " = (\\d+) (\\d+) (\\d+)");
    std::smatch m;
    if (!std::regex_search(out, m, line))
        return {-1, -1, -1};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

bool near(const std::vector<int>& got, const std::vector<int>& want, int tolerance) {
    for (size_t i = 0; i < 3; i++)
        if (got[i] < want[i] - tolerance || got[i] > want[i] + tolerance)
            return false;
    return true;
}

std::string first_line(const std::string& path) {
    const std::string text = main_run::read_text(path);
    return text.substr(0, text.find('\n'));
}

TEST(LauncherMain, FirstRunChoosesBiosAndDiscThenPlays) {
    Player p;
    const std::string cue_name = fs::path(p.cue).filename().string();
    const std::string first = "wait:20;pixel:233,440;pixel:226,440;"
                              "click:Browse BIOS##setup;click:[Folder] roms;click:testbios.rom;"
                              "click:Use selected file;text:testbios.rom;"
                              "click:Browse Disc##setup;click:[Folder] disc;click:" +
                              cue_name +
                              ";click:Use selected file;text:" + cue_name +
                              ";click:Continue to launcher;click:##play";
    const main_run::Run r = p.run(TARNIS_TESTBIOS_EXE, first);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("[probe] missing"), std::string::npos) << r.out;
    // The wizard is up: its panel at (233, 440), the dimmed page left of it.
    EXPECT_TRUE(near(pixel(r.out, 233, 440), {18, 24, 38}, 2)) << r.out;
    const std::vector<int> dimmed = pixel(r.out, 226, 440);
    EXPECT_FALSE(near(dimmed, {18, 24, 38}, 2)) << r.out;
    EXPECT_NE(dimmed[0], -1) << r.out;
    EXPECT_NE(r.out.find("tty: hello"), std::string::npos) << r.out;
    EXPECT_TRUE(r.has_file("settings.toml"));
    EXPECT_EQ(fs::weakly_canonical(first_line(p.dir + "/bios.cfg")), fs::weakly_canonical(p.dir + "/roms/testbios.rom"));
    EXPECT_EQ(fs::weakly_canonical(first_line(p.dir + "/disc.cfg")), fs::weakly_canonical(p.cue));

    // Again: no wizard; skip-on-boot asked and set; PLAY boots.
    const main_run::Run second =
        p.run(TARNIS_TESTBIOS_EXE, "wait:3;absent:Continue to launcher;click:Skip launcher on boot;"
                                   "click:Skip on Boot;click:##play");
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("[probe] absent Continue to launcher"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("tty: hello"), std::string::npos) << second.out;
    EXPECT_NE(main_run::read_text(p.dir + "/settings.toml").find("skip_launcher = true"), std::string::npos)
        << main_run::read_text(p.dir + "/settings.toml");

    // A third run goes straight to the game.
    const main_run::Run third = p.run(TARNIS_TESTBIOS_EXE, "click:##play");
    EXPECT_EQ(third.status, 0) << third.out;
    EXPECT_EQ(third.out.find("[probe]"), std::string::npos) << third.out;
    EXPECT_NE(third.out.find("tty: hello"), std::string::npos) << third.out;
}

// After the wizard, the settings page and the dashboard's card switch: what
// the player sets reaches settings.toml at PLAY and config.ini as it is bound.
TEST(LauncherMain, SettingsChosenInThePanelsReachTheGame) {
    Player p;
    const std::string cue_name = fs::path(p.cue).filename().string();
    const std::string script = "click:Browse BIOS##setup;click:[Folder] roms;click:testbios.rom;"
                               "click:Use selected file;"
                               "click:Browse Disc##setup;click:[Folder] disc;click:" +
                               cue_name +
                               ";click:Use selected file;click:Continue to launcher;"
                               // This game offers no Vulkan: OpenGL, then Software.
                               "click:Settings;click:OpenGL (Recommended);"
                               "click:##rewind_enabled;click:50;click:-;text:95%;"
                               "wheel:800,600,-10;click:F8;wait:5;key:F9;wait:5;"
                               "click:< Back;click:Enabled@2;click:##play";
    const main_run::Run r = p.run(TARNIS_TESTBIOS_EXE, script);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("[probe] missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tty: hello"), std::string::npos) << r.out;

    const TarnisV4::UserSettings settings = TarnisV4::load_user_settings(p.dir + "/settings.toml");
    EXPECT_TRUE(settings.has_renderer);
    EXPECT_EQ(settings.renderer, 0);
    EXPECT_TRUE(settings.rewind);
    EXPECT_EQ(settings.rewind_depth, 100);
    EXPECT_EQ(settings.volume, 95);
    EXPECT_TRUE(settings.has_memcard_enable2);
    EXPECT_FALSE(settings.memcard_enable2);
    EXPECT_TRUE(settings.memcard_enable1);
    EXPECT_NE(main_run::read_text(p.dir + "/config.ini").find("Rewind = F9"), std::string::npos)
        << main_run::read_text(p.dir + "/config.ini") << r.out;
}

// The player's mods folder and, beside it, "moonjump.psxmod" made with zip:
// the feature "Higher jumps" with an integer option from 0 to 100 in steps
// of 10, 30 at first. The package's path; empty when zip failed.
std::string moonjump_package(const Player& p) {
    fs::create_directories(p.dir + "/mods");
    const std::string source = p.dir + "/package-src";
    fs::create_directories(source);
    main_run::write_text(source + "/manifest.toml",
                         "format_version = 5\nid = \"moonjump\"\nversion = \"1.0.0\"\nname = \"Moon Jump\"\n\n"
                         "[[target]]\ngame_id = \"*\"\n\n"
                         "[[feature]]\nid = \"main\"\nname = \"Higher jumps\"\n\n"
                         "[[option]]\nfeature = \"main\"\nid = \"height\"\nlabel = \"Height\"\n"
                         "type = \"integer\"\nmin = 0\nmax = 100\nstep = 10\ndefault = 30\n");
    const std::string package = p.dir + "/moonjump.psxmod";
    const bool zipped = system(("cd '" + source + "' && zip -q -j '" + package + "' manifest.toml").c_str()) == 0;
    return zipped ? package : "";
}

// A package installed through the Mods page from the desktop's dialog (a
// zenity on PATH that answers by the dialog's title): its feature switched
// on and its integer option stepped from 30 to 40 before PLAY. The next
// run's page shows both, and the game boots each time.
TEST(LauncherMain, ModsPageInstallsAndKeepsAPackage) {
    Player p;
    const std::string package = moonjump_package(p);
    ASSERT_NE(package, "");
    main_run::write_text(p.bin + "/zenity", "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in\n"
                                            "  --title=Install\\ Mod\\ Package) echo '" + package + "'; exit 0;;\n"
                                            "  --title=*BIOS*) echo '" + p.dir + "/roms/testbios.rom'; exit 0;;\n"
                                            "  --title=*Disc*) echo '" + p.cue + "'; exit 0;;\n"
                                            "esac; done\nexit 1\n");
    fs::permissions(p.bin + "/zenity", fs::perms::owner_all);

    const main_run::Run first = p.run(
        TARNIS_TESTBIOS_EXE, "click:Browse BIOS##setup;text:testbios.rom;click:Browse Disc##setup;"
                             "click:Continue to launcher;click:Mods;click:Install .psxmod;"
                             "text:Package installed. Changes apply when you press PLAY.;"
                             "click:##enabled;click:+##integer;absent:40##integer;click:##play");
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out.find("[probe] missing"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("[probe] present 40##integer"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("tty: hello"), std::string::npos) << first.out;
    EXPECT_TRUE(fs::exists(p.dir + "/mods/packages/moonjump/1.0.0/manifest.toml")) << first.out;
    const std::string state = main_run::read_text(p.dir + "/mods/state.toml");
    EXPECT_NE(state.find("40"), std::string::npos) << state;

    const main_run::Run second =
        p.run(TARNIS_TESTBIOS_EXE, "click:Mods;hover:##enabled;absent:40##integer;click:##play");
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("[probe] tooltip Disable Higher jumps"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("[probe] present 40##integer"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("tty: hello"), std::string::npos) << second.out;
}

// Without a dialog program on PATH, "Install .psxmod" opens the launcher's
// own browser, listing folders and mod packages only; the package chosen
// there is installed, the page says so and lists its feature.
TEST(LauncherMain, WithoutADialogTheModsPageInstallsFromTheBrowser) {
    Player p;
    const std::string package = moonjump_package(p);
    ASSERT_NE(package, "");
    main_run::write_text(p.dir + "/notes.txt", "not a package");
    const std::string cue_name = fs::path(p.cue).filename().string();
    const main_run::Run r = p.run(
        TARNIS_TESTBIOS_EXE, "click:Browse BIOS##setup;click:[Folder] roms;click:testbios.rom;click:Use selected file;"
                             "click:Browse Disc##setup;click:[Folder] disc;click:" +
                                 cue_name +
                                 ";click:Use selected file;click:Continue to launcher;"
                                 "click:Mods;click:Install .psxmod;"
                                 "text:Showing: Tarnis mod package (.psxmod);absent:notes.txt;absent:[Folder] mods;"
                                 "click:moonjump.psxmod;click:Use selected file;"
                                 "text:Package installed. Changes apply when you press PLAY.;hover:##enabled;quit");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("[probe] missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[probe] absent notes.txt"), std::string::npos) << "other files are not listed\n" << r.out;
    EXPECT_NE(r.out.find("[probe] present [Folder] mods"), std::string::npos) << "folders are\n" << r.out;
    EXPECT_NE(r.out.find("[probe] tooltip Enable Higher jumps"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(p.dir + "/mods/packages/moonjump/1.0.0/manifest.toml")) << r.out;
}

// A player whose enabled derived-disc package cannot be built: its decoder
// is missing, so every PLAY is refused with `reason`. A second package's
// feature is there to be switched on.
struct RefusedPlayer : Player {
    const std::string reason = "this mod needs the trusted xdelta3 decoder, but it is missing";
    RefusedPlayer() {
        const std::string packages = dir + "/mods/packages";
        fs::create_directories(packages + "/moonjump/1.0.0");
        main_run::write_text(packages + "/moonjump/1.0.0/manifest.toml",
                             "format_version = 5\nid = \"moonjump\"\nversion = \"1.0.0\"\nname = \"Moon Jump\"\n\n"
                             "[[target]]\ngame_id = \"*\"\n\n"
                             "[[feature]]\nid = \"main\"\nname = \"Higher jumps\"\n");
        fs::create_directories(packages + "/demo/1.0.0");
        const std::string patch = "not decoded: the decoder is missing";
        main_run::write_text(packages + "/demo/1.0.0/p.vcdiff", patch);
        main_run::write_text(packages + "/demo/1.0.0/manifest.toml",
                             "format_version = 2\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n\n"
                             "[[target]]\ngame_id = \"SLUS-99901\"\n\n"
                             "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" +
                                 TarnisV4::fingerprint_text(patch) + "\"\noutput_size = 4096\noutput_sha256 = \"" +
                                 TarnisV4::fingerprint_text("x") + "\"\n");
        main_run::write_text(dir + "/mods/state.toml",
                             "format_version = 2\n\n[[package]]\nid = \"demo\"\nenabled = true\n");
        main_run::write_text(bin + "/zenity", "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in\n"
                                              "  --title=*BIOS*) echo '" + dir + "/roms/testbios.rom'; exit 0;;\n"
                                              "  --title=*Disc*) echo '" + cue + "'; exit 0;;\n"
                                              "esac; done\nexit 1\n");
        fs::permissions(bin + "/zenity", fs::perms::owner_all);
    }
};

// PLAY refused by a failing mod commit, pressed on the Settings page and
// then, in the next run, on the Controller page: the reason shows on the
// page itself, the launcher stays open, and what the player chose at that
// PLAY is kept when the window is closed: the feature switched on, the
// window size, the BIOS and the disc, so the next start needs no wizard.
TEST(LauncherMain, AFailingModCommitSaysWhyAndKeepsTheChoices) {
    RefusedPlayer p;
    const main_run::Run first =
        p.run(TARNIS_TESTBIOS_EXE, "click:Browse BIOS##setup;click:Browse Disc##setup;click:Continue to launcher;"
                                   "click:Mods;hover:##enabled@2;click:##enabled@2;click:< Back;"
                                   "click:Settings;click:960 \xC3\x97 720;absent:1280 \xC3\x97 960;click:##play;"
                                   "text:" + p.reason + ";quit");
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out.find("[probe] missing"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("[probe] tooltip Enable Higher jumps"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("[probe] present 1280 \xC3\x97 960"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("tty: hello"), std::string::npos) << "the game must not start\n" << first.out;
    const TarnisV4::UserSettings settings = TarnisV4::load_user_settings(p.dir + "/settings.toml");
    EXPECT_TRUE(settings.has_window_width) << first.out;
    EXPECT_EQ(settings.window_width, 1280);
    EXPECT_EQ(fs::weakly_canonical(first_line(p.dir + "/disc.cfg")), fs::weakly_canonical(p.cue)) << first.out;
    EXPECT_EQ(fs::weakly_canonical(first_line(p.dir + "/bios.cfg")), fs::weakly_canonical(p.dir + "/roms/testbios.rom"));

    const main_run::Run second =
        p.run(TARNIS_TESTBIOS_EXE, "wait:3;absent:Continue to launcher;click:Configure;click:##play;text:" +
                                       p.reason + ";click:< Back;click:Mods;hover:##enabled@2;quit");
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(second.out.find("[probe] missing"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("[probe] absent Continue to launcher"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("[probe] tooltip Disable Higher jumps"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("tty: hello"), std::string::npos) << second.out;
}

TEST(LauncherMain, QuitInTheWizardEndsWithoutWriting) {
    Player p;
    const main_run::Run r = p.run(TARNIS_TESTBIOS_EXE, "click:Quit");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("tarnis: launcher closed; exiting."), std::string::npos) << r.out;
    for (const char* name : {"settings.toml", "bios.cfg", "disc.cfg"})
        EXPECT_FALSE(r.has_file(name)) << name << " was written";
}

// The launcher's boot-timing marks sit among the host's.
TEST(LauncherMain, BootTimingMarksTheHostAndTheLauncher) {
    Player p;
    main_run::Options o;
    o.dir = p.dir;
    o.keep_display = true;
    o.env = {{"PATH", p.bin}, {"HOME", p.dir}, {"PSX_LAUNCHER_BOOT_TIMING", "1"}, {"LNG_SCRIPT", "quit"},
             {"LNG_FORCE_USABLE_BOUNDS", "1280x1024"}};
    const main_run::Run r = main_run::run(TARNIS_TESTBIOS_EXE, o);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"ms  host:main_enter\n", "ms  host:before_run_window\n", "ms  sui:run_window:enter\n",
                                    "ms  sui:model+binds_ready\n", "ms  sui:backend_run:begin\n",
                                    "ms  sui:imgui_gl_ready\n", "ms  sui:textures_loaded\n", "ms  sui:fonts_built\n",
                                    "ms  sui:first_swap\n", "ms  host:after_run_window\n"},
                                   &missing))
        << missing << "\n"
        << r.out;
}

// The product in a fresh folder: its window shows the wizard as above.
TEST(LauncherMain, ProductOpensOnTheWizard) {
    const std::string dir = main_run::make_temp_dir();
    const std::string shot = dir + "/shot.png";
    main_run::Options o;
    o.keep_display = true;
    o.env = {{"LNG_FORCE_USABLE_BOUNDS", "1280x1024"}, {"LNG_SCRIPT", "wait:10;shot:" + shot + ";quit"}};
    o.prepare = [](const std::string& run_dir) {
        fs::copy(TARNIS_ASSETS_DIR, run_dir + "/assets", fs::copy_options::recursive);
    };
    const main_run::Run r = main_run::run(TARNIS_PRODUCT_EXE, o);
    EXPECT_EQ(r.status, 0) << r.out;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(shot.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(pixels, nullptr) << r.out;
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
    auto at = [&](int x, int y) {
        const stbi_uc* px = pixels + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return std::vector<int>{px[0], px[1], px[2]};
    };
    EXPECT_TRUE(near(at(233, 440), {18, 24, 38}, 2));
    EXPECT_FALSE(near(at(226, 440), {18, 24, 38}, 2));
    stbi_image_free(pixels);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The product started in the background in `dir` on `display`, with its
// boot-timing marks on and both output streams on one pipe that the case
// reads as they come. Killed at destruction when still running.
class BackgroundProduct {
  public:
    BackgroundProduct(const std::string& exe, const std::string& dir, const std::string& display) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            main_run::clear_switches();
            setenv("DISPLAY", display.c_str(), 1);
            setenv("HOME", dir.c_str(), 1);
            setenv("PSX_LAUNCHER_BOOT_TIMING", "1", 1);
            signal(SIGTERM, SIG_DFL);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_fd_ = fds[0];
    }
    ~BackgroundProduct() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0)
            close(out_fd_);
    }
    BackgroundProduct(const BackgroundProduct&) = delete;
    BackgroundProduct& operator=(const BackgroundProduct&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }

    // Waits until the process has mapped a file whose path holds `part`;
    // false when `mark` came first, the output ended or `seconds` passed (a
    // hung start).
    bool wait_for_mapping(const std::string& part, const std::string& mark, int seconds) {
        const std::string maps = "/proc/" + std::to_string(pid_) + "/maps";
        const time_t until = time(nullptr) + seconds;
        while (time(nullptr) < until) {
            if (main_run::read_text(maps).find(part) != std::string::npos)
                return true;
            if (out_.find(mark) != std::string::npos || read_some(1) < 0)
                return false;
        }
        return false;
    }
    // Reads to the end of the output and reaps the process; false when it has
    // not ended within `seconds`. `status` is waitpid's.
    bool finish(int seconds, int* status) {
        const time_t until = time(nullptr) + seconds;
        while (time(nullptr) < until && read_some(1000) >= 0) {
        }
        if (out_fd_ >= 0 || waitpid(pid_, status, 0) != pid_)
            return false;
        pid_ = -1;
        return true;
    }

  private:
    // One read of what has come within `milliseconds`: 1 after output, 0
    // when none came, -1 at its end (the pipe is then closed).
    int read_some(int milliseconds) {
        if (out_fd_ < 0)
            return -1;
        pollfd p = {out_fd_, POLLIN, 0};
        const int ready = poll(&p, 1, milliseconds);
        if (ready <= 0)
            return 0;
        char buffer[4096];
        const ssize_t n = read(out_fd_, buffer, sizeof buffer);
        if (n > 0) {
            out_.append(buffer, size_t(n));
            return 1;
        }
        if (n < 0 && errno == EINTR)
            return 0;
        close(out_fd_);
        out_fd_ = -1;
        return -1;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
};

std::string describe_status(int status) {
    if (WIFEXITED(status))
        return "status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// As xvfb-run under timeout stops a slow start: SIGTERM to the program, then
// the X server told to end. Both come while the launcher's window is being
// made, once the graphics library has begun loading its driver (Mesa's
// "*_dri.so"), the slow step of setting up the display, after which it asks
// the server more and may fault on a reply that an ended server never sends.
// Where another driver is loaded the stop comes when the window is ready.
// The start ends as a stopped one (0, or 143 by the signal) or one that lost
// its display (1) does, never by a crash; several starts, since where the
// server's end lands in that set-up varies.
TEST(LauncherMain, ProductStoppedWhileItsDisplayEndsDoesNotCrash) {
    test_support::TempDir dir("tarnis-main");
    ASSERT_FALSE(dir.path.empty());
    const std::string exe = dir.path + "/" + fs::path(TARNIS_PRODUCT_EXE).filename().string();
    fs::copy_file(TARNIS_PRODUCT_EXE, exe);
    fs::copy(TARNIS_ASSETS_DIR, dir.path + "/assets", fs::copy_options::recursive);
    for (int start = 1; start <= 8; start++) {
        test_support::PrivateDisplay display;
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        BackgroundProduct run(exe, dir.path, display.name());
        run.wait_for_mapping("_dri.so", "sui:platform_open:window+gl_ready", 60);
        kill(run.pid(), SIGTERM);
        display.end();
        int status = 0;
        ASSERT_TRUE(run.finish(60, &status)) << "start " << start << " did not end\n" << run.out();
        const bool clean = WIFEXITED(status) ? WEXITSTATUS(status) <= 1
                                             : WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        ASSERT_TRUE(clean) << "start " << start << ": " << describe_status(status) << "\n" << run.out();
    }
}

// ---- the game window on a desktop that maximises -----------------------------------------------

// A new player's first PLAY on a desktop whose window manager maximises:
// the game's window, its width not set (a width the settings cannot read,
// a string), is made at the size the launcher had and asks to be
// maximised. Whether the manager fills the work area with it as it first
// shows it or (OpenGL, whose still pictures are not drawn again) only once
// it has shown the picture at its own size, the window shows the whole
// picture letterboxed into the work area, and still does 5 s later with
// nothing new to draw; as it does with the renderer set to software.
TEST(LauncherMain, AfterPlayTheGameWindowTheDesktopMaximisesShowsTheWholePicture) {
    using window_picture::Maximise;
    using window_picture::Presenter;
    const Presenter software = {"software", "software", {}, "tarnis: renderer backend requested: software\n"};
    const struct {
        const Presenter& presenter;
        Maximise when;
    } cases[] = {
        {window_picture::kPresenters[0], Maximise::AsItMaps},
        {window_picture::kPresenters[0], Maximise::AfterFirstPicture},
        {window_picture::kVulkan, Maximise::AsItMaps},
        {software, Maximise::AsItMaps},
    };
    for (const auto& c : cases) {
        const Presenter& p = c.presenter;
        const std::string name = std::string(p.presenter) + ", " + window_picture::order_name(c.when);
        Player player(TARNIS_TESTBIOS_LONG_RUN);
        main_run::write_text(player.dir + "/game.toml",
                             main_run::read_text(player.dir + "/game.toml") + "\n[video]\noffer_vulkan = true\n");
        main_run::write_text(player.dir + "/settings.toml",
                             std::string("[video]\nrenderer = \"") + p.renderer + "\"\nwindow_width = \"1280\"\n");
        main_run::Options o = player.options(player.first_run_steps() + "click:Continue to launcher;click:##play");
        o.env.insert(o.env.end(), p.env.begin(), p.env.end());
        o.timeout_seconds = 180;
        const window_picture::MaximisedRun r = window_picture::run_maximised(TARNIS_TESTBIOS_EXE, o, c.when);
        EXPECT_NE(r.run.out.find(p.line), std::string::npos) << name << "\n" << r.run.out;
        EXPECT_EQ(r.run.out.find("[probe] missing"), std::string::npos) << name << "\n" << r.run.out;
        EXPECT_EQ(r.failure, "") << name << "\n" << r.run.out;
        EXPECT_EQ(r.run.status, 0) << name << "\n" << r.run.out;
    }
}

// Every frame of a game window on a desktop of `kind` that maximises, from
// the moment the window maps: started by PLAY with a width the settings
// cannot read (a string), and from the command line without a width, on
// OpenGL, the software renderer and Vulkan; and, as a control, a PLAY with
// a width of 960, which nothing maximises. Each case five times, seven runs
// at a time, each on a display of its own. Black may show until the first
// picture; from then on every look at the window shows the picture where
// it stands 5 s after the map, whole, in a window that is maximised (the
// control: 960x720 and not maximised).
void expect_every_frame_whole(window_picture::Desktop::Manager kind) {
    using window_picture::Presenter;
    const Presenter software = {"software", "software", {}, "tarnis: renderer backend requested: software\n"};
    const struct {
        const char* start;
        bool play;
        const Presenter& presenter;
        const char* width; // the settings' window_width, as written; empty: none
    } cases[] = {
        {"PLAY", true, window_picture::kPresenters[0], "\"1280\""},
        {"PLAY", true, software, "\"1280\""},
        {"PLAY", true, window_picture::kVulkan, "\"1280\""},
        {"command line", false, window_picture::kPresenters[0], ""},
        {"command line", false, software, ""},
        {"command line", false, window_picture::kVulkan, ""},
        {"PLAY at 960 (control)", true, window_picture::kPresenters[0], "960"},
    };
    constexpr size_t kRepeats = 5, kCases = sizeof cases / sizeof cases[0];
    std::vector<std::string> failures(kCases * kRepeats);
    window_picture::in_parallel(kCases * kRepeats, 7, [&](size_t k) {
        const auto& c = cases[k % kCases];
        const Presenter& p = c.presenter;
        const bool control = c.width == std::string("960");
        Player player(TARNIS_TESTBIOS_LONG_RUN);
        main_run::write_text(player.dir + "/game.toml",
                             main_run::read_text(player.dir + "/game.toml") + "\n[video]\noffer_vulkan = true\n");
        // As a player has it after the first run: BIOS and disc chosen.
        main_run::write_text(player.dir + "/settings.toml",
                             std::string("[video]\nrenderer = \"") + p.renderer + "\"\n" +
                                 (*c.width ? std::string("window_width = ") + c.width + "\n" : "") +
                                 "\n[bios]\npath = \"" + player.dir + "/roms/testbios.rom\"\n\n[disc]\npath = \"" +
                                 player.cue + "\"\n");
        main_run::Options o = player.options("click:##play");
        if (!c.play)
            o.args = {"--no-launcher", "--bios", player.dir + "/roms/testbios.rom", "--disc", player.cue};
        o.env.insert(o.env.end(), p.env.begin(), p.env.end());
        o.timeout_seconds = 240;
        const window_picture::WatchedRun r = window_picture::run_watched(
            TARNIS_TESTBIOS_EXE, o, kind,
            // The game's window: not the launcher's, nor a window that went
            // as it was asked its title (which then reads as none).
            [](const std::string& title) { return !title.empty() && !main_run::ends_with(title, " - Launcher"); },
            [control](x11_window::Connection& connection, unsigned long window, const window_picture::Grab& g) {
                const bool maximised = connection.maximised(window);
                if (control)
                    return maximised || g.w != 960 || g.h != 720 ? std::string("not 960x720 as made") : std::string();
                return maximised ? std::string() : std::string("not maximised");
            });
        std::string& failure = failures[k];
        if (!r.watched.failure.empty())
            failure = r.watched.failure;
        else if (r.run.status != 0)
            failure = "status " + std::to_string(r.run.status);
        else if (r.run.out.find(p.line) == std::string::npos)
            failure = std::string("not presented as asked: no \"") + p.line + "\"";
        if (!failure.empty())
            failure = std::string(c.start) + ", " + p.presenter + ", run " + std::to_string(k / kCases + 1) + ": " +
                      failure + "\n" + r.run.out;
    });
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
}

TEST(LauncherMain, EveryFrameOfAGameWindowTheDesktopMaximisesShowsTheWholePicture) {
    expect_every_frame_whole(window_picture::Desktop::Manager::Tests);
}

TEST(LauncherMain, OnOpenboxEveryFrameOfAMaximisedGameWindowShowsTheWholePicture) {
    expect_every_frame_whole(window_picture::Desktop::Manager::Openbox);
}

// ---- the window manager's request to close -------------------------------------------------

// The launcher's window asked to close as a window manager's close button
// asks, in each state of a first start: the first request closes it, status
// 0, within a few seconds. The first state is the launcher's start itself:
// the request comes as its window first shows (on a display whose window
// manager is the test), before the launcher has drawn anything.
TEST(LauncherMain, AFirstCloseRequestClosesTheLauncherInEveryState) {
    Player p;
    const std::string exe = p.dir + "/" + fs::path(TARNIS_TESTBIOS_EXE).filename().string();
    const struct {
        const char* state;
        std::string steps; // the scripted user's steps; none: the request comes as the window shows
    } cases[] = {
        {"the window first showing", ""},
        {"the first-run wizard", "wait:3;"},
        {"the built-in browser", "click:Browse BIOS##setup;text:Built-in browser;"},
        {"a file picked in the browser", "click:Browse BIOS##setup;click:[Folder] roms;click:testbios.rom;"},
        {"the dashboard", p.first_run_steps() + "click:Continue to launcher;wait:3;"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(p.dir + "/ready", ec);
        std::string failure;
        double seconds = -1;
        main_run::Run r;
        if (c.steps.empty()) {
            window_close::FirstShow shown = window_close::first_show(TARNIS_TESTBIOS_EXE, p.options(""));
            failure = shown.failure;
            seconds = shown.seconds;
            r = std::move(shown.run);
        } else {
            std::thread user([&] {
                if (!p.wait_for_file("ready"))
                    failure = "the state never stood";
                else
                    seconds = window_close::ask_and_wait(exe, &failure);
            });
            main_run::Options o = p.options(c.steps + "touch:ready");
            o.timeout_seconds = 180;
            r = main_run::run(TARNIS_TESTBIOS_EXE, o);
            user.join();
        }
        EXPECT_EQ(failure, "") << c.state << "\n" << r.out;
        EXPECT_EQ(r.status, 0) << c.state << "\n" << r.out;
        EXPECT_LT(seconds, window_close::kFewSeconds) << c.state;
        EXPECT_NE(r.out.find("tarnis: launcher closed; exiting."), std::string::npos) << c.state << "\n" << r.out;
        EXPECT_EQ(r.out.find("[probe] missing"), std::string::npos) << c.state << "\n" << r.out;
    }
}

// A request to close that comes with PLAY still closes the launcher: when it
// reaches the frame that takes PLAY's click, and when it comes after the
// launcher's last look at its events, as its window goes. The game does not
// start; the choices made at that PLAY are kept, as a PLAY keeps them.
TEST(LauncherMain, ACloseRequestThatComesWithPlayClosesTheLauncher) {
    for (const char* when : {"1", "last"}) {
        Player p;
        const main_run::Run r = p.run(
            TARNIS_TESTBIOS_EXE, p.first_run_steps() + "click:Continue to launcher;close:" + when + ";click:##play");
        EXPECT_EQ(r.status, 0) << when << "\n" << r.out;
        EXPECT_EQ(r.out.find("[probe] missing"), std::string::npos) << when << "\n" << r.out;
        ASSERT_NE(r.out.find("[probe] close requested"), std::string::npos) << when << "\n" << r.out;
        EXPECT_NE(r.out.find("tarnis: launcher closed; exiting."), std::string::npos) << when << "\n" << r.out;
        EXPECT_EQ(r.out.find("testbios: boot"), std::string::npos) << when << ": the game started\n" << r.out;
        EXPECT_EQ(fs::weakly_canonical(first_line(p.dir + "/bios.cfg")),
                  fs::weakly_canonical(p.dir + "/roms/testbios.rom"))
            << when;
        EXPECT_EQ(fs::weakly_canonical(first_line(p.dir + "/disc.cfg")), fs::weakly_canonical(p.cue)) << when;
    }
}

// The game's window asked to close right after PLAY, before any key: the
// launcher's window has gone and the game's shows. The first request ends
// the run through the normal shutdown, status 0, within a few seconds.
TEST(LauncherMain, AFirstCloseRequestRightAfterPlayEndsTheGame) {
    Player p(TARNIS_TESTBIOS_LONG_RUN);
    const std::string exe = p.dir + "/" + fs::path(TARNIS_TESTBIOS_EXE).filename().string();
    std::string failure;
    double seconds = -1;
    std::thread user([&] {
        if (!p.wait_for_file("launcher")) {
            failure = "the launcher never stood";
            return;
        }
        const int pid = main_run::pid_running(exe);
        const unsigned long launcher = pid ? x11_window::find(pid) : 0;
        const time_t until = time(nullptr) + 120;
        unsigned long game = 0;
        while (pid && (!game || game == launcher) && time(nullptr) < until) {
            usleep(5000);
            game = x11_window::find(pid);
        }
        if (!game || game == launcher)
            failure = "the game's window never showed";
        else
            seconds = window_close::ask_and_wait(exe, &failure);
    });
    main_run::Options o = p.options(p.first_run_steps() + "click:Continue to launcher;touch:launcher;click:##play");
    o.timeout_seconds = 180;
    const main_run::Run r = main_run::run(TARNIS_TESTBIOS_EXE, o);
    user.join();
    EXPECT_EQ(failure, "") << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LT(seconds, window_close::kFewSeconds);
    EXPECT_NE(r.out.find("testbios: boot"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("testbios: done"), std::string::npos) << "the guest ran to its end\n" << r.out;
    const std::string report = main_run::read_text(p.dir + "/psx_last_run_report.json");
    EXPECT_EQ(test_support::last_run_report_text(report, "exit_origin"), "sdl_window_close") << report;
}

} // namespace
