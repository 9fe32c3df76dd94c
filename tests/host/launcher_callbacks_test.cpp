// The launcher's callbacks in a setup-host build (no compiled BIOS): the
// BIOS, disc and memory-card verdicts, and the disc-preparation run.
#include "host/launcher_callbacks.h"

#include "host/config_layers.h"
#include "host/host_state.h"
#include "tests/host/bios_forge.h"
#include "tests/host/main_run.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Calls the launcher's verify, inspect and prepare callbacks directly and compares the record each
// fills in with the verdict and message the window would show. Each test works in a fresh
// temporary folder that Dir deletes when it goes out of scope, ignoring errors. BIOS images are
// forged with chosen CRCs and discs are generated as cue/bin pairs. Disc preparation runs a
// recording Python script placed beside the executable path set in g_lnch_argv0, and swaps PATH
// for folders of fake interpreters to make it fail in known ways.
struct Dir {
    std::string path = main_run::make_temp_dir();
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(LauncherCallbacks, BiosVerdicts) {
    Dir d;
    g_lnch_argv0 = d.path + "/runner";
    bios_forge::write(d.path + "/good.bin", bios_forge::rom(524288, 0xD786F0B9u));
    bios_forge::write(d.path + "/other.bin", bios_forge::rom(524288, 0x01020304u));
    // One byte over 524288, to reach the exact-size check.
    bios_forge::write(d.path + "/long.bin", std::vector<uint8_t>(524289, 0));
    struct Case {
        std::string path;
        int openbios_allowed;
        int32_t usable, mismatch;
        std::string message;
    } cases[] = {
        {"", 1, 1, 0,
         "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH5552.BIN). Play uses build-release/ "
         "after rebuild."},
        {"", 0, 0, 0, "PlayStation BIOS required (SCPH5552.BIN)."},
        {d.path + "/missing.bin", 1, 0, 0, "BIOS file not found."},
        {d.path + "/long.bin", 1, 0, 0, "BIOS must be exactly 524288 bytes (got 524289). Use SCPH5552.BIN."},
        {d.path + "/good.bin", 1, 1, 0, "SCPH5552.BIN (CRC OK)."},
        {d.path + "/other.bin", 1, 1, 1, "CRC32 01020304 (this build expects SCPH-5552, CRC32 D786F0B9)."},
    };
    // With no path the verdict rests on s_openbios_allowed alone: allowed makes the build's own
    // image usable, not allowed asks for a BIOS; a wrong CRC is still usable but flagged as a
    // mismatch.
    for (const Case& c : cases) {
        s_openbios_allowed = c.openbios_allowed;
        SelkaLauncherCBiosVerify v;
        // Filling the record with 0xAB exposes any field the callback leaves unwritten.
        memset(&v, 0xAB, sizeof v);
        EXPECT_EQ(launcher_bios_verify(c.path.c_str(), &v), 1) << c.path;
        EXPECT_EQ(v.usable, c.usable) << c.path;
        EXPECT_EQ(v.crc_mismatch, c.mismatch) << c.path;
        EXPECT_EQ(v.needs_generate, 0) << c.path;
        // The message must end inside its buffer before it is read as a string.
        ASSERT_NE(memchr(v.message, 0, sizeof v.message), nullptr) << c.path;
        EXPECT_EQ(std::string(v.message), c.message);
        // Zero-filled before writing: nothing of the old record stays.
        EXPECT_EQ(v.message[sizeof v.message - 1], 0) << c.path;
    }
    s_openbios_allowed = 1;
    // A null record is refused with 0.
    EXPECT_EQ(launcher_bios_verify("x", nullptr), 0);
}

TEST(LauncherCallbacks, DiscVerdicts) {
    Dir d;
    discgen::DiscSpec spec;
    spec.data_sectors = 300;
    spec.audio_sectors = 0;
    const std::string cue = discgen::write_two_track_set(d.path, spec).cue;
    struct Case {
        const char* what;
        std::string path, expected_serial;
        bool has_crc;
        int32_t verdict, identified;
        const char* serial;
    } cases[] = {
        {"the expected game", cue, "SLUS-99901", false, 1, 1, "SLUS-99901"},
        {"no serial expected", cue, "", false, 1, 1, "SLUS-99901"},
        {"another game", cue, "SCES-00001", false, 3, 1, "SLUS-99901"},
        {"a CRC that does not match", cue, "SLUS-99901", true, 2, 1, "SLUS-99901"},
        {"nothing there", d.path + "/none.cue", "SLUS-77777", false, 3, 0, "SLUS-77777"},
    };
    for (const Case& c : cases) {
        // Verdicts here: 1 for the expected game or when none is expected, 2 for a CRC mismatch, 3
        // for another serial or no readable disc, in which case the expected serial is echoed
        // back.
        g_lnch_expected_serial = c.expected_serial;
        g_lnch_has_crc = c.has_crc;
        g_lnch_expected_crc = 0x12345678;
        // Stale session values, which every verify call must clear.
        g_session_disc_fp = "stale";
        g_session_netplay_disc_ok = true;
        SelkaLauncherCDiscVerify v;
        memset(&v, 0xAB, sizeof v);
        EXPECT_EQ(launcher_disc_verify(c.path.c_str(), &v), 1) << c.what;
        EXPECT_EQ(v.verdict, c.verdict) << c.what;
        EXPECT_EQ(v.identified, c.identified) << c.what;
        EXPECT_STREQ(v.serial, c.serial) << c.what;
        EXPECT_EQ(v.reserved, 0) << c.what;
        EXPECT_EQ(v.netplay_ok, 1) << c.what;
        EXPECT_EQ(g_session_disc_fp, "") << c.what;
        EXPECT_FALSE(g_session_netplay_disc_ok) << c.what;
    }
    g_lnch_expected_serial.clear();
    g_lnch_has_crc = false;
    SelkaLauncherCDiscVerify v;
    // An empty path or a null record returns 0.
    EXPECT_EQ(launcher_disc_verify("", &v), 0);
    EXPECT_EQ(launcher_disc_verify(cue.c_str(), nullptr), 0);
}

TEST(LauncherCallbacks, MemcardOfAMissingFile) {
    Dir d;
    SelkaLauncherCMemcard card;
    memset(&card, 0xAB, sizeof card);
    // A missing card file is an accepted call that reports an invalid card; an empty path is
    // refused.
    EXPECT_EQ(launcher_memcard_inspect((d.path + "/none.mcd").c_str(), &card), 1);
    EXPECT_EQ(card.valid, 0);
    EXPECT_EQ(card.host_info, 0u);
    EXPECT_EQ(launcher_memcard_inspect("", &card), 0);
}

// ---- Disc preparation ----------------------------------------------------------------

void write_executable(const std::string& path, const std::string& text) {
    main_run::write_text(path, text);
    // The executable bits let the PATH lookup run the fake interpreters.
    chmod(path.c_str(), 0755);
}

struct PreparedRun {
    int ok = 0;
    std::string out, error;
};

PreparedRun prepare(const std::string& source) {
    PreparedRun r;
    char out[512], error[256];
    // Filled with 'x': the refusal cases expect an empty string, so the callback must write out
    // even when it fails.
    memset(out, 'x', sizeof out);
    r.ok = launcher_prepare_disc(source.c_str(), out, sizeof out, error, sizeof error);
    r.out = out;
    r.error = error;
    return r;
}

// Runs with PATH replaced, restored afterwards.
struct PathOverride {
    std::string saved;
    explicit PathOverride(const std::string& path) {
        const char* p = getenv("PATH");
        // An unset PATH is saved as empty and comes back as an empty PATH.
        saved = p ? p : "";
        setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { setenv("PATH", saved.c_str(), 1); }
};

// A script beside the executable that records its arguments and writes the
// image the callback looks for.
const char* kRecordingScript = R"(import json, os, sys
out = sys.argv[sys.argv.index("--out-dir") + 1]
with open(os.path.join(out, "argv.json"), "w") as f:
    json.dump(sys.argv, f)
open(os.path.join(out, "Wyrrin Duelists (USA).cue"), "w").close()
)";

TEST(LauncherCallbacks, PrepareDiscPassesTheFileNameAsOneArgument) {
    Dir d;
    const std::string exe_dir = d.path + "/game";
    fs::create_directories(exe_dir + "/tools");
    main_run::write_text(exe_dir + "/tools/prepare_disc.py", kRecordingScript);
    g_lnch_argv0 = exe_dir + "/runner";
    // Quotes, $( ) and backticks in the name: the script's argv shows the whole name as one
    // argument, and no PWNED file appears anywhere checked, so no part of it ran as a command.
    const std::string source = d.path + "/a\"b $(touch PWNED) `touch PWNED2`.bin";
    main_run::write_text(source, "dump");

    const PreparedRun r = prepare(source);
    ASSERT_EQ(r.ok, 1) << r.error;
    // The prepared image goes in a wyrrin folder beside the executable, and out gets the cue the
    // script wrote there.
    EXPECT_EQ(r.out, exe_dir + "/wyrrin/Wyrrin Duelists (USA).cue");
    EXPECT_EQ(main_run::read_text(exe_dir + "/wyrrin/argv.json"),
              "[\"" + exe_dir + "/tools/prepare_disc.py\", \"" + d.path +
                  "/a\\\"b $(touch PWNED) `touch PWNED2`.bin\", \"--out-dir\", \"" + exe_dir + "/wyrrin\"]");
    for (const std::string& where : {d.path, exe_dir, exe_dir + "/wyrrin", fs::current_path().string()})
        for (const char* name : {"PWNED", "PWNED2"})
            EXPECT_FALSE(fs::exists(where + "/" + name)) << where << "/" << name;
}

TEST(LauncherCallbacks, PrepareDiscRefusals) {
    Dir d;
    // A script in a folder above the executable's is never run.
    const std::string exe_dir = d.path + "/build/bin";
    fs::create_directories(exe_dir);
    fs::create_directories(d.path + "/tools");
    main_run::write_text(d.path + "/tools/prepare_disc.py", kRecordingScript);
    g_lnch_argv0 = exe_dir + "/runner";
    const std::string source = d.path + "/dump.bin";
    main_run::write_text(source, "dump");
    PreparedRun r = prepare(source);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "tools/prepare_disc.py not found near the executable.");
    EXPECT_EQ(r.out, "");

    fs::create_directories(exe_dir + "/tools");
    main_run::write_text(exe_dir + "/tools/prepare_disc.py", "");
    // A folder given as the source is refused with its own message.
    r = prepare(d.path);
    EXPECT_EQ(r.error, "Source dump not found.");

    // Interpreters that fail: the last one's status is reported.
    const std::string fakes = d.path + "/fakes";
    fs::create_directories(fakes);
    write_executable(fakes + "/python3", "#!/bin/sh\nexit 3\n");
    write_executable(fakes + "/python", "#!/bin/sh\nexit 3\n");
    {
        PathOverride path(fakes);
        r = prepare(source);
    }
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector.");

    // A python killed by signal 9 is reported as 137, that is 128 plus the signal.
    write_executable(fakes + "/python", "#!/bin/sh\nkill -9 $$\n");
    {
        PathOverride path(fakes);
        r = prepare(source);
    }
    EXPECT_EQ(r.error, "prepare_disc.py failed (exit 137). Check the dump is 2448 bytes/sector.");

    {
        // A PATH folder that does not exist yields no interpreter, reported as status 127.
        PathOverride path(d.path + "/empty");
        r = prepare(source);
    }
    EXPECT_EQ(r.error, "prepare_disc.py failed (exit 127). Check the dump is 2448 bytes/sector.");

    // python3 fails, python succeeds but writes nothing.
    write_executable(fakes + "/python", "#!/bin/sh\nexit 0\n");
    {
        PathOverride path(fakes);
        r = prepare(source);
    }
    EXPECT_EQ(r.error, "prepare_disc finished but no .cue/.bin was written.");

    char out[4];
    // An empty source or a null out buffer returns 0.
    EXPECT_EQ(launcher_prepare_disc("", out, sizeof out, nullptr, 0), 0);
    EXPECT_EQ(launcher_prepare_disc(source.c_str(), nullptr, 0, nullptr, 0), 0);
}

} // namespace
