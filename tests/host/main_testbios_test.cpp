// host-testbios: the program's main with a test BIOS, booting a generated
// disc whose SYSTEM.CNF names a guest program, and refusing what it must.
#include "core/checksum.h"
#include "mods/rules.h"
#include "tests/core/support/child.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/host/main_run.h"
#include "tests/mods/spawn.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

namespace {

// The guest's 64x32 fill, read back: 2,048 words of two 0x221F pixels.
std::string expected_vram_crc() {
    // 64*32 = 2,048 iterations, each pushing 0x1F and then 0x22, the pixel value 0x221F with its
    // low byte first; 4,096 bytes in all.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64 * 32; i++) {
        bytes.push_back(0x1F);
        bytes.push_back(0x22);
    }
    char text[16];
    // Eight lowercase hex digits with leading zeros, the form the guest prints after "tty: vram
    // 0x"; 16 bytes leaves room for the terminator.
    snprintf(text, sizeof text, "%08x", crc32_compute(bytes.data(), bytes.size()));
    return text;
}

// A folder of its own with the ROM, a wrong ROM and the disc.
struct Media {
    std::string dir, rom, wrong_rom, cue;
    // The little-endian word at offset 0x1C of the EXE header; 0 when the file is 0x20 bytes or
    // shorter.
    uint32_t text_size = 0;
    // The defaults boot SLUS_999.01 with the standard test guest; other tests pass another boot
    // name to change the region, or another guest program.
    explicit Media(const std::string& boot_file = "SLUS_999.01", const std::string& program = TARNIS_TESTBIOS_GUEST) {
        dir = main_run::make_temp_dir();
        // The test ROM is used where it lies; only the mismatching ROM is written into the folder.
        rom = TARNIS_TESTBIOS_ROM;
        wrong_rom = dir + "/wrong.rom";
        // Same 512 KiB size as the test ROM but filled with one byte, so its size matches while
        // its content does not.
        discgen::write_bytes(wrong_rom, std::vector<uint8_t>(524288, 0x11));
        const std::vector<uint8_t> exe = discgen::read_bytes(program);
        // Joins bytes 0x1C..0x1F low byte first; for example 00 10 00 00 gives 0x1000. The size
        // test keeps index 0x1F inside the vector.
        text_size = exe.size() > 0x20 ? uint32_t(exe[0x1C] | exe[0x1D] << 8 | exe[0x1E] << 16 | exe[0x1F] << 24) : 0;
        // The track files and the cue sheet are written into dir, which the destructor removes.
        cue = discgen::write_two_track_set(dir, disc_spec(boot_file, exe)).cue;
    }
    // A data track holding SYSTEM.CNF and the program it boots.
    static discgen::DiscSpec disc_spec(const std::string& boot_file, const std::vector<uint8_t>& exe) {
        discgen::DiscSpec spec;
        // SYSTEM.CNF with CRLF line ends; BOOT names the program by an ISO 9660 path with a
        // backslash and the ";1" version suffix.
        const std::string cnf = "BOOT = cdrom:\\" + boot_file + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
        spec.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
        // The program is the second file, after SYSTEM.CNF; one test below relies on this order
        // when it replaces files[1].
        spec.files.push_back({boot_file, exe});
        spec.data_sectors = 400;
        spec.audio_sectors = 0;
        return spec;
    }
    // The error_code overload keeps the destructor from throwing, also when make_temp_dir failed
    // and dir is empty.
    ~Media() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // game.toml for the disc's game: its id and the EXE's header values, with
    // an EXE path that does not exist beside it.
    std::string game_toml() const {
        // Eight uppercase hex digits for the TOML string; a text_size of 0x1000 gives "00001000".
        char size[16];
        snprintf(size, sizeof size, "%08X", text_size);
        // id matches the disc's serial SLUS-99901, and load_address and entry_pc match the entry
        // the test BIOS reports at boot; the exe path is not created anywhere.
        return std::string("[game]\nname = \"Test Game\"\nid = \"SLUS-99901\"\nexe = \"missing/SLUS_999.01\"\n"
                           "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"") +
               size + "\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
    }
};

// Every run through boot forces the interpreter with PSX_FORCE_INTERP; the other options keep
// their defaults: a 30 s limit, DISPLAY unset, stdout and stderr on one pipe.
main_run::Run boot(const std::vector<std::string>& args, const std::function<void(const std::string&)>& prepare = {}) {
    main_run::Options o;
    o.args = args;
    o.env = {{"PSX_FORCE_INTERP", "1"}};
    o.prepare = prepare;
    return main_run::run(TARNIS_TESTBIOS_EXE, o);
}

TEST(TestBiosMain, BootsTheDiscsExecutableHeadless) {
    Media m;
    const main_run::Run r =
        boot({"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", m.cue});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    // in_order starts each search just after the previous match, so this checks the order of the
    // BIOS load, the region, the boot, the guest's output and the shutdown, not only that each
    // line is present.
    EXPECT_TRUE(main_run::in_order(
        r.out,
        {"tarnis runtime: loading BIOS from " + m.rom + "\n", "tarnis: renderer backend requested: software\n",
         "tarnis: disc region NTSC-U (serial SLUS-99901)\n", "tarnis: headless frontend enabled\n",
         "tarnis: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=TESTBIOS\n",
         "tarnis runtime: executing from PC=0xBFC00000\n",
         "tarnis: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)\n",
         "testbios: boot SLUS_999.01 entry=0x80010000\n", "tty: hello\n", "tty: vram 0x" + expected_vram_crc() + "\n",
         "tty: vblanks 3\n", "tty: id SCEA\n", "testbios: done, frames ",
         "tarnis runtime: execution completed, PC=0x00000000\n",
         "tarnis runtime: [slice diag] slice_fired=0 slice_irq_taken=0 dirty_insns="},
        &missing))
        << "missing " << missing << " in\n"
        << r.out;
    unsigned long long frames = 0, insns = 0;
    const size_t done = r.out.find("testbios: done, frames ");
    ASSERT_NE(done, std::string::npos);
    // Parses the count after the prefix; the guest reports 3 vblanks, so at least 3 frames must
    // have passed.
    sscanf(r.out.c_str() + done, "testbios: done, frames %llu", &frames);
    EXPECT_GE(frames, 3u);
    const size_t diag = r.out.find("dirty_insns=");
    ASSERT_NE(diag, std::string::npos);
    // Reads the number after dirty_insns= on the diagnostics line, which must be above zero.
    sscanf(r.out.c_str() + diag, "dirty_insns=%llu", &insns);
    EXPECT_GT(insns, 0u);
    // The exit trace is written into the run's folder; its stack must hold 40 entries and its
    // final PC must match the completed-execution line.
    const std::string trace = r.dir + "/psx_cps_exit_trace.json";
    EXPECT_EQ(child::json(trace, "len(doc['stack'])"), "40");
    EXPECT_EQ(child::json(trace, "doc['final_pc']"), "0x00000000");
}

// Under a file-size limit below a card, with SIGXFSZ as a shell leaves it,
// the card the program creates fails with EFBIG and leaves no temporary; the
// run goes on to the end instead of being ended by the signal.
TEST(TestBiosMain, ACardWritePastTheFileSizeLimitFailsWithoutEndingTheRun) {
    Media m;
    main_run::Options o;
    o.args = {"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", m.cue,
              "--memcard-dir", m.dir + "/cards"};
    o.env = {{"PSX_FORCE_INTERP", "1"}};
    // 64 KiB is applied only in the child through RLIMIT_FSIZE, and SIGXFSZ is reset there to its
    // default action.
    o.file_size_limit = 64 * 1024;
    const main_run::Run r = main_run::run(TARNIS_TESTBIOS_EXE, o);
    // run leaves status at -1 when the child did not exit normally, hence the hint in the failure
    // message.
    EXPECT_EQ(r.status, 0) << "-1: ended by a signal\n" << r.out;
    // The card is logged with bytes=0 and outcome create_failed, at the path under the
    // --memcard-dir folder.
    EXPECT_NE(r.out.find("tarnis: card slot=1 path=\"" + m.dir + "/cards/card1.mcd\" bytes=0 outcome=create_failed"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("testbios: done, frames "), std::string::npos) << r.out;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m.dir + "/cards"))
        names.push_back(entry.path().filename().string());
    // Sorted so that the printed list does not depend on the order the directory is read in.
    std::sort(names.begin(), names.end());
    // PrintToString prints a vector of strings as braces around quoted items, so only the log file
    // may be in the folder.
    EXPECT_EQ(testing::PrintToString(names), "{ \"writable-state.log\" }") << "only the log, no card or temporary";
}

TEST(TestBiosMain, GameConfigArmsTheTextGuardFromTheDisc) {
    Media m;
    const main_run::Run r =
        boot({"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", m.cue},
             [&](const std::string& dir) { main_run::write_text(dir + "/game.toml", m.game_toml()); });
    EXPECT_EQ(r.status, 0) << r.out;
    char guard[128];
    // The guard's upper end is the load address plus text_size from the EXE header; with a
    // text_size of 0x1000 the line reads 0x80010000..0x80011000.
    snprintf(guard, sizeof guard, "tarnis: text image guard armed (0x80010000..0x%08X, disc SLUS_999.01)\n",
             0x80010000u + m.text_size);
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"tarnis: loaded game config " + r.dir + "/game.toml", guard, "tty: vblanks 3\n",
                                    "tarnis runtime: execution completed, PC=0x00000000\n"},
                                   &missing))
        << "missing " << missing << " in\n"
        << r.out;
}

// The debug server listens only when asked; the command line wins over the
// game's [runtime] debug_port, and the run still ends on its own.
TEST(TestBiosMain, DebugServerStartsWhenAsked) {
    Media m;
    // Two ports, so the output shows which source the server's port came from.
    const int cli = debug_socket::free_port(), config = debug_socket::free_port();
    ASSERT_GT(cli, 0);
    ASSERT_GT(config, 0);
    const std::string listening = "tarnis: debug server LISTENING on 127.0.0.1:";
    const std::vector<std::string> base = {"--no-launcher", "--headless", "--bios", m.rom, "--disc", m.cue};
    // Appends a [runtime] table with the config port to the game's configuration.
    const auto with_port = [&](const std::string& dir) {
        main_run::write_text(dir + "/game.toml",
                             m.game_toml() + "\n[runtime]\ndebug_port = " + std::to_string(config) + "\n");
    };

    // First run: no game.toml and no --debug-port, so the server must not listen.
    main_run::Run r = boot(base);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(listening), std::string::npos) << r.out;

    // Second run: the port comes only from game.toml, and the server listens only after execution
    // has started.
    r = boot(base, with_port);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"tarnis runtime: executing from PC=0xBFC00000\n",
                                    listening + std::to_string(config) + "\n", "tty: vblanks 3\n"},
                                   &missing))
        << "missing " << missing << " in\n"
        << r.out;

    // Third run: both are given; only the command-line port is used, and the config port appears
    // in no listening line.
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--debug-port", std::to_string(cli)});
    r = boot(args, with_port);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(listening + std::to_string(cli) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(listening + std::to_string(config)), std::string::npos) << r.out;
}

TEST(TestBiosMain, DiscRegionReachesTheDrive) {
    // With an SLES boot name the generated disc's serial becomes SLES-99901, which the start
    // reports as PAL and the guest as SCEE.
    Media m("SLES_999.01");
    const main_run::Run r = boot({"--headless", "--bios", m.rom, "--disc", m.cue});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"tarnis: disc region PAL (serial SLES-99901)\n",
                                    "testbios: boot SLES_999.01 entry=0x80010000\n", "tty: id SCEE\n"},
                                   &missing))
        << "missing " << missing << " in\n"
        << r.out;
}

// Each case must end with status 1 and its messages in order, before the guest's boot line.
TEST(TestBiosMain, RefusedStarts) {
    Media m;
    const std::string bios_needed = "This build requires the exact image it was compiled from: TESTBIOS (512 KB).";
    const std::string headless_bios = "tarnis: headless — cannot prompt for 'Tarnis — Step 1 of 2: select PlayStation "
                                      "BIOS (TESTBIOS (512 KB))'.\n  Supply it on the command line:  --bios <path>";
    const std::string no_bios = "tarnis: no BIOS selected; exiting.\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(const std::string&)> prepare;
        std::vector<std::string> expected;
    };
    // The second case writes a bios.cfg naming the correct ROM, yet the mismatching --bios is
    // still rejected; the third combines a valid game.toml with a missing cue.
    const std::vector<Case> cases = {
        {"no --bios", {"--headless", "--disc", m.cue}, {}, {bios_needed, headless_bios, no_bios}},
        {"another ROM of the right size, a valid bios.cfg beside it",
         {"--headless", "--bios", m.wrong_rom, "--disc", m.cue},
         [&](const std::string& dir) { main_run::write_text(dir + "/bios.cfg", m.rom + "\n"); },
         {"BIOS Mismatch: ", bios_needed, headless_bios, no_bios}},
        {"a game configuration and a --disc that does not exist",
         {"--headless", "--bios", m.rom, "--disc", m.dir + "/none.cue"},
         [&](const std::string& dir) { main_run::write_text(dir + "/game.toml", m.game_toml()); },
         {"Disc Image Not Found: ", "tarnis: no disc image selected; exiting.\n"}},
        {"netplay in a build without the network component",
         {"--headless", "--renderer", "software", "--bios", m.rom, "--disc", m.cue, "--netplay"},
         {},
         {"tarnis: renderer backend requested: software (netplay sim)\n", "tarnis: headless frontend enabled\n",
          "tarnis: netplay start failed (-1) — built without selka-net, or bind/peer invalid (slot=0 bind="}},
    };
    for (const Case& c : cases) {
        // A case without prepare passes an empty std::function, which run checks before calling
        // it.
        const main_run::Run r = boot(c.args, c.prepare);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
        std::string missing;
        EXPECT_TRUE(main_run::in_order(r.out, c.expected, &missing)) << c.what << ": missing " << missing << " in\n"
                                                                     << r.out;
        EXPECT_EQ(r.out.find("testbios: boot"), std::string::npos) << c.what;
    }
}

// The netplay start's checks, in their own processes: the disc is verified
// before anything else, refusals and the start failure go to standard
// error alone, and every one ends the run with status 1 before the guest
// starts.
TEST(TestBiosMain, NetplayStartChecks) {
    const Media m;
    const std::string split_screen = m.game_toml() + "\n[netplay]\nlocal_viewport = \"vertical_split\"\n"
                                                     "local_viewport_aspect = \"adaptive\"\n";
    const std::string other_dump = m.game_toml() + "\n[netplay]\nrequired_disc_fp = \"" + std::string(64, '0') +
                                   "\"\n";
    // All cases share the test ROM and --netplay; only the disc, the network arguments and
    // game.toml differ.
    const std::vector<std::string> base = {"--headless", "--renderer", "software", "--bios", m.rom, "--netplay"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string game_toml; // none when empty
        std::string err;       // standard error, exactly
        std::vector<std::string> out; // on standard output, in order
    };
    const std::vector<Case> cases = {
        {"a valid disc, then no network component",
         {"--disc", m.cue, "--net-bind", "127.0.0.1:7000"},
         "",
         "tarnis: netplay start failed (-1) — built without selka-net, or bind/peer invalid (slot=0 "
         "bind=127.0.0.1:7000 peer=)\n",
         {"tarnis: renderer backend requested: software (netplay sim)\n"}},
        {"an empty bind, even with a peer",
         {"--disc", m.cue, "--net-bind", "", "--net-peer", "10.0.0.2:7777", "--net-session-id", "9"},
         "",
         "tarnis: netplay refused — empty bind (bind='' peer='10.0.0.2:7777' session=9)\n",
         {}},
        {"no disc and none verified earlier",
         {},
         "",
         "tarnis: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n",
         {}},
        {"a disc other than the configured dump",
         {"--disc", m.cue},
         other_dump,
         "tarnis: netplay refused — disc mount not valid for online (Disc TOC fingerprint does not match this "
         "configuration's required dump.)\n",
         {}},
        {"a split screen with the adaptive aspect",
         {"--disc", m.cue},
         split_screen,
         "tarnis: netplay start failed (-1) — built without selka-net, or bind/peer invalid (slot=0 "
         "bind=0.0.0.0:7777 peer=)\n",
         {"tarnis: mod selected fixed display aspect 16:9\n",
          "tarnis: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"}},
    };
    for (const Case& c : cases) {
        main_run::Options o;
        o.args = base;
        o.args.insert(o.args.end(), c.args.begin(), c.args.end());
        o.env = {{"PSX_FORCE_INTERP", "1"}};
        // stderr goes to r.err, so the refusal text can be compared whole, apart from stdout.
        o.separate_stderr = true;
        // A copy captured by reference in prepare; it lives until run returns.
        const std::string toml = c.game_toml;
        o.prepare = [&toml](const std::string& dir) {
            if (!toml.empty())
                main_run::write_text(dir + "/game.toml", toml);
        };
        const main_run::Run r = main_run::run(TARNIS_TESTBIOS_EXE, o);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
        // Standard error must be exactly main's entry line followed by the case's single message.
        EXPECT_EQ(r.err, "tarnis: main() entered\n" + c.err) << c.what;
        std::string missing;
        EXPECT_TRUE(main_run::in_order(r.out, c.out, &missing)) << c.what << ": missing " << missing << " in\n"
                                                                << r.out;
        // Refusals never reach standard output.
        EXPECT_EQ(r.out.find("netplay refused"), std::string::npos) << c.what;
        EXPECT_EQ(r.out.find("testbios: boot"), std::string::npos) << c.what;
    }
}

// A legacy mod whose derived disc swaps the program for one printing another
// message: the patch is made by xdelta3 from the two data tracks, and the
// run mounts the decoded copy while the stock disc stays as it is; a netplay
// run leaves the mods out.
TEST(TestBiosMain, ALegacyModMountsItsDerivedDisc) {
    Media m("SLUS_999.01", TARNIS_TESTBIOS_MESSAGE);
    std::vector<uint8_t> exe = discgen::read_bytes(TARNIS_TESTBIOS_MESSAGE);
    // The needle includes its NUL, and both strings are 6 bytes, so the copy overwrites the stock
    // text in place and the EXE keeps its size.
    const std::string stock_message("stock\0", 6), modded = "modded";
    const auto at = std::search(exe.begin(), exe.end(), stock_message.begin(), stock_message.end());
    ASSERT_NE(at, exe.end());
    std::copy(modded.begin(), modded.end(), at);
    const std::string target_dir = m.dir + "/target";
    std::filesystem::create_directories(target_dir);
    // The target disc is the stock layout with the edited program; tracks.at(0) is its data track.
    const std::string target =
        discgen::write_two_track_set(target_dir, Media::disc_spec("SLUS_999.01", exe)).tracks.at(0);
    // The stock data track's name is the one write_two_track_set gave the media folder's disc.
    const std::string stock = m.dir + "/GAME (Track 1).bin", patch = m.dir + "/p.vcdiff";
    // xdelta3 -e -s encodes the target track as a delta against the stock track used as the
    // source.
    const mods_test::Spawned encoded = mods_test::spawn({"xdelta3", "-e", "-s", stock, target, patch}, m.dir);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const auto text_of = [](const std::string& path) { return main_run::read_text(path); };
    // Kept to check after the run that the cache equals the target and that the stock track is
    // unchanged.
    const std::string target_bytes = text_of(target), stock_bytes = text_of(stock);

    // Installs package demo 1.0.0 with the patch, a manifest giving the patch's digest and the
    // output's size and digest from TarnisV4::fingerprint_text, and a state.toml that enables it.
    const auto prepare = [&](const std::string& dir) {
        main_run::write_text(dir + "/game.toml", m.game_toml());
        const std::string package = dir + "/mods/packages/demo/1.0.0";
        std::filesystem::create_directories(package);
        std::filesystem::copy_file(patch, package + "/p.vcdiff");
        main_run::write_text(package + "/manifest.toml",
                             "format_version = 2\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n\n"
                             "[[target]]\ngame_id = \"SLUS-99901\"\n\n[[derived_disc]]\npatch = \"p.vcdiff\"\n"
                             "patch_sha256 = \"" +
                                 TarnisV4::fingerprint_text(text_of(patch)) +
                                 "\"\noutput_size = " + std::to_string(target_bytes.size()) + "\noutput_sha256 = \"" +
                                 TarnisV4::fingerprint_text(target_bytes) + "\"\n");
        main_run::write_text(dir + "/mods/state.toml",
                             "format_version = 2\n\n[[package]]\nid = \"demo\"\nenabled = true\n");
    };
    main_run::Options o;
    o.args = {"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", m.cue};
    // TARNIS_XDELTA3 gives the program the path of the decoder to run.
    o.env = {{"PSX_FORCE_INTERP", "1"}, {"TARNIS_XDELTA3", "/usr/bin/xdelta3"}};
    o.prepare = prepare;

    const main_run::Run r = main_run::run(TARNIS_TESTBIOS_EXE, o);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string cached = "tarnis: cached derived disc ";
    const size_t line = r.out.find(cached);
    ASSERT_NE(line, std::string::npos) << r.out;
    // The cache path is the rest of the line after the prefix, up to its newline.
    const std::string cache = r.out.substr(line + cached.size(), r.out.find('\n', line) - line - cached.size());
    // The derived disc is cached under mods/cache in the run's folder.
    EXPECT_EQ(std::filesystem::path(cache).parent_path(), std::filesystem::path(r.dir) / "mods/cache");
    std::string missing;
    EXPECT_TRUE(
        main_run::in_order(r.out,
                           {"tarnis: building derived disc for demo...\n", cached + cache + "\n",
                            "tarnis: stock disc remains " + m.cue + "; mounting private mod cache " + cache + "\n",
                            "testbios: boot SLUS_999.01", "tty: modded\n"},
                           &missing))
        << "missing " << missing << " in\n"
        << r.out;
    EXPECT_EQ(r.out.find("tty: stock"), std::string::npos);
    EXPECT_EQ(text_of(cache), target_bytes);
    EXPECT_EQ(text_of(stock), stock_bytes);

    // Without the mods folder the stock program speaks.
    main_run::Options plain = o;
    plain.prepare = [&](const std::string& dir) { main_run::write_text(dir + "/game.toml", m.game_toml()); };
    const main_run::Run vanilla = main_run::run(TARNIS_TESTBIOS_EXE, plain);
    EXPECT_EQ(vanilla.status, 0) << vanilla.out;
    EXPECT_NE(vanilla.out.find("tty: stock\n"), std::string::npos) << vanilla.out;

    // Same mods as the first run plus --netplay: the mods are cleared, so no derived disc is
    // built, and the start fails for lack of the network component with status 1.
    o.args.push_back("--netplay");
    const main_run::Run netplay = main_run::run(TARNIS_TESTBIOS_EXE, o);
    EXPECT_EQ(netplay.status, 1) << netplay.out;
    EXPECT_TRUE(main_run::in_order(
        netplay.out, {"tarnis: mods cleared for netplay (vanilla session)\n", "tarnis: netplay start failed (-1)"},
        &missing))
        << "missing " << missing << " in\n"
        << netplay.out;
    EXPECT_EQ(netplay.out.find("derived disc"), std::string::npos) << netplay.out;
}

// A feature-style package, on by default, for the stock data track: an
// overlay over the first sector of a disc file, which the guest reads through
// the drive's ports, and the bezel plugin with the artwork state.toml names.
TEST(TestBiosMain, AModOverlaysTheSectorTheGuestReads) {
    const Media m("SLUS_999.01", TARNIS_TESTBIOS_SECTOR);
    std::vector<uint8_t> exe = discgen::read_bytes(TARNIS_TESTBIOS_SECTOR);
    discgen::DiscSpec spec = Media::disc_spec("SLUS_999.01", exe);
    // A 2,048-byte file, one sector, filled with 0x11; the overlay replaces its start.
    spec.files.push_back({"DATA.BIN", std::vector<uint8_t>(2048, 0x11)});
    // The sector where DATA.BIN lies in the ISO image built from this spec.
    const uint32_t lba = discgen::IsoImage(spec).file_lba("DATA.BIN");
    // Packs 0..99 as binary-coded decimal: 42 becomes 0x42.
    const auto bcd = [](uint32_t v) { return uint8_t(v / 10 * 16 + v % 10); };
    // Converts the sector to an absolute position: 150 sectors of lead-in before sector 0, 75
    // sectors a second and 4,500 a minute.
    const uint32_t msf = lba + 150;
    const std::string marker = "LOC!";
    const auto at = std::search(exe.begin(), exe.end(), marker.begin(), marker.end());
    ASSERT_NE(at, exe.end());
    // Writes minute, second and sector after the 4-byte marker; for a sector of 30, msf is 180,
    // giving 0x00, 0x02, 0x30.
    at[4] = bcd(msf / 4500), at[5] = bcd(msf / 75 % 60), at[6] = bcd(msf % 75);
    // Replaces the program in the spec with the edited copy; its size is unchanged, so the file
    // positions computed above still hold.
    spec.files[1].data = exe;

    const std::string dir = m.dir + "/overlaid";
    std::filesystem::create_directories(dir);
    // Written into a subfolder of its own, so this disc does not overwrite the media folder's own
    // disc.
    const discgen::DiscSet disc = discgen::write_two_track_set(dir, spec);
    // The track's bytes give the manifest's disc_sha256 through fingerprint_text; the payload is
    // the 8 bytes the overlay puts at the start of DATA.BIN.
    const std::string track = main_run::read_text(disc.tracks.at(0)), payload = "MODDED!!";
    const std::string artwork = dir + "/frame.png";
    main_run::write_text(artwork, "png");
    const auto prepare = [&](const std::string& run_dir) {
        main_run::write_text(run_dir + "/game.toml", m.game_toml());
        const std::string package = run_dir + "/mods/packages/look/1.0.0";
        std::filesystem::create_directories(package);
        main_run::write_text(package + "/o.bin", payload);
        // The overlay offset is the sector times 2,048, the byte position of DATA.BIN in the
        // disc's user data.
        main_run::write_text(package + "/manifest.toml",
                             "format_version = 5\nid = \"look\"\nversion = \"1.0.0\"\nname = \"Look\"\n\n[[target]]\n"
                             "game_id = \"SLUS-99901\"\ndisc_sha256 = \"" +
                                 TarnisV4::fingerprint_text(track) +
                                 "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n"
                                 "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " +
                                 std::to_string(uint64_t(lba) * 2048) + "\nfile = \"o.bin\"\nsha256 = \"" +
                                 TarnisV4::fingerprint_text(payload) +
                                 "\"\n\n[[plugin]]\nfeature = \"main\"\nid = \"psx.bezel\"\n\n"
                                 "[[resource]]\nfeature = \"main\"\nid = \"artwork\"\nlabel = \"Artwork\"\n");
        // state.toml turns on feature main of package look and points its artwork resource at
        // frame.png.
        main_run::write_text(run_dir + "/mods/state.toml",
                             "format_version = 2\n\n[[feature]]\npackage_id = \"look\"\nid = \"main\"\n"
                             "enabled = true\n[feature.resources]\nartwork = \"" +
                                 artwork + "\"\n");
    };
    const main_run::Run r =
        boot({"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", disc.cue}, prepare);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"tarnis: mod selected bezel artwork " + artwork + "\n",
                                    "testbios: boot SLUS_999.01", "tty: sector 4d4f444445442121\n"},
                                   &missing))
        << "missing " << missing << " in\n"
        << r.out;

    // Without the mods folder the drive delivers the stock bytes.
    const main_run::Run vanilla =
        boot({"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", disc.cue},
             [&](const std::string& run_dir) { main_run::write_text(run_dir + "/game.toml", m.game_toml()); });
    // Without the overlay the guest reads DATA.BIN's own 0x11 fill.
    EXPECT_NE(vanilla.out.find("tty: sector 1111111111111111\n"), std::string::npos) << vanilla.out;
}

// A disc whose program runs frame after frame, served by the debug server
// while the frame's diagnostics print, and ended by the server's quit.
TEST(TestBiosMain, DebugServerAndFrameDiagnosticsOnARunningGame) {
    Media m("SLUS_999.01", TARNIS_FRAME_LOOP_HELLO);
    const int port = debug_socket::free_port();
    std::vector<std::string> replies;
    // The client runs beside main_run::run, which blocks until the child ends, and writes only to
    // replies.
    std::thread client([&] {
        auto ask = [&](const std::string& line) {
            const int fd = debug_socket::connect_retrying(port, 25);
            if (fd < 0)
                return std::string("CONNECT FAILED");
            debug_socket::send_text(fd, line + "\n");
            std::string reply = debug_socket::read_all(fd);
            close(fd);
            return reply;
        };
        // Past the benchmark window, two stack samples and a whole second.
        // A run that ended early (its time limit, a crash) leaves nobody to
        // ask: the first refused connection ends the wait.
        const auto start = std::chrono::steady_clock::now();
        // Polls the frame at most 1,000 times, 50 ms apart, until the frame passes 300 and more
        // than 2.5 s have gone by.
        for (int i = 0; i < 1000; i++) {
            const std::string frame = ask(R"j({"cmd":"frame"})j");
            if (frame == "CONNECT FAILED")
                return;
            const size_t at = frame.find("\"frame\":");
            // 8 is the length of "\"frame\":", so atoll reads the number that follows it.
            if (at != std::string::npos && atoll(frame.c_str() + at + 8) > 300 &&
                std::chrono::steady_clock::now() - start > std::chrono::milliseconds(2500))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Four requests with ids 1 to 4; quit comes last, so the run ends after the other answers.
        replies.push_back(ask(R"j({"cmd":"guest_tty_dump","id":1})j"));
        replies.push_back(ask(R"j({"cmd":"bios_info","id":2})j"));
        replies.push_back(ask(R"j({"cmd":"stack_profile","id":3})j"));
        replies.push_back(ask(R"j({"cmd":"quit","id":4})j"));
    });
    main_run::Options o;
    o.args = {"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", m.cue,
              "--debug-port", std::to_string(port)};
    o.env = {{"PSX_FORCE_INTERP", "1"},          {"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_RUNTIME_PERF_DIAG_MS", "250"},
             {"PSX_BENCH_WINDOW", "10:70"}, {"PSX_FPS_TELEMETRY", "2"}};
    o.timeout_seconds = 180; // 300 interpreted frames under the sanitizers on a loaded machine
    const main_run::Run r = main_run::run(TARNIS_TESTBIOS_EXE, o);
    // Joined before the checks, so replies is not read while the thread may still write to it.
    client.join();
    EXPECT_EQ(r.status, 0) << r.out;
    // All four replies exist only when the poll loop ended without a refused connection.
    ASSERT_EQ(replies.size(), 4u);
    const std::string& tty = replies[0];
    EXPECT_NE(tty.find("68656c6c6f0a\"}\n\n"), std::string::npos) << tty;
    EXPECT_NE(replies[1].find("\"image_id\":\"TESTBIOS\""), std::string::npos) << replies[1];
    EXPECT_NE(replies[1].find("\"size\":524288,\"bundled\":0,"), std::string::npos) << replies[1];
    // Each match is a sample of the form {"f":N,"kb":0}, capturing N.
    const std::regex sample("\\{\"f\":([0-9]+),\"kb\":0\\}");
    std::vector<long> frames;
    for (auto it = std::sregex_iterator(replies[2].begin(), replies[2].end(), sample); it != std::sregex_iterator(); ++it)
        frames.push_back(std::stol((*it)[1]));
    ASSERT_GE(frames.size(), 3u) << replies[2]; // the current frame and two samples at least
    // Later samples lie 128 frames apart, and the first sample falls on a multiple of 128.
    for (size_t i = 2; i < frames.size(); i++)
        EXPECT_EQ(frames[i] - frames[i - 1], 128) << replies[2];
    EXPECT_EQ(frames[1] % 128, 0) << replies[2];
    EXPECT_EQ(replies[3], "{\"id\":4,\"ok\":true}\n");

    // Counts the matches of a pattern across the whole output.
    auto count = [&](const std::string& pattern) {
        const std::regex re(pattern);
        return std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), re), std::sregex_iterator());
    };
    EXPECT_EQ(count("tarnis: runtime perf diagnostics enabled: interval=250 ms, bench=10:70\n"), 1) << r.out;
    // The window 10:70 covers 60 frames, which the BENCH line must report exactly once.
    EXPECT_EQ(count("\\[BENCH\\] window=10:70 frames=60 wall_ms=[0-9.]+ guest_work_ms="), 1) << r.out;
    // f matches decimal numbers and i whole numbers; literal + and parentheses in the patterns are
    // escaped.
    const std::string f = "[0-9.]+", i = "[0-9]+";
    EXPECT_GE(count("tarnis: runtime cadence: guest=" + f + " Hz, spu=" + f + " Hz, audio_fill=" + f +
                    " ms, underruns=\\+" + i + ", overflows=\\+" + i + ", corr=[-+]" + f + "; GL upload=" + f +
                    " calls/s " + f + " rect/s " + f + " Mpix/s, cpu=" + f + " tex=" + f + " draw=" + f +
                    " ms/s; work guest=" + f + " pacer=" + f + " autocapture=" + f + " provider_poll=" + f +
                    " ms/s, dirty=" + f + " insn/s " + f + " dispatch/s; overlay native=\\+" + i + " interp=\\+" + i +
                    " hot_native=0x[0-9A-F]{8}/\\+" + i + " shadow=\\+" + i + " div=\\+" + i +
                    " first_div=0x[0-9A-F]{8} loads=\\+" + i + " revalidations=\\+" + i + " load_wall=" + f +
                    " ms max=" + f + " last=" + f + " ms; capture triggers=\\+" + i + " overlays=\\+" + i +
                    " last_dispatch_delta=" + i + "\n"),
              1)
        << r.out;
    EXPECT_GE(count("\\[GUEST\\] vblank=" + f + " Hz nominal=59.94 speed="), 1) << r.out;
    EXPECT_GE(count("\\[FPS\\] game: " + f + " fps \\(" + f + "x\\) \\| frames: " + i + "\n"), 1) << r.out;
}

// A settings.toml nested 10,000 deep crashed every start inside the TOML
// library. The program now starts, says what is wrong with the file and sets
// it aside beside an older copy, deleting nothing.
TEST(TestBiosMain, StartsPastASettingsFileNestedTooDeep) {
    Media m;
    // 10,000 opening and 10,000 closing brackets, far beyond the 128 levels the message reports.
    const std::string deep = "[video]\nrenderer = " + std::string(10000, '[') + std::string(10000, ']') + "\n";
    const main_run::Run r =
        boot({"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", m.cue},
             [&](const std::string& dir) {
                 main_run::write_text(dir + "/settings.toml", deep);
                 main_run::write_text(dir + "/settings.toml.bad", "older copy");
             });
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(
        r.out,
        {"Settings file ignored: settings.toml has a TOML syntax error",
         r.dir + "/settings.toml: nesting deeper than 128 levels\n",
         "The broken file was preserved as:\n" + r.dir + "/settings.toml.bad.1\n", "tty: hello\n"},
        &missing))
        << "missing " << missing << " in\n"
        << r.out;
    // The broken file is kept as settings.toml.bad.1 because settings.toml.bad already exists, and
    // that older copy is left untouched.
    EXPECT_EQ(main_run::read_text(r.dir + "/settings.toml.bad.1"), deep);
    EXPECT_EQ(main_run::read_text(r.dir + "/settings.toml.bad"), "older copy");
}

// The TOML library quotes the broken line of settings.toml in its message:
// terminal controls on it reach the output escaped, and the start goes on.
TEST(TestBiosMain, ShowsASettingsFileSyntaxErrorEscaped) {
    Media m;
    // The bad line holds ESC and BEL controls and multi-byte UTF-8 sequences inside and after a
    // string.
    const std::string broken = "[video]\nrenderer = = \"\x1B]0;title\x07\x1B[2J\" # \xC2\x9B" "2J \xE2\x80\xAE\n";
    const main_run::Run r =
        boot({"--no-launcher", "--headless", "--renderer", "software", "--bios", m.rom, "--disc", m.cue},
             [&](const std::string& dir) { main_run::write_text(dir + "/settings.toml", broken); });
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(main_run::in_order(r.out,
                                   {"Settings file ignored: settings.toml has a TOML syntax error",
                                    "renderer = = \"\\x1B]0;title\\x07\\x1B[2J\" # \\xC2\\x9B2J \\xE2\\x80\\xAE\n",
                                    "tty: hello\n"},
                                   &missing))
        << "missing " << missing << " in\n"
        << r.out;
    for (const char* raw : {"\x1B", "\x07", "\xC2\x9B", "\xE2\x80\xAE"})
        EXPECT_EQ(r.out.find(raw), std::string::npos) << "a raw control in\n" << r.out;
}

// With neither --disc nor game.toml the drive stays empty: the guest says so and no region is
// reported.
TEST(TestBiosMain, NoGameAndNoDiscBootsWithAnEmptyDrive) {
    Media m;
    const main_run::Run r = boot({"--headless", "--bios", m.rom});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("testbios: no disc\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("disc region"), std::string::npos) << r.out;
}

} // namespace

// Without --headless the run opens a window (SDL's dummy video driver: no
// display needed), presents through the software path and paces the frames.
TEST(TestBiosMain, WindowedRunPresentsThroughTheSoftwarePath) {
    Media m;
    main_run::Options o;
    o.args = {"--no-launcher", "--bios", m.rom, "--disc", m.cue};
    // SDL's dummy video and audio drivers let the window and audio open without a display or sound
    // device.
    o.env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    const main_run::Run r = main_run::run(TARNIS_TESTBIOS_EXE, o);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string missing;
    EXPECT_TRUE(
        main_run::in_order(r.out,
                           {"tarnis: renderer backend requested: opengl\n", "tarnis: present cadence: wall-clock pacer",
                            "tty: vblanks 3\n", "tarnis runtime: execution completed, PC=0x00000000\n"},
                           &missing))
        << "missing " << missing << " in\n"
        << r.out;
    // Counts every occurrence of the prefix; exactly one present cadence line may be printed.
    size_t lines = 0;
    for (size_t at = r.out.find("tarnis: present cadence:"); at != std::string::npos;
         at = r.out.find("tarnis: present cadence:", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << r.out;
}
