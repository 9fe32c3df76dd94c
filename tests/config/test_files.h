// Fixture files for the configuration tests: each test works in a fresh
// directory of its own under the build's test-tmp folder, or, when a child
// drops privileges, under the system temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace config_test {

// Where fresh_dir() makes its directories: the build's test-tmp folder, or
// the directory named by TARNIS_CONFIG_FIXTURE_BASE (which the test of
// unprivileged fixtures points into a directory only its owner may enter).
inline std::filesystem::path fixture_base() {
    if (const char* base = getenv("TARNIS_CONFIG_FIXTURE_BASE"); base && *base)
        return base;
    return std::filesystem::path(TARNIS_TEST_TMP) / "config";
}

// A new empty directory named after the running test.
inline std::filesystem::path fresh_dir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid());
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    std::filesystem::path dir = fixture_base() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when a process of any user can walk down to `dir`: every directory
// from the root to it grants search permission to others.
inline bool reachable_by_anyone(const std::filesystem::path& dir) {
    std::filesystem::path p = std::filesystem::absolute(dir);
    for (;;) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH))
            return false;
        if (p == p.root_path())
            return true;
        p = p.parent_path();
    }
}

// A fresh directory under the system temporary directory, removed with all
// it holds when the object goes. Fixtures that a child dropped to the
// unprivileged ids must reach live here: the build tree may lie inside a
// directory only its owner can enter (a clone in root's home). When TMPDIR
// itself is such a place, /tmp is used instead.
class TempDir {
  public:
    TempDir() {
        std::filesystem::path base = std::filesystem::temp_directory_path();
        if (!reachable_by_anyone(base))
            base = "/tmp";
        std::string pattern = (base / "tarnis-config-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed under " + base.string());
        path_ = pattern;
        chmod(path_.c_str(), 0755);
    }
    ~TempDir() {
        // Tests narrow permissions inside; open them up again so that the
        // removal also works for an owner who is not root.
        std::error_code ec;
        chmod(path_.c_str(), 0700);
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Runs `body` in a child process and returns the text it returns, or
// "blocked" when it has not finished within `seconds` (the child is then
// killed), or "crashed" when it ended without answering. For readers that
// could block on a FIFO: the test fails instead of hanging.
template <typename Body> std::string run_with_timeout(int seconds, Body body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string answer = body();
        size_t done = 0;
        while (done < answer.size()) {
            const ssize_t n = write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0)
                _exit(2);
            done += (size_t)n;
        }
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd poll_fd = {fds[0], POLLIN, 0};
        if (poll(&poll_fd, 1, (int)left.count()) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            finished = true;
            break;
        }
        answer.append(buffer, (size_t)n);
    }
    close(fds[0]);
    if (!finished)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!finished)
        return "blocked";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "crashed";
    return answer;
}

// Runs `body` in a child process without root's right to write anywhere
// (it drops to the unprivileged "nobody" ids when the tests run as root) and
// returns the child's exit status, or -1 when it did not exit normally.
template <typename Body> int run_unprivileged(Body body) {
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace config_test
