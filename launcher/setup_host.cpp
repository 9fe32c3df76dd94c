// The setup host's start: the per-game record, the host state, the path
// conventions every step follows, project-root discovery, build paths, the
// test for missing generated sources, the self-check report and the
// hand-over to an already built product. This runs first in main, before
// crash handlers and configuration, so it reads only the environment and
// the file system and never assumes the project exists.
#include "launcher/launcher.h"
#include "launcher/launcher_model.h"
#include "launcher/setup_host_internal.h"

#include "debug/text_buffer.h"
#include "host/bios_image.h"
#include "host/host_services.h"
#include "host/startup.h"
#include "platform/regular_file.h"

#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The one record this host links; psx_game_codegen_forward_if_built hands it on, and readers go
// through field(), so an empty entry takes that reader's default.
extern "C" const tarnis_codegen_host_config kCodegenConfig = {
    "Moonvale Tales",
    "MOONVALE_TALES_PROJECT_ROOT",
    "MOONVALE_TALES_BUILD_DIR",
    "MOONVALE_TALES_FORCE_SETUP",
    "tarnis/tarnis_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS_907.31_dispatch.c",
    "build-release",
    "psx-runtime",
    "Moonvale_Tales_Recompiled",
    "Uses your legal disc with the local tarnis SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local tarnis SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local tarnis SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

namespace setup_host {

namespace {

// walk_up_for_project_root tests the start directory and at most nine ancestors, and
// try_hub_src_current climbs at most kHubRounds levels.
constexpr int kWalkUpDirectories = 10;
constexpr int kHubRounds = 8;

// Both separators count, so paths written with backslashes split the same way as slash paths.
bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The same host-owned state for every file of the module, zero at start.
State g_state;

// Always true, so each search can end with `return take_root(dir)` as its success result.
bool take_root(const std::string& dir) {
    state().project_root = dir;
    return true;
}

// Looks for a "releases" layout, trying "src/current" beside the releases directory. Example:
// start "/a/releases/v2" gives parent "/a/releases"; "v2" is not "releases" but the parent's last
// component is, so "/a/src/current" is tested.
bool try_hub_src_current(const std::string& start) {
    std::string current = start;
    for (int round = 0; round < kHubRounds; round++) {
        const std::string parent = text_parent(current);
        // A parent this long could not be joined with "src/current" inside kRootPath, so the climb
        // stops.
        if (parent.size() >= kRootPath)
            return false;
        std::string candidate;
        if (last_component(current) == "releases" && join_path(&candidate, parent, "src/current", kRootPath) &&
            looks_like_project_root(candidate))
            return take_root(candidate);
        if (last_component(parent) == "releases" &&
            join_path(&candidate, text_parent(parent), "src/current", kRootPath) && looks_like_project_root(candidate))
            return take_root(candidate);
        // text_parent reaches a fixed point at ".", which ends a climb that never found a root.
        if (parent == current)
            return false;
        current = parent;
    }
    return false;
}

// The start directory itself is tested before any parent; the climb stops when the parent stops
// changing or grows too long.
bool walk_up_for_project_root(const std::string& start) {
    std::string dir = start;
    for (int tested = 0; tested < kWalkUpDirectories; tested++) {
        if (looks_like_project_root(dir))
            return take_root(dir);
        const std::string parent = text_parent(dir);
        if (parent == dir || parent.size() >= kRootPath)
            return false;
        dir = parent;
    }
    return false;
}

// The plain walk-up wins; the releases layout is tried only when no tested ancestor qualifies.
bool search_from(const std::string& start) {
    return walk_up_for_project_root(start) || try_hub_src_current(start);
}

// The directory of the running executable; false when its path is unknown.
bool resolve_host_exe_dir(std::string* out) {
    const std::string self = host_self_exe_path();
    // An empty path means the running executable could not be located.
    if (self.empty())
        return false;
    *out = text_parent(self);
    // `*out` is already written when this length check fails.
    return out->size() < kRootPath;
}

// Compares canonical paths, so symlinks and ".." segments to the product still match; false when
// either path does not resolve. Both results come from realpath with a null buffer and are freed
// here.
bool host_paths_same_file(const std::string& path) {
    char* a = realpath(path.c_str(), nullptr);
    char* b = realpath(state().exe_path.c_str(), nullptr);
    const bool same = a && b && strcmp(a, b) == 0;
    free(a);
    free(b);
    return same;
}

// ---- self-check report -------------------------------------------------------------------

// A JSON string; control bytes become \u00XX so that any root name parses.
std::string json_string(const std::string& text) {
    std::vector<char> buffer(text.size() * 6 + 3);
    size_t len = 0;
    buffer[len++] = '"';
    text_append_json_escaped(buffer.data(), buffer.size(), &len, text.c_str(), text.size() * 6);
    buffer[len++] = '"';
    return std::string(buffer.data(), len);
}

// Exit status: 1 when no record is linked or no root is found, 2 when sources are missing, 0
// otherwise. The sources test runs first because it stores the record and runs root discovery,
// which the project_root check below depends on.
[[noreturn]] void print_selfcheck(const tarnis_codegen_host_config* cfg) {
    const bool missing = tarnis_codegen_host_sources_missing(cfg) != 0;
    if (!record_present(cfg)) {
        printf("{\"error\": \"no codegen host config linked\"}\n");
        exit(1);
    }
    const State& s = state();
    if (s.project_root.empty()) {
        printf("{\"error\": \"project root not found\"}\n");
        exit(1);
    }
    std::string dispatch;
    const bool dispatch_present =
        join_path(&dispatch, s.project_root, game_dispatch(cfg), kLongPath) && is_regular(dispatch);
    // "0x" plus eight hex digits and a NUL takes 11 bytes, within 16.
    char crc[16];
    snprintf(crc, sizeof crc, "0x%08X", kRetailCrc);
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    printf("{\n");
    printf("  \"display_name\": %s,\n", json_string(field(cfg->display_name, "Game")).c_str());
    printf("  \"project_root\": %s,\n", json_string(s.project_root).c_str());
    printf("  \"expected_bios_stem\": \"SCPH5552\",\n");
    printf("  \"expected_bios_id\": \"SCPH-5552\",\n");
    printf("  \"expected_bios_crc32\": \"%s\",\n", crc);
    printf("  \"game_dispatch\": %s,\n", json_string(game_dispatch(cfg)).c_str());
    printf("  \"game_dispatch_present\": %s,\n", flag(dispatch_present));
    printf("  \"bios_backends_present\": %s,\n", flag(!bios_backends_missing()));
    printf("  \"sources_missing\": %s\n", flag(missing));
    printf("}\n");
    fflush(stdout);
    exit(missing ? 2 : 0);
}

} // namespace

State& state() {
    return g_state;
}

// ---- record fields ---------------------------------------------------------------------------

const char* field(const char* value, const char* fallback) {
    // A null pointer and an empty string both count as absent.
    return value && value[0] ? value : fallback;
}

// Only cmake_target and exe_basename are required; every other field has a fallback at its reader.
bool record_present(const tarnis_codegen_host_config* cfg) {
    return cfg && field(cfg->cmake_target, nullptr) && field(cfg->exe_basename, nullptr);
}

// cfg must be non-null; the forwarding path calls this only after record_present.
void take_record(const tarnis_codegen_host_config* cfg) {
    State& s = state();
    s.cfg = cfg;
    s.display = field(cfg->display_name, "Game");
    s.cmake_target = field(cfg->cmake_target, "");
    s.exe_basename = field(cfg->exe_basename, "");
}

// Always 0, so callers can `return fail(...)`; a null or zero-sized err only skips the message.
int fail(char* err, size_t size, const char* format, ...) {
    if (err && size) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(err, size, format, ap);
        va_end(ap);
    }
    return 0;
}

// Used when cfg is null or its game_dispatch is empty.
const char* game_dispatch(const tarnis_codegen_host_config* cfg) {
    return field(cfg ? cfg->game_dispatch : nullptr, "generated/SLUS_908.42_dispatch.c");
}

// ---- paths --------------------------------------------------------------------------------------

bool join_path(std::string* out, const std::string& dir, const std::string& name, size_t limit) {
    // A '/' is inserted unless dir is empty or already ends in a separator: ("/a/", "b") gives
    // "/a/b", ("", "b") gives "b". On failure `*out` is left as it was.
    std::string joined = dir;
    if (!joined.empty() && !is_separator(joined.back()))
        joined += '/';
    joined += name;
    if (joined.size() >= limit)
        return false;
    *out = joined;
    return true;
}

// Strips trailing separators, then the last component, then the separators before it. "/a/b/"
// gives "/a"; "b" and "/b" both give ".".
std::string text_parent(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1]))
        end--;
    while (end > 0 && !is_separator(path[end - 1]))
        end--;
    while (end > 0 && is_separator(path[end - 1]))
        end--;
    return end ? path.substr(0, end) : std::string(".");
}

// The final character never starts a component, so "/x/releases" gives "releases" but "a/b/" gives
// "b/".
std::string last_component(const std::string& path) {
    size_t start = 0;
    for (size_t i = 0; i + 1 < path.size(); i++)
        if (is_separator(path[i]))
            start = i + 1;
    return path.substr(start);
}

// stat follows symbolic links, so a link to a regular file passes; an empty path is rejected
// before stat.
bool is_regular(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads at most max_chars characters of the first line and strips trailing tabs, spaces and line
// ends; "" when the file cannot be opened or is empty.
std::string first_line(const std::string& path, size_t max_chars) {
    FILE* f = regular_file_open(path.c_str(), nullptr);
    if (!f)
        return "";
    std::vector<char> line(max_chars + 1);
    std::string text;
    if (fgets(line.data(), int(line.size()), f))
        text = line.data();
    fclose(f);
    while (!text.empty() && strchr("\t\n\r ", text.back()))
        text.pop_back();
    return text;
}

void write_line_file(const std::string& path, const std::string& text) {
    lm_write_sidecar_in_dir(nullptr, path.c_str(), text.c_str());
}

// Nothing is written when the joined path would reach kLongPath.
void write_sidecar_in(const std::string& dir, const char* name, const std::string& text) {
    std::string path;
    if (join_path(&path, dir, name, kLongPath))
        write_line_file(path, text);
}

// A root holds the marker file (the record's root_marker, else game.toml) and a CLI script that
// resolve_cli_path finds.
bool looks_like_project_root(const std::string& dir) {
    const tarnis_codegen_host_config* cfg = state().cfg;
    std::string marker, cli;
    return join_path(&marker, dir, field(cfg ? cfg->root_marker : nullptr, "game.toml")) && is_regular(marker) &&
           resolve_cli_path(dir, &cli);
}

// The record's script is tried before the default; with no script in the record the default is
// simply tested twice.
bool resolve_cli_path(const std::string& root, std::string* out) {
    const tarnis_codegen_host_config* cfg = state().cfg;
    for (const char* script :
         {field(cfg ? cfg->cli_script : nullptr, "tarnis/tarnis_cli.py"), "tarnis/tarnis_cli.py"}) {
        std::string path;
        if (join_path(&path, root, script) && is_regular(path)) {
            *out = path;
            return true;
        }
    }
    return false;
}

// Order: the environment variable the record names, then the working directory, then the
// executable's directory. A named path that does not qualify falls through to the searches instead
// of failing.
bool discover_project_root() {
    const tarnis_codegen_host_config* cfg = state().cfg;
    const char* named = getenv(field(cfg ? cfg->root_env : nullptr, "TARNIS_PROJECT_ROOT"));
    if (named && named[0] && strlen(named) < kRootPath && looks_like_project_root(named))
        return take_root(named);
    char cwd[kRootPath];
    if (getcwd(cwd, sizeof cwd) && cwd[0] && search_from(cwd))
        return true;
    std::string exe_dir;
    return resolve_host_exe_dir(&exe_dir) && search_from(exe_dir);
}

// An environment build directory is taken as given, unchecked. Otherwise the first existing one of
// the preferred name, build-release, build or build-ci wins, and if none exists the preferred name
// (or build-release) is used anyway.
bool resolve_build_paths() {
    State& s = state();
    const tarnis_codegen_host_config* cfg = s.cfg;
    const char* preferred = cfg ? field(cfg->build_dir_name, nullptr) : nullptr;
    const char* named = getenv(field(cfg ? cfg->build_dir_env : nullptr, "TARNIS_BUILD_DIR"));
    std::string build;
    if (named && named[0]) {
        if (strlen(named) >= kPath)
            return false;
        build = named;
    } else {
        if (s.project_root.empty())
            return false;
        for (const char* name : {preferred ? preferred : "build", "build-release", "build", "build-ci"}) {
            std::string candidate;
            if (join_path(&candidate, s.project_root, name) && is_directory(candidate)) {
                build = candidate;
                break;
            }
        }
        if (build.empty() && !join_path(&build, s.project_root, preferred ? preferred : "build-release"))
            return false;
    }
    // The toolkit may name the product differently; the host keeps the
    // record's name and uses the file's for this path only.
    std::string base = s.exe_basename;
    if (!s.cmake_target.empty()) {
        std::string name_file;
        // The file "tarnis_exe_name-<cmake_target>.txt" in the build directory; its first line, up
        // to 255 characters, replaces the basename when not empty.
        if (join_path(&name_file, build, "tarnis_exe_name-" + s.cmake_target + ".txt")) {
            const std::string named_base = first_line(name_file, 255);
            if (!named_base.empty())
                base = named_base;
        }
    }
    std::string exe;
    if (!join_path(&exe, build, base))
        return false;
    // State changes only after both paths joined, so a failed resolve leaves earlier values.
    s.build_dir = build;
    s.exe_path = exe;
    return true;
}

// `*dir` is set even when the directory then fails to open; names come in readdir order, unsorted.
bool dispatch_sources(const char* subdir, std::string* dir, std::vector<std::string>* names) {
    names->clear();
    if (!join_path(dir, state().project_root, subdir))
        return false;
    DIR* d = opendir(dir->c_str());
    if (!d)
        return false;
    static const char kSuffix[] = "_dispatch.c";
    const size_t suffix = sizeof kSuffix - 1;
    while (const dirent* e = readdir(d)) {
        const size_t len = strlen(e->d_name);
        // The suffix is 11 characters, so 12 requires a non-empty stem.
        if (len >= 12 && strcmp(e->d_name + len - suffix, kSuffix) == 0)
            names->emplace_back(e->d_name, len);
    }
    closedir(d);
    return true;
}

// True unless some "stem_dispatch.c" has a regular "stem_full.c" beside it; an unreadable
// directory counts as missing.
bool bios_backends_missing() {
    std::string dir;
    std::vector<std::string> names;
    if (!dispatch_sources("tarnis/generated", &dir, &names))
        return true;
    for (const std::string& name : names) {
        const std::string stem = name.substr(0, name.size() - strlen("_dispatch.c"));
        const std::string full = stem + "_full.c";
        std::string path;
        if (stem.size() <= 511 && full.size() <= 599 && join_path(&path, dir, full, kLongPath) && is_regular(path))
            return false;
    }
    return true;
}

} // namespace setup_host

using namespace setup_host;

extern "C" {

// 0 also when no record is linked or no root is found, so an unknown layout is not reported as
// missing. Storing cfg first makes looks_like_project_root use this record's marker and script.
int tarnis_codegen_host_sources_missing(const tarnis_codegen_host_config* cfg) {
    if (!record_present(cfg))
        return 0;
    state().cfg = cfg;
    if (state().project_root.empty() && !discover_project_root())
        return 0;
    std::string dispatch;
    if (!join_path(&dispatch, state().project_root, game_dispatch(cfg)) || !is_regular(dispatch))
        return 1;
    return bios_backends_missing() ? 1 : 0;
}

// Each failed check returns, leaving the caller to run as the setup host; only a successful execve
// leaves this function for good.
void tarnis_codegen_host_forward_if_built(const tarnis_codegen_host_config* cfg, int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (argv[i] && strcmp(argv[i], "--setup-selfcheck") == 0)
            print_selfcheck(cfg);
    if (!record_present(cfg) || env_on("TARNIS_NO_FORWARD"))
        return;
    take_record(cfg);
    if (env_on(field(cfg->force_setup_env, "TARNIS_FORCE_SETUP")) || tarnis_codegen_host_sources_missing(cfg))
        return;
    State& s = state();
    if (s.project_root.empty() && !discover_project_root())
        return;
    if (!resolve_build_paths() || s.exe_path.empty() || !is_regular(s.exe_path))
        return;
    const std::string self = host_self_exe_path();
    // Refuses when the product path resolves to the running executable, which would forward to
    // itself.
    if (self.empty() || host_paths_same_file(self))
        return;

    fprintf(stderr, "tarnis-codegen: setup host forwarding to product build:\n  %s\n", s.exe_path.c_str());
    // The product path replaces argv[0]; the remaining arguments follow up to the first null, and
    // "--launcher" is appended unless already present.
    std::vector<char*> args = {const_cast<char*>(s.exe_path.c_str())};
    bool has_launcher = false;
    for (int i = 1; i < argc && argv[i]; i++) {
        args.push_back(argv[i]);
        has_launcher = has_launcher || strcmp(argv[i], "--launcher") == 0;
    }
    // Static and non-const because execve takes char*.
    static char launcher_flag[] = "--launcher";
    if (!has_launcher)
        args.push_back(launcher_flag);
    args.push_back(nullptr);
    // A failed chdir is only reported; the exec still goes ahead.
    if (!s.project_root.empty() && chdir(s.project_root.c_str()) != 0)
        fprintf(stderr, "tarnis-codegen: chdir(%s) failed: %s\n", s.project_root.c_str(), strerror(errno));
    // The product must not forward again: an inherited APPIMAGE would make it
    // take the setup host's path for its own and hand over to itself forever.
    std::vector<std::string> env = child_environment("TARNIS_NO_FORWARD", "1");
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Buffered output would be lost once execve replaces the process image.
    fflush(stdout);
    fflush(stderr);
    execve(s.exe_path.c_str(), args.data(), envp.data());
    // execve returns only on failure, after which the setup host carries on.
    fprintf(stderr, "tarnis-codegen: execv product exe failed: %s\n", strerror(errno));
}

// The C entry point, bound to the record this file links.
void psx_game_codegen_forward_if_built(int argc, char** argv) {
    tarnis_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

} // extern "C"
