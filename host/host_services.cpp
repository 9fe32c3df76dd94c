// The host services that need no host state: the executable's directory
// and path, trimming, sleeping and the mod controller policy's checks.
#include "host/host_services.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <system_error>

// When APPIMAGE is set and non-empty it takes the place of argv0, and a null argv0 counts as
// empty. A relative path is made absolute against the current directory without resolving links.
// For example, "./bin/game" run from /home/u gives "/home/u/./bin". An error, or a path with no
// parent, gives ".".
std::string exe_dir_from_argv(const char* argv0) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const char* appimage = getenv("APPIMAGE");
    fs::path path = appimage && appimage[0] ? fs::path(appimage) : fs::path(argv0 ? argv0 : "");
    if (path.empty())
        return ".";
    path = fs::absolute(path, ec);
    if (ec || !path.has_parent_path())
        return ".";
    return path.parent_path().string();
}

// APPIMAGE is used only when it names a regular file, and it is made absolute but not canonical.
// Every filesystem call reports through ec instead of throwing, so any failure ends in the empty
// string.
std::string host_self_exe_path() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const char* appimage = getenv("APPIMAGE");
    if (appimage && appimage[0] && fs::is_regular_file(appimage, ec))
        return fs::absolute(appimage, ec).string();
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

// Text that is empty or all white space gives "". For example, "  ab \n" has first = 2 and last =
// 3, so the length is 3 - 2 + 1 = 2 and the result is "ab".
std::string trim_copy(const std::string& text) {
    const char* space = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

extern "C" {

// Until a mod registers a policy there is no callback, the initial mode is 1 and config_capable is
// 0.
ModControllerPolicy g_mod_controller_policy = {nullptr, 1, 0};

void psx_host_sleep_ms(uint32_t ms) {
    if (ms > 1000000)
        ms = 1000000;
    // The milliseconds are split into seconds and nanoseconds, so 2500 becomes {2, 500000000}.
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep writes the time still left back into `left`, so a signal only resumes the wait for
    // the rest of it. Any error other than EINTR ends the wait early.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int psx_mod_set_controller_presentation_policy(uint32_t player,
                                               uint32_t (*callback)(const struct ControllerPolicyQuery*),
                                               uint32_t initial_mode, uint32_t config_capable) {
    // A rejected call leaves the previous policy in place. An accepted one replaces it and stores
    // config_capable as 0 or 1.
    if (!callback || player != 0 || (initial_mode != 1 && initial_mode != 2)) {
        fprintf(stderr, "tarnis: mod rejected controller-presentation policy (player %u, initial mode %u)\n", player,
                initial_mode);
        return 0;
    }
    g_mod_controller_policy = ModControllerPolicy{callback, initial_mode, config_capable ? 1u : 0u};
    return 1;
}

} // extern "C"
