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

// `alongside`, when given, runs in the parent once the child exists (a client
// talking to it), so no second thread is alive across the fork: a thread
// holding the allocator's lock at that moment would leave the child stuck.
// The child then gets `grace_seconds` after `alongside` returns before it is
// killed, so a lost conversation fails the test instead of hanging it.
Result run(const std::function<void()>& body, const std::function<void()>& alongside = {}, int grace_seconds = 30);

std::string read_file(const std::string& path);
std::vector<std::string> list(const std::string& directory, const std::string& prefix);

// Evaluates a Python expression over the JSON document `doc` loaded from
// `path` with the json module; returns its repr-free str() output, or
// "JSON-ERROR: ..." when the file does not parse.
std::string json(const std::string& path, const std::string& expression);

} // namespace child
