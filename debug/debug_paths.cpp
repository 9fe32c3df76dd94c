// Where the debug commands may write: request paths are resolved inside one
// folder, the debug folder. A request path comes from a socket, so it is
// taken only as a relative name below that folder: an absolute path, a ".."
// component, or a symbolic link on the way that leads out are refused.
#include "debug/debug_commands.h"
#include "debug/debug_server.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

std::string s_debug_dir = "debug";

bool fail(char* out, size_t size, const char* reason) {
    if (out && size)
        snprintf(out, size, "%s", reason);
    return false;
}

// The canonical form of the deepest existing ancestor of `path` with the
// missing components appended; "" when not even the root resolves.
std::string canonical_prefix(const std::string& path) {
    std::string head = path;
    std::string tail;
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(head.c_str(), resolved))
            return std::string(resolved) + tail;
        const size_t slash = head.find_last_of('/');
        if (slash == std::string::npos)
            return std::string();
        tail = head.substr(slash) + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool resolve(const char* request, char* out, size_t size) {
    if (!request || !*request)
        return fail(out, size, "missing path");
    if (request[0] == '/')
        return fail(out, size, "path outside debug folder");
    // Component by component: "..", and empty or "." parts that only hide
    // what the path means, are refused or skipped.
    std::string clean;
    for (const char* p = request; *p;) {
        const char* end = strchr(p, '/');
        const size_t n = end ? size_t(end - p) : strlen(p);
        const std::string part(p, n);
        if (part == "..")
            return fail(out, size, "path outside debug folder");
        if (!part.empty() && part != ".")
            clean += (clean.empty() ? "" : "/") + part;
        p += n;
        if (*p == '/')
            p++;
    }
    if (clean.empty())
        return fail(out, size, "missing path");
    if (mkdir(s_debug_dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(out, size, "cannot create debug folder");
    char root[PATH_MAX];
    if (!realpath(s_debug_dir.c_str(), root))
        return fail(out, size, "cannot create debug folder");
    const std::string full = std::string(root) + "/" + clean;
    // Symbolic links anywhere on the path, the file itself included, must
    // stay inside the folder.
    const std::string real = canonical_prefix(full);
    const std::string inside = std::string(root) + "/";
    if (real.compare(0, inside.size(), inside) != 0 || real.size() == inside.size())
        return fail(out, size, "path outside debug folder");
    // A dangling link does not resolve above, yet writing through it would
    // create its target wherever that is.
    for (size_t at = inside.size(); at <= full.size(); at++) {
        if (at != full.size() && full[at] != '/')
            continue;
        struct stat st;
        char target[PATH_MAX];
        if (lstat(full.substr(0, at).c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            !realpath(full.substr(0, at).c_str(), target))
            return fail(out, size, "path outside debug folder");
    }
    if (!out || full.size() + 1 > size)
        return fail(out, size, "path too long");
    memcpy(out, full.c_str(), full.size() + 1);
    return true;
}

} // namespace

extern "C" {

void debug_server_set_debug_dir(const char* directory) {
    s_debug_dir = (directory && *directory) ? directory : "debug";
}

int debug_server_resolve_path(const char* request_path, char* out, size_t size) {
    return resolve(request_path, out, size) ? 1 : 0;
}

} // extern "C"
