// The setup host's sidecar files and the relaunch. The user's choice of BIOS
// and disc must survive the hand-over to the product and every later start,
// from whatever working directory: the host mirrors it into the project
// root, the working directory, beside the product and into the build
// directory, and the relaunch writes it once more before it replaces the
// process with the freshly built product. A place that cannot be written is
// skipped; the others are still written.
#include "launcher/launcher.h"
#include "launcher/setup_host_internal.h"
#include "ui/launcher_ui.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace setup_host {

namespace {

constexpr size_t kRelaunchPath = 512;
constexpr size_t kDiscText = 8238;

// Writes (or, for an empty text, removes) `name` in the project root, the
// working directory, beside the product and in the build directory.
void write_host_places(const char* name, const std::string& text) {
    const State& s = state();
    if (!s.project_root.empty())
        write_sidecar_in(s.project_root, name, text);
    write_line_file(name, text);
    write_sidecar_near_exe(s.exe_path, name, text);
    if (!s.build_dir.empty())
        write_sidecar_in(s.build_dir, name, text);
}

// The BIOS part of both persist callbacks: the choice becomes explicit, and
// an empty or vanished file means OpenBIOS.
void persist_bios(const char* bios) {
    State& s = state();
    s.wizard_bios_explicit = true;
    std::string resolved;
    s.wizard_bios = bios[0] && absolutize_existing_file(bios, &resolved) ? resolved : "";
    write_host_places("bios.cfg", s.wizard_bios);
}

} // namespace

bool absolutize_existing_file(const std::string& path, std::string* out) {
    out->clear();
    if (path.empty())
        return false;
    const State& s = state();
    std::vector<std::string> candidates = {path};
    std::string joined;
    if (path[0] != '/' && !s.project_root.empty() && join_path(&joined, s.project_root, path))
        candidates.push_back(joined);
    if (path[0] != '/' && !s.exe_path.empty() && join_path(&joined, text_parent(s.exe_path), path))
        candidates.push_back(joined);
    for (const std::string& candidate : candidates) {
        if (!is_regular(candidate))
            continue;
        char* resolved = realpath(candidate.c_str(), nullptr);
        const std::string found = resolved ? resolved : candidate;
        free(resolved);
        if (found.size() >= kPath)
            continue;
        *out = found;
        return true;
    }
    return false;
}

void write_sidecar_near_exe(const std::string& exe_path, const char* name, const std::string& text) {
    if (exe_path.empty() || !name || !name[0])
        return;
    const std::string dir = text_parent(exe_path);
    if (dir.size() < kPath)
        write_sidecar_in(dir, name, text);
}

} // namespace setup_host

using namespace setup_host;

extern "C" {

int host_persist_setup(void*, const char* disc, const char* bios) {
    if (bios)
        persist_bios(bios);
    if (disc && disc[0])
        write_host_places("disc.cfg", disc);
    return 1;
}

int host_persist_setup_discs(void*, const char* const* paths, int count, const char* bios) {
    State& s = state();
    if (bios)
        persist_bios(bios);
    if (!paths || count < 1)
        return 1;
    const int taken = count < kMaxDiscs ? count : kMaxDiscs;
    s.wizard_disc_count = 0;
    std::string text;
    bool any = false;
    for (int i = 0; i < kMaxDiscs; i++) {
        s.wizard_discs[i] = i < taken && paths[i] ? std::string(paths[i]).substr(0, kDiscPath - 1) : "";
        if (!s.wizard_discs[i].empty()) {
            s.wizard_disc_count = i + 1;
            any = true;
        }
        if (i < taken)
            text += (i ? "\n" : "") + s.wizard_discs[i];
    }
    if (text.size() > kDiscText || !any)
        return 1;
    write_host_places("disc.cfg", text);
    return 1;
}

void tarnis_codegen_host_relaunch_or_exit(const char* disc) {
    char exe[kRelaunchPath] = "";
    if (!selka_launcher_relaunch_exe(exe, sizeof exe) || !exe[0]) {
        fputs("tarnis-codegen: relaunch requested but no path\n", stderr);
        exit(1);
    }
    State& s = state();
    const std::string anchor = s.exe_path.empty() ? std::string(exe) : s.exe_path;
    if (disc && disc[0]) {
        write_sidecar_near_exe(anchor, "disc.cfg", disc);
        write_line_file("disc.cfg", disc);
        if (!s.project_root.empty())
            write_sidecar_in(s.project_root, "disc.cfg", disc);
    }

    std::string bios;
    const bool staged = !s.wizard_bios.empty() && absolutize_existing_file(s.wizard_bios, &bios);
    if (!staged && s.wizard_bios_explicit) {
        // OpenBIOS was chosen: no bios.cfg the product could find may stay.
        write_sidecar_near_exe(anchor, "bios.cfg", "");
        write_line_file("bios.cfg", "");
        if (!s.project_root.empty())
            write_sidecar_in(s.project_root, "bios.cfg", "");
        if (!s.build_dir.empty())
            write_sidecar_in(s.build_dir, "bios.cfg", "");
    } else if (!staged) {
        std::string line = first_line("bios.cfg", kPath - 1);
        std::string root_file;
        if (line.empty() && !s.project_root.empty() && join_path(&root_file, s.project_root, "bios.cfg"))
            line = first_line(root_file, kPath - 1);
        if (!line.empty())
            absolutize_existing_file(line, &bios);
    }
    if (!bios.empty()) {
        s.wizard_bios = bios;
        write_sidecar_near_exe(anchor, "bios.cfg", bios);
        write_line_file("bios.cfg", bios);
        if (!s.project_root.empty())
            write_sidecar_in(s.project_root, "bios.cfg", bios);
    }

    if (!s.project_root.empty() && chdir(s.project_root.c_str()) != 0)
        fprintf(stderr, "tarnis-codegen: chdir(%s) failed: %s\n", s.project_root.c_str(), strerror(errno));
    fprintf(stderr, "tarnis-codegen: relaunching %s\n", exe);
    char launcher_flag[] = "--launcher";
    char* const args[] = {exe, launcher_flag, nullptr};
    fflush(nullptr);
    execv(exe, args);
    fprintf(stderr, "tarnis-codegen: execv failed: %s\n", strerror(errno));
    exit(1);
}

void psx_game_codegen_relaunch_or_exit(const char* disc_path) {
    tarnis_codegen_host_relaunch_or_exit(disc_path);
}

} // extern "C"
