// Where the debug commands may write: request paths are resolved inside one
// folder, the debug folder. A request path comes from a socket, so it is
// taken only as a relative name below that folder, and it is never resolved
// by name and opened later (a component swapped for a link in between would
// lead out): the folder is held open as a directory descriptor, every
// component is opened relative to the one before it with O_NOFOLLOW, and the
// file is created in the last one as a new temporary that a rename puts in
// place. Symbolic links anywhere below the folder are refused, even ones
// that stay inside: following one is what a race would exploit.
#include "debug/debug_paths.h"

#include "debug/debug_commands.h"
#include "debug/debug_server.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string s_debug_dir = "debug";
int s_dir_fd = -1; // the debug folder, opened at the first use

const char kOutside[] = "path outside debug folder";
const char kOpenFailed[] = "open failed";

bool fail(char* out, size_t size, const char* reason) {
    if (out && size)
        snprintf(out, size, "%s", reason);
    return false;
}

void close_folder() {
    if (s_dir_fd >= 0)
        close(s_dir_fd);
    s_dir_fd = -1;
}

// The debug folder's descriptor, made and opened when missing; reopened when
// the folder it held was deleted meanwhile.
int folder_fd() {
    struct stat st;
    if (s_dir_fd >= 0 && (fstat(s_dir_fd, &st) != 0 || st.st_nlink == 0))
        close_folder();
    if (s_dir_fd < 0) {
        if (mkdir(s_debug_dir.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
        s_dir_fd = open(s_debug_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return s_dir_fd;
}

// The request's components: "" and "." dropped, ".." and absolute paths
// refused.
bool split(const char* request, std::vector<std::string>* parts, char* error, size_t size) {
    if (!request || !*request)
        return fail(error, size, "missing path");
    if (request[0] == '/')
        return fail(error, size, kOutside);
    for (const char* p = request; *p;) {
        const char* end = strchr(p, '/');
        const size_t n = end ? size_t(end - p) : strlen(p);
        const std::string part(p, n);
        if (part == "..")
            return fail(error, size, kOutside);
        if (!part.empty() && part != ".")
            parts->push_back(part);
        p += n;
        if (*p == '/')
            p++;
    }
    if (parts->empty())
        return fail(error, size, "missing path");
    for (const std::string& part : *parts)
        if (part.size() > NAME_MAX)
            return fail(error, size, "path too long");
    return true;
}

// Why `name` in `dir` cannot be stepped into or written: a link leads
// outside, anything but a directory (or, for the last component, a regular
// file or nothing) is refused.
const char* refusal(int dir, const std::string& name, bool last) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && last ? nullptr : kOpenFailed;
    if (S_ISLNK(st.st_mode))
        return kOutside;
    if (last)
        return S_ISREG(st.st_mode) ? nullptr : "not a regular file";
    return S_ISDIR(st.st_mode) ? nullptr : kOpenFailed;
}

// Opens the folder of the request's first `count` components, walking from
// the debug folder without following any link (with `make`, missing folders
// are made on the way); the caller closes it. -1 with the reason in `error`.
int open_walk(const std::vector<std::string>& parts, size_t count, bool make, char* error, size_t size) {
    const int root = folder_fd();
    if (root < 0) {
        fail(error, size, "cannot create debug folder");
        return -1;
    }
    int dir = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; dir >= 0 && i < count; i++) {
        if (make && mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            close(dir);
            fail(error, size, "cannot create directory");
            return -1;
        }
        if (const char* why = refusal(dir, parts[i], false)) {
            close(dir);
            fail(error, size, make && why == kOpenFailed ? "cannot create directory" : why);
            return -1;
        }
        // O_NOFOLLOW holds even when the component became a link after the
        // check above.
        const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        close(dir);
        dir = next;
        if (dir < 0) {
            fail(error, size, saved == ELOOP ? kOutside : kOpenFailed);
            return -1;
        }
    }
    if (dir < 0)
        fail(error, size, kOpenFailed);
    return dir;
}

// The folder that holds the request's file.
int open_parent(const std::vector<std::string>& parts, char* error, size_t size) {
    return open_walk(parts, parts.size() - 1, false, error, size);
}

} // namespace

int debug_output_open(const char* request_path, DebugOutput* out, char* error, size_t error_size) {
    *out = DebugOutput{};
    std::vector<std::string> parts;
    if (!split(request_path, &parts, error, error_size))
        return 0;
    const int dir = open_parent(parts, error, error_size);
    if (dir < 0)
        return 0;
    const char* why = refusal(dir, parts.back(), true);
    const int begun = why ? 0 : file_replace_begin_at(&out->replace, dir, parts.back().c_str(), 0);
    close(dir);
    if (why || begun != 0)
        return fail(error, error_size, why ? why : begun == FILE_REPLACE_NOT_REGULAR ? "not a regular file" : kOpenFailed);
    out->file = file_replace_stream(&out->replace);
    if (!out->file) {
        file_replace_abandon(&out->replace);
        return fail(error, error_size, kOpenFailed);
    }
    return 1;
}

int debug_folder_open(const char* request_dir, char* error, size_t error_size) {
    std::vector<std::string> parts;
    if (!split(request_dir, &parts, error, error_size))
        return -1;
    return open_walk(parts, parts.size(), true, error, error_size);
}

int debug_output_finish(DebugOutput* out, int ok) {
    if (out->file && fclose(out->file) != 0)
        ok = 0;
    out->file = nullptr;
    if (!ok) {
        file_replace_abandon(&out->replace);
        return 0;
    }
    return file_replace_commit(&out->replace, false) == 0 ? 1 : 0;
}

extern "C" {

void debug_server_set_debug_dir(const char* directory) {
    s_debug_dir = (directory && *directory) ? directory : "debug";
    close_folder();
}

} // extern "C"
