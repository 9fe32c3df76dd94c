// Runs the guest-run CLI as a child process for the CLI tests.
#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace guest_cli {

struct CliRun {
    int status = -1; // exit status, -1 when the runner did not exit normally
    std::string out;
};

// guest-run's argument vector for execv: the runner, then `args`.
struct RunnerArgv {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    explicit RunnerArgv(const std::vector<std::string>& args) : strings{TARNIS_GUEST_RUN_EXE} {
        strings.insert(strings.end(), args.begin(), args.end());
        for (std::string& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

// Runs guest-run with `args`, stdout captured; stderr too when `err` is given.
// `in_child`, when given, runs in the child just before the runner starts (a
// limit or a signal disposition for the runner alone).
inline CliRun run_cli(const std::vector<std::string>& args, std::string* err = nullptr,
                      const std::function<void()>& in_child = {}) {
    RunnerArgv argv(args);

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
        if (in_child)
            in_child();
        execv(argv.pointers[0], argv.pointers.data());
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

// guest-run in the background, for runs that serve the debug port: started
// in `directory` (the runner's debug folder goes there), standard error into
// `err_path` when it is not empty, with `environment` ("NAME=value") added,
// and SIGINT and SIGTERM at their defaults, as a shell starts a command
// whatever the test runner inherited. Killed when it is still running at
// destruction.
class BackgroundRun {
  public:
    BackgroundRun(const std::vector<std::string>& args, const std::string& directory,
                  const std::string& err_path = "", const std::vector<std::string>& environment = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            if (!err_path.empty()) {
                const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 2);
                close(fd);
            }
            for (const std::string& variable : environment)
                putenv(strdup(variable.c_str()));
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            if (chdir(directory.c_str()) != 0)
                _exit(126);
            RunnerArgv argv(args);
            execv(argv.pointers[0], argv.pointers.data());
            _exit(127);
        }
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Exit status, or -1 when it did not exit by itself within `seconds`.
    int wait(int seconds) {
        int status = 0;
        return wait_status(seconds, &status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Whether it ended within `seconds`, with waitpid's status (a signal's
    // end included) in `status`.
    bool wait_status(int seconds, int* status) {
        for (int i = 0; i < seconds * 50 && pid_ > 0; i++) {
            if (waitpid(pid_, status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            usleep(20000);
        }
        return false;
    }
    pid_t pid() const { return pid_; }
    ~BackgroundRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

using test_support::TempDir;

// The bytes of one --dump range from the runner's page.
inline std::vector<uint8_t> dumped(const std::string& out, uint32_t address, uint32_t length) {
    std::vector<uint8_t> bytes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long at = 0;
        if (line.size() < 9 || line[8] != ':' || sscanf(line.c_str(), "%lx:", &at) != 1)
            continue;
        if (at != address + bytes.size() || bytes.size() >= length)
            continue;
        std::istringstream hex(line.substr(9));
        unsigned v;
        while (hex >> std::hex >> v)
            bytes.push_back(uint8_t(v));
    }
    return bytes;
}

// A guest program's --png picture as 0xRRGGBB pixels: `program` (a name in
// the guest directory) runs for 3 vblanks with `extra` arguments.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
};

inline Picture draw_png(const std::string& program, const std::vector<std::string>& extra) {
    TempDir dir;
    const std::string path = dir.path + "/picture.png";
    std::vector<std::string> args = {std::string(TARNIS_GUEST_DIR) + "/" + program + ".exe", "--vblanks", "3",
                                     "--png", path};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string err;
    const CliRun run = run_cli(args, &err);
    EXPECT_EQ(run.status, 0) << run.out << err;
    Picture p;
    int channels = 0;
    uint8_t* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    EXPECT_NE(data, nullptr) << stbi_failure_reason();
    if (!data)
        return p;
    p.rgb.resize(size_t(p.width) * size_t(p.height));
    for (size_t i = 0; i < p.rgb.size(); i++)
        p.rgb[i] = uint32_t(data[3 * i]) << 16 | uint32_t(data[3 * i + 1]) << 8 | data[3 * i + 2];
    stbi_image_free(data);
    return p;
}

} // namespace guest_cli
