// Kit programs through guest-run --overlay-cache, with libraries made by
// overlay_gen from their own functions: the result page must not depend on
// whether the code ran natively, and the loader's counters show which did.
#include "tests/guest/cli_run.h"

#include "config/codegen_hash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

using guest_cli::run_cli;

namespace {

struct Program {
    const char* name;
    std::vector<std::string> functions;
    uint32_t result_bytes;
};

// These are the fields of the "overlay: native=..." summary line, in the order sscanf reads them.
// last holds the text after "overlay: last=" up to the end of its line.
struct Counters {
    unsigned long long native = 0, interp = 0, would_run = 0;
    unsigned valid = 0, invalidations = 0, revalidations = 0, selfmod = 0;
    std::string last;
};

// When the summary line is missing, a failure is recorded and all-zero counters are returned.
// sscanf stops at the first mismatch, leaving the later fields at 0.
Counters counters_of(const std::string& out) {
    Counters c;
    const size_t at = out.find("overlay: native=");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no overlay line in\n" << out;
        return c;
    }
    sscanf(out.c_str() + at,
           "overlay: native=%llu interp=%llu would_run=%llu valid=%u invalidations=%u "
           "revalidations=%u selfmod=%u",
           &c.native, &c.interp, &c.would_run, &c.valid, &c.invalidations, &c.revalidations, &c.selfmod);
    const size_t last = out.find("overlay: last=");
    if (last != std::string::npos)
        c.last = out.substr(last + 14, out.find('\n', last) - last - 14);
    return c;
}

class OverlayCli : public ::testing::Test {
  protected:
    guest_cli::TempDir root;
    std::string dir;

    void SetUp() override {
        // The cache directory for game id "kit" and config hash 0 must match what run() passes
        // with --overlay-cache.
        dir = TarnisV4::overlay_cache_directories(root.path, "kit", 0).gcc;
        std::filesystem::create_directories(dir);
    }

    // Runs overlay_gen; the library's path.
    std::string generate(const Program& p, const std::vector<std::string>& extra = {}) {
        std::string command = std::string("'") + TARNIS_OVERLAY_GEN + "' --elf '" + TARNIS_GUEST_DIR + "/" + p.name +
                              ".elf' --out '" + dir + "'";
        for (const std::string& f : p.functions)
            command += " --func '" + f + "'";
        for (const std::string& e : extra)
            command += " " + e;
        // The first line overlay_gen prints is taken as the library path. If the pipe or the read
        // fails, a failure is recorded and an empty path is returned.
        FILE* pipe = popen(command.c_str(), "r");
        char line[1024] = "";
        if (!pipe || !fgets(line, sizeof line, pipe)) {
            ADD_FAILURE() << "overlay_gen failed: " << command;
        }
        if (pipe) {
            // pclose yields the command's exit status, so a failing overlay_gen fails the test
            // even when it printed a line.
            EXPECT_EQ(pclose(pipe), 0) << command;
        }
        std::string path = line;
        while (!path.empty() && path.back() == '\n')
            path.pop_back();
        return path;
    }

    guest_cli::CliRun run(const Program& p, bool cache) {
        std::vector<std::string> args = {std::string(TARNIS_GUEST_DIR) + "/" + p.name + ".exe", "--vblanks", "5",
                                         "--dump", "0x80100000:" + std::to_string(p.result_bytes)};
        if (cache)
            args.insert(args.end(), {"--overlay-cache", root.path, "--game-id", "kit"});
        std::string err;
        guest_cli::CliRun r = run_cli(args, &err);
        EXPECT_EQ(r.status, 0) << err;
        return r;
    }

    // The manifest sits beside the library, with the last three characters of the library name
    // replaced by ".ranges". Each "F " line gives its 8 entry digits; for example, "F 80010000
    // 1234" gives "0x80010000".
    static std::vector<std::string> entries_of(const std::string& library) {
        std::ifstream manifest(library.substr(0, library.size() - 3) + ".ranges");
        std::vector<std::string> entries;
        std::string line;
        while (std::getline(manifest, line))
            if (line.rfind("F ", 0) == 0)
                entries.push_back("0x" + line.substr(2, 8));
        return entries;
    }
};

class OverlayCliPrograms : public OverlayCli, public ::testing::WithParamInterface<Program> {};

// The same page is expected from four runs: native, native switched off, every entry blocked, and
// a library of the wrong ABI.
TEST_P(OverlayCliPrograms, ResultPageIsTheSameWhateverRunsTheCode) {
    const Program& p = GetParam();
    const std::vector<uint8_t> reference = guest_cli::dumped(run(p, false).out, 0x80100000, p.result_bytes);
    ASSERT_EQ(reference.size(), p.result_bytes);

    const std::string library = generate(p);
    auto page = [&](const guest_cli::CliRun& r) { return guest_cli::dumped(r.out, 0x80100000, p.result_bytes); };
    {
        const guest_cli::CliRun r = run(p, true);
        EXPECT_EQ(page(r), reference) << "native run";
        EXPECT_GT(counters_of(r.out).native, 0u) << r.out;
    }
    {
        // The variable is set before the run so the child inherits it, and it is unset afterwards
        // so the next block runs without it. would_run > 0 shows the library was still found and
        // matched.
        setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
        const guest_cli::CliRun r = run(p, true);
        unsetenv("PSX_OVERLAY_NATIVE_OFF");
        EXPECT_EQ(page(r), reference) << "native execution off";
        EXPECT_EQ(counters_of(r.out).native, 0u);
        EXPECT_GT(counters_of(r.out).would_run, 0u);
    }
    {
        std::string list;
        for (const std::string& e : entries_of(library))
            list += (list.empty() ? "" : " ") + e;
        // PSX_NATIVE_BLOCK gets every manifest entry, space-separated, so no function may run
        // natively.
        setenv("PSX_NATIVE_BLOCK", list.c_str(), 1);
        const guest_cli::CliRun r = run(p, true);
        unsetenv("PSX_NATIVE_BLOCK");
        EXPECT_EQ(page(r), reference) << "every entry blocked";
        EXPECT_EQ(counters_of(r.out).native, 0u);
    }
    {
        // Removing the library and its manifest leaves only the ABI 20 library for the loader to
        // find.
        std::filesystem::remove(library);
        std::filesystem::remove(library.substr(0, library.size() - 3) + ".ranges");
        std::ofstream(dir + "/.abi_00000015.ok").close(); // the preflight is skipped: the loader refuses
        const std::string old = generate(p, {"--abi", "20"});
        const guest_cli::CliRun r = run(p, true);
        EXPECT_EQ(page(r), reference) << "ABI 20 library";
        const Counters c = counters_of(r.out);
        EXPECT_EQ(c.native, 0u);
        // --abi 20 appears as dll=0x14, against the runtime's 0x15 (21).
        EXPECT_EQ(c.last,
                  "ABI/flavor mismatch in " + old + ": dll=0x14 runtime=0x15 — rejecting without pathname deletion");
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, OverlayCliPrograms,
                         ::testing::Values(Program{"crc32", {"main"}, 12},
                                           Program{"quicksort", {"quicksort.constprop.0", "main"}, 64},
                                           Program{"overlay_patch", {"f"}, 16},
                                           Program{"overlay_selfmod", {"g", "r"}, 16}),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

TEST_F(OverlayCli, PatchedCodeRunsInterpretedAndRestoredCodeNatively) {
    generate({"overlay_patch", {"f"}, 16});
    const guest_cli::CliRun r = run({"overlay_patch", {"f"}, 16}, true);
    // The result words are 6, 7, 6, then 0xC0DEF00D stored little-endian. Two native calls, one
    // invalidation and one revalidation follow from patching f and restoring it.
    EXPECT_EQ(guest_cli::dumped(r.out, 0x80100000, 16),
              (std::vector<uint8_t>{6, 0, 0, 0, 7, 0, 0, 0, 6, 0, 0, 0, 0x0D, 0xF0, 0xDE, 0xC0}));
    const Counters c = counters_of(r.out);
    EXPECT_EQ(c.native, 2u);
    EXPECT_EQ(c.invalidations, 1u);
    EXPECT_EQ(c.revalidations, 1u);
    EXPECT_NE(c.last.find("loaded "), std::string::npos) << "one library loaded: " << c.last;
}

TEST_F(OverlayCli, StoresIntoRunningCodeBlacklistEvenSeventyCallsDeep) {
    const Program p{"overlay_selfmod", {"g", "r"}, 16};
    generate(p);
    const guest_cli::CliRun r = run(p, true);
    EXPECT_EQ(guest_cli::dumped(r.out, 0x80100000, 16),
              (std::vector<uint8_t>{6, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0x0D, 0xF0, 0xDE, 0xC0}));
    const Counters c = counters_of(r.out);
    EXPECT_EQ(c.selfmod, 2u) << "g, and r's outermost level after 70 nested calls";
    // g ran natively once; r at every one of its 71 levels.
    EXPECT_EQ(c.native, 72u);
    // regex_match must cover all of last. Both addresses are "0x000" plus five uppercase hex
    // digits, so each stays below 0x00100000.
    const std::regex message("blacklist self-mod entry 0x000[0-9A-F]{5} \\(write 0x000[0-9A-F]{5}\\)");
    EXPECT_TRUE(std::regex_match(c.last, message)) << c.last;
}

} // namespace
