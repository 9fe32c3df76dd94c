// The toolkit runner: the setup host's child processes. The toolkit's
// command-line tool runs as a child whose standard output and error come
// back on one pipe, one JSON object or plain line at a time; each line
// becomes a progress report for the launcher and may become the error text
// the user sees. Every child gets an argument vector, never a shell line, so
// no path a user picked can turn into a command.
//
// The tool's lines are outside input. The reader takes any bytes: values
// are cut to their field's length, texts for the screen show control bytes
// escaped, and a fraction that is not a finite number counts as absent while
// one outside 0..1 is clamped.
#include "launcher/setup_host_internal.h"

#include "debug/text_buffer.h"
#include "launcher/model_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <float.h>
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

extern char** environ;

namespace setup_host {

namespace {

// Limits of the values the reader keeps, in characters.
constexpr size_t kEventLimit = 63;
constexpr size_t kPhaseLimit = 63;
constexpr size_t kReportLimit = 239;
constexpr size_t kMessageLimit = 479;
constexpr size_t kToolchainLimit = 1399;
constexpr size_t kLineBytes = 16384; // a longer line arrives as several

template <size_t N> void copy_text(char (&dst)[N], const std::string& src) {
    lm::copy(dst, src.c_str());
}

template <size_t N> void copy_shown(char (&dst)[N], const std::string& src) {
    copy_text(dst, text_shown(src, N - 1));
}

// The value of "key":"..." (written without spaces) up to the next
// unescaped quote or the end of the line; a backslash makes the next
// character literal and is dropped, except at the very end. Cut at `limit`.
bool string_value(const char* line, const char* key, std::string* out, size_t limit) {
    const std::string pattern = std::string("\"") + key + "\":\"";
    const char* at = strstr(line, pattern.c_str());
    if (!at)
        return false;
    out->clear();
    for (const char* p = at + pattern.size(); *p && *p != '"'; p++) {
        if (*p == '\\' && p[1])
            p++;
        if (out->size() < limit)
            out->push_back(*p);
    }
    return true;
}

// The number after "key": and any spaces; false when none is there or it
// is not finite in a float.
bool number_value(const char* line, const char* key, float* out) {
    const std::string pattern = std::string("\"") + key + "\":";
    const char* at = strstr(line, pattern.c_str());
    if (!at)
        return false;
    const char* p = at + pattern.size();
    while (*p == ' ')
        p++;
    char* end = nullptr;
    const double v = strtod(p, &end);
    if (end == p || !isfinite(v) || fabs(v) > FLT_MAX)
        return false;
    *out = float(v);
    return true;
}

bool sounds_like_error(const std::string& text) {
    for (const char* word : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

void keep_line(ToolkitOutput* out, const std::string& text) {
    copy_shown(out->last_line, text);
    if (sounds_like_error(text))
        copy_shown(out->last_error, text);
}

void report_line(const char* line, const std::string& event, SelkaProgressFn progress, void* user) {
    std::string message, phase;
    if (event == "phase") {
        string_value(line, "message", &message, kReportLimit);
        string_value(line, "phase", &phase, kPhaseLimit);
        float fraction = -1.0f;
        if (number_value(line, "pct", &fraction))
            fraction = fminf(fmaxf(fraction, 0.0f), 1.0f);
        else
            fraction = -1.0f;
        message = text_shown(message, kReportLimit);
        phase = text_shown(phase, kPhaseLimit);
        const char* text = !message.empty() ? message.c_str() : !phase.empty() ? phase.c_str() : nullptr;
        progress(user, text, fraction);
    } else if (event == "log" || event == "error") {
        if (string_value(line, "message", &message, kReportLimit) && !message.empty())
            progress(user, text_shown(message, kReportLimit).c_str(), -1.0f);
    }
}

pid_t spawn(const char* const* argv, const posix_spawn_file_actions_t* actions, int* error) {
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    *error = posix_spawnp(&pid, argv[0], actions, nullptr, const_cast<char* const*>(argv), envp.data());
    return *error ? -1 : pid;
}

// The child's exit status; one ended by a signal counts as 1. -1 when it
// cannot be waited for.
int wait_status(pid_t pid) {
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs `argv` with its output discarded; its exit status, or -1.
int run_quiet(std::initializer_list<const char*> args) {
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int error = 0;
    const pid_t pid = spawn(argv.data(), &actions, &error);
    posix_spawn_file_actions_destroy(&actions);
    return pid < 0 ? -1 : wait_status(pid);
}

// The first of `names` on PATH, provided it answers --version.
bool tool_answers(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (find_on_path(name))
            return run_quiet({name, "--version"}) == 0;
    return false;
}

} // namespace

std::vector<std::string> child_environment(const char* name, const char* value) {
    std::vector<std::pair<std::string, std::string>> overrides;
    if (!state().cli_toolchain_bin.empty())
        overrides.emplace_back("TARNIS_TOOLCHAIN_DIR", text_parent(state().cli_toolchain_bin));
    if (name)
        overrides.emplace_back(name, value ? value : "");
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++) {
        bool replaced = false;
        for (const auto& [key, _] : overrides)
            replaced = replaced || (strncmp(*e, key.c_str(), key.size()) == 0 && (*e)[key.size()] == '=');
        if (!replaced)
            env.emplace_back(*e);
    }
    for (const auto& [key, text] : overrides)
        env.push_back(key + "=" + text);
    return env;
}

bool find_on_path(const char* name) {
    if (!name || !name[0])
        return false;
    if (strchr(name, '/'))
        return is_regular(name) && access(name, X_OK) == 0;
    std::string search;
    if (const char* path = getenv("PATH")) {
        search = path;
    } else {
        char fallback[256] = "";
        confstr(_CS_PATH, fallback, sizeof fallback);
        search = fallback;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = search.find(':', start);
        std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (is_regular(candidate) && access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

bool find_python() {
    for (const char* variable : {"VASTRUM_PYTHON", "PYTHON"}) {
        const char* value = getenv(variable);
        if (value && value[0] && strlen(value) < 512 && is_regular(value)) {
            state().python = value;
            return true;
        }
    }
    for (const char* name : {"python3", "python"})
        if (find_on_path(name)) {
            state().python = name;
            return true;
        }
    return false;
}

bool system_toolchain_ready() {
    if (!tool_answers({"cmake"}))
        return false;
    state().cmake = "cmake";
    return tool_answers({"python3", "python"}) && tool_answers({"ninja"}) && tool_answers({"cc", "gcc", "clang"}) &&
           tool_answers({"c++", "g++", "clang++"});
}

} // namespace setup_host

using namespace setup_host;

extern "C" {

void toolkit_take_line(ToolkitOutput* out, const char* line, SelkaProgressFn progress, void* user) {
    if (!out || !line || !line[0])
        return;
    if (line[0] != '{') {
        keep_line(out, line);
        return;
    }
    std::string event, text;
    string_value(line, "event", &event, kEventLimit);
    if (event == "result" && string_value(line, "toolchain_bin", &text, kToolchainLimit) && !text.empty())
        copy_text(out->toolchain_bin, text);
    if (progress)
        report_line(line, event, progress, user);
    if (!string_value(line, "message", &text, kMessageLimit) || text.empty())
        return;
    if (strstr(line, "\"event\":\"error\"")) {
        copy_shown(out->last_line, text);
        copy_shown(out->last_error, text);
    } else {
        keep_line(out, text);
    }
}

int run_cli_posix(const char* const* argv, SelkaProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label) {
    if (!label)
        label = "command";
    if (!argv || !argv[0])
        return fail(err, err_size, "Failed to spawn %s: %s", label, strerror(EINVAL));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail(err, err_size, "pipe() failed: %s", strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    int error = 0;
    const pid_t pid = spawn(argv, &actions, &error);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return fail(err, err_size, "Failed to spawn %s: %s", label, strerror(error));
    }
    FILE* stream = fdopen(fds[0], "r");
    if (!stream) {
        close(fds[0]);
        wait_status(pid);
        return fail(err, err_size, "fdopen failed.");
    }

    // Line by line as the child writes, so progress arrives while it runs.
    ToolkitOutput output;
    memset(&output, 0, sizeof output);
    std::vector<char> line(kLineBytes);
    while (fgets(line.data(), int(line.size()), stream)) {
        size_t len = strlen(line.data());
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            line[--len] = '\0';
        if (!len)
            continue;
        toolkit_take_line(&output, line.data(), progress, user);
        if (output.toolchain_bin[0]) {
            if (is_directory(output.toolchain_bin))
                state().cli_toolchain_bin = output.toolchain_bin;
            output.toolchain_bin[0] = '\0';
        }
    }
    fclose(stream);

    const int status = wait_status(pid);
    if (status < 0)
        return fail(err, err_size, "waitpid failed: %s", strerror(errno));
    if (status == 0)
        return 1;
    if (status == 3)
        return fail(err, err_size, "Disc verification failed (wrong dump).");
    const char* detail = output.last_error[0] ? output.last_error : output.last_line;
    if (detail[0])
        return fail(err, err_size, "%s failed (exit %ld): %s", label, long(status), detail);
    return fail(err, err_size, "%s failed (exit %ld).", label, long(status));
}

} // extern "C"
