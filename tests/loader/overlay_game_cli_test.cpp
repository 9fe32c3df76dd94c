// guest-run --game as the runtime starts the loader: a copy of the runner in
// a folder whose name holds a space and a shell substitution runs a kit
// program with a game.toml that enables the overlay cache. The worker's lines
// name the store beside the executable, the shut-down capture lands there and
// in its content-hash archive, no name is ever handed to a shell, and a
// library placed in the executable's cache runs natively on the next start.
#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ProcessRun {
    int status = -1;
    std::string out;
};

// Runs `argv` with standard output captured; no shell is involved.
ProcessRun run(const std::vector<std::string>& argv, const std::string& cwd) {
    ProcessRun r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        r.out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

bool python_ok(const std::string& script, const std::vector<std::string>& args, const std::string& dir) {
    std::ofstream(dir + "/check.py") << script;
    std::vector<std::string> argv = {"/usr/bin/env", "python3", dir + "/check.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, dir).status == 0;
}

TEST(OverlayGameCli, WorkerStoreShutdownCaptureAndCachedLibraries) {
    test_support::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string exe_dir = temp.path + "/run dir $(touch PWNED)";
    const std::string project = temp.path + "/project";
    fs::create_directories(exe_dir);
    fs::create_directories(project);
    const std::string runner = exe_dir + "/guest-run";
    fs::copy_file(TARNIS_GUEST_RUN_EXE, runner);
    fs::copy_file(std::string(TARNIS_GUEST_DIR) + "/overlay_patch.exe", project + "/GAME.EXE");
    std::ofstream(project + "/game.toml") << "[game]\nname = \"Kit\"\nid = \"KIT-1\"\nexe = \"GAME.EXE\"\n\n"
                                             "[recompiler]\nseeds = \"seeds.txt\"\n\n[runtime]\noverlay_cache = true\n";
    const std::vector<std::string> args = {runner,   project + "/GAME.EXE", "--vblanks", "5",
                                           "--dump", "0x80100000:16",       "--game",    project + "/game.toml"};

    const ProcessRun first = run(args, temp.path);
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string store = exe_dir + "/overlay_captures.json";
    EXPECT_NE(first.out.find("tarnis: additive overlay capture store = " + store + " (+ .d history)\n"),
              std::string::npos)
        << first.out;
    EXPECT_FALSE(fs::exists(temp.path + "/PWNED") || fs::exists(exe_dir + "/PWNED") || fs::exists("PWNED"));
    // The shut-down capture holds f's executed words; its archive copy is
    // named by the file's FNV-1a 64.
    EXPECT_TRUE(python_ok(R"PY(
import json, os, sys
path = sys.argv[1]
data = open(path, "rb").read()
h = 0x14650FB0739D0383
for b in data:
    h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
assert os.path.exists(path + ".d/%016X.json" % h), sorted(os.listdir(path + ".d"))
windows = json.loads(data)
pcs = [pc for w in windows for pc in w["executed_pcs"]]
assert "0x80011000" in pcs, pcs[:8]
)PY",
                          {store}, temp.path))
        << first.out;

    // A library for f in the executable's own cache runs on the next start.
    const uint32_t config_hash =
        TarnisV4::overlay_codegen_config_hash(TarnisV4::load_game_config(project + "/game.toml"));
    const std::string cache = TarnisV4::overlay_cache_directories(exe_dir + "/cache", "KIT-1", config_hash).gcc;
    fs::create_directories(cache);
    const ProcessRun gen = run({TARNIS_OVERLAY_GEN, "--elf", std::string(TARNIS_GUEST_DIR) + "/overlay_patch.elf",
                                "--out", cache, "--func", "f"},
                               temp.path);
    ASSERT_EQ(gen.status, 0);
    const ProcessRun second = run(args, temp.path);
    ASSERT_EQ(second.status, 0) << second.out;
    unsigned long long native = 0;
    const size_t at = second.out.find("overlay: native=");
    ASSERT_NE(at, std::string::npos) << second.out;
    sscanf(second.out.c_str() + at, "overlay: native=%llu", &native);
    EXPECT_GT(native, 0u) << second.out;
    const auto page = [](const std::string& out) { return out.substr(out.find("80100000:")); };
    EXPECT_EQ(page(second.out).substr(0, 60), page(first.out).substr(0, 60)) << "the result page";
}

} // namespace
