// Runtime file lookup, sidecar files and the small path helpers around them.
#include "host/runtime_paths.h"

#include "host/host_services.h"
#include "media/disc_path.h"

#include <ctype.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A status that cannot be read counts as missing.
bool exists_quiet(const fs::path& p) {
    // The error_code overload keeps a failed status query from throwing.
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

// When absolute() fails, the path comes back as given. Otherwise lexically_normal drops "." and
// ".." without touching the disk, so "/a/b/../c" becomes "/a/c".
std::string absolute_text(const fs::path& p) {
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    return ec ? p.string() : abs.lexically_normal().string();
}

} // namespace

// The order is fixed: an empty name gives "", a rooted name is only checked as it stands, and a
// relative one is tried beside the executable folder and then upward from it.
std::string resolve_existing_runtime_path(const char* name, const char* argv0) {
    if (!name || !name[0])
        return "";
    const fs::path rel(name);
    if (rel.has_root_directory())
        return exists_quiet(rel) ? absolute_text(rel) : "";
    const std::string exe_dir = exe_dir_from_argv(argv0);
    const fs::path beside = fs::path(exe_dir) / rel;
    if (exists_quiet(beside))
        return absolute_text(beside);
    // find_upward returns the folder that holds the name, so the file itself is that folder joined
    // with the name.
    const std::string found = find_upward(exe_dir, name);
    return found.empty() ? "" : absolute_text(fs::path(found) / rel);
}

std::string normalize_disc_path_for_launch(const std::string& path) {
    return TarnisV4::resolve_disc_path(path).mount_path;
}

// Each level is tested from the start upward. For "/opt/app/bin" and "data/x" that is
// /opt/app/bin/data/x, then /opt/app/data/x, /opt/data/x and /data/x. The loop ends where a folder
// is its own parent.
std::string find_upward(const std::string& start, const std::string& relative) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec)
        dir = fs::current_path(ec);
    // A start that is a file, or that does not exist, is searched from its parent.
    if (!fs::is_directory(dir, ec))
        dir = dir.parent_path();
    for (;;) {
        if (exists_quiet(dir / relative))
            return dir.string();
        if (!dir.has_parent_path() || dir.parent_path() == dir)
            return "";
        dir = dir.parent_path();
    }
}

std::string sidecar_cfg_path(const char* argv0, const char* name) {
    // The launcher writes its sidecars beside the resolved executable; a
    // start through a symbolic link must read them there too.
    const std::string self = host_self_exe_path();
    const std::string dir = self.empty() ? exe_dir_from_argv(argv0) : fs::path(self).parent_path().string();
    return (fs::path(dir) / name).string();
}

std::string read_cached_path(const char* argv0, const char* name) {
    std::ifstream in(sidecar_cfg_path(argv0, name), std::ios::binary);
    if (!in)
        return "";
    std::string line;
    std::getline(in, line);
    // getline already drops the '\n', so this mainly strips the '\r' a CRLF file leaves behind.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

bool write_cached_path(const char* argv0, const char* name, const std::string& path) {
    std::ofstream out(sidecar_cfg_path(argv0, name), std::ios::binary | std::ios::trunc);
    out << path << '\n';
    // Closing first flushes the buffer, so a failed write shows up in fail().
    out.close();
    return !out.fail();
}

namespace TarnisV4 {

std::string trim_launcher_device(const std::string& text) {
    return trim_copy(text);
}

// " Keyboard " lowers to "keyboard" and gives 1, "NONE" gives 0, and any other non-empty name
// gives 2.
int launcher_source_from_device(const std::string& device) {
    std::string t = trim_launcher_device(device);
    for (char& c : t)
        c = char(tolower((unsigned char)c));
    if (t.empty() || t == "none")
        return 0;
    return t == "keyboard" ? 1 : 2;
}

} // namespace TarnisV4
