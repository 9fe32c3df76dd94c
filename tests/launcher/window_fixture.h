// The launcher-window tests run every case that starts SDL in a child
// process of its own (the parent never opens a display), so each window,
// X connection and automation script lives and dies with one process.
#pragma once

#include "launcher/launcher_platform.h"
#include "platform/sdl3.h"
#include "tests/core/support/child.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace window_test {

// Runs `body` in a child inside a fresh folder; a failed expectation there
// fails the case. The child's standard error comes back in the result; the
// folder is removed unless the caller keeps it to read what the child wrote.
inline child::Result in_child(const std::function<void()>& body, bool keep_directory = false) {
    child::Result r = child::run([&] {
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << "the child failed; its standard error:\n" << r.stderr_text;
    if (!keep_directory && !r.directory.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(r.directory, ec);
    }
    return r;
}

} // namespace window_test
