// Derived discs through the runtime's commit: a legacy package carrying a
// VCDIFF patch made by Debian's xdelta3 from two discgen discs, decoded into
// the mods folder's cache; then decoders that fail, lie or are missing,
// written as scripts into a fresh folder and named by TARNIS_XDELTA3.
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include "mods/derived_disc.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace mods_test;
using namespace TarnisV4;
namespace fs = std::filesystem;

TEST(ModDerivedDisc, BuiltOnceThenReused) {
    DerivedDiscFixture f;
    ScopedEnv decoder("TARNIS_XDELTA3", "/usr/bin/xdelta3");
    initialize_runtime(f.mods.root);
    const std::string stock_bytes = slurp(f.stock.tracks.at(0));
    std::string error, printed;
    ASSERT_TRUE(commit_capturing(f.stock.cue, &error, printed)) << error;
    EXPECT_EQ(printed, "tarnis: building derived disc for demo...\n"
                       "tarnis: cached derived disc " +
                           f.cache().string() + "\n");
    EXPECT_EQ(f.fingerprint(), mod_runtime_fingerprint());
    EXPECT_EQ(mod_runtime_effective_disc_path(), f.cache().string());
    EXPECT_EQ(slurp(f.cache()), f.target_bytes);
    EXPECT_EQ(slurp(f.stock.tracks.at(0)), stock_bytes) << "the stock image is only read";

    // A cache of the right size is taken as it is: no decoder runs.
    ScopedEnv failing("TARNIS_XDELTA3", f.script("fail", "exit 1\n"));
    initialize_runtime(f.mods.root);
    ASSERT_TRUE(commit_capturing(f.stock.cue, &error, printed)) << error;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(mod_runtime_effective_disc_path(), f.cache().string());
    const std::string other(f.target_bytes.size(), 'z');
    put(f.cache(), other);
    ASSERT_TRUE(commit_capturing(f.stock.cue, &error, printed)) << error;
    EXPECT_EQ(slurp(f.cache()), other);

    // One byte short is rebuilt.
    put(f.cache(), f.target_bytes.substr(1));
    ScopedEnv real("TARNIS_XDELTA3", "/usr/bin/xdelta3");
    ASSERT_TRUE(commit_capturing(f.stock.cue, &error, printed)) << error;
    EXPECT_NE(printed.find("tarnis: building derived disc for demo...\n"), std::string::npos) << printed;
    EXPECT_EQ(slurp(f.cache()), f.target_bytes);
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(ModDerivedDisc, DecoderFailures) {
    DerivedDiscFixture f;
    initialize_runtime(f.mods.root);
    const std::string size = std::to_string(f.target_bytes.size());
    const std::string record = f.scripts.path + "/args.txt", stale = f.scripts.path + "/stale.txt";
    const std::string environment = f.scripts.path + "/environment.txt";
    const std::string recording = f.script(
        "recording", "[ -e \"$9\" ] && echo stale > " + stale +
                         "\nfor a in \"$0\" \"$@\"; do printf %s\\\\n \"$a\"; done > " + record +
                         "\ncat /proc/$$/environ > " + environment + "\nexit 1\n");
    const std::string not_executable = f.scripts.path + "/plain";
    put(not_executable, "#!/bin/sh\nexit 0\n");
    const std::string folder = f.scripts.path + "/folder";
    fs::create_directories(folder);

    const struct {
        std::string what, decoder, error;
    } rows[] = {
        {"exit status 1", recording, "trusted xdelta3 decoder failed"},
        {"a file that cannot be run", not_executable, "trusted xdelta3 decoder failed"},
        {"killed", f.script("killed", "kill -9 $$\n"), "trusted xdelta3 decoder failed"},
        {"output of the right size but other bytes", f.script("zeros", "head -c " + size + " /dev/zero > \"$9\"\n"),
         "demo: derived disc checksum failed"},
        {"output of another size", f.script("short", "printf x > \"$9\"\n"),
         "demo: derived disc has the wrong output size"},
        {"no output", f.script("silent", "exit 0\n"), "demo: derived disc has the wrong output size"},
        {"a folder", folder, "this mod needs the trusted xdelta3 decoder, but it is missing: " + folder},
        {"nothing", f.scripts.path + "/none",
         "this mod needs the trusted xdelta3 decoder, but it is missing: " + f.scripts.path + "/none"},
    };
    for (const auto& row : rows) {
        ScopedEnv decoder("TARNIS_XDELTA3", row.decoder);
        std::string error, printed;
        EXPECT_FALSE(commit_capturing(f.stock.cue, &error, printed)) << row.what;
        EXPECT_EQ(error, row.error) << row.what;
        EXPECT_EQ(mod_runtime_effective_disc_path(), "") << row.what;
        EXPECT_EQ(mod_runtime_fingerprint(), "") << row.what;
        EXPECT_TRUE(f.leftovers().empty()) << row.what << ": " << testing::PrintToString(f.leftovers());
        EXPECT_FALSE(fs::exists(f.cache())) << row.what;
    }

    // The decoder gets exactly its argument list (external decompression
    // off) and an empty environment (no PATH, no XDELTA options), and a stale
    // temporary file of this process is gone before it starts.
    put(f.temporary(), "stale");
    ScopedEnv decoder("TARNIS_XDELTA3", recording);
    ScopedEnv options("XDELTA", "-h");
    std::string error, printed;
    EXPECT_FALSE(commit_capturing(f.stock.cue, &error, printed));
    EXPECT_EQ(printed, "tarnis: building derived disc for demo...\n");
    EXPECT_EQ(slurp(record), recording + "\n-f\n-n\n-d\n-D\n-R\n-s\n" + f.stock.tracks.at(0) + "\n" + f.patch.string() + "\n" +
                                 f.temporary().string() + "\n");
    EXPECT_EQ(slurp(environment), "");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(ModDerivedDisc, DecoderBesideTheModsFolder) {
    DerivedDiscFixture f;
    const fs::path beside = f.mods.outside() / "xdelta3";
    put(beside, "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/ran.txt\"\nexec /usr/bin/xdelta3 \"$@\"\n");
    fs::permissions(beside, fs::perms::owner_all);
    ScopedEnv empty("TARNIS_XDELTA3", "");
    initialize_runtime(f.mods.root);
    std::string error, printed;
    ASSERT_TRUE(commit_capturing(f.stock.cue, &error, printed)) << error;
    EXPECT_EQ(slurp(f.mods.outside() / "ran.txt"), beside.string() + "\n");
    EXPECT_EQ(slurp(f.cache()), f.target_bytes);
}

TEST(ModDerivedDisc, PatchAndStockChecks) {
    DerivedDiscFixture f;
    ScopedEnv decoder("TARNIS_XDELTA3", "/usr/bin/xdelta3");
    initialize_runtime(f.mods.root);

    std::string error, printed;
    EXPECT_FALSE(commit_capturing("", &error, printed));
    EXPECT_EQ(error, "derived disc needs the stock disc image");
    const std::string sheet = (f.mods.outside() / "empty.cue").string();
    put(sheet, "REM no files\n");
    EXPECT_FALSE(commit_capturing(sheet, &error, printed));
    EXPECT_EQ(error, "disc CUE has no source file: " + sheet);

    put(f.patch, slurp(f.patch) + "changed");
    EXPECT_FALSE(commit_capturing(f.stock.cue, &error, printed));
    EXPECT_EQ(error, "demo: derived-disc patch checksum failed");
    fs::remove(f.patch);
    EXPECT_FALSE(commit_capturing(f.stock.cue, &error, printed));
    EXPECT_EQ(error, "demo: derived-disc patch checksum failed");
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(f.leftovers().empty());
}

// A VCDIFF patch of a few kilobytes, made without a source, that decodes to
// 2 GiB of zeros: 256 windows of one RUN instruction of 8 MiB each.
std::string zeros_patch() {
    const auto varint = [](uint64_t n) {
        std::string bytes(1, char(n & 0x7F));
        while (n >>= 7)
            bytes.insert(bytes.begin(), char(0x80 | (n & 0x7F)));
        return bytes;
    };
    const uint64_t window = uint64_t(1) << 23;
    const std::string run = std::string(1, '\0') + varint(window); // RUN of size 0: the size follows
    const std::string delta = varint(window) + '\0' + varint(1) + varint(run.size()) + varint(0) + '\0' + run;
    std::string patch("\xD6\xC3\xC4\0\0", 5);
    for (int i = 0; i < 256; i++)
        patch += '\0' + varint(delta.size()) + delta;
    return patch;
}

// Output past the declared size: the decoder is stopped one sector beyond it
// instead of filling the disk, the temporary goes and the disc is refused.
TEST(ModDerivedDisc, OutputPastTheDeclaredSizeIsRefused) {
    DerivedDiscFixture f;
    initialize_runtime(f.mods.root);
    const uint64_t declared = f.target_bytes.size();
    const std::string written = f.scripts.path + "/written.txt";
    const std::string record_size = "wc -c < \"$9\" > " + written + "\n";
    const std::string zeros = f.scripts.path + "/zeros.vcdiff";
    put(zeros, zeros_patch());

    const struct {
        std::string what, decoder, patch;
    } rows[] = {
        {"a 2 GiB decode", f.script("xdelta3", "{ /usr/bin/xdelta3 \"$@\"; } 2>/dev/null\nstatus=$?\n" + record_size + "exit $status\n"),
         zeros},
        {"a decoder that writes on and exits 0",
         f.script("writes_on", "{ head -c 67108864 /dev/zero > \"$9\"; } 2>/dev/null\n" + record_size + "exit 0\n"), f.patch.string()},
    };
    for (const auto& row : rows) {
        f.use_patch(slurp(row.patch));
        initialize_runtime(f.mods.root);
        fs::remove(written);

        ScopedEnv decoder("TARNIS_XDELTA3", row.decoder);
        std::string error, printed;
        EXPECT_FALSE(commit_capturing(f.stock.cue, &error, printed)) << row.what;
        EXPECT_EQ(error, "demo: derived disc exceeds its declared size") << row.what;
        ASSERT_TRUE(fs::exists(written)) << row.what;
        const uint64_t peak = std::stoull(slurp(written));
        EXPECT_GT(peak, declared) << row.what;
        EXPECT_LE(peak, declared + 2352) << row.what << ": written past the declared size and one sector";
        EXPECT_TRUE(f.leftovers().empty()) << row.what << ": " << testing::PrintToString(f.leftovers());
        EXPECT_FALSE(fs::exists(f.cache())) << row.what;
    }
}

// The decoder is never started on a file that would block it: a FIFO named
// as the stock image, or as the data file of its cue sheet, fails at once.
TEST(ModDerivedDisc, AStockImageThatIsNoRegularFileFailsAtOnce) {
    DerivedDiscFixture f;
    ScopedEnv decoder("TARNIS_XDELTA3", "/usr/bin/xdelta3");
    const fs::path fifo = f.mods.outside() / "fifo.bin", sheet = f.mods.outside() / "fifo.cue";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    put(sheet, "FILE \"fifo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    for (const fs::path& disc : {fifo, sheet}) {
        initialize_runtime(f.mods.root);
        std::string error, printed;
        EXPECT_FALSE(commit_capturing(disc, &error, printed)) << disc;
        EXPECT_EQ(error, fifo.string() + ": not a regular file") << disc;
        EXPECT_EQ(printed, "") << disc;
        EXPECT_TRUE(f.leftovers().empty()) << disc;
    }
}

// Paths reach the decoder absolute: a relative stock image named "-h" is not
// an option.
TEST(ModDerivedDisc, TheDecoderGetsAbsolutePaths) {
    DerivedDiscFixture f;
    const fs::path folder = f.mods.outside() / "discs";
    fs::copy_file(f.stock.tracks.at(0), folder / "-h");
    const std::string record = f.scripts.path + "/args.txt";
    ScopedEnv decoder("TARNIS_XDELTA3", f.script("recording", "printf '%s\\n' \"$7\" > " + record + "\nexit 1\n"));
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    initialize_runtime(f.mods.root);
    std::string error, printed;
    EXPECT_FALSE(commit_capturing("-h", &error, printed));
    fs::current_path(previous);
    EXPECT_EQ(slurp(record), (folder / "-h").string() + "\n");
}

// The decoder runs nothing on the package's bytes: a gzip-compressed patch
// fails instead of going through gzip, and a patch whose header asks for its
// output to be gzip-compressed again gives the plain bytes.
TEST(ModDerivedDisc, TheDecoderRunsNoCompressor) {
    DerivedDiscFixture f;
    ScopedEnv decoder("TARNIS_XDELTA3", "/usr/bin/xdelta3");
    const std::string discs = (f.mods.outside() / "discs").string();
    const std::string gzipped_target = discs + "/target.bin.gz", recompressing = discs + "/recompressing.vcdiff";
    put(gzipped_target, spawn({"gzip", "-c", f.target.tracks.at(0)}, discs).out);
    const Spawned encoded = spawn({"xdelta3", "-e", "-s", f.stock.tracks.at(0), gzipped_target, recompressing}, discs);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const Spawned gzipped_patch = spawn({"gzip", "-c", f.patch.string()}, discs);
    ASSERT_EQ(gzipped_patch.status, 0) << gzipped_patch.err;

    const struct {
        std::string what, patch;
        bool built;
        std::string error;
    } rows[] = {
        {"a gzip-compressed patch", gzipped_patch.out, false, "trusted xdelta3 decoder failed"},
        {"a patch of a gzip-compressed image", slurp(recompressing), true, ""},
    };
    for (const auto& row : rows) {
        f.use_patch(row.patch);
        initialize_runtime(f.mods.root);
        std::string error, printed;
        EXPECT_EQ(commit_capturing(f.stock.cue, &error, printed), row.built) << row.what << ": " << error;
        EXPECT_EQ(error, row.error) << row.what;
        if (row.built) {
            EXPECT_TRUE(slurp(f.cache()) == f.target_bytes) << row.what << ": not the plain target image";
        }
        EXPECT_TRUE(f.leftovers().empty()) << row.what << ": " << testing::PrintToString(f.leftovers());
    }
}

// Whether `pid` has ended: no such process, or one that only waits to be
// reaped by whoever adopted it. Waits up to five seconds for a kill to land.
bool process_ended(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
        const size_t name_end = stat.rfind(')');
        if (stat.empty() || (name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A decoder is stopped with whatever it started: at the time limit, and when
// it ends and leaves a child running.
TEST(ModDerivedDisc, ADecoderPastItsTimeIsStopped) {
    DerivedDiscFixture f;
    const std::string child = f.scripts.path + "/child.txt";
    const std::string starts_child = "sleep 30 &\necho $! > " + child + "\n";
    const struct {
        std::string what, body;
        bool decoded;
        std::string error;
    } rows[] = {
        {"hanging", starts_child + "exec sleep 30\n", false, "trusted xdelta3 decoder did not finish within 1 s"},
        {"ending", starts_child + "exit 0\n", true, ""},
    };
    for (const auto& row : rows) {
        const std::string decoder = f.script(row.what, row.body);
        const fs::path output = f.scripts.path + "/out.bin";
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run_xdelta_decode(decoder, f.stock.tracks.at(0), f.patch, output, {1 << 20, 1}, error), row.decoded)
            << row.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << row.what;
        EXPECT_EQ(error, row.error) << row.what;
        const pid_t left = pid_t(std::stol(slurp(child)));
        if (!process_ended(left)) {
            ADD_FAILURE() << row.what << ": the decoder's child " << left << " still runs";
            kill(left, SIGKILL);
        }
        fs::remove(child);
    }
}

// Out of the terminal's process group an interrupt no longer reaches the
// decoder, so it ends with the program instead: a program killed while it
// waits leaves no decoder running.
TEST(ModDerivedDisc, ADecoderEndsWithTheProgram) {
    DerivedDiscFixture f;
    const std::string started = f.scripts.path + "/decoder.txt";
    const std::string hanging = f.script("hanging", "echo $$ > " + started + "\nexec sleep 30\n");
    const fs::path output = f.scripts.path + "/out.bin";
    const fs::path source = f.stock.tracks.at(0);
    std::fflush(nullptr);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        std::string error;
        run_xdelta_decode(hanging, source, f.patch, output, {1 << 20, 60}, error);
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (slurp(started).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(program, SIGKILL);
    int status = 0;
    waitpid(program, &status, 0);
    const std::string text = slurp(started);
    ASSERT_FALSE(text.empty()) << "the decoder did not start";
    const pid_t decoder = pid_t(std::stol(text));
    if (!process_ended(decoder)) {
        ADD_FAILURE() << "the decoder " << decoder << " outlived the program";
        kill(decoder, SIGKILL);
    }
}

} // namespace
