// The fatal halt while the debug server runs: the emulation thread parks and
// keeps serving debug polls. The debug server here is a fake that reports
// itself running on port 4370 and ends the child on its third poll.
#include "core/fatal.h"
#include "debug/debug_server.h"
#include "tests/core/support/child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

int s_polls = 0;
bool s_segv_on_first_poll = false;

} // namespace

extern "C" void debug_server_get_status(int* running, int* port, int* last_error) {
    if (running)
        *running = 1;
    if (port)
        *port = 4370;
    if (last_error)
        *last_error = 0;
}

extern "C" void debug_server_poll(void) {
    if (s_segv_on_first_poll)
        raise(SIGSEGV);
    if (++s_polls == 3)
        _exit(42);
}

namespace {

TEST(FatalHaltWithDebugServer, ParksAndKeepsPolling) {
    child::Result r = child::run([] { psx_fatal_halt("gpu wedged"); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 42) << "the halt must keep calling debug_server_poll until the fake ends the child";
    EXPECT_EQ(r.stderr_text, "FATAL: gpu wedged \xE2\x80\x94 emulation halted; TCP debug server stays live on port "
                             "4370 for post-mortem ring queries.\n");
    EXPECT_EQ(child::json(r.directory + "/psx_last_run_report.json", "doc['reason']"), "gpu wedged");
    EXPECT_EQ(child::list(r.directory, "psx_freeze_dump_").size(), 1u);
}

TEST(FatalHaltWithDebugServer, SegvAfterHaltRewritesReportButNotTheDump) {
    child::Result r = child::run([] {
        psx_crash_trace_install_handlers();
        s_segv_on_first_poll = true;
        psx_fatal_halt("first reason");
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(child::json(r.directory + "/psx_last_run_report.json", "doc['reason']"), "signal_11");
    EXPECT_EQ(child::list(r.directory, "psx_freeze_dump_").size(), 1u);
}

} // namespace
