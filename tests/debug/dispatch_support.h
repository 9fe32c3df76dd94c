// Runs debug requests through the dispatcher and reads their replies: a
// value by its key, or with python3's json module, as a tool would.
#pragma once

#include "debug/debug_server_internal.h"
#include "tests/core/support/child.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <initializer_list>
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

} // namespace debug_dispatch
