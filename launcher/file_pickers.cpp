// The launcher's native file pickers: zenity, else kdialog, run as a child
// with an argument list (never through a shell, so titles and filters reach
// the dialog as they are). The child's standard output less its final line
// feed is the chosen path; exit status 1 is a cancelled dialog. Without
// either program the pickers answer "cancelled" at once, and
// launcher_native_file_picker_available() says so, letting the launcher's
// own browser serve instead.
#include "launcher/launcher_platform.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Passed to posix_spawnp so the dialog inherits the launcher's environment.
extern char** environ;

namespace {

enum class Dialog { Zenity, Kdialog, None };

constexpr const char* kTypeWarning = "That file type is not allowed for this picker.\n"
                                     "Please choose a file matching the filter (for PlayStation discs, select the "
                                     ".cue sheet).";

// Tries each PATH entry in turn. An unset or empty PATH finds nothing, since there is no fallback
// list.
bool on_path(const char* program) {
    const char* path = getenv("PATH");
    if (!path || !path[0])
        return false;
    std::string dirs = path;
    size_t start = 0;
    // "<=" also visits the empty entry after a trailing colon. "/usr/bin:" checks /usr/bin/zenity
    // and then ./zenity.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty entry is the working directory.
        const std::string candidate =
            (end > start ? dirs.substr(start, end - start) : std::string(1, '.')) + "/" + program;
        start = end + 1;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// zenity wins when both are present. PATH is scanned again on every call, so each dialog and
// warning looks afresh.
Dialog available_dialog() {
    if (on_path("zenity"))
        return Dialog::Zenity;
    if (on_path("kdialog"))
        return Dialog::Kdialog;
    return Dialog::None;
}

// Runs the program with `args` and collects its standard output; false when
// it could not be started. `status` is the exit status, -1 when it did not exit.
bool run(const std::vector<std::string>& args, std::string* output, int* status) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, and both original descriptors
    // are closed so the child holds no stray copy. Standard error is left as the launcher's.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // argv's pointers point into `args`, which outlives the call. posix_spawnp searches PATH for
    // argv[0].
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading. Otherwise read would never see end of file
    // and would block after the child exits.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return false;
    }
    output->clear();
    char chunk[4096];
    // Reads until end of file. An interrupted read is retried; any other error ends the output
    // early.
    for (;;) {
        const ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
        if (n > 0)
            output->append(chunk, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipe_fds[0]);
    int wait_status = 0;
    // Waits through signal interruptions so the child is always reaped. A child killed by a signal
    // reports -1.
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return true;
}

enum class Kind { Open, Folder, Save };

// zenity's filter: "description | pattern pattern"; kdialog's: "pattern pattern|description".
std::string filter_text(Dialog dialog, const char* const* patterns, int count, const char* description) {
    std::string list;
    for (int i = 0; patterns && i < count; i++) {
        if (!patterns[i] || !patterns[i][0])
            continue;
        if (!list.empty())
            list += ' ';
        list += patterns[i];
    }
    if (list.empty())
        return "";
    if (dialog == Dialog::Zenity)
        return description && description[0] ? std::string(description) + " | " + list : list;
    return description && description[0] ? list + "|" + description : list;
}

// Shows one dialog; the chosen path, or "" when cancelled or unavailable.
std::string show(Kind kind, const char* title, const char* const* patterns, int count, const char* description) {
    const Dialog dialog = available_dialog();
    if (dialog == Dialog::None)
        return "";
    const std::string filter = count > 0 ? filter_text(dialog, patterns, count, description) : "";
    std::vector<std::string> args;
    if (dialog == Dialog::Zenity) {
        // The title travels as one argument, so its spaces and quotes need no escaping.
        args = {"zenity", "--file-selection", std::string("--title=") + title};
        if (kind == Kind::Folder)
            args.push_back("--directory");
        if (kind == Kind::Save) {
            args.push_back("--save");
            args.push_back("--confirm-overwrite");
        }
        if (!filter.empty())
            args.push_back("--file-filter=" + filter);
    } else {
        args = {"kdialog", "--title", title};
        args.push_back(kind == Kind::Folder ? "--getexistingdirectory"
                       : kind == Kind::Save ? "--getsavefilename"
                                            : "--getopenfilename");
        // kdialog starts in the working directory. Folder dialogs get no filter.
        args.push_back(".");
        if (kind != Kind::Folder && !filter.empty())
            args.push_back(filter);
    }
    std::string output;
    int status = -1;
    // Any nonzero status counts as no choice: 1 (cancel), a failure, or -1 for a child that did
    // not exit.
    if (!run(args, &output, &status) || status != 0)
        return "";
    // Only one trailing line feed is removed. The rest of the output is kept as the path.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// Blocks until the warning is dismissed, and its output is ignored. With no dialog program it
// shows nothing.
void warn(const char* title) {
    const Dialog dialog = available_dialog();
    std::string output;
    int status = 0;
    if (dialog == Dialog::Zenity)
        run({"zenity", "--warning", std::string("--title=") + title, "--no-markup",
             std::string("--text=") + kTypeWarning},
            &output, &status);
    else if (dialog == Dialog::Kdialog)
        run({"kdialog", "--title", title, "--sorry", kTypeWarning}, &output, &status);
}

// Copies a chosen path; a path that does not fit is no choice at all (a
// cut path would name another file).
int deliver(const std::string& path, char* out, int size) {
    // The buffer is cleared before the size check, so a rejected path leaves "" behind. With size
    // 10, at most 9 characters fit.
    out[0] = '\0';
    if (path.empty() || path.size() >= size_t(size))
        return 0;
    memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

// The extension is the text from the last '.' of the final path component. "/g/Game.CUE" matches
// "*.cue" because the comparison ignores case, while a name with no dot matches only "*" or "*.*".
bool type_allowed(const char* path, const char* const* patterns, int count) {
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* extension = strrchr(name, '.');
    for (int i = 0; i < count; i++) {
        const char* pattern = patterns[i];
        if (!pattern || !pattern[0])
            continue;
        if (strcmp(pattern, "*") == 0 || strcmp(pattern, "*.*") == 0)
            return true;
        // Only "*." patterns are compared, and only as a whole extension. Other patterns never
        // match.
        if (extension && strncmp(pattern, "*.", 2) == 0 && pattern[2] && lps_streq_ci(pattern + 1, extension))
            return true;
    }
    return false;
}

} // namespace

extern "C" {

int launcher_native_file_picker_available(void) {
    return available_dialog() != Dialog::None;
}

// No filter is given, so any file can be chosen.
int launcher_pick_rom(char* out, int size) {
    if (!out || size <= 0)
        return 0;
    out[0] = '\0';
    return deliver(show(Kind::Open, "Select game file", nullptr, 0, nullptr), out, size);
}

int launcher_pick_folder(const char* title, char* out, int size) {
    if (!out || size <= 0)
        return 0;
    return deliver(show(Kind::Folder, title ? title : "Select folder", nullptr, 0, nullptr), out, size);
}

// Returns -1 for a missing buffer, 0 for a cancel, a path too long or a disallowed type, and 1 for
// a usable choice.
int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                           char* out, int size) {
    if (!out || size <= 0)
        return -1;
    out[0] = '\0';
    const char* shown = title ? title : "Select file";
    const std::string path = show(Kind::Open, shown, patterns, pattern_count, description);
    if (!deliver(path, out, size))
        return 0;
    // Without patterns, any chosen file is accepted.
    if (pattern_count <= 0 || !patterns)
        return 1;
    if (type_allowed(out, patterns, pattern_count))
        return 1;
    // A wrong type shows the warning, then clears the result without reopening the picker.
    warn(title && title[0] ? title : "Select file");
    out[0] = '\0';
    return 0;
}

int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                       char* out, int size) {
    // Treats the -1 buffer error the same as a cancel.
    return launcher_try_pick_file(title, patterns, pattern_count, description, out, size) == 1 ? 1 : 0;
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                            char* out, int size) {
    if (!out || size <= 0)
        return 0;
    // The patterns only filter the dialog; the name typed in is not checked against them.
    return deliver(show(Kind::Save, title ? title : "Save file", patterns, pattern_count, description), out, size);
}

} // extern "C"
