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

// The raw text of the first value of `key` in a reply ("" when the key is
// absent): a number as written, a string with its quotes, an array or object
// whole (strings inside may not hold brackets).
inline std::string field(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 3;
    size_t end = start;
    if (end < reply.size() && reply[end] == '"') {
        end = reply.find('"', end + 1) + 1;
    } else if (end < reply.size() && (reply[end] == '[' || reply[end] == '{')) {
        // An array or object whole, to its matching bracket.
        int depth = 0;
        do {
            depth += reply[end] == '[' || reply[end] == '{' ? 1 : reply[end] == ']' || reply[end] == '}' ? -1 : 0;
            end++;
        } while (end < reply.size() && depth > 0);
    } else
        while (end < reply.size() && reply[end] != ',' && reply[end] != '}' && reply[end] != ']')
            end++;
    return reply.substr(start, end - start);
}

// Values of several keys, joined by spaces.
inline std::string fields(const std::string& reply, std::initializer_list<const char*> keys) {
    std::string out;
    for (const char* key : keys)
        out += (out.empty() ? "" : " ") + field(reply, key);
    return out;
}

// The reply of `request` without its final newline(s), for exact compares.
inline std::string trimmed(const std::string& reply) {
    std::string s = reply;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

} // namespace debug_family
