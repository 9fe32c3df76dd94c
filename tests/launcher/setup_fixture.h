// Fixtures of the setup-host tests: a temporary project whose toolkit is
// the stand-in of tests/launcher/support (run by the real python3), a
// working directory and a running executable of the test's own, and the
// readers of the stand-ins' log. A project puts the working directory, the
// environment and the setup host's state back when it ends, so the cases
// also pass one after another in one process.
#pragma once

#include "launcher/setup_host_internal.h"
#include "tests/core/support/child.h"
#include "tests/host/main_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace setup_test {

namespace fs = std::filesystem;
using main_run::read_text;
using main_run::write_text;

inline const std::string kSupport = std::string(TARNIS_SOURCE_DIR) + "/tests/launcher/support";

inline bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A python3 interpreter itself: the system's, else the one behind python3 on
// PATH (which may be a launcher script that itself needs PATH), as the JSON
// reader's interpreter reports it.
inline std::string python3(const std::string& scratch) {
    if (access("/usr/bin/python3", X_OK) == 0)
        return "/usr/bin/python3";
    const std::string probe = scratch + "/probe.json";
    main_run::write_text(probe, "{}");
    return child::json(probe, "sys.executable");
}

// A game.toml host-testbios boots with, plus `extra` in its [game] table.
inline std::string game_toml(const std::string& extra = "") {
    return "[game]\nname = \"Test Game\"\nid = \"SLUS-99901\"\nexe = \"missing/SLUS_999.01\"\n"
           "load_address = \"80010000\"\nentry_pc = \"80010000\"\n" +
           extra + "\n[recompiler]\nseeds = \"seeds.txt\"\n";
}

inline void make_executable(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    write_text(path, text);
    chmod(path.c_str(), 0755);
}

// {tmp}/proj: game.toml and tarnis/ (the stand-in toolkit); {tmp}/work: the
// working directory; {tmp}/bin/setup-host: the running executable, through
// APPIMAGE, so that the model's sidecar files land here and not beside the
// test binary. The root is named by MOONVALE_TALES_PROJECT_ROOT; the
// stand-ins log into {tmp}/log.json.
struct Project {
    test_support::TempDir tmp{"tarnis-setup"};
    test_support::ScopedCwd cwd; // left before `tmp` goes
    test_support::ScopedEnvironment environment; // with what the case itself set
    std::string root, work, exe, log;

    explicit Project(const std::string& toml = game_toml()) {
        const std::string base = fs::canonical(tmp.path).string();
        root = base + "/proj";
        work = base + "/work";
        exe = base + "/bin/setup-host";
        log = base + "/log.json";
        fs::create_directories(root);
        fs::create_directories(work);
        fs::copy(kSupport, root + "/tarnis", fs::copy_options::recursive);
        write_text(root + "/game.toml", toml);
        make_executable(exe, "#!/bin/sh\nexit 0\n");
        EXPECT_EQ(chdir(work.c_str()), 0);
        setenv("APPIMAGE", exe.c_str(), 1);
        setenv("MOONVALE_TALES_PROJECT_ROOT", root.c_str(), 1);
        setenv("PYTHON", python3(base).c_str(), 1);
        unsetenv("VASTRUM_PYTHON");
        unsetenv("MOONVALE_TALES_BUILD_DIR");
        unsetenv("MOONVALE_TALES_FORCE_SETUP");
        unsetenv("TARNIS_TOOLCHAIN_DIR");
        setenv("STANDIN_LOG", log.c_str(), 1);
        setup_host::state() = setup_host::State();
    }
    // The next project starts from a host that has seen nothing of this one.
    ~Project() { setup_host::state() = setup_host::State(); }

    // The generated sources a finished Generate leaves.
    void add_sources() const {
        fs::create_directories(root + "/generated");
        write_text(root + "/generated/SLUS_907.31_dispatch.c", "");
        fs::create_directories(root + "/tarnis/generated");
        write_text(root + "/tarnis/generated/bios_SCPH5552_dispatch.c", "");
        write_text(root + "/tarnis/generated/bios_SCPH5552_full.c", "");
    }
    std::string build() const { return root + "/build-release"; }
    std::string product() const { return build() + "/Moonvale_Tales_Recompiled"; }
};

// A configuration as main leaves it before apply.
inline SelkaLauncherCConfig apply_here(const tarnis_codegen_host_config* record = &kCodegenConfig) {
    SelkaLauncherCConfig c;
    memset(&c, 0, sizeof c);
    tarnis_codegen_host_apply(&c, record);
    return c;
}

// ---- the stand-ins' log ----------------------------------------------------------------

inline std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\0', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

inline int log_count(const std::string& log) {
    if (!exists(log))
        return 0;
    return std::stoi(child::json(log, "len(doc)"));
}

// The arguments of start `index` (negative: from the end), without the
// interpreter; empty when there is no such start.
inline std::vector<std::string> logged_argv(const std::string& log, int index = -1) {
    if (!exists(log))
        return {};
    const std::string at = "doc[" + std::to_string(index) + "]";
    const std::string joined = child::json(log, "'\\x00'.join(" + at + "['argv']) if len(doc) > " +
                                                    std::to_string(index < 0 ? -index - 1 : index) + " else ''");
    return joined.empty() ? std::vector<std::string>() : split_nul(joined);
}

inline std::string logged(const std::string& log, int index, const std::string& expression) {
    return child::json(log, "doc[" + std::to_string(index) + "]" + expression);
}

// ---- standard error ------------------------------------------------------------------------

// Collects what the process writes to standard error while it lives.
struct StderrCapture {
    std::string path;
    int saved = -1;
    explicit StderrCapture(const std::string& dir) : path(dir + "/stderr.txt") {
        fflush(stderr);
        saved = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    std::string text() {
        fflush(stderr);
        return read_text(path);
    }
    ~StderrCapture() {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

// ---- programs on PATH -----------------------------------------------------------------------

// A folder of programs that answer --version, made the whole PATH while the
// object lives.
struct FakeTools {
    std::string dir, saved_path;
    FakeTools(const std::string& where, const std::vector<std::string>& names) : dir(where) {
        fs::create_directories(dir);
        for (const std::string& name : names)
            make_executable(dir + "/" + name, "#!/bin/sh\nexit 0\n");
        const char* path = getenv("PATH");
        saved_path = path ? path : "";
        // The interpreter that answers the log queries starts from PATH: it
        // must be running before PATH holds only the fakes.
        write_text(dir + "/empty.json", "{}");
        child::json(dir + "/empty.json", "0");
        setenv("PATH", dir.c_str(), 1);
    }
    ~FakeTools() { setenv("PATH", saved_path.c_str(), 1); }
};

inline const std::vector<std::string> kAllTools = {"cmake", "python3", "ninja", "cc", "c++"};

} // namespace setup_test
