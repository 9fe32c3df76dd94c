// The host services that need no host state.
#include "host/host_services.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

// Checks helpers that need no host state: whitespace trimming, the executable's folder with and
// without APPIMAGE, and the checks a mod's controller-presentation policy must pass before it is
// stored.
TEST(HostServices, TrimCopyDropsSurroundingWhiteSpace) {
    EXPECT_EQ(trim_copy(" \t\r\n key = value \v\f"), "key = value");
    EXPECT_EQ(trim_copy(" \t "), "");
    EXPECT_EQ(trim_copy("x"), "x");
}

TEST(HostServices, ExecutableDirectory) {
    // Without APPIMAGE the folder of argv[0] is used; an empty argv[0] gives ".".
    unsetenv("APPIMAGE");
    EXPECT_EQ(exe_dir_from_argv("/opt/game/bin/runner"), "/opt/game/bin");
    EXPECT_EQ(exe_dir_from_argv(""), ".");
    // A set APPIMAGE outweighs argv[0] and gives the AppImage file's folder; set but empty, it is
    // ignored.
    setenv("APPIMAGE", "/home/u/Game.AppImage", 1);
    EXPECT_EQ(exe_dir_from_argv("/tmp/.mount/usr/bin/runner"), "/home/u");
    setenv("APPIMAGE", "", 1);
    EXPECT_EQ(exe_dir_from_argv("/opt/game/runner"), "/opt/game");
    unsetenv("APPIMAGE");
}

uint32_t digital(const ControllerPolicyQuery*) {
    return 2;
}

TEST(HostServices, ControllerPolicyOfModsIsChecked) {
    testing::internal::CaptureStderr();
    // Three refused calls (player 1, a null callback, initial mode 3), and none of them stores a
    // policy.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(1, digital, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, digital, 3, 0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tarnis: mod rejected controller-presentation policy (player 0, initial mode 3)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_mod_controller_policy.callback, nullptr);
    // The config-capable argument 5 is stored as 1.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, digital, 2, 5), 1);
    EXPECT_EQ(g_mod_controller_policy.callback, digital);
    EXPECT_EQ(g_mod_controller_policy.initial_mode, 2u);
    EXPECT_EQ(g_mod_controller_policy.config_capable, 1u);
}

} // namespace
