// The launcher model's sidecar writer. The user's choice of game image, disc
// set and BIOS lives in one-line files (rom.cfg, disc.cfg, bios.cfg) written
// into every place the next start may look: the working directory, beside
// the running executable and beside the last built product. Then the host's
// persist callback gets the same choice, unless a job is running: the job
// thread reads the host's state, so the host hears of the choice when the
// job ends. A place that cannot be written is skipped; the others are still
// written.
#include "launcher/launcher_model.h"

#include "config/atomic_file.h"
#include "host/host_services.h"
#include "launcher/model_internal.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kMaxDiscText = 4158;
constexpr size_t kMaxDir = 1024;

struct Choice {
    std::string game, discs, bios;
};

// Set while the host still has to hear of a choice made during a job.
bool g_host_persist_owed = false;

Choice current_choice(const LauncherModel* m) {
    Choice c;
    c.game = m->rom_path;
    if (m->offer_bios)
        c.bios = m->settings.bios_path;
    c.discs = c.game;
    if (m->disc_count >= 2) {
        std::string joined;
        bool any_readable = false;
        for (int i = 0; i < m->disc_count; i++) {
            const char* path = launcher_model_disc_path(m, i);
            if (i)
                joined += '\n';
            joined += path;
            any_readable = any_readable || lm::readable(path);
        }
        if (joined.size() <= kMaxDiscText && any_readable)
            c.discs = joined;
    }
    return c;
}

void write_choice_in(const std::string& dir, const Choice& c) {
    lm_write_sidecar_in_dir(dir.c_str(), "rom.cfg", c.game.c_str());
    lm_write_sidecar_in_dir(dir.c_str(), "disc.cfg", c.discs.c_str());
    lm_write_sidecar_in_dir(dir.c_str(), "bios.cfg", c.bios.c_str());
}

// The text before the last '/' or '\'; "" when there is none.
std::string parent_text(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

} // namespace

namespace lm {

bool host_persist_owed() {
    return g_host_persist_owed;
}

} // namespace lm

extern "C" {

void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* text) {
    if (lm::empty(name))
        return;
    const std::string path = lm::empty(dir) ? std::string(name) : std::string(dir) + "/" + name;
    if (path.size() > 1099)
        return;
    if (lm::empty(text))
        remove(path.c_str());
    else
        TarnisV4::atomic_file_write(path, std::string(text) + "\n");
}

void lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m)
        return;
    const Choice c = current_choice(m);
    write_choice_in("", c);
    const std::string exe_dir = parent_text(host_self_exe_path());
    if (!exe_dir.empty() && exe_dir.size() < kMaxDir)
        write_choice_in(exe_dir, c);
    const std::string product_dir = parent_text(m->built_product_path);
    if (!product_dir.empty() && product_dir.size() < kMaxDir)
        write_choice_in(product_dir, c);

    // The host hears of it when the job ends (launcher_model_poll_prepare_disc).
    if (m->job_running) {
        g_host_persist_owed = m->persist_discs || m->persist_setup;
        return;
    }
    g_host_persist_owed = false;
    if (m->disc_count >= 2 && m->persist_discs) {
        std::vector<const char*> paths;
        for (int i = 0; i < m->disc_count && i < LAUNCHER_MAX_DISCS; i++)
            paths.push_back(launcher_model_disc_path(m, i));
        m->persist_discs(m->persist_user_data, paths.data(), int(paths.size()), c.bios.c_str());
    } else if (m->persist_setup) {
        m->persist_setup(m->persist_user_data, c.game.c_str(), c.bios.c_str());
    }
}

} // extern "C"
