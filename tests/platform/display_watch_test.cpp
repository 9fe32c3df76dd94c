// The display watch against X servers of the test's own: it answers "gone"
// once the watched server has ended, and only then. The watch opens once per
// process, so the steps run in order in one case.
#include "platform/display_watch.h"
#include "tests/support/private_display.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

namespace {

using test_support::PrivateDisplay;
using test_support::ScopedEnv;

TEST(DisplayWatch, AnswersGoneOnceTheServerHasEnded) {
    {
        ScopedEnv no_display("DISPLAY", nullptr);
        EXPECT_FALSE(display_watch_start()) << "started without DISPLAY";
        EXPECT_EQ(display_watch_server_gone(), 0) << "gone with nothing watched";
    }

    PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    ScopedEnv display("DISPLAY", server.name());
    ASSERT_TRUE(display_watch_start()) << server.name();
    EXPECT_TRUE(display_watch_start()) << "a second start";
    EXPECT_EQ(display_watch_server_gone(), 0) << "gone while the server runs";

    server.end();
    EXPECT_EQ(display_watch_server_gone(), 1) << "not gone after the server ended";
    EXPECT_EQ(display_watch_server_gone(), 1) << "not gone when asked again";
}

} // namespace
