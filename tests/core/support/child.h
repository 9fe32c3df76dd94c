// Runs a test body in a child process inside a fresh temporary directory, for
// behaviour that ends the process (fatal halts, traps, signals).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace child {

struct Result {
    bool exited = false;   // ended by exit()
    int status = -1;       // exit status when exited
    int signal = 0;        // terminating signal otherwise
    std::string directory; // where the child ran
    std::string stderr_text;
};

Result run(const std::function<void()>& body);

std::string read_file(const std::string& path);
std::vector<std::string> list(const std::string& directory, const std::string& prefix);

// Evaluates a Python expression over the JSON document `doc` loaded from
// `path` with the json module; returns its repr-free str() output, or
// "JSON-ERROR: ..." when the file does not parse.
std::string json(const std::string& path, const std::string& expression);

} // namespace child
