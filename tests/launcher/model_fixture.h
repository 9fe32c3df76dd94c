// Fixtures of the launcher model tests: a configuration as this program's
// host fills it, a settings block holding in-range values and recording fake
// host callbacks. Files are read and written with main_run's helpers.
#pragma once

#include "launcher/launcher_model.h"
#include "tests/host/main_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace model_test {

using main_run::read_text;
using main_run::write_text;

inline const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
inline const char* const kAssistLabels[] = {"Rewind", "Save states"};

// What this program's host puts into the configuration (callbacks left to
// each test).
inline SelkaLauncherCConfig psx_config() {
    SelkaLauncherCConfig c;
    memset(&c, 0, sizeof c);
    c.title = "Moonvale Tales";
    c.players = 2;
    c.system_name = "PLAYSTATION";
    c.console_id = "psx";
    c.offer_pad_mode = 1;
    c.pad_modes_free = 1;
    c.default_pad_mode = 1;
    c.offer_window_size = 1;
    c.offer_renderer = 1;
    c.offer_supersampling = 1;
    c.offer_antialiasing = 1;
    c.offer_texture_filter = 1;
    c.offer_screen_kind = 1;
    c.offer_spu_hq = 1;
    c.offer_deadzone_pct = 1;
    c.media_noun = "Disc";
    c.renderer_labels = kRendererLabels;
    c.renderer_count = 3;
    c.offer_perspective_textures = 1;
    c.offer_rewind = 1;
    c.offer_vsync = 1;
    c.offer_assist = 1;
    c.assist_labels = kAssistLabels;
    c.assist_count = 2;
    c.offer_fmv_filter = 1;
    return c;
}

// A block every repair of initialisation leaves as it is.
inline SelkaLauncherCSettings sane_settings() {
    SelkaLauncherCSettings s;
    memset(&s, 0, sizeof s);
    s.output_mode = 2;
    s.window_scale = 2;
    s.audio_rate = 44100;
    s.volume = 80;
    s.source[0] = 1;
    s.deadzone_pct[0] = s.deadzone_pct[1] = 10;
    for (int& mode : s.pad_mode)
        mode = 1;
    s.pad_mode[0] = 2;
    s.window_width = 1280;
    s.renderer = 1;
    s.supersampling = 2;
    s.fmv_filter = 2;
    s.vsync = 1;
    s.memcard_enabled[0] = s.memcard_enabled[1] = 1;
    s.player_count = 2;
    s.rewind_depth = 100;
    s.rewind_interval = 12;
    return s;
}

inline bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The fake host callbacks: what they answer, and what they were asked.
struct Host {
    // bios_verify
    int bios_answer = 1;
    SelkaLauncherCBiosVerify bios{};
    std::vector<std::string> bios_asked;
    // disc_verify
    int disc_answer = 1;
    SelkaLauncherCDiscVerify disc{};
    std::vector<std::string> disc_asked;
    // memcard_inspect
    int card_answer = 1;
    SelkaLauncherCMemcard card{};
    // setup host
    int tools_ready = 1;
    int update_answer = 0;
    const char* repair_note = nullptr;
    // persist
    std::vector<std::string> persisted_discs;
    std::string persisted_bios, persisted_game;
    int persist_calls = 0;
};

inline Host& host() {
    static Host h;
    return h;
}

extern "C" inline int fake_bios_verify(const char* path, SelkaLauncherCBiosVerify* out) {
    host().bios_asked.push_back(path);
    *out = host().bios;
    return host().bios_answer;
}

extern "C" inline int fake_disc_verify(const char* path, SelkaLauncherCDiscVerify* out) {
    host().disc_asked.push_back(path);
    *out = host().disc;
    return host().disc_answer;
}

extern "C" inline int fake_memcard_inspect(const char*, SelkaLauncherCMemcard* out) {
    *out = host().card;
    return host().card_answer;
}

extern "C" inline int fake_tools_ready(void) {
    return host().tools_ready;
}

extern "C" inline int fake_update_available(char* current, uint32_t current_size, char* latest, uint32_t latest_size) {
    snprintf(current, current_size, "1.0");
    snprintf(latest, latest_size, "2.0");
    return host().update_answer;
}

extern "C" inline const char* fake_repair_note(void) {
    return host().repair_note;
}

extern "C" inline int fake_persist_setup(void*, const char* disc, const char* bios) {
    host().persist_calls++;
    host().persisted_game = disc;
    host().persisted_bios = bios;
    return 1;
}

extern "C" inline int fake_persist_discs(void*, const char* const* paths, int count, const char* bios) {
    host().persist_calls++;
    host().persisted_discs.assign(paths, paths + count);
    host().persisted_bios = bios;
    return 1;
}

// A fresh fake host for each test.
struct FreshHost {
    FreshHost() { host() = Host{}; }
};

// Runs `change` in a forked child whose files cannot grow past `limit`
// bytes (a longer write fails there instead of killing it); true when the
// child exited and `change` answered true.
inline bool under_file_limit(rlim_t limit, const std::function<bool()>& change) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
        _exit(change() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The names of a folder's entries, sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace model_test
