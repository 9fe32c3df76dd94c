// The overlay worker: locates and creates the capture store, configures its
// history, starts the loader, seeds the native blocklist, chooses the backend
// tier and, when a compile command exists, arms autocompile and autocapture;
// last it starts the code provider. The compile command is only stored: no
// compiler runs inside the runtime.
#include "loader/overlay_worker.h"

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "core/dirty_ram.h"
#include "host/host_services.h"
#include "loader/code_provider.h"
#include "loader/overlay_autocapture.h"
#include "loader/overlay_capture.h"
#include "loader/overlay_loader.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both come back as an empty string, and callers treat both as
// not given.
std::string env_text(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// On when set, non-empty and not starting with '0': "0", "00" and "0x1" are off, while "false"
// counts as on.
bool env_on(const char* name) {
    const char* v = getenv(name);
    return v && *v && *v != '0';
}

// base is the folder that relative values are resolved against: the project root for environment
// values, or the settings file's folder for values read from a file.
struct CaptureSettings {
    std::string captures, root;
    fs::path base;
};

// Reads one settings file; true when it opened.
bool read_settings_file(const fs::path& file, CaptureSettings* s) {
    std::ifstream in(file);
    if (!in)
        return false;
    // Each line is trimmed, and blank lines, lines starting with '#' and lines without '=' are
    // skipped. Only the two capture keys are kept; later lines override earlier ones, and either
    // key moves base to this file's folder.
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = trim_copy(raw);
        if (line.empty() || line[0] == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim_copy(line.substr(0, eq));
        std::string value = trim_copy(line.substr(eq + 1));
        // A value is unquoted only when it has at least two characters and starts and ends with
        // the same quote mark, so 'a' becomes a while "a' stays as written.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            s->root = value;
            s->base = file.parent_path();
        } else if (key == "PSX_OVERLAY_CAPTURES") {
            s->captures = value;
            s->base = file.parent_path();
        }
    }
    return true;
}

void read_settings_files(const fs::path& project_root, const fs::path& exe_dir, CaptureSettings* s) {
    // Candidates in order: the project root's .tarnis.env and .env, then .tarnis.env in the
    // executable's folder and in up to seven of its ancestors, stopping early at the file system
    // root.
    std::vector<fs::path> candidates = {project_root / ".tarnis.env", project_root / ".env"};
    fs::path dir = exe_dir;
    for (int i = 0; i < 8; i++) {
        candidates.push_back(dir / ".tarnis.env");
        const fs::path parent = dir.parent_path();
        if (parent == dir || parent.empty())
            break;
        dir = parent;
    }
    // Stops at the first file that leaves either value set; a file that opens but names neither
    // key lets the search go on.
    for (const fs::path& file : candidates)
        if (read_settings_file(file, s) && (!s->captures.empty() || !s->root.empty()))
            return;
}

fs::path resolve(const std::string& value, const fs::path& base) {
    const fs::path p(value);
    return p.is_absolute() ? p : base / p;
}

std::string quoted(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

// Builds the bundled toolchain's command line with every path in double quotes. A missing game
// config falls back to game.toml, --cps follows the global CPS mode, and only the tcc tier names a
// compiler binary.
std::string default_command(const std::string& tier, const fs::path& toolchain, const fs::path& captures,
                            const std::string& game_config, const fs::path& cache_root) {
    std::string c = quoted(toolchain / "python" / "python.exe") + " " + quoted(toolchain / "compile_overlays.py") +
                    " --captures " + quoted(captures) + " --game-toml " +
                    quoted(game_config.empty() ? fs::path("game.toml") : fs::path(game_config)) + " --recompiler " +
                    quoted(toolchain / "tarnis-game.exe") + " --runtime-include " + quoted(toolchain / "include") +
                    " --out-dir " + quoted(cache_root);
    if (g_psx_cps_mode)
        c += " --cps";
    c += " --compiler " + tier;
    if (tier == "tcc")
        c += " --tcc " + quoted(toolchain / "tcc" / "tcc.exe");
    return c;
}

} // namespace

// A plain copy, so the worker needs nothing from the configuration object once this returns; the
// config hash is computed here from the whole configuration.
OverlayWorkerInputs overlay_worker_inputs(const TarnisV4::GameConfig& game, const std::string& argv0) {
    OverlayWorkerInputs in;
    in.argv0 = argv0;
    in.project_root = game.project_root.string();
    in.game_id = game.game.id;
    in.capture_history = game.runtime.overlay_capture_history;
    in.capture_persist_dir = game.runtime.overlay_capture_persist_dir;
    in.config_hash = TarnisV4::overlay_codegen_config_hash(game);
    in.native_block = game.runtime.overlay_native_block;
    in.backend = game.runtime.overlay_backend;
    in.game_config_path = game.config_path.string();
    in.has_autocompile_cmd = game.runtime.has_overlay_autocompile_cmd;
    in.has_autocompile_cmd_tcc = game.runtime.has_overlay_autocompile_cmd_tcc;
    in.autocompile_cmd_tcc = game.runtime.overlay_autocompile_cmd_tcc;
    in.autocompile_cmd = game.runtime.overlay_autocompile_cmd;
    return in;
}

void overlay_worker_run(const OverlayWorkerInputs& in) {
    const fs::path exe_dir = exe_dir_from_argv(in.argv0.c_str());
    const fs::path cache_root = exe_dir / "cache";
    const fs::path project_root = in.project_root;
    const fs::path beside_exe = exe_dir / "overlay_captures.json";

    // Environment values take precedence: settings files are read only when neither variable is
    // set. The initial base makes relative environment values resolve against the project root.
    CaptureSettings s{env_text("PSX_OVERLAY_CAPTURES"), env_text("PSX_OVERLAY_CAPTURE_ROOT"), project_root};
    if (s.captures.empty() && s.root.empty())
        read_settings_files(project_root, exe_dir, &s);
    // PSX_OVERLAY_CAPTURES names the store file itself. PSX_OVERLAY_CAPTURE_ROOT names a folder,
    // under which the game id and the file name are added: root caps and id G give
    // base/caps/G/overlay_captures.json. With neither, the store sits beside the executable.
    fs::path captures = beside_exe;
    if (!s.captures.empty())
        captures = resolve(s.captures, s.base);
    else if (!s.root.empty())
        captures = resolve(s.root, s.base) / in.game_id / "overlay_captures.json";

    // With an empty parent folder, ec stays clear, so a bare file name is normalized and used as
    // it stands.
    std::error_code ec;
    const fs::path folder = captures.parent_path();
    if (!folder.empty())
        fs::create_directories(folder, ec);
    // A folder that cannot be created sends the store back beside the executable, unnormalized.
    if (ec) {
        fprintf(stderr, "tarnis: cannot create overlay capture store %s: %s\n", folder.string().c_str(),
                ec.message().c_str());
        captures = beside_exe;
    } else {
        captures = captures.lexically_normal();
    }
    // When the runtime refuses the chosen path, the store is retried beside the executable; a
    // second refusal throws, the only way this worker reports failure.
    if (!overlay_capture_set_path(captures.string().c_str())) {
        captures = beside_exe;
        if (!overlay_capture_set_path(captures.string().c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    printf("tarnis: additive overlay capture store = %s (+ .d history)\n", captures.string().c_str());

    std::string history_dir;
    // History goes to a folder only when it is switched on and a folder is named. The folder
    // resolves against the project root, not the settings base. If it cannot be created, history
    // stays on with no folder.
    if (in.capture_history && !in.capture_persist_dir.empty()) {
        const fs::path h = resolve(in.capture_persist_dir, project_root);
        std::error_code hec;
        fs::create_directories(h, hec);
        if (hec)
            fprintf(stderr, "tarnis: cannot create overlay capture history %s: %s\n", h.string().c_str(),
                    hec.message().c_str());
        else
            history_dir = h.string();
    }
    overlay_capture_configure_history(in.capture_history ? 1 : 0, history_dir.empty() ? nullptr : history_dir.c_str(),
                                      in.game_id.c_str());

    // The blocklist is seeded only after the loader has its cache root, game id and config hash.
    overlay_loader_init(cache_root.string().c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t address : in.native_block)
        overlay_loader_native_block_add(address);
    if (!in.native_block.empty())
        printf("tarnis: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
               in.native_block.size() == 1 ? "y" : "ies");

    // Autocapture starts off and is switched on only where a command is armed below, so it stays
    // off on every path that leaves the command empty or that the environment disables.
    overlay_autocapture_set_enabled(0);
    const fs::path toolchain = exe_dir / "overlay_toolchain";
    std::error_code tec;
    // The error_code overload makes a failing probe read as absent instead of throwing.
    const bool own_python = fs::exists(toolchain / "python" / "python.exe", tec);
    // The toolchain probe runs only when a command is configured or the bundled Python exists;
    // otherwise the tier is resolved as unavailable.
    const bool available = (in.has_autocompile_cmd || own_python) ? autocompile_toolchain_available() != 0 : false;
    const char* backend = in.backend.empty() ? nullptr : in.backend.c_str();
    const int tier = overlay_backend_resolve(backend, available ? 1 : 0);

    std::string command;
    // The tcc tier uses only its own configured command or the bundled toolchain, never the
    // general command. Other tiers take the general command, then the bundled toolchain with gcc,
    // and otherwise stay without a command.
    if (tier == OVERLAY_BACKEND_TCC) {
        if (in.has_autocompile_cmd_tcc) {
            command = in.autocompile_cmd_tcc;
        } else if (own_python) {
            command = default_command("tcc", toolchain, captures, in.game_config_path, cache_root);
            printf("tarnis: tcc tier using bundled toolchain (%s)\n", toolchain.string().c_str());
        } else {
            printf("tarnis: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                   toolchain.string().c_str());
        }
    } else if (in.has_autocompile_cmd) {
        command = in.autocompile_cmd;
    } else if (own_python) {
        command = default_command("gcc", toolchain, captures, in.game_config_path, cache_root);
        printf("tarnis: gcc tier using bundled toolchain (%s) with gcc from PATH\n", toolchain.string().c_str());
    }
    // A non-empty environment command replaces whichever command was chosen, including none.
    const std::string override_cmd = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD");
    if (!override_cmd.empty()) {
        command = override_cmd;
        printf("tarnis: overlay autocompile command overridden by environment\n");
    }
    // The off switch wins over every command, the override included. Cache paths and the working
    // directory are handed over only when autocompile is armed, and the working directory defaults
    // to the project root.
    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        printf("tarnis: overlay autocompile disabled by environment\n");
    } else if (!command.empty()) {
        autocompile_set_cache_paths(cache_root.string().c_str(), captures.string().c_str());
        const std::string cwd_env = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD");
        const std::string cwd = cwd_env.empty() ? project_root.string() : cwd_env;
        autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        printf("tarnis: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(tier),
               cache_root.string().c_str(), captures.string().c_str());
    }
    // The code provider starts last on every path, with the same backend name and availability the
    // tier was resolved from.
    code_provider_init(backend, available ? 1 : 0);
}
