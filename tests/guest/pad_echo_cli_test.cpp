// Input injection end to end: tests/guest/pad_echo.c under guest-run
// --debug-port, driven only through tools/debug_client.py over loopback. The
// program logs every change of the pad word it polls once per frame.
#include "tests/core/support/child.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace debug_socket;
namespace fs = std::filesystem;

// Forks guest-run on pad_echo.exe with a debug server on a free loopback port, then reads the
// guest's frame counter and change log only through mem_words replies of the client script. SetUp
// returns only once the child accepts a connection. TearDown kills any child still recorded in
// pid, and wait_exit clears pid after reaping, so a child that quit is not killed again. The
// synchronous subclass differs only in one environment variable set in the child.
class PadEcho : public ::testing::Test {
  protected:
    guest_cli::TempDir dir;
    int port = -1;
    // Positive only while a forked child may still be running.
    pid_t pid = -1;

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        port = free_port();
        ASSERT_GT(port, 0);
        const std::vector<std::string> args = {std::string(TARNIS_GUEST_DIR) + "/pad_echo.exe",
                                               "--vblanks",
                                               "100000",
                                               "--cards",
                                               ".",
                                               "--debug-port",
                                               std::to_string(port)};
        pid = fork();
        if (pid == 0) {
            // The cards and the debug folder go into the run's own directory.
            if (chdir(dir.path.c_str()) != 0)
                _exit(126);
            // Only the synchronous pad model schedules the acknowledge as an
            // event the ring records (ENQ 28).
            if (synchronous_pad())
                setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
            // The runner's stdout is discarded; if open fails, dup2 fails too and stdout stays as
            // it was.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            guest_cli::RunnerArgv argv(args);
            execv(argv.pointers[0], argv.pointers.data());
            // Reached only when execv fails; nothing then listens, so the connect assertion in the
            // parent fails.
            _exit(127);
        }
        // A successful connection proves the server listens; the probe is closed at once, and each
        // client call opens its own.
        const int probe = connect_retrying(port, 30);
        ASSERT_GE(probe, 0) << "guest-run never listened";
        close(probe);
    }
    virtual bool synchronous_pad() const { return false; }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Exit status, or -1 when it did not end within `seconds`.
    int wait_exit(int seconds) {
        // Polls every 20 ms, seconds*50 times: wait_exit(20) gives up after about 1000 polls. A
        // child killed by a signal also yields -1.
        for (int i = 0; i < seconds * 50 && pid > 0; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20000);
        }
        return -1;
    }

    // Runs the client script; its exit status, stdout in *out.
    int client(const std::string& args, std::string* out) {
        out->clear();
        return debug_socket::run_client_script(port, args, out);
    }

    // A Python expression over the JSON text (`doc`).
    std::string query(const std::string& text, const std::string& expression) {
        // Each call overwrites reply.json in the run directory, and child::json evaluates the
        // expression with the parsed file as doc.
        const std::string path = dir.path + "/reply.json";
        std::ofstream(path, std::ios::binary) << text;
        return child::json(path, expression);
    }

    // The address as the client passes it: decimal digits are read as
    // hexadecimal by the address rule, so it is written in hexadecimal.
    std::vector<uint32_t> guest(uint32_t address, int count) {
        char hex[16];
        snprintf(hex, sizeof hex, "%08X", address);
        std::string out;
        client(std::string("mem_words addr=") + hex + " count=" + std::to_string(count), &out);
        std::vector<uint32_t> result;
        // Turns the hexadecimal strings in doc['words'] into space-separated decimal for the loop
        // below; an empty list gives an empty vector, which makes frames() return 0.
        const std::string list = query(out, "' '.join(str(int(w, 16)) for w in doc['words'])");
        for (size_t at = 0; at < list.size();) {
            size_t next = list.find(' ', at);
            if (next == std::string::npos)
                next = list.size();
            result.push_back(uint32_t(strtoul(list.substr(at, next - at).c_str(), nullptr, 10)));
            at = next + 1;
        }
        return result;
    }
    uint32_t frames() {
        const std::vector<uint32_t> w = guest(0x80100000u, 1);
        return w.empty() ? 0 : w[0];
    }
    // The logged (frame, word) pairs.
    std::vector<std::pair<uint32_t, uint32_t>> log() {
        const std::vector<uint32_t> count = guest(0x80100004u, 1);
        std::vector<std::pair<uint32_t, uint32_t>> out;
        if (count.empty() || count[0] == 0)
            return out;
        // Reads at most 128 pairs, from the start of the log at 0x80100100.
        const int n = int(count[0] > 128 ? 128 : count[0]);
        const std::vector<uint32_t> w = guest(0x80100100u, 2 * n);
        // A trailing odd word is dropped.
        for (size_t i = 0; i + 1 < w.size(); i += 2)
            out.emplace_back(w[i], w[i + 1]);
        return out;
    }
    // Waits until the log ends with `tail` words (oldest first) and returns
    // the frames at which they were logged; empty on timeout.
    std::vector<uint32_t> await_tail(const std::vector<uint32_t>& tail) {
        // 400 tries, 50 ms apart, about 20 s in all.
        for (int i = 0; i < 400; i++) {
            const auto entries = log();
            if (entries.size() >= tail.size()) {
                bool match = true;
                std::vector<uint32_t> at;
                for (size_t k = 0; k < tail.size(); k++) {
                    // Matches the last tail.size() entries in order: for {0xFFFF, 0xFFBF}, the
                    // next-to-last word must be FFFF and the last FFBF, and their frames are
                    // returned.
                    const auto& e = entries[entries.size() - tail.size() + k];
                    match = match && e.second == tail[k];
                    at.push_back(e.first);
                }
                if (match)
                    return at;
            }
            usleep(50000);
        }
        return {};
    }
};

TEST_F(PadEcho, InjectedInputReachesTheGuestFrameByFrame) {
    std::string out;
    // The guest's first poll is always logged, since its last word starts at 0xFFFFFFFF, which no
    // 16-bit word equals.
    ASSERT_FALSE(await_tail({0xFFFF}).empty()) << "the program never logged the --pad word";

    ASSERT_EQ(client("set_input buttons=FFBF", &out), 0) << out;
    EXPECT_FALSE(await_tail({0xFFFF, 0xFFBF}).empty()) << "a held word never reached the pad";
    ASSERT_EQ(client("clear_input", &out), 0) << out;
    ASSERT_FALSE(await_tail({0xFFBF, 0xFFFF}).empty());

    ASSERT_EQ(client("press buttons=0xFFEF frames=3", &out), 0) << out;
    const std::vector<uint32_t> press = await_tail({0xFFEF, 0xFFFF});
    ASSERT_EQ(press.size(), 2u) << "the press was not logged";
    // The release is logged exactly as many frames after the press as frames=3 asks.
    EXPECT_EQ(press[1] - press[0], 3u) << "a press of 3 frames";

    ASSERT_EQ(client("input_route_append frames=2 buttons=0xFFDF", &out), 0) << out;
    ASSERT_EQ(client("input_route_append frames=3 buttons=0xFF7F", &out), 0) << out;
    ASSERT_EQ(client("input_route_start", &out), 0) << out;
    const std::vector<uint32_t> route = await_tail({0xFFDF, 0xFF7F, 0xFFFF});
    ASSERT_EQ(route.size(), 3u) << "the route was not logged";
    // Each route step lasts its frames count, and the word returns to FFFF after the last step.
    EXPECT_EQ(route[1] - route[0], 2u);
    EXPECT_EQ(route[2] - route[1], 3u);
}

class PadEchoSynchronous : public PadEcho {
  protected:
    bool synchronous_pad() const override { return true; }
};

TEST_F(PadEchoSynchronous, RetiredCommandsRingsFilesAndQuit) {
    std::string out;
    const uint32_t before = frames();
    // Each retired command must make the client exit with 1 and print its removal message; the
    // frame counter must still advance afterwards.
    const char* retired[][2] = {{"pause", "pause is removed"},
                                {"continue", "continue is removed"},
                                {"step", "step is removed"},
                                {"run_to_frame", "run_to_frame is removed"}};
    for (const auto& r : retired) {
        EXPECT_EQ(client(r[0], &out), 1) << out;
        EXPECT_NE(out.find(r[1]), std::string::npos) << out;
    }
    uint32_t after = frames();
    for (int i = 0; i < 100 && after <= before; i++) {
        usleep(50000);
        after = frames();
    }
    EXPECT_GT(after, before) << "the guest stopped counting";

    ASSERT_EQ(client("devtrace_ctl arm=1", &out), 0) << out;
    // Lets at least three frames pass after arming, so the ring and the trace hold events to
    // query.
    for (int i = 0; i < 100 && frames() < after + 3; i++)
        usleep(50000);
    ASSERT_EQ(client("event_ring_tail n=200", &out), 0) << out;
    EXPECT_EQ(query(out, "any(e['kind'] == 'ENQ' and e['detail'] == 16 for e in doc['ring']['events'])"), "true")
        << out.substr(0, 2000);
    // Under the synchronous pad model the acknowledge's ENQ 28 must appear with this exact aux
    // string.
    EXPECT_EQ(query(out, "any(e['kind'] == 'ENQ' and e['detail'] == 28 and e['aux'] == '0x000004EA' "
                         "for e in doc['ring']['events'])"),
              "true");
    ASSERT_EQ(client("devtrace_dump", &out), 0) << out;
    EXPECT_EQ(query(out, "any(e['src'] == 'vblank' for e in doc['events'])"), "true") << out.substr(0, 2000);

    ASSERT_EQ(client("event_ring_dump path=r.json", &out), 0) << out;
    EXPECT_EQ(query(out, "doc['entries'] > 0"), "true") << out;
    // The dump lands in debug/ under the run directory, because the child changed into it before
    // exec.
    EXPECT_EQ(child::json(dir.path + "/debug/r.json", "len(doc) > 0 and 'kind' in doc[0]"), "true");
    // A path that leaves the debug folder is refused with exit 1, and no file appears beside it.
    EXPECT_EQ(client("event_ring_dump path=../r.json", &out), 1) << out;
    EXPECT_NE(out.find("path outside debug folder"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir.path + "/r.json"));

    ASSERT_EQ(client("mc_status", &out), 0) << out;
    EXPECT_EQ(query(out, "doc['slot0']['magic']"), "MC") << out;

    EXPECT_EQ(client("quit", &out), 0) << out;
    // quit must end guest-run with status 0 within 20 s; wait_exit then clears pid, so TearDown
    // sends no kill.
    EXPECT_EQ(wait_exit(20), 0) << "guest-run did not end with 0 after quit";
}

} // namespace
