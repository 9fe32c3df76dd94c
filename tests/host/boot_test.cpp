// Start-up and shut-down pieces of main, in process: player 1 and disc speed
// from their texts, the boot file name, the text-image guard, the BIOS HLE
// report, the guest traces, PSX_LOAD_SLOT and the exit trace.
#include "host/boot.h"

#include "core/fntrace.h"
#include "debug/parity_trace.h"
#include "tests/core/support/child.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What `fn` writes to a stream, as text.
template <typename Fn> std::string output_of(Fn fn) {
    // The stream is flushed and rewound before reading, so the text fn wrote is read back from its
    // start. The temporary file disappears once it is closed.
    FILE* f = tmpfile();
    fn(f);
    fflush(f);
    rewind(f);
    std::string text;
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// path stays empty if mkdtemp fails. The error_code removal keeps the destructor from throwing.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tarnis-boot-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The table fixes these rules. The text is trimmed and matched without case: keyboard gives kind
// 1, none gives 0, and auto or controller gives 2 with no GUID. Any other text gives kind 2 with
// the trimmed text as GUID, cut to 39 characters.
TEST(Boot, PlayerOneDeviceText) {
    struct Case {
        const char* device;
        int kind;
        const char* guid;
        int mode; // effective mode with an analog configuration, no multitap
    } cases[] = {
        {" Keyboard ", 1, "", 2},
        {"none", 0, "", 1},
        {"AUTO", 2, "", 1},
        {"controller", 2, "", 1},
        {"  Xbox Wireless Controller  ", 2, "Xbox Wireless Controller", 1},
        {"0123456789012345678901234567890123456789XYZ", 2, "012345678901234567890123456789012345678", 1},
    };
    for (const Case& c : cases) {
        const PadChoice pad = pad_choice_from_device(c.device);
        EXPECT_EQ(pad.kind, c.kind) << c.device;
        EXPECT_EQ(pad.guid, c.guid) << c.device;
        // With a configured mode of 1 and no multitap, only the keyboard comes out as mode 2.
        EXPECT_EQ(effective_pad_mode(pad.kind, 1, false), c.mode) << c.device;
    }
    EXPECT_EQ(effective_pad_mode(2, 1, true), 2) << "a multitap pad without analog is digital";
}

// A modifier of -1 leaves the choice to the text: instant gives 0, 4x gives 4, 2x gives 2, and 1x
// or empty text gives 1. The modifiers 2 and 0 win over the text, so 4x with 2 gives 2 and 2x with
// 0 gives 0.
TEST(Boot, DiscSpeedDivisor) {
    struct Case {
        const char* text;
        int mod;
        int divisor;
    } cases[] = {{"instant", -1, 0}, {"4x", -1, 4}, {"2x", -1, 2}, {"1x", -1, 1},
                 {"", -1, 1},        {"4x", 2, 2},  {"2x", 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(disc_speed_divisor(c.text, c.mod), c.divisor) << c.text << " mod " << c.mod;
}

// The cases fix these rules. The key and the cdrom: device match without case, and leading slashes
// and backslashes are removed. A ;1 suffix and anything after whitespace or a line end are
// dropped, and inner backslashes stay. Any other device gives an empty name.
TEST(Boot, SystemCnfBootName) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"BOOT = cdrom:\\SLUS_907.31;1\r\nTCB = 4\r\n", "SLUS_907.31"},
        {"boot=CDROM:/\\MAIN.EXE\n", "MAIN.EXE"},
        {"BOOT = cdrom:\\DIR\\GAME.EXE;1", "DIR\\GAME.EXE"},
        {"BOOT = cdrom:SLES_123.45 extra", "SLES_123.45"},
        {"BOOT = disk:\\NOPE", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(system_cnf_boot_name(c.text), c.name) << c.text;
    // A 100-character name is cut to 64 characters.
    EXPECT_EQ(system_cnf_boot_name("BOOT = cdrom:\\" + std::string(100, 'A')).size(), 64u);
}

// The 2048-byte all-zero EXE is a header with no text after it, so the guard falls back to the
// disc's boot file.
TEST(Boot, TextGuardFallsBackFromAHeaderOnlyExeToTheDisc) {
    TempDir dir;
    discgen::DiscSpec spec;
    spec.audio_sectors = 0;
    spec.data_sectors = 300;
    const std::string cue = discgen::write_two_track_set(dir.path, spec).cue;
    const std::string exe = dir.path + "/LOCAL.EXE";
    discgen::write_bytes(exe, std::vector<uint8_t>(2048, 0));

    // The load address is where the guarded range starts, whichever image supplies its length.
    TextGuardInput in;
    in.exe_path = exe;
    in.load_address = 0x80010000;
    // The 3,952 text bytes noted below are 0xF70, so the first report's range ends at 0x80010000 +
    // 0xF70.
    in.disc_path = cue;
    // The default disc's boot file is 6,000 bytes: 3,952 after its header.
    EXPECT_EQ(output_of([&](FILE* f) { EXPECT_TRUE(arm_text_image_guard(in, f)); }),
              "tarnis: text image guard armed (0x80010000..0x80010F70, disc SLUS_999.01)\n");

    // With 16 bytes past the header, the local EXE now has text and is chosen. Its range ends at
    // 0x80010000 + 0x10.
    discgen::write_bytes(exe, std::vector<uint8_t>(2048 + 16, 0));
    EXPECT_EQ(output_of([&](FILE* f) { EXPECT_TRUE(arm_text_image_guard(in, f)); }),
              "tarnis: text image guard armed (0x80010000..0x80010010, local EXE)\n");

    // With no readable EXE and no disc, the guard is not armed, the call returns false, and the
    // warning is the only output.
    in.exe_path = dir.path + "/missing.exe";
    in.disc_path.clear();
    EXPECT_EQ(output_of([&](FILE* f) { EXPECT_FALSE(arm_text_image_guard(in, f)); }),
              "tarnis: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text dispatch "
              "will be conservative\n");
}

// The cases show that each piece of BIOS HLE needs an anchor in the image header: the kernel-call
// tier needs deliver_event_ret and the boot skip needs shell_entry_phys. An entry of 0 stands for
// no game, and then no boot-skip warning is printed.
TEST(Boot, BiosHlePlanReport) {
    struct Case {
        const char* what;
        BiosBootFlags flags;
        uint32_t entry;
        uint32_t shell, deliver;
        std::string out;
    } cases[] = {
        {"nothing asked",
         {false, false, false},
         0,
         0,
         0,
         "tarnis: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=IMG\n"},
        {"fast boot with a shell anchor",
         {false, false, true},
         0x80010000,
         0x1FC06000,
         0,
         "tarnis: bios_backend=LLE (recompiled BIOS)  bios_boot=HLE (shell skipped)  image=IMG\n"},
        {"HLE without anchors",
         {true, false, false},
         0x80010000,
         0,
         0,
         "tarnis: bios_hle kernel-call tier unavailable on IMG (no DeliverEvent anchor); kernel calls stay LLE\n"
         "tarnis: BIOS boot-skip unavailable on IMG (no shell entry anchor); playing the real intro\n"
         "tarnis: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=IMG\n"},
        {"HLE keeping the intro",
         {true, true, false},
         0x80010000,
         0x1FC06000,
         0x80001000,
         "tarnis: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)  image=IMG\n"},
        {"no game: no boot-skip warning",
         {true, false, false},
         0,
         0,
         0x80001000,
         "tarnis: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)  image=IMG\n"},
    };
    // Both variables are cleared so that the flags alone decide in the first table.
    unsetenv("PSX_BIOS_HLE");
    unsetenv("PSX_BIOS_HLE_KEEP_INTRO");
    // psx_bios_image is a global, so it is saved here and restored at the end.
    const BiosImageHeader saved = psx_bios_image;
    for (const Case& c : cases) {
        // A fresh header for each case keeps one case's anchors out of the next.
        psx_bios_image = BiosImageHeader{};
        psx_bios_image.image_id = "IMG";
        psx_bios_image.shell_entry_phys = c.shell;
        psx_bios_image.deliver_event_ret = c.deliver;
        EXPECT_EQ(output_of([&](FILE* f) { configure_bios_hle(c.flags, c.entry, f); }), c.out) << c.what;
    }
    // PSX_BIOS_HLE decides over the configuration when set, empty or not:
    // on when not empty and not beginning with "0".
    const std::string hle = "tarnis: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)  image=IMG\n";
    const std::string lle = "tarnis: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=IMG\n";
    // Each row pairs a PSX_BIOS_HLE value with the configured flag and the expected report. out
    // refers to one of the two strings above, which outlive the table.
    const struct {
        const char* value; // null: unset
        bool configured;
        const std::string& out;
    } switches[] = {
        {nullptr, true, hle}, {nullptr, false, lle}, {"0", true, lle}, {"", true, lle}, {"1", false, hle},
    };
    // Only the DeliverEvent anchor is set and the entry is 0, so no warning line joins the report
    // and HLE is available whenever it is asked for.
    psx_bios_image = BiosImageHeader{};
    psx_bios_image.image_id = "IMG";
    psx_bios_image.deliver_event_ret = 0x80001000;
    for (const auto& s : switches) {
        if (s.value)
            setenv("PSX_BIOS_HLE", s.value, 1);
        else
            unsetenv("PSX_BIOS_HLE");
        EXPECT_EQ(output_of([&](FILE* f) {
                      configure_bios_hle({s.configured, false, false}, 0, f);
                  }),
                  s.out)
            << "PSX_BIOS_HLE " << (s.value ? "\"" + std::string(s.value) + "\"" : "unset") << " over configured "
            << s.configured;
    }
    unsetenv("PSX_BIOS_HLE");
    psx_bios_hle_configure(0, 0);
    psx_bios_image = saved;
}

// The cases fix these rules. A decimal slot from 0 to 11 is accepted, with spaces around it
// allowed. 12, a sign, trailing text, empty text, a number too large and null are all refused.
TEST(Boot, LoadSlotAcceptsOnlyASlotNumber) {
    struct Case {
        const char* text;
        bool staged;
        int slot;
    } cases[] = {{"3", true, 3},   {" 11 ", true, 11}, {"0", true, 0},   {"12", false, 0}, {"abc", false, 0},
                 {"3x", false, 0}, {"", false, 0},     {"-1", false, 0}, {"+3", false, 0}, {"99999999999", false, 0}};
    for (const Case& c : cases) {
        int slot = -1;
        EXPECT_EQ(parse_load_slot(c.text, &slot), c.staged) << '"' << c.text << '"';
        if (c.staged) {
            EXPECT_EQ(slot, c.slot) << c.text;
        }
    }
    int slot = -1;
    EXPECT_FALSE(parse_load_slot(nullptr, &slot));
}

// Fields are split on commas, and empty ones are skipped. At most 6 are kept, so 8 given yields 6.
// Each number is read by its C prefix: 0x means hex and a leading 0 means octal.
TEST(Boot, ParityWatchList) {
    uint32_t watch[kParityWatchMax] = {};
    // Only the one non-empty field counts.
    EXPECT_EQ(parse_parity_watch(",,0x801FEB78,", watch), 1);
    EXPECT_EQ(watch[0], 0x801FEB78u);
    EXPECT_EQ(parse_parity_watch("1,2,3,4,5,6,7,8", watch), 6);
    EXPECT_EQ(watch[5], 6u);
    EXPECT_EQ(parse_parity_watch("010, 0x10 ,16", watch), 3);
    EXPECT_EQ(watch[0], 8u) << "a leading zero reads octal";
    EXPECT_EQ(watch[1], 16u);
    EXPECT_EQ(parse_parity_watch("", watch), 0);
}

// With every variable unset, nothing is armed or printed. PSX_DEVTRACE arms only the device-event
// trace, while PSX_PARITY_TRACE arms both traces. The TCB and the watch list can each be set by
// their own variable.
TEST(Boot, GuestTracesFromTheEnvironment) {
    for (const char* v :
         {"PSX_PARITY_TRACE", "PSX_DEVTRACE", "PSX_PARITY_WATCH", "PSX_PARITY_TCB", "PSX_PARITY_TRIGGER"})
        unsetenv(v);
    EXPECT_EQ(output_of(arm_guest_traces), "");

    setenv("PSX_DEVTRACE", "1", 1);
    EXPECT_EQ(output_of(arm_guest_traces), "tarnis: device-event trace ARMED\n");
    EXPECT_FALSE(parity_trace_is_armed());
    unsetenv("PSX_DEVTRACE");

    setenv("PSX_PARITY_TRACE", "1", 1);
    EXPECT_EQ(output_of(arm_guest_traces), "tarnis: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (6 watch)\n"
                                           "tarnis: device-event trace ARMED\n");
    EXPECT_TRUE(parity_trace_is_armed());
    setenv("PSX_PARITY_WATCH", ",,0x801FEB78,", 1);
    setenv("PSX_PARITY_TCB", "0x1234", 1);
    // The first 70 characters run through "(1 watch)", so the newline and the device-event line
    // after it are left out of the comparison.
    EXPECT_EQ(output_of(arm_guest_traces).substr(0, 70),
              std::string("tarnis: parity trace ARMED tcb=0x00001234 trigger=0x800CD3F8 (1 watch)\n").substr(0, 70));
    for (const char* v : {"PSX_PARITY_TRACE", "PSX_PARITY_WATCH", "PSX_PARITY_TCB"})
        unsetenv(v);
    parity_trace_arm(0);
}

// write_exit_trace writes JSON, and child::json reads it back with a Python expression over doc.
// The stack dump is 40 words, from the word-aligned sp minus 64 to sp plus 92. 0x801FFF02 rounds
// down to 0x801FFF00, so the dump runs from 0x801FFEC0 to 0x801FFF5C.
TEST(Boot, ExitTrace) {
    TempDir dir;
    const std::string path = dir.path + "/psx_cps_exit_trace.json";
    CPUState cpu{};
    cpu.pc = 0x80012345;
    cpu.gpr[31] = 0x80010010;
    cpu.gpr[29] = 0x801FFF02; // not word-aligned: rounded down
    // Each stack word reads as its own address complemented, so the first slot holds ~0x801FFEC0 =
    // 0x7FE0013F.
    cpu.read_word = [](uint32_t address) { return address ^ 0xFFFFFFFFu; };

    // The ring pointer and the sequence counter are globals, so they are saved here and restored
    // after the cases.
    FntraceEntry* saved_ring = g_fntrace_ring;
    const uint64_t saved_seq = g_fntrace_seq;
    static FntraceEntry ring[8];
    for (uint32_t i = 0; i < 8; i++)
        ring[i] = FntraceEntry{100 + i, 0x80020000 + i, 0x80030000 + i, 10 + i, 20 + i, 0, 0, 0, 0x801F0000 + i};
    g_fntrace_ring = ring;
    struct Case {
        uint64_t seq;
        const char* tail_seqs;
    } cases[] = {{0, "[]"}, {5, "[0, 1, 2, 3, 4]"}};
    // One reading per case: the tail's sequence numbers, the recorded count,
    // the stack's size, first and last addresses and first value.
    const std::string summary = "' '.join([str([t['seq'] for t in doc['tail']]), str(doc['fntrace_seq']), "
                                "str(len(doc['stack'])), doc['stack'][0]['addr'], doc['stack'][39]['addr'], "
                                "doc['stack'][0]['val'], doc['final_pc'], doc['final_ra'], doc['final_sp']])";
    // With seq 0 the tail is empty. With seq 5 it lists the sequence numbers 0 to 4 out of the 8
    // ring entries. final_sp keeps the unaligned value.
    for (const Case& c : cases) {
        g_fntrace_seq = c.seq;
        ASSERT_TRUE(write_exit_trace(path.c_str(), &cpu));
        EXPECT_EQ(child::json(path, summary), std::string(c.tail_seqs) + " " + std::to_string(c.seq) +
                                                  " 40 0x801FFEC0 0x801FFF5C 0x7FE0013F 0x80012345 0x80010010 "
                                                  "0x801FFF02");
    }
    // Tail entry 4 is ring[4]. It shows its first field 104, two addresses and the last field
    // 0x801F0004, then 14 and 24 printed as hex words.
    EXPECT_EQ(child::json(path, "' '.join(str(v) for v in doc['tail'][4].values())"),
              "4 104 0x80020004 0x80030004 0x801F0004 0x0000000E 0x00000018");
    // A directory that does not exist makes the write fail.
    EXPECT_FALSE(write_exit_trace((dir.path + "/no/such/dir/x.json").c_str(), &cpu));
    g_fntrace_ring = saved_ring;
    g_fntrace_seq = saved_seq;
}

} // namespace
