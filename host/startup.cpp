// Command line and the environment switches main reads itself.
#include "host/startup.h"

#include "host/runtime_paths.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool g_headless = false;
std::string g_active_config_path;

bool env_flag_or(const char* name, bool fallback) {
    const char* v = getenv(name);
    if (!v)
        return fallback;
    // Set but empty, or beginning with '0', is off: "1" and "yes" are on, while "0", "00" and
    // "0x1" are all off.
    return v[0] && v[0] != '0';
}

bool env_on(const char* name) {
    return env_flag_or(name, false);
}

uint32_t env_unsigned(const char* name, uint32_t fallback) {
    const char* v = getenv(name);
    if (!v || !v[0])
        return fallback;
    // Base 0 lets "0x10" give 16 and "010" give 8; a word with no number, such as "abc", gives 0
    // rather than `fallback`.
    return uint32_t(strtoul(v, nullptr, 0));
}

bool launcher_skipped_by_command_line(const StartupContext& ctx) {
    return !ctx.force_launcher && (ctx.skip_launcher || ctx.no_launcher_env);
}

namespace {

// A failed status query counts as absent, so an unreadable path never wins in rejoin_path.
bool path_exists(const std::string& text) {
    std::error_code ec;
    const fs::file_status st = fs::status(text, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// The shell splits a path holding spaces into several words: put back the
// longest run after option `i` that names an existing entry, stopping at the
// next "--" option. Returns the path; `*last` is the last word it used.
std::string rejoin_path(int argc, char** argv, int i, int* last) {
    // Needs i + 1 < argc, which each caller checks. For "--disc My Game.cue --headless", "My" is
    // missing but "My Game.cue" exists, so that is returned with `*last` = i + 2; "--headless"
    // ends the search.
    std::string candidate = argv[i + 1];
    std::string best;
    *last = i + 1;
    if (path_exists(candidate))
        best = candidate;
    for (int j = i + 2; j < argc; j++) {
        if (strncmp(argv[j], "--", 2) == 0)
            break;
        if (!candidate.empty())
            candidate += ' ';
        candidate += argv[j];
        if (path_exists(candidate)) {
            best = candidate;
            *last = j;
        }
    }
    // When no run exists, only the first word is taken; the later words are read as arguments of
    // their own.
    if (best.empty()) {
        best = argv[i + 1];
        *last = i + 1;
    }
    return best;
}

// At most 63 characters are kept and the result is always terminated; longer text is cut.
void copy_text63(char (&dst)[64], const char* src) {
    strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

} // namespace

void parse_command_line(StartupContext& ctx, int argc, char** argv) {
    ctx.argv0 = argc > 0 && argv[0] ? argv[0] : "";
    // Defaults first, then the environment, so the --net options below override both.
    psx_netplay_config_defaults(&ctx.netplay);
    psx_netplay_apply_env(&ctx.netplay);
    ctx.no_launcher_env = getenv("PSX_NO_LAUNCHER") != nullptr;

    bool game_given = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // An option that needs a value matches only when another word follows; without one it
        // falls to the '-' branch and is ignored.
        const bool has_value = i + 1 < argc;
        auto is = [&](const char* name) { return strcmp(arg, name) == 0; };
        int last = i;
        if (is("--bios") && has_value) {
            ctx.bios_path = rejoin_path(argc, argv, i, &last);
            ctx.bios_explicit = ctx.bios_selected = true;
            i = last;
        } else if (is("--game") && has_value) {
            ctx.game_config_path = rejoin_path(argc, argv, i, &last);
            game_given = true;
            i = last;
        } else if (is("--disc") && has_value) {
            ctx.disc_path = rejoin_path(argc, argv, i, &last);
            ctx.disc_path_from_command_line = true;
            i = last;
        } else if (is("--debug-port") && has_value) {
            // The whole word must be decimal ("80x" is refused), and errno catches overflow; a
            // refused port leaves debug_port at -1.
            const char* value = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long port = strtol(value, &end, 10);
            if (end == value || *end != '\0' || errno || port < 0 || port > 65535)
                fprintf(stderr, "tarnis: ignoring --debug-port %s: not a port (0..65535)\n", value);
            else
                ctx.debug_port = int(port);
        } else if (is("--memcard-dir") && has_value) {
            ctx.memcard_dir = rejoin_path(argc, argv, i, &last);
            i = last;
        } else if (is("--renderer") && has_value) {
            // An unknown renderer name still uses up its word but leaves renderer_override at -1.
            const char* name = argv[++i];
            if (!strcmp(name, "software"))
                ctx.renderer_override = 0;
            else if (!strcmp(name, "opengl"))
                ctx.renderer_override = 1;
            else if (!strcmp(name, "vulkan"))
                ctx.renderer_override = 2;
        } else if (is("--window-title") && has_value) {
            ctx.window_title = argv[++i];
        } else if (is("--launcher")) {
            ctx.force_launcher = true;
        } else if (is("--no-launcher")) {
            ctx.skip_launcher = true;
        } else if (is("--headless")) {
            // Headless also skips the launcher; --launcher still shows it, because force_launcher
            // outranks skip_launcher.
            ctx.headless = ctx.skip_launcher = true;
        } else if (is("--netplay")) {
            ctx.netplay.enabled = 1;
        } else if (is("--net-slot") && has_value) {
            // Each --net option turns netplay on by itself, without --netplay; atoi gives 0 for a
            // value that is not a number.
            ctx.netplay.enabled = 1;
            ctx.netplay.slot = atoi(argv[++i]);
        } else if (is("--net-input-player") && has_value) {
            ctx.netplay.enabled = 1;
            ctx.netplay.input_player = atoi(argv[++i]);
        } else if (is("--net-bind") && has_value) {
            ctx.netplay.enabled = 1;
            copy_text63(ctx.netplay.bind, argv[++i]);
        } else if (is("--net-peer") && has_value) {
            ctx.netplay.enabled = 1;
            copy_text63(ctx.netplay.peer, argv[++i]);
        } else if (is("--net-delay") && has_value) {
            ctx.netplay.enabled = 1;
            ctx.netplay.delay = atoi(argv[++i]);
        } else if (is("--net-session-id") && has_value) {
            ctx.netplay.enabled = 1;
            ctx.netplay.session_id = uint32_t(strtoul(argv[++i], nullptr, 10));
        } else if (arg[0] == '-') {
            // Unknown options and options missing their value are ignored.
        } else if (!ctx.bios_selected) {
            // The first bare word counts as the BIOS only when no --bios came before it; a later
            // --bios still replaces it.
            ctx.bios_path = arg;
            ctx.bios_explicit = ctx.bios_selected = true;
        } else {
            fprintf(stderr, "tarnis: ignoring unexpected positional argument after BIOS selection: %s\n", arg);
        }
    }

    // Checked after the loop, so the environment can only add headless mode, never take it away.
    if (env_on("PSX_HEADLESS"))
        ctx.headless = ctx.skip_launcher = true;
    g_headless = ctx.headless;

    if (game_given) {
        // A relative --game path is looked up in the runtime folders; when nothing is found, the
        // path stays as given.
        if (!fs::path(*ctx.game_config_path).has_root_directory()) {
            const std::string found = resolve_existing_runtime_path(ctx.game_config_path->c_str(), ctx.argv0.c_str());
            if (!found.empty())
                ctx.game_config_path = found;
        }
    } else {
        // Without --game, a "game.toml" is used only when one is found; otherwise no configuration
        // is set.
        const std::string found = resolve_existing_runtime_path("game.toml", ctx.argv0.c_str());
        if (!found.empty())
            ctx.game_config_path = found;
    }
    g_active_config_path = ctx.game_config_path.value_or("");
}
