// Runs one test case of the running test binary again, from a private copy
// of the binary: for behaviour that writes beside the running executable,
// which must never be the build tree that other tests share.
//
// The copy lives in <dir>/bin, the working directory is <dir>/work, and the
// case sees TARNIS_COPIED_SELF set. Usage, inside a test case:
//     if (!copied_self::inside()) {
//         const copied_self::Run r = copied_self::run_this_case();
//         ... check r.status, r.out and the files under r.dir ...
//         return;
//     }
//     ... the body that runs in the copy ...
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace copied_self {

struct Run {
    int status = -1; // exit status; -1 when the copy did not exit normally
    std::string out; // its standard output and error
    std::string dir; // holds bin/ (the copy) and work/ (its working directory)
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    Run(Run&& other) noexcept : status(other.status), out(std::move(other.out)), dir(std::move(other.dir)) {
        other.dir.clear();
    }
    ~Run() {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

inline bool inside() {
    const char* v = getenv("TARNIS_COPIED_SELF");
    return v && v[0] == '1';
}

// Runs the current test case in a copy of this binary.
inline Run run_this_case() {
    namespace fs = std::filesystem;
    Run r;
    std::string pattern = (fs::temp_directory_path() / "tarnis-copy-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return r;
    r.dir = pattern;
    std::error_code ec;
    fs::create_directories(r.dir + "/bin", ec);
    fs::create_directories(r.dir + "/work", ec);
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    const std::string copy = r.dir + "/bin/" + self.filename().string();
    // A hard link costs nothing; a copy when the tree lies on another file system.
    fs::create_hard_link(self, copy, ec);
    if (ec && !fs::copy_file(self, copy, ec))
        return r;

    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<char*> argv = {const_cast<char*>(copy.c_str()), filter.data(), nullptr};
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TARNIS_COPIED_SELF", "1", 1);
        unsetenv("APPIMAGE");
        if (chdir((r.dir + "/work").c_str()) != 0)
            _exit(126);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execv(copy.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        r.out.append(buffer, size_t(n));
    close(fds[0]);
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    return r;
}

} // namespace copied_self
