// Reads the "reason" value of a last-run report, for tests of fatal paths.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// The unescaped "reason" string of the report at `path`; empty when the file
// or the key is missing.
inline std::string last_run_report_reason(const std::string& path = "psx_last_run_report.json") {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    size_t at = json.find("\"reason\"");
    if (at == std::string::npos)
        return "";
    at = json.find(':', at);
    if (at == std::string::npos)
        return "";
    at = json.find('"', at);
    if (at == std::string::npos)
        return "";
    std::string value;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; i++) {
        if (json[i] == '\\' && i + 1 < json.size())
            i++;
        value += json[i];
    }
    return value;
}

} // namespace test_support
