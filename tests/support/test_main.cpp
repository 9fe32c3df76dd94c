// The main of every test binary: GoogleTest's own run, with three additions
// that let one ctest entry carry a whole binary without losing precision.
//
// - A deadline per case (TARNIS_TEST_CASE_TIMEOUT, seconds): a case that does
//   not end in time is named on standard error and the process aborts, so a
//   hang still names its case although ctest sees only the binary.
// - Outside the sanitizer builds, a crash names the case it happened in and
//   prints the raw return addresses before the signal ends the process (the
//   sanitizers print their own, symbolised, report).
// - Isolation (TARNIS_TEST_ISOLATE=1): for binaries whose cases need a fresh
//   process each (state read once per process, global state a case cannot
//   undo), the binary lists its cases and runs each in a child of its own,
//   then names every case that failed. TARNIS_TEST_EXPECT_FAIL=1 inverts the
//   verdict case by case: every case must fail (canaries proving a check is
//   armed).
//
// Both modes honour TARNIS_TEST_SHARD=i/n: case k runs in shard k mod n, so a
// long binary can be spread over several ctest entries.
//
// With DISPLAY set, the binary also holds one idle connection to the X server
// for as long as it runs (tests/support/display_keeper.cpp).
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

// tests/support/display_keeper.cpp (Xlib's macros stay out of this file).
void tarnis_hold_display();

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The running case's name, kept in a fixed buffer: signal handlers read it.
char s_case[512];
unsigned s_case_timeout;

long env_long(const char* name, long fallback) {
    const char* v = getenv(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    const long n = strtol(v, &end, 10);
    return (end && *end == '\0' && n >= 0) ? n : fallback;
}

void write_all(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

void on_deadline(int) {
    char line[768];
    snprintf(line, sizeof line, "\n[  TIMEOUT ] %s did not end within %u s\n", s_case, s_case_timeout);
    write_all(2, line);
    signal(SIGABRT, SIG_DFL);
    abort();
}

void on_crash(int sig) {
    char line[768];
    snprintf(line, sizeof line, "\n[  CRASHED ] %s: signal %d (%s); return addresses:\n", s_case, sig, strsignal(sig));
    write_all(2, line);
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
    signal(sig, SIG_DFL);
    raise(sig);
}

class CaseWatch : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        snprintf(s_case, sizeof s_case, "%s.%s", info.test_suite_name(), info.name());
        if (s_case_timeout)
            alarm(s_case_timeout);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        alarm(0);
        snprintf(s_case, sizeof s_case, "(between cases)");
    }
};

void install_handlers() {
    snprintf(s_case, sizeof s_case, "(before the first case)");
    struct sigaction sa = {};
    sa.sa_handler = on_deadline;
    sigaction(SIGALRM, &sa, nullptr);
    if (kSanitized)
        return;
    // Only where nothing else has claimed the signal.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        struct sigaction old = {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_DFL)
            continue;
        struct sigaction crash = {};
        crash.sa_handler = on_crash;
        sigaction(sig, &crash, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Shards and isolation

struct Shard {
    long index = 0, count = 1;
};

Shard shard_from_env() {
    Shard s;
    const char* v = getenv("TARNIS_TEST_SHARD");
    if (v && sscanf(v, "%ld/%ld", &s.index, &s.count) == 2 && s.count > 0 && s.index >= 0 && s.index < s.count)
        return s;
    return Shard{};
}

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs argv with the extra environment entries; its wait status, or -1 when
// it could not start. `limit` seconds (0: none) after which it is killed;
// *timed_out tells.
int run_child(const std::vector<std::string>& args, const std::vector<std::string>& env_extra,
              const std::string& stdout_file, double limit, bool* timed_out) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; e++) {
        bool replaced = false;
        for (const std::string& x : env_extra)
            replaced = replaced || strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
        if (!replaced)
            env_text.push_back(*e);
    }
    for (const std::string& x : env_extra)
        env_text.push_back(x);
    std::vector<char*> envp;
    for (const std::string& e : env_text)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdout_file.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    *timed_out = false;
    const double start = now_seconds();
    int status = 0;
    // Short sleeps between polls: most cases end within milliseconds.
    long nap_us = 200;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        if (limit > 0 && now_seconds() - start > limit) {
            *timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return status;
        }
        usleep(useconds_t(nap_us));
        if (nap_us < 20000)
            nap_us *= 2;
    }
}

// The case names of `--gtest_list_tests` output ("Suite." lines, then
// indented case lines; "# ..." comments after parameterised names).
std::vector<std::string> parse_case_list(const std::string& text) {
    std::vector<std::string> cases;
    std::string suite;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t hash = line.find("  #");
        if (hash != std::string::npos)
            line.erase(hash);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] != ' ')
            suite = line; // ends with '.'
        else
            cases.push_back(suite + line.substr(line.find_first_not_of(' ')));
    }
    return cases;
}

std::string read_file(const std::string& path) {
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

int run_isolated(int argc, char** argv) {
    const bool expect_fail = env_long("TARNIS_TEST_EXPECT_FAIL", 0) != 0;
    const Shard shard = shard_from_env();
    // The flags the binary was given (gtest has removed its own from argv;
    // the filter is read back from the parsed flag).
    std::vector<std::string> passthrough;
    for (int i = 1; i < argc; i++)
        passthrough.push_back(argv[i]);
    const std::string filter = GTEST_FLAG_GET(filter);

    char list_path[] = "/tmp/tarnis-test-list-XXXXXX";
    const int list_fd = mkstemp(list_path);
    if (list_fd < 0) {
        perror("test main: mkstemp");
        return 1;
    }
    close(list_fd);
    std::vector<std::string> list_args = {argv[0], "--gtest_list_tests", "--gtest_filter=" + filter};
    bool timed_out = false;
    const int list_status =
        run_child(list_args, {"TARNIS_TEST_ISOLATE=0", "TARNIS_TEST_SHARD="}, list_path, 300, &timed_out);
    const std::vector<std::string> all = parse_case_list(read_file(list_path));
    unlink(list_path);
    if (list_status == -1 || !WIFEXITED(list_status) || WEXITSTATUS(list_status) != 0) {
        fprintf(stderr, "test main: listing the cases of %s failed\n", argv[0]);
        return 1;
    }

    std::vector<std::string> failed;
    size_t ran = 0;
    const double begin = now_seconds();
    for (size_t k = 0; k < all.size(); k++) {
        if (long(k % size_t(shard.count)) != shard.index)
            continue;
        ran++;
        std::vector<std::string> args = {argv[0], "--gtest_filter=" + all[k]};
        for (const std::string& a : passthrough)
            args.push_back(a);
        // The child's own deadline names the case; the parent's is the backstop.
        const double limit = s_case_timeout ? s_case_timeout + 30.0 : 0.0;
        const int status =
            run_child(args, {"TARNIS_TEST_ISOLATE=0", "TARNIS_TEST_SHARD="}, std::string(), limit, &timed_out);
        std::string why;
        if (status == -1)
            why = "could not be started";
        else if (timed_out)
            why = "killed after " + std::to_string(s_case_timeout + 30) + " s";
        else if (WIFSIGNALED(status))
            why = std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                  strsignal(WTERMSIG(status)) + ")";
        else if (WEXITSTATUS(status) != 0)
            why = "exit status " + std::to_string(WEXITSTATUS(status));
        const bool case_failed = !why.empty();
        if (expect_fail && !case_failed)
            failed.push_back(all[k] + " (passed, but every case of this binary must fail)");
        else if (!expect_fail && case_failed)
            failed.push_back(all[k] + " (" + why + ")");
    }
    fprintf(stdout, "\n[==========] %zu cases, each in a process of its own (%.1f s)%s\n", ran, now_seconds() - begin,
            expect_fail ? ", every one expected to fail" : "");
    for (const std::string& f : failed)
        fprintf(stdout, "[  FAILED  ] %s\n", f.c_str());
    if (!failed.empty())
        fprintf(stdout, "%zu FAILED CASE%s\n", failed.size(), failed.size() == 1 ? "" : "S");
    fflush(stdout);
    return failed.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    s_case_timeout = unsigned(env_long("TARNIS_TEST_CASE_TIMEOUT", 0));
    install_handlers();
    if (!GTEST_FLAG_GET(list_tests))
        tarnis_hold_display();
    if (env_long("TARNIS_TEST_ISOLATE", 0) != 0 && !GTEST_FLAG_GET(list_tests))
        return run_isolated(argc, argv);
    const Shard shard = shard_from_env();
    if (shard.count > 1) {
        // GoogleTest's own sharding, which spreads the selected cases the same way.
        setenv("GTEST_TOTAL_SHARDS", std::to_string(shard.count).c_str(), 1);
        setenv("GTEST_SHARD_INDEX", std::to_string(shard.index).c_str(), 1);
    }
    testing::UnitTest::GetInstance()->listeners().Append(new CaseWatch);
    return RUN_ALL_TESTS();
}
