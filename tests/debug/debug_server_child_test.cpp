// The commands that end the process, in child processes: quit, and the fatal
// halt that keeps the server answering.
#include "core/fatal.h"
#include "debug/debug_server.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/child.h"
#include "tests/debug/debug_socket_support.h"

#include <gtest/gtest.h>

namespace {

using namespace debug_socket;

// Runs `body` in a child while the parent talks to its server on `port`.
struct Conversation {
    // One entry per request, in request order; a connection not made within 20 seconds records
    // "CONNECT FAILED" instead of a reply.
    std::vector<std::string> replies;
    child::Result result;
};

// Each request gets its own connection, and its reply is read until the server closes that
// connection or 20 seconds pass, so a server that keeps a connection open makes that request wait
// the full timeout.
Conversation converse(int port, const std::vector<std::string>& requests, const std::function<void()>& body) {
    Conversation c;
    c.result = child::run(body, [&] {
        for (const std::string& request : requests) {
            // Retrying covers the window in which the child has not yet started listening on the
            // port.
            const int fd = connect_retrying(port, 20);
            if (fd < 0) {
                c.replies.push_back("CONNECT FAILED");
                continue;
            }
            send_text(fd, request);
            c.replies.push_back(read_all(fd));
            close(fd);
        }
    });
    return c;
}

class DebugServerChild : public machine_test::Machine {};

TEST_F(DebugServerChild, QuitAnswersThenExitsCleanly) {
    const int port = free_port();
    // The child polls forever, so the only way it can exit with status 0 is the quit command
    // ending the process.
    Conversation c = converse(port, {"{\"cmd\":\"quit\",\"id\":9}\n"}, [port] {
        psx_crash_trace_install_handlers();
        debug_server_init(port);
        for (;;) {
            debug_server_poll();
            usleep(1000);
        }
    });
    ASSERT_EQ(c.replies.size(), 1u);
    EXPECT_EQ(c.replies[0], "{\"id\":9,\"ok\":true}\n");
    EXPECT_TRUE(c.result.exited);
    EXPECT_EQ(c.result.status, 0);
    // The child leaves a run report in its directory, and the quit path must record itself there
    // as "tcp_quit".
    EXPECT_EQ(child::json(c.result.directory + "/psx_last_run_report.json", "doc['exit_origin']"), "tcp_quit");
}

TEST_F(DebugServerChild, FatalHaltKeepsAStartedServerAnswering) {
    const int port = free_port();
    // The quit request carries no id, which is why its expected reply has id 0.
    Conversation c = converse(port, {"{\"cmd\":\"get_registers\",\"id\":3}\n", "{\"cmd\":\"quit\"}\n"}, [this, port] {
        // The pc is set before the cpu is registered, so get_registers must report this exact
        // value.
        cpu.pc = 0x80012340;
        debug_server_set_cpu(&cpu);
        debug_server_init(port);
        // After the halt, the server must still answer both requests, and quit must end the child
        // with status 0.
        psx_fatal_halt("wedged for the test");
    });
    ASSERT_EQ(c.replies.size(), 2u);
    EXPECT_EQ(c.replies[0].rfind("{\"id\":3,\"ok\":true,\"frame\":", 0), 0u) << c.replies[0];
    EXPECT_NE(c.replies[0].find("\"pc\":\"0x80012340\"}"), std::string::npos) << c.replies[0];
    EXPECT_EQ(c.replies[1], "{\"id\":0,\"ok\":true}\n");
    EXPECT_TRUE(c.result.exited);
    EXPECT_EQ(c.result.status, 0);
    EXPECT_NE(c.result.stderr_text.find("TCP debug server stays live on port " + std::to_string(port)),
              std::string::npos);
}

TEST_F(DebugServerChild, FatalHaltWithoutServerExitsAndItsFreezeDumpParses) {
    // No server is started here, so the halt exits with status 1 and writes exactly one freeze
    // dump.
    child::Result r = child::run([] { psx_fatal_halt("no server"); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> dumps = child::list(r.directory, "psx_freeze_dump_");
    ASSERT_EQ(dumps.size(), 1u);
    // Nothing was traced before the halt, so each trace section must be present and empty.
    EXPECT_EQ(child::json(r.directory + "/" + dumps[0],
                          "[doc[k] for k in ('dma_trace','mdec_trace','frame_history','wtrace','fn_entry')]"),
              "[{\"total\": 0, \"oldest\": 0, \"entries\": [], \"emitted\": 0}, {\"total\": 0, \"oldest\": 0, "
              "\"entries\": [], \"emitted\": 0}, [], [], []]");
}

} // namespace
