// A whole machine at power-on (real devices, the software renderer) with
// its CPU record registered and a debug folder of the test's own, for the
// command families that read the machine through the dispatcher.
#pragma once

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "host/present.h"
#include "tests/debug/dispatch_support.h"
#include "tests/support/power_on.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace debug_family {

using debug_dispatch::field;
using debug_dispatch::fields;
using debug_dispatch::query;
using debug_dispatch::run;

class Family : public ::testing::Test {
  protected:
    CPUState cpu{};
    test_support::TempDir dir{"tarnis-family"};
    std::string debug; // the debug folder

    void SetUp() override {
        test_support::power_on(TARNIS_GUEST_RUN_BIOS, &cpu);
        debug_server_set_cpu(&cpu);
        debug = dir.path + "/debug";
        debug_server_set_debug_dir(debug.c_str());
        s_frame_count = 0;
    }
    void TearDown() override {
        debug_server_set_debug_dir(nullptr);
        debug_server_set_cpu(nullptr);
        frame_history_reset_for_test();
        s_frame_count = 0;
    }
};

} // namespace debug_family
