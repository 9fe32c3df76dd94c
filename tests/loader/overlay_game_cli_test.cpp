// guest-run --game as the runtime starts the loader: a copy of the runner in
// a folder whose name holds a space and a shell substitution runs a kit
// program with a game.toml that enables the overlay cache. The worker's lines
// name the store beside the executable; a DMA over executed code preserves
// that code in the content-hash archive before it is overwritten; no name is
// ever handed to a shell; and a library the generator builds from that
// capture, placed in the executable's cache, runs natively on the next start.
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

// A word of the result page from the runner's dump lines ("80100000: 11 22 ...").
uint32_t result_word(const std::string& out, uint32_t offset) {
    char label[16];
    snprintf(label, sizeof label, "%08X:", 0x80100000u + (offset & ~15u));
    const size_t at = out.find(label);
    if (at == std::string::npos)
        return 0;
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; i++) {
        const size_t byte_at = at + 9 + 3 * ((offset & 15u) + i) + 1;
        word |= uint32_t(strtoul(out.substr(byte_at, 2).c_str(), nullptr, 16)) << (8 * i);
    }
    return word;
}

TEST(OverlayGameCli, DmaOverExecutedCodeIsCapturedAndItsLibraryRunsNext) {
    test_support::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string exe_dir = temp.path + "/run dir $(touch PWNED)";
    const std::string project = temp.path + "/project";
    fs::create_directories(exe_dir);
    fs::create_directories(project);
    const std::string runner = exe_dir + "/guest-run";
    fs::copy_file(TARNIS_GUEST_RUN_EXE, runner);
    const std::string exe = project + "/GAME.EXE";
    fs::copy_file(std::string(TARNIS_GUEST_DIR) + "/overlay_capture.exe", exe);
    // The compile command is only stored and reported, never run.
    std::ofstream(project + "/game.toml") << "[game]\nname = \"Kit\"\nid = \"KIT-1\"\nexe = \"GAME.EXE\"\n\n"
                                             "[recompiler]\nseeds = \"seeds.txt\"\n\n[runtime]\noverlay_cache = true\n"
                                             "overlay_autocompile_cmd = \"touch COMPILED\"\n";
    const std::vector<std::string> args = {runner,          exe,      "--vblanks",           "5", "--dump",
                                           "0x80100000:32", "--game", project + "/game.toml"};

    const ProcessRun first = run(args, temp.path);
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(result_word(first.out, 16), 0xC0DEF00Du) << first.out;
    EXPECT_EQ(result_word(first.out, 0), 42u);
    const uint32_t h = result_word(first.out, 8), f = result_word(first.out, 12);
    ASSERT_EQ(f, h + 4096) << first.out;
    const std::string store = exe_dir + "/overlay_captures.json";
    EXPECT_NE(first.out.find("tarnis: additive overlay capture store = " + store + " (+ .d history)\n"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("tarnis: overlay autocompile enabled (gcc); cache=" + exe_dir +
                             "/cache; captures=" + store + "\n"),
              std::string::npos)
        << first.out;
    for (const std::string& dir : {temp.path, exe_dir, project, std::string(".")})
        EXPECT_FALSE(fs::exists(dir + "/PWNED") || fs::exists(dir + "/COMPILED")) << dir;

    // Every archive file is named by its FNV-1a 64; one of them holds h's
    // page as it was before the DMA, with h's words executed (and f, the
    // executed neighbour page). Its path goes to chosen.txt.
    const std::string chosen = temp.path + "/chosen.txt";
    char addresses[2][16];
    snprintf(addresses[0], sizeof addresses[0], "0x%08X", h);
    snprintf(addresses[1], sizeof addresses[1], "0x%08X", f);
    EXPECT_TRUE(python_ok(R"PY(
import base64, json, os, re, struct, sys
store, exe, h, f, chosen = sys.argv[1], sys.argv[2], int(sys.argv[3], 16), int(sys.argv[4], 16), sys.argv[5]
image = open(exe, "rb").read()
t_addr = struct.unpack_from("<I", image, 0x18)[0]
page = image[0x800 + h - t_addr:0x800 + h - t_addr + 4096]
assert len(page) == 4096
found = None
for name in sorted(os.listdir(store + ".d")):
    data = open(os.path.join(store + ".d", name), "rb").read()
    digest = 0x14650FB0739D0383
    for b in data:
        digest = ((digest ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    m = re.fullmatch(r"([0-9A-F]{16})(-\d+)?\.json", name)
    assert m and int(m.group(1), 16) == digest, name
    for w in json.loads(data):
        load = int(w["load_addr"], 16)
        raw = base64.b64decode(w["bytes_b64"])
        assert len(raw) == w["size"]
        pcs = w["executed_pcs"]
        if load <= h < load + len(raw) and "0x%08X" % h in pcs and "0x%08X" % (h + 4) in pcs:
            assert raw[h - load:h - load + 4096] == page, name
            if "0x%08X" % f in pcs:
                found = os.path.join(store + ".d", name)
assert found, sorted(os.listdir(store + ".d"))
open(chosen, "w").write(found)
)PY",
                          {store, exe, addresses[0], addresses[1], chosen}, temp.path))
        << first.out;
    std::string capture;
    std::getline(std::ifstream(chosen), capture);
    ASSERT_FALSE(capture.empty());

    // A library for f built from that capture, in the executable's own cache,
    // runs on the next start.
    const uint32_t config_hash =
        TarnisV4::overlay_codegen_config_hash(TarnisV4::load_game_config(project + "/game.toml"));
    const std::string cache = TarnisV4::overlay_cache_directories(exe_dir + "/cache", "KIT-1", config_hash).gcc;
    fs::create_directories(cache);
    const ProcessRun gen =
        run({TARNIS_OVERLAY_GEN, "--capture", capture, "--out", cache, "--entry", addresses[1]}, temp.path);
    ASSERT_EQ(gen.status, 0) << gen.out;
    const ProcessRun second = run(args, temp.path);
    ASSERT_EQ(second.status, 0) << second.out;
    unsigned long long native = 0;
    const size_t at = second.out.find("overlay: native=");
    ASSERT_NE(at, std::string::npos) << second.out;
    sscanf(second.out.c_str() + at, "overlay: native=%llu", &native);
    EXPECT_GT(native, 0u) << second.out;
    for (uint32_t offset = 0; offset < 20; offset += 4)
        EXPECT_EQ(result_word(second.out, offset), result_word(first.out, offset)) << "result word " << offset / 4;
}

// A game.toml of long widescreen cull site lists loads with every site, and
// the runner starts with it: 30,000 on one line (once refused from about
// 3,500), and two lists of 1,500 sites one a line in the order the keys do
// not sort in (which crashed the start right after main() was entered), or
// a list and a long list of notes the reader does not know.
TEST(OverlayGameCli, AGameTomlOfLongCullSiteListsLoads) {
    const auto sites = [](uint32_t count, uint32_t first, const char* between) {
        std::string text;
        char site[16];
        for (uint32_t i = 0; i < count; i++) {
            snprintf(site, sizeof site, "\"%08X\"", first + 4 * i);
            text += (i ? between : "") + std::string(site);
        }
        return text;
    };
    const struct {
        const char* what;
        std::string cull; // the [widescreen.cull] table's lines
        std::vector<uint32_t> TarnisV4::WidescreenCullTable::*first_list;
        std::vector<uint32_t> TarnisV4::WidescreenCullTable::*second_list;
        size_t first_count, second_count;
    } rows[] = {
        {"30,000 sites on one line", "bias_sites = [" + sites(30000, 0x80010000u, ", ") + "]\n",
         &TarnisV4::WidescreenCullTable::bias_sites, nullptr, 30000, 0},
        {"slti_sites, then bltz_sites",
         "slti_sites = [\n" + sites(1500, 0x80010000u, ",\n") + "\n]\nbltz_sites = [\n" +
             sites(1500, 0x80020000u, ",\n") + "\n]\n",
         &TarnisV4::WidescreenCullTable::slti_sites, &TarnisV4::WidescreenCullTable::bltz_sites, 1500, 1500},
        {"bias_sites, then a long aspect_sites_note",
         "bias_sites = [\n" + sites(1500, 0x80010000u, ",\n") + "\n]\naspect_sites_note = [\n" +
             sites(1500, 0x80020000u, ",\n") + "\n]\n",
         &TarnisV4::WidescreenCullTable::bias_sites, nullptr, 1500, 0},
    };
    for (const auto& row : rows) {
        test_support::TempDir temp;
        ASSERT_FALSE(temp.path.empty());
        const std::string project = temp.path + "/project";
        fs::create_directories(project);
        fs::copy_file(std::string(TARNIS_GUEST_DIR) + "/overlay_capture.exe", project + "/GAME.EXE");
        std::ofstream(project + "/game.toml") << "[game]\nname = \"Kit\"\nid = \"KIT-1\"\nexe = \"GAME.EXE\"\n\n"
                                                 "[recompiler]\nseeds = \"seeds.txt\"\n\n[widescreen.cull]\n"
                                              << row.cull;
        const TarnisV4::GameConfig game = TarnisV4::load_game_config(project + "/game.toml");
        const auto& first = game.widescreen.cull.*row.first_list;
        ASSERT_EQ(first.size(), row.first_count) << row.what;
        EXPECT_EQ(first.back(), 0x80010000u + 4 * uint32_t(row.first_count - 1)) << row.what;
        if (row.second_list) {
            const auto& second = game.widescreen.cull.*row.second_list;
            ASSERT_EQ(second.size(), row.second_count) << row.what;
            EXPECT_EQ(second.back(), 0x80020000u + 4 * uint32_t(row.second_count - 1)) << row.what;
        }

        const ProcessRun started = run({TARNIS_GUEST_RUN_EXE, project + "/GAME.EXE", "--vblanks", "1", "--game",
                                        project + "/game.toml"},
                                       temp.path);
        EXPECT_EQ(started.status, 0) << row.what << ": " << started.out;
    }
}

} // namespace
