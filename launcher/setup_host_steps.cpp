// The setup host's steps, as the launcher's job thread calls them: generate
// the BIOS and game sources from the user's disc, rebuild the product
// (plainly or with FMV profile-guided optimisation), check the native build
// tools, find the retail BIOS this port expects, and record a multi-disc
// set with the toolkit. Each step is one blocking call that ends in 1, or in
// 0 with the reason in the caller's buffer; nothing done before a failure
// is undone.
#include "launcher/setup_host_internal.h"

#include "host/bios_image.h"
#include "launcher/model_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace setup_host {

namespace {

const char* const kToolsMissing =
    "Native build tools are missing. Install CMake, Ninja, Python, and C/C++ compilers, then restart setup.";
const char* const kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set VASTRUM_PYTHON.";
const char* const kNoRoot = "Project root is not available.";
constexpr int kBiosSearchDirectories = 6; // a base and five of its parents

void report(SelkaProgressFn progress, void* user, const char* text, float fraction) {
    if (progress)
        progress(user, text, fraction);
}

void put(char* out, uint32_t size, const std::string& text) {
    if (out && size)
        snprintf(out, size, "%s", text.c_str());
}

// Creates and removes a probe file. The probe is never followed through a
// symbolic link, and an existing file is not truncated.
bool root_writable() {
    std::string probe;
    if (!join_path(&probe, state().project_root, ".tarnis_write_probe", kLongPath))
        return true;
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    remove(probe.c_str());
    return true;
}

const char* const* argv_of(std::vector<const char*>& args) {
    args.push_back(nullptr);
    return args.data();
}

// The retail dump among the expected names, in `base` or up to five of its
// textual parents.
bool search_retail_bios(const std::string& base, std::string* found) {
    std::string dir = base;
    for (int level = 0; level < kBiosSearchDirectories; level++) {
        for (const char* sub : kSubdirs) {
            std::string folder = dir;
            if (sub[0] && !join_path(&folder, dir, sub))
                continue;
            for (const char* name : kRetailNames) {
                std::string candidate;
                if (join_path(&candidate, folder, name) && is_regular(candidate) && is_retail_dump(candidate)) {
                    *found = candidate;
                    return true;
                }
            }
        }
        const std::string parent = text_parent(dir);
        if (parent == dir)
            return false;
        dir = parent;
    }
    return false;
}

// The project root, the native build tools and Python, as a step that
// needs them checks them.
int check_build_tools(char* err, uint32_t err_size, SelkaProgressFn progress, void* user) {
    if (state().project_root.empty())
        return fail(err, err_size, "%s", kNoRoot);
    report(progress, user, "Checking native build tools…", 0.02f);
    if (!system_toolchain_ready())
        return fail(err, err_size, "%s", kToolsMissing);
    if (!find_python())
        return fail(err, err_size, "%s", kNoPython);
    return 1;
}

int rebuild(const char* disc, bool pgo, char* out, uint32_t out_size, char* err, uint32_t err_size,
            SelkaProgressFn progress, void* user) {
    State& s = state();
    if (!s.ready || s.build_dir.empty())
        return fail(err, err_size, "CMake build environment is not available.");
    if (pgo && tarnis_codegen_host_sources_missing(s.cfg))
        return fail(err, err_size,
                    "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
    if (pgo && (!disc || !disc[0] || !is_regular(disc)))
        return fail(err, err_size, "Select a playable disc image before optimizing FMV.");
    if (!check_build_tools(err, err_size, progress, user))
        return 0;
    report(progress, user, pgo ? "Starting FMV PGO optimize…" : "Starting rebuild (cmake)…", 0.05f);

    std::vector<const char*> args = {s.python.c_str(),
                                     s.cli_path.c_str(),
                                     "rebuild",
                                     "--project-root",
                                     s.project_root.c_str(),
                                     "--config",
                                     s.game_toml.c_str(),
                                     "--build-dir",
                                     s.build_dir.c_str(),
                                     "--target",
                                     s.cmake_target.c_str(),
                                     "--exe-basename",
                                     s.exe_basename.c_str()};
    if (disc && disc[0])
        args.insert(args.end(), {"--disc", disc});
    if (pgo)
        args.insert(args.end(), {"--force-pgo", "--pgo-video"});
    else
        args.insert(args.end(), {"--no-pgo", "--prune-after", "build-intermediates"});
    args.push_back("--json-progress");
    if (!run_cli_posix(argv_of(args), progress, user, err, err_size, pgo ? "tarnis PGO optimize" : "tarnis rebuild"))
        return 0;
    if (!is_regular(s.exe_path))
        return fail(err, err_size, "Build succeeded but binary missing: %s", s.exe_path.c_str());
    put(out, out_size, s.exe_path);
    report(progress, user, pgo ? "FMV optimize complete" : "Build complete", 1.0f);
    return 1;
}

} // namespace

// Records the wizard's disc set with the toolkit's script; generate goes on
// whether or not that works.
void host_update_disc_set(SelkaProgressFn progress, void* user) {
    State& s = state();
    if (s.wizard_disc_count < 2 || s.python.empty() || s.cli_path.empty() || s.game_toml.empty())
        return;
    const size_t slash = s.cli_path.rfind('/');
    const std::string script = (slash == std::string::npos ? std::string() : s.cli_path.substr(0, slash)) +
                               "/tools/new_project_layout/update_disc_set.py";
    if (script.size() >= kLongPath || !is_regular(script))
        return;
    std::vector<const char*> args = {s.python.c_str(), script.c_str(), "--game-toml", s.game_toml.c_str()};
    for (int i = 0; i < s.wizard_disc_count; i++) {
        if (s.wizard_discs[i].empty())
            return;
        args.push_back(s.wizard_discs[i].c_str());
    }
    report(progress, user, "Recording the disc set…", 0.03f);
    char err[256];
    if (!run_cli_posix(argv_of(args), progress, user, err, sizeof err, "tarnis disc set"))
        report(progress, user, "Could not record every disc — continuing with the boot disc.", 0.03f);
}

// The BIOS to generate from: the wizard's, then the recorded bios.cfg
// choices, then a search for the expected retail dump near the project and
// the product, which is adopted. False (OpenBIOS) with `out` empty.
bool resolve_bios_arg(std::string* out) {
    State& s = state();
    out->clear();
    std::string resolved;
    if (!s.wizard_bios.empty() && absolutize_existing_file(s.wizard_bios, &resolved)) {
        s.wizard_bios = *out = resolved;
        return true;
    }
    const std::string product_dir = s.exe_path.empty() ? std::string() : text_parent(s.exe_path);
    std::vector<std::string> recorded;
    std::string path;
    if (!s.project_root.empty() && join_path(&path, s.project_root, "bios.cfg"))
        recorded.push_back(path);
    if (!product_dir.empty() && join_path(&path, product_dir, "bios.cfg"))
        recorded.push_back(path);
    recorded.push_back("bios.cfg");
    bool any_recorded = false;
    for (const std::string& file : recorded) {
        any_recorded = any_recorded || is_regular(file);
        const std::string line = first_line(file, kPath - 1);
        if (!line.empty() && absolutize_existing_file(line, &resolved)) {
            *out = resolved;
            return true;
        }
    }
    // A recorded choice stands, an empty one (OpenBIOS) included.
    if (s.wizard_bios_explicit || any_recorded)
        return false;

    std::string found;
    bool hit = false;
    for (const std::string& base : {s.project_root, product_dir})
        if (!hit && !base.empty())
            hit = search_retail_bios(base, &found);
    if (!hit)
        return false;
    char* canonical = realpath(found.c_str(), nullptr);
    if (canonical)
        found = canonical;
    free(canonical);
    s.wizard_bios = *out = found;
    if (!s.project_root.empty())
        write_sidecar_in(s.project_root, "bios.cfg", found);
    write_line_file("bios.cfg", found);
    write_sidecar_near_exe(s.exe_path, "bios.cfg", found);
    fprintf(stderr, "tarnis-codegen: setup adopted retail BIOS %s\n", found.c_str());
    return true;
}

} // namespace setup_host

using namespace setup_host;

extern "C" {

int host_prepare_generate(const char* disc, char* out, uint32_t out_size, char* err, uint32_t err_size,
                          SelkaProgressFn progress, void* user) {
    State& s = state();
    if (!s.ready)
        return fail(err, err_size, "Local codegen tools are not available.");
    if (!disc || !disc[0])
        return fail(err, err_size, "No disc selected.");
    if (!root_writable())
        return fail(err, err_size,
                    "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                    "folder) or fix its permissions, then retry.",
                    s.project_root.c_str());
    // With Python at hand the tools check waits for the rebuild.
    if (!find_python() && !check_build_tools(err, err_size, progress, user))
        return 0;
    report(progress, user, "Starting tarnis generate…", 0.02f);
    host_update_disc_set(progress, user);

    std::string bios;
    if (!s.wizard_bios.empty()) {
        if (!absolutize_existing_file(s.wizard_bios, &bios))
            return fail(err, err_size, "Staged BIOS not found: %s", s.wizard_bios.c_str());
        s.wizard_bios = bios;
    } else if (!s.wizard_bios_explicit && resolve_bios_arg(&bios)) {
        s.wizard_bios = bios;
    }
    // The choice is recorded (and made explicit) before the tool runs.
    const std::string chosen = s.wizard_bios;
    host_persist_setup(nullptr, disc, chosen.c_str());
    const std::string bios_arg = !s.wizard_bios.empty() && is_regular(s.wizard_bios) ? s.wizard_bios : "";
    fprintf(stderr, "tarnis-codegen: generate disc=%s bios=%s\n", disc,
            bios_arg.empty() ? "(OpenBIOS)" : bios_arg.c_str());

    const std::string marker = lm::file_name_part(game_dispatch(s.cfg));
    std::vector<const char*> args = {
        s.python.c_str(),    s.cli_path.c_str(), "generate", "--project-root", s.project_root.c_str(), "--config",
        s.game_toml.c_str(), "--disc",           disc};
    if (!bios_arg.empty())
        args.insert(args.end(), {"--bios", bios_arg.c_str()});
    args.insert(args.end(), {"--gen-marker", marker.c_str(), "--json-progress"});
    if (!run_cli_posix(argv_of(args), progress, user, err, err_size, "tarnis generate"))
        return 0;

    write_sidecar_in(s.project_root, ".tarnis_last_generate", std::to_string((long long)time(nullptr)));
    put(out, out_size, disc);
    report(progress, user, "Generate complete", 1.0f);
    return 1;
}

int host_rebuild_game(const char* disc, char* out, uint32_t out_size, char* err, uint32_t err_size,
                      SelkaProgressFn progress, void* user) {
    return rebuild(disc, false, out, out_size, err, err_size, progress, user);
}

int host_pgo_optimize(const char* disc, char* out, uint32_t out_size, char* err, uint32_t err_size,
                      SelkaProgressFn progress, void* user) {
    return rebuild(disc, true, out, out_size, err, err_size, progress, user);
}

int host_toolchain_is_ready(void) {
    if (state().project_root.empty())
        return 0;
    state().tc_repair_note.clear();
    return system_toolchain_ready() ? 1 : 0;
}

// This host installs nothing: the mode and the archive are not used.
int host_ensure_toolchain_with_progress(int, const char*, char* err, uint32_t err_size, SelkaProgressFn progress,
                                        void* user) {
    if (state().project_root.empty())
        return fail(err, err_size, "%s", kNoRoot);
    report(progress, user, "Checking native build tools…", 0.02f);
    if (!system_toolchain_ready())
        return fail(err, err_size, "%s", kToolsMissing);
    return 1;
}

int host_toolchain_update_available(char* current, uint32_t current_size, char* latest, uint32_t latest_size) {
    put(current, current_size, "");
    put(latest, latest_size, "");
    return 0;
}

const char* host_toolchain_repair_note(void) {
    return state().tc_repair_note.empty() ? nullptr : state().tc_repair_note.c_str();
}

} // extern "C"
