// Reads values of a last-run report: its "reason", for tests of fatal paths,
// and any plain text value.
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

// The value of `"key": "..."` in the report's text `report` as written
// (escapes kept), "" when absent.
inline std::string last_run_report_text(const std::string& report, const std::string& key) {
    const std::string head = "\"" + key + "\": \"";
    const size_t at = report.find(head);
    if (at == std::string::npos)
        return "";
    const size_t from = at + head.size();
    return report.substr(from, report.find('"', from) - from);
}

} // namespace test_support
