// guest-run on a hardware renderer, in a hidden window on an X server of the
// test's own, is stopped as any program is: SIGINT and SIGTERM end it by the
// signal (the status a shell reports as 130 and 143), and an X server that
// goes away ends it with a message instead of leaving it spinning.
#include "tests/debug/debug_socket_support.h"
#include "tests/guest/cli_run.h"
#include "tests/support/private_display.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using guest_cli::BackgroundRun;
using test_support::PrivateDisplay;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(GuestRunHardwareStop, SignalsAndALostDisplayEndTheRun) {
    // 0: the X server ends instead of a signal arriving.
    const struct {
        const char* renderer;
        int signal;
    } cases[] = {
        {"opengl", SIGTERM}, {"opengl", SIGINT}, {"opengl", 0}, {"vulkan", SIGTERM}, {"vulkan", 0},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.renderer) + (c.signal ? " " + std::string(strsignal(c.signal)) : " X");
        test_support::TempDir dir("tarnis-hw-stop");
        PrivateDisplay display;
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        const int port = debug_socket::free_port();
        const std::string err = dir.path + "/err.txt";
        BackgroundRun run({std::string(TARNIS_GUEST_DIR) + "/frame_loop.exe", "--vblanks", "100000000", "--renderer",
                           c.renderer, "--debug-port", std::to_string(port)},
                          dir.path, err, {"DISPLAY=" + display.name()});
        // The debug server listens once the renderer's window is up.
        const int probe = debug_socket::connect_retrying(port, 30);
        ASSERT_GE(probe, 0) << label << ": the run never started\n" << read_file(err);
        close(probe);

        if (c.signal)
            kill(run.pid(), c.signal);
        else
            display.end();
        int status = 0;
        if (!run.wait_status(10, &status)) {
            ADD_FAILURE() << label << ": still running\n" << read_file(err);
            continue;
        }
        if (c.signal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << label << ": status " << status << "\n" << read_file(err);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << label << ": status " << status << "\n" << read_file(err);
            EXPECT_NE(read_file(err).find("guest-run: the display connection was lost; the run ends\n"),
                      std::string::npos)
                << label << ":\n"
                << read_file(err);
        }
    }
}

} // namespace
