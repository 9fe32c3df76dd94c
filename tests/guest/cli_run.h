// Runs the guest-run CLI as a child process for the CLI tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace guest_cli {

struct CliRun {
    int status = -1; // exit status, -1 when the runner did not exit normally
    std::string out;
};

// Runs guest-run with `args`, stdout captured; stderr too when `err` is given.
inline CliRun run_cli(const std::vector<std::string>& args, std::string* err = nullptr) {
    std::vector<char*> argv;
    std::string program = TARNIS_GUEST_RUN_EXE;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    CliRun run;
    int fds[2], errs[2];
    if (pipe(fds) != 0)
        return run;
    if (pipe(errs) != 0) {
        close(fds[0]);
        close(fds[1]);
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (err)
            dup2(errs[1], 2);
        close(fds[0]);
        close(fds[1]);
        close(errs[0]);
        close(errs[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    close(errs[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, size_t(n));
    close(fds[0]);
    while ((n = read(errs[0], buffer, sizeof buffer)) > 0)
        if (err)
            err->append(buffer, size_t(n));
    close(errs[0]);
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    return run;
}

} // namespace guest_cli
