// Runs debug requests through the dispatcher and reads their replies with
// python3's json module, as a tool would.
#pragma once

#include "debug/debug_server_internal.h"
#include "tests/core/support/child.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <string>

namespace debug_dispatch {

inline std::string run(const std::string& line) {
    debug_server_dispatch(line.c_str());
    uint64_t len = 0;
    const char* text = debug_server_reply(&len);
    return text ? std::string(text, len) : std::string();
}

// Evaluates a Python expression over the reply parsed as JSON (`doc`);
// "JSON-ERROR: ..." when it does not parse.
inline std::string query(const std::string& reply, const std::string& expression) {
    test_support::TempDir dir("tarnis-reply");
    const std::string path = dir.path + "/reply.json";
    std::ofstream(path, std::ios::binary) << reply;
    return child::json(path, expression);
}

} // namespace debug_dispatch
