// Boot media selection: the BIOS from the command line, settings or the
// sidecar file (or the image the build ships), the disc from the command
// line, the configuration layers or the sidecar file.
#include "host/boot_media.h"

#include "core/bios.h"
#include "host/bios_image.h"
#include "host/disc_check.h"
#include "host/host_state.h"
#include "host/runtime_paths.h"
#include "mods/mod_runtime.h"

#include <stdio.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Answers true only for a non-empty path that exists and is not a directory. The error_code
// overloads make filesystem errors read as false instead of throwing.
bool is_existing_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// Unlike is_existing_file, this accepts a directory as well. Disc candidates are checked only for
// existence here, and validate_disc_for_launch decides whether they are usable.
bool exists_entry(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

void explain(const std::string& title, const std::string& text) {
    fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

// Chooses between two texts on g_headless. Both name the option, such as "--bios" or "--disc",
// that must carry the path.
void no_prompt(const std::string& prompt_title, const char* option) {
    if (g_headless)
        fprintf(stderr,
                "tarnis: headless — cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>   (or set it "
                "in game.toml).\n",
                prompt_title.c_str(), option);
    else
        fprintf(stderr,
                "tarnis: no graphical file picker on this platform — '%s'\n  must be supplied on the command line:  %s "
                "<path>\n  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN --disc "
                "/path/to/game.cue\n  (or set the path in game.toml). See the game's README, \"Building From "
                "Source\".\n",
                prompt_title.c_str(), option);
}

// Prints the exit notice and returns false, so each failure branch can end with a single return
// statement.
bool no_bios() {
    fprintf(stderr, "tarnis: no BIOS selected; exiting.\n");
    return false;
}

} // namespace

// Sources are tried in order. First, no registered BIOS backend ends at once. In a shipped-only
// build, only the bundled image is accepted. Otherwise an explicit path from the context is used,
// and only without one the path cached in bios.cfg. Every failure prints an explanation and
// returns false; nothing is asked of the user interactively.
bool choose_bios(const StartupContext& ctx, std::string* chosen) {
    const char* argv0 = ctx.argv0.c_str();
    // A count of zero means no BIOS backend is linked into this executable, so no image could ever
    // be accepted.
    if (psx_bios_registry_count == 0) {
        explain("Setup host — finish Generate & rebuild",
                "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & rebuild in "
                "the launcher. After that succeeds, open this same shortcut again — it starts the game from "
                "build-release/ (where bios/, mods/, and settings live).\n\nOr run build-release/<game>.exe directly.");
        return no_bios();
    }
    BiosBackend* shipped = psx_bios_bundled();
    // Shipped-only means the configuration allows the bundled BIOS, a bundled backend exists and
    // no other backend can be selected. Both the command line and the cache are then ignored.
    const bool shipped_only = s_openbios_allowed && shipped && !psx_bios_has_selectable();
    std::string path;
    if (!shipped_only) {
        // An explicit path that does not exist is not replaced by bios.cfg. It leaves path
        // pointing at a missing file, and the code goes straight to the explanation.
        if (ctx.bios_explicit && !ctx.bios_path.empty()) {
            path = resolve_bios_path(ctx.bios_path.c_str(), argv0).string();
        } else {
            const std::string cached = read_cached_path(argv0, "bios.cfg");
            if (is_existing_file(cached))
                path = cached;
        }
    }
    // A file that exists but fails validate_bios_for_launch does not fall back to the bundled
    // image or the cache; it also ends in the explanation below.
    if (is_existing_file(path)) {
        if (validate_bios_for_launch(path)) {
            *chosen = path;
            return true;
        }
    } else if (shipped_only) {
        // The bundled image must exist, must be identified as the shipped backend, and then must
        // activate. Short-circuiting means activation is attempted only on a match.
        const std::string bundled = resolve_bios_path(s_bundled_bios_rel.c_str(), argv0).string();
        if (is_existing_file(bundled) && bios_backend_for_file(bundled, nullptr, nullptr) == shipped &&
            psx_bios_activate(shipped)) {
            *chosen = bundled;
            return true;
        }
        // "?" is shown when the backend has no header or the header has no image id.
        const char* name = shipped->header && shipped->header->image_id ? shipped->header->image_id : "?";
        explain("Bundled BIOS Missing", std::string("This build ships its own BIOS (") + name +
                                            "), but the bundled image is missing or does not match.\n\nExpected next "
                                            "to the executable:\n" +
                                            s_bundled_bios_rel + "\n\nReinstall or rebuild.");
        return no_bios();
    }
    const std::string& game = s_picker_game_name;
    const std::string accepted = bios_accepted_images();
    explain(game + " — PlayStation BIOS needed",
            game +
                " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select "
                "your PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
                accepted + ". Usually named " + psx_expected_bios_label() +
                " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT "
                "the game disc — that is asked for next.)");
    no_prompt(game + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")", "--bios");
    return no_bios();
}

// Returns true with an empty result for an empty drive. The sources are tried in order: a
// command-line path, then a candidate from settings or game.toml, then the path cached in
// disc.cfg. A failure is fatal only when a game configuration is loaded.
bool choose_disc(const StartupContext& ctx, const ConfigState& cfg, bool have_game, std::string* chosen) {
    chosen->clear();
    const char* argv0 = ctx.argv0.c_str();
    const bool candidate = ctx.disc_path && !ctx.disc_path->empty();
    // With no game configuration and no candidate path, the machine starts with the drive empty.
    if (!have_game && !candidate)
        return true;
    // Without a game configuration, failure still returns true and leaves chosen cleared, so the
    // run continues with no disc.
    auto fail = [&]() {
        if (!have_game)
            return true;
        fprintf(stderr, "tarnis: no disc image selected; exiting.\n");
        return false;
    };
    // A command-line path gets no runtime-path lookup and no cache fallback. If it fails
    // validation, the run fails even when disc.cfg holds a usable image.
    if (ctx.disc_path_from_command_line && candidate) {
        const std::string path = normalize_disc_path_for_launch(*ctx.disc_path);
        if (!validate_disc_for_launch(path, cfg.game_id))
            return fail();
        *chosen = path;
        return true;
    }
    if (candidate) {
        std::string path = *ctx.disc_path;
        // A relative path, such as one listed in game.toml, is looked up through the runtime
        // paths. If nothing is found, the relative path is kept as written.
        if (!fs::path(path).has_root_directory()) {
            const std::string found = resolve_existing_runtime_path(path.c_str(), argv0);
            if (!found.empty())
                path = found;
        }
        path = normalize_disc_path_for_launch(path);
        if (exists_entry(path) && validate_disc_for_launch(path, cfg.game_id)) {
            *chosen = path;
            return true;
        }
    }
    // Reached when there was no candidate or the candidate failed. The cached path must also pass
    // validation against the game id.
    const std::string cached = read_cached_path(argv0, "disc.cfg");
    if (!cached.empty()) {
        const std::string path = normalize_disc_path_for_launch(cached);
        if (exists_entry(path) && validate_disc_for_launch(path, cfg.game_id)) {
            *chosen = path;
            return true;
        }
    }
    const std::string& game = s_picker_game_name;
    // The serial shown comes from the launcher's expected serial when one is set, otherwise from
    // the game id.
    const std::string serial = g_lnch_expected_serial.empty() ? cfg.game_id : g_lnch_expected_serial;
    explain(game + " — game disc image needed",
            "Step 2 of 2 — game disc image\n\nIn the next window, select your " + game + " (" + serial + ")" +
                " disc image ripped from your own disc.\n\nAccepted: .cue (preferred, with its .bin next to "
                "it), .bin, .img, .iso, .car (the official digital re-release image) or .chd.\n\n(This is NOT "
                "the BIOS — the BIOS was already chosen.)");
    no_prompt(game + " — Step 2 of 2: select " + game + " disc image (.cue / .bin / .img / .iso / .car / .chd)",
              "--disc");
    return fail();
}

// When the mod runtime reports an effective disc path, that private copy is mounted instead. The
// chosen stock path is only logged, not changed. With an empty effective path, the chosen disc is
// mounted as is.
std::string disc_to_mount(const std::string& chosen) {
    const std::string& cache = TarnisV4::mod_runtime_effective_disc_path();
    if (!cache.empty()) {
        printf("tarnis: stock disc remains %s; mounting private mod cache %s\n", chosen.c_str(), cache.c_str());
        return cache;
    }
    return chosen;
}
