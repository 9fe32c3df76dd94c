// The setup host's launcher configuration: main's last call before the
// launcher opens. It switches on the setup block, installs the generate,
// rebuild, build-tools and persist callbacks with their texts, reads the
// game's disc roster, and decides whether the first-run wizard must run. A
// failure only leaves fields unset, so the launcher offers less; nothing is
// reported except the loop-breaker note, which stops the user from running
// Generate again and again when a recent Generate left the sources missing.
#include "launcher/launcher.h"
#include "launcher/setup_host_internal.h"

#include "host/startup.h"
#include "platform/regular_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace setup_host {

namespace {

// Seconds a generate stamp stays recent: with now at 100000, a stamp of 80000 (20000 seconds old)
// counts, while one of 70000 (30000 seconds old) does not.
constexpr long long kRecentGenerate = 21600; // six hours
// fgets reads a longer line in pieces, and each piece is parsed as if it were a line of its own.
constexpr size_t kRosterLine = 1600;
// The listing in the note stays under this many bytes.
constexpr size_t kDispatchList = 512;
// The note buffer holds this many characters plus the terminator; snprintf cuts a longer note.
constexpr size_t kNoteLimit = 1023;
// Sits under the project root; its first line is read as seconds since the epoch.
const char* const kStampName = ".tarnis_last_generate";

// A leading slash or backslash, or a letter then ':', counts as absolute, so "C:x.cue" is kept as
// written while "discs/a.cue" is joined to the root; path[1] is read only after path[0] proved to
// be a letter.
bool absolute_path(const char* path) {
    return path[0] == '/' || path[0] == '\\' ||
           (((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':');
}

// Only spaces and tabs are skipped, so a line break stays for the caller to test.
const char* skip_blank(const char* p) {
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

// The "discs" list of the [game] table, read as lines: quoted paths up to
// the closing ']', comments and line breaks allowed between them. The rest
// of the file is not read.
void read_disc_roster(const std::string& toml_path) {
    State& s = state();
    // Reset first, so an unreadable file or a short list leaves no roster from an earlier call.
    s.num_discs = 0;
    FILE* f = regular_file_open(toml_path.c_str(), nullptr);
    if (!f)
        return;
    std::vector<std::string> paths;
    // in_game follows the latest table header; once in_list is set, every later line goes straight
    // to the quote scan.
    bool in_game = false, in_list = false, done = false;
    char line[kRosterLine];
    while (!done && fgets(line, sizeof line, f)) {
        const char* p = skip_blank(line);
        if (!in_list) {
            // Blank and comment lines are skipped only before the list starts.
            if (!*p || *p == '\n' || *p == '\r' || *p == '#')
                continue;
            if (*p == '[') {
                // Any other header leaves the [game] table.
                in_game = strncmp(p, "[game]", 6) == 0;
                continue;
            }
            if (!in_game || strncmp(p, "discs", 5) != 0)
                continue;
            p = skip_blank(p + 5);
            // The '=' test keeps a longer key such as "discs_x" from matching.
            if (*p != '=')
                continue;
            in_list = true;
            p++;
        }
        // The scan jumps to each closing quote, so a '#' or ']' inside a quoted path does not end
        // the list or the line.
        for (; *p && *p != '\n' && *p != '#'; p++) {
            if (*p == ']') {
                done = true;
                break;
            }
            if (*p != '"')
                continue;
            const char* close = strchr(p + 1, '"');
            if (!close)
                break; // not closed on its line: dropped
            const size_t len = size_t(close - p - 1);
            // An overlong path or a ninth entry is dropped, but scanning continues up to the ']'.
            if (len < kDiscPath && paths.size() < size_t(kMaxDiscs))
                paths.emplace_back(p + 1, len);
            p = close;
        }
    }
    fclose(f);
    // A single-disc game gets no roster, and num_discs stays 0.
    if (paths.size() < 2)
        return;
    for (size_t i = 0; i < paths.size(); i++) {
        std::string path = paths[i];
        std::string joined;
        // A relative path whose join under the root would not fit is kept as written.
        if (!path.empty() && !absolute_path(path.c_str()) && join_path(&joined, s.project_root, path, kDiscPath))
            path = joined;
        snprintf(s.disc_paths[i], kDiscPath, "%s", path.c_str());
        // Discs are numbered from 1, and each entry points into disc_paths, which lives as long as
        // the state.
        s.disc_roster[i] = SelkaLauncherCDisc{int32_t(i + 1), nullptr, s.disc_paths[i]};
    }
    // Set last, so the roster counts only fully written entries.
    s.num_discs = int(paths.size());
}

// The generated dispatch sources under {root}/generated, in directory order,
// while the list stays short.
std::string list_generated_dispatch() {
    std::string dir, list;
    std::vector<std::string> names;
    // When the folder cannot be listed, names stays empty and the note says no dispatch file
    // exists.
    dispatch_sources("generated", &dir, &names);
    for (const std::string& name : names) {
        // With 500 bytes listed, a 12-character name needs 500+2+12=514 bytes and stops the list,
        // and later names are left out too.
        if (list.size() + (list.empty() ? 0 : 2) + name.size() >= kDispatchList)
            break;
        if (!list.empty())
            list += ", ";
        list += name;
    }
    return list;
}

} // namespace

// A note when a Generate less than six hours ago still left the sources
// missing; none otherwise.
const char* host_loop_breaker_note() {
    State& s = state();
    // Cleared on every call, so a note from an earlier call is never returned again.
    s.loop_breaker_note.clear();
    std::string stamp_path;
    if (!join_path(&stamp_path, s.project_root, kStampName, kLongPath))
        return nullptr;
    const std::string line = first_line(stamp_path, 63);
    if (line.empty())
        return nullptr;
    // Text that is not a number parses to 0 and is rejected below.
    const long long stamp = strtoll(line.c_str(), nullptr, 10);
    const long long now = (long long)time(nullptr);
    // A stamp from the future is rejected like an old one.
    if (stamp <= 0 || stamp > now || now - stamp > kRecentGenerate)
        return nullptr;

    const char* dispatch = game_dispatch(s.cfg);
    std::string dispatch_path;
    // A dispatch path too long to join counts as missing.
    const bool dispatch_missing =
        !join_path(&dispatch_path, s.project_root, dispatch, kLongPath) || !is_regular(dispatch_path);
    const bool backends_missing = bios_backends_missing();
    if (!dispatch_missing && !backends_missing)
        return nullptr;
    const std::string listed = list_generated_dispatch();
    char note[kNoteLimit + 1];
    snprintf(note, sizeof note,
             "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: "
             "%s. Running Generate again will very likely loop — %s.",
             dispatch_missing ? dispatch : "", dispatch_missing && backends_missing ? " and " : "",
             backends_missing ? "the BIOS backends under tarnis/generated/" : "",
             listed.empty() ? "no *_dispatch.c at all" : listed.c_str(),
             dispatch_missing
                 ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                 : "Generate produced the game code but no BIOS backend, which normally means it had no retail BIOS "
                   "to work from. Select the PlayStation BIOS dump this port requires (named in the README; it "
                   "must be exactly 512 KB) in the launcher, then run Generate again");
    // Kept in the state, so the returned pointer stays valid until the next call.
    s.loop_breaker_note = note;
    fprintf(stderr, "tarnis-codegen: %s\n", note);
    return s.loop_breaker_note.c_str();
}

void host_clear_generate_stamp() {
    std::string path;
    if (join_path(&path, state().project_root, kStampName, kLongPath))
        remove(path.c_str());
}

} // namespace setup_host

using namespace setup_host;

extern "C" {

void tarnis_codegen_host_apply(SelkaLauncherCConfig* config, const tarnis_codegen_host_config* cfg) {
    if (!config || !cfg)
        return;
    State& s = state();
    // Earlier discovery results are cleared, so a repeated apply starts again from the record.
    take_record(cfg);
    s.ready = false;
    s.project_root.clear();
    s.cli_path.clear();
    s.game_toml.clear();
    s.python.clear();
    s.cmake.clear();
    s.build_dir.clear();
    s.exe_path.clear();
    s.cli_toolchain_bin.clear();
    const bool forced = env_on(field(cfg->force_setup_env, "TARNIS_FORCE_SETUP"));

    // Set before any discovery, so the setup block with its BIOS choice shows even when every
    // later step fails.
    config->setup_present = 1;
    config->offer_bios = 1;
    if (!discover_project_root()) {
        if (forced)
            config->setup_required = config->build_required = 1;
        return;
    }
    if (!resolve_cli_path(s.project_root, &s.cli_path)) {
        // Without the toolkit script, the wizard can still be required even though no generate
        // callback gets installed.
        if (forced || tarnis_codegen_host_sources_missing(cfg))
            config->setup_required = config->build_required = 1;
        return;
    }
    if (!join_path(&s.game_toml, s.project_root, field(cfg->config_file, "game.toml")) || !is_regular(s.game_toml))
        return;
    s.ready = true;
    find_python();

    config->persist_setup = host_persist_setup;
    // Both persist callbacks ignore their user argument.
    config->persist_user_data = nullptr;
    read_disc_roster(s.game_toml);
    if (s.num_discs >= 2) {
        config->discs = s.disc_roster;
        config->disc_count = s.num_discs;
        config->persist_discs = host_persist_setup_discs;
    }

    config->generate = host_prepare_generate;
    config->offer_generate = 1;
    config->generate_label = "Generate BIOS + game C & rebuild";
    config->generate_progress_text = "Generating BIOS + game sources…";
    config->generate_done_text = "Sources ready — building…";
    // Rebuild, build tools and FMV optimizing are offered only when a build directory and product
    // path resolve.
    if (resolve_build_paths()) {
        config->rebuild_progress_text = "Building…";
        config->rebuild_done_text = "Build complete — restarting…";
        config->rebuild = host_rebuild_game;
        config->rebuild_after_generate = 1;
        config->relaunch_after_build = 1;
        config->offer_toolchain = 1;
        config->toolchain_ready = host_toolchain_is_ready;
        config->ensure_toolchain = host_ensure_toolchain_with_progress;
        config->toolchain_update_available = host_toolchain_update_available;
        config->toolchain_repair_note = host_toolchain_repair_note;
        config->pgo_optimize = host_pgo_optimize;
        config->pgo_progress_text = "Optimizing FMV (instrument → train → rebuild)…";
        config->pgo_done_text = "FMV optimize complete — restarting…";
        config->prepare_label = "Generate & rebuild…";
        config->prepare_hint = field(cfg->hint_rebuild, "Uses your disc with the local tarnis SDK to regenerate "
                                                        "generated/, then runs cmake --build and restarts.");
    } else {
        // Overrides the done text set above, because nothing rebuilds after this Generate.
        config->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
        config->prepare_label = "Generate sources…";
        config->prepare_hint =
            field(cfg->hint_manual_rebuild, "Regenerates generated/ with the local tarnis SDK. Build dir could not "
                                            "be resolved — rebuild manually, then relaunch.");
    }

    if (!forced && !tarnis_codegen_host_sources_missing(cfg)) {
        // Present sources make any old stamp meaningless; clearing it keeps the note from firing
        // on a later, unrelated gap.
        host_clear_generate_stamp();
        return;
    }
    config->setup_required = config->build_required = 1;
    // A forced run keeps the normal hint without the note.
    if (forced)
        return;
    if (const char* note = host_loop_breaker_note())
        config->prepare_hint = note;
}

void psx_game_codegen_setup_apply(SelkaLauncherCConfig* config) {
    // Binds the launcher hook to this game's record.
    tarnis_codegen_host_apply(config, &kCodegenConfig);
}

} // extern "C"
