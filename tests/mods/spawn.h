// Runs a program as a child, without a shell, and collects what it wrote:
// mod-tool as a package author runs it, and the outside tools the tests use
// to make and check their fixtures (sha256sum, chdman, xdelta3).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace mods_test {

struct Spawned {
    int status = -1; // exit status; -1 when the program did not exit normally
    std::string out, err;
};

// `args[0]` is looked up on the program path; standard output and error go
// through two files in `scratch`, an existing folder of the test's own.
inline Spawned spawn(std::vector<std::string> args, const std::string& scratch) {
    const std::string out = scratch + "/spawn-stdout.txt", err = scratch + "/spawn-stderr.txt";
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Spawned run;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

} // namespace mods_test
