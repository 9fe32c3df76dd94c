// Runs a build of the program's main as a child process: a copy of the
// executable alone in a fresh temporary directory (also the working
// directory), stdin from /dev/null, stdout and stderr on one pipe, under
// `timeout` (30 s unless the options say otherwise). The directory stays until the run object is destroyed.
#pragma once

#include "tests/support/exec_lock.h"
#include "tests/support/temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace main_run {

// In a child about to run the program: drops every PSX_ switch it inherited.
inline void clear_switches() {
    std::vector<std::string> names;
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "PSX_", 4) == 0)
            names.emplace_back(*e, strchr(*e, '=') - *e);
    for (const std::string& n : names)
        unsetenv(n.c_str());
}

struct Run {
    int status = -1; // exit status; -1 when the child did not exit normally
    std::string out; // stdout and stderr interleaved (stdout alone with separate_stderr)
    std::string err; // stderr, with separate_stderr
    std::string dir; // the executable's folder and the working directory
    std::string exe; // the copy's absolute path
    bool owns_dir = true;

    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    Run(Run&& other) noexcept { *this = std::move(other); }
    Run& operator=(Run&& other) noexcept {
        status = other.status;
        out = std::move(other.out);
        err = std::move(other.err);
        dir = std::move(other.dir);
        exe = std::move(other.exe);
        owns_dir = other.owns_dir;
        other.dir.clear();
        return *this;
    }
    ~Run() {
        std::error_code ec;
        if (!dir.empty() && owns_dir)
            std::filesystem::remove_all(dir, ec);
    }
    bool has_file(const std::string& name) const { return std::filesystem::exists(std::filesystem::path(dir) / name); }
};

struct Options {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env; // set in the child
    bool keep_display = false;                            // DISPLAY is unset otherwise
    // Runs before the child starts, with the directory.
    std::function<void(const std::string& dir)> prepare;
    // A folder to run in again (kept afterwards); empty: a fresh one.
    std::string dir;
    // The child is ended after this long.
    int timeout_seconds = 30;
    // Standard error goes to Run::err instead of joining standard output.
    bool separate_stderr = false;
    // The child's file-size limit in bytes, with SIGXFSZ at its default as a
    // shell leaves it; 0: the limit and the signal as the test has them.
    rlim_t file_size_limit = 0;
};

// Copies the executable `from` to `to` (mode 0755), under the exec lock.
inline bool copy_program(const std::string& from, const std::string& to) {
    const std::lock_guard<std::mutex> lock(test_support::exec_lock());
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool ok = out >= 0;
    char buffer[1 << 16];
    for (ssize_t n; ok && (n = read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 && write(out, buffer, size_t(n)) == n;
    }
    close(in);
    if (out >= 0 && close(out) != 0)
        ok = false;
    return ok;
}

inline std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnis-main-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// One folder of compiled shaders for every run of this test process: each
// run has a home of its own, where the drivers would compile the same
// shaders again for every start. Removed when the process ends.
inline const std::string& shader_cache_dir() {
    static const test_support::TempDir folder("tarnis-shaders");
    return folder.path;
}

inline Run run(const std::string& program, const Options& options) {
    Run r;
    r.owns_dir = options.dir.empty();
    r.dir = r.owns_dir ? make_temp_dir() : options.dir;
    if (r.dir.empty())
        return r;
    const std::filesystem::path exe = std::filesystem::path(r.dir) / std::filesystem::path(program).filename();
    if (!copy_program(program, exe.string()))
        return r;
    r.exe = exe.string();
    if (options.prepare)
        options.prepare(r.dir);

    std::vector<std::string> args = {"timeout", std::to_string(options.timeout_seconds), r.exe};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The pipes close at an exec too: a run started meanwhile from another
    // thread would otherwise hold their write ends, and the output would not
    // end with this run's program.
    int fds[2], err_fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0)
        return r;
    if (options.separate_stderr && pipe2(err_fds, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    const std::string& shaders = shader_cache_dir();
    std::unique_lock<std::mutex> forking(test_support::exec_lock());
    const pid_t pid = fork();
    if (pid == 0) {
        // Only this child's own switches count.
        clear_switches();
        unsetenv("APPIMAGE");
        if (!options.keep_display)
            unsetenv("DISPLAY");
        if (!shaders.empty())
            setenv("MESA_SHADER_CACHE_DIR", shaders.c_str(), 1);
        for (const auto& [k, v] : options.env)
            setenv(k.c_str(), v.c_str(), 1);
        if (chdir(r.dir.c_str()) != 0)
            _exit(126);
        if (options.file_size_limit) {
            struct rlimit limit;
            if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
            limit.rlim_cur = options.file_size_limit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
            signal(SIGXFSZ, SIG_DFL);
        }
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fds[1], 1);
        dup2(options.separate_stderr ? err_fds[1] : fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (options.separate_stderr) {
            close(err_fds[0]);
            close(err_fds[1]);
        }
        execvp("timeout", argv.data());
        _exit(127);
    }
    forking.unlock();
    close(fds[1]);
    if (options.separate_stderr)
        close(err_fds[1]);
    // Both pipes drained together, so a child filling one never stalls.
    std::vector<std::pair<int, std::string*>> open_pipes = {{fds[0], &r.out}};
    if (options.separate_stderr)
        open_pipes.push_back({err_fds[0], &r.err});
    while (!open_pipes.empty()) {
        std::vector<pollfd> polls;
        for (const auto& p : open_pipes)
            polls.push_back({p.first, POLLIN, 0});
        if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR)
            break;
        for (size_t i = polls.size(); i-- > 0;) {
            if (!polls[i].revents)
                continue;
            char buffer[4096];
            const ssize_t n = read(open_pipes[i].first, buffer, sizeof buffer);
            if (n > 0) {
                open_pipes[i].second->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(open_pipes[i].first);
                open_pipes.erase(open_pipes.begin() + long(i));
            }
        }
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    return r;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Whether `needles` occur in `text` in this order; the first missing one
// is returned in `missing`.
inline bool in_order(const std::string& text, const std::vector<std::string>& needles, std::string* missing) {
    size_t at = 0;
    for (const std::string& n : needles) {
        const size_t found = text.find(n, at);
        if (found == std::string::npos) {
            *missing = n;
            return false;
        }
        at = found + n.size();
    }
    return true;
}

// How every start of the first-run setup host ends.
inline const std::string kSetupHostEnd =
    "Setup host — finish Generate & rebuild: This executable is the first-run setup host (no game/BIOS code "
    "linked).\n\nUse Generate & rebuild in the launcher. After that succeeds, open this same shortcut again — it "
    "starts the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run build-release/<game>.exe "
    "directly.\ntarnis: no BIOS selected; exiting.\n";

// The process running the program copied to `exe` (a run's Run::exe, which
// runs under `timeout`), 0 when none is.
inline int pid_running(const std::string& exe) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (std::filesystem::read_symlink(entry.path() / "exe", ec) == exe)
            return atoi(name.c_str());
    }
    return 0;
}

inline bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace main_run
