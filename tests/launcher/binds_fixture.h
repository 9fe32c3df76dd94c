// Fixtures of the binding-file tests: a launcher model as this program's
// host makes it, a fresh folder for the files, the working directory moved
// into a folder for one scope, and the files read back as lines.
#pragma once

#include "config/pad_mode.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_platform.h"
#include "tests/input/host_input_fixture.h"
#include "tests/launcher/model_fixture.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace binds_test {

using model_test::read_text;
using model_test::write_text;

// A model for the host's configuration; `system` names another console.
inline LauncherModel model_for(int players = 2, const char* system = "PLAYSTATION") {
    SelkaLauncherCConfig config = model_test::psx_config();
    config.players = players;
    config.system_name = system;
    SelkaLauncherCSettings settings = model_test::sane_settings();
    settings.player_count = players;
    LauncherModel m;
    launcher_model_init(&m, &settings, &config, nullptr);
    return m;
}

// A file's lines, as the line edits of the configuration files split them.
using TarnisV4::split_lines;

// The working directory is `dir` until the scope ends.
struct InDirectory {
    std::string previous;
    explicit InDirectory(const std::string& dir) {
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
    }
    ~InDirectory() { EXPECT_EQ(chdir(previous.c_str()), 0); }
};

// A folder with keybinds.ini, input.ini and config.ini paths in it, loaded
// into `m` as a run's bindings.
struct BindsDir {
    test_support::TempDir dir{"tarnis-binds"};
    std::string keybinds = dir.path + "/keybinds.ini";
    std::string input_ini = dir.path + "/input.ini";
    std::string config = dir.path + "/config.ini";

    void load(LauncherModel& m) {
        input_test::sdl_up();
        launcher_binds_load(&m, config.c_str(), keybinds.c_str());
    }
};

} // namespace binds_test
