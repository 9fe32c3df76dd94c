// A mods folder for the store tests: a fresh folder under the system
// temporary directory, packages written into packages/<id>/<version> from
// short manifest texts, and a store rooted there.
#pragma once

#include "mods/package_manager.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mods_test {

// A whole manifest: the package keys, one target for any game, then `body`
// (features, options, constraints...). Format 5 takes every table.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& body = "") {
    return "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           " package\"\n\n[[target]]\ngame_id = \"*\"\n\n" + body;
}

// A [[feature]] table.
inline std::string feature(const std::string& id, const std::string& name, bool default_enabled = false) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + name + "\"\ndefault_enabled = " +
           (default_enabled ? "true" : "false") + "\n\n";
}

// The body of package hud 1.0.0 whose plan is the worked example of the
// fingerprint: feature main with the integer option scale (1 to 4, default
// 1) and one literal main_exe write at 0x80010000, 01 02 03 04 to 05 06 07 08.
inline const std::string kHudBody = "[[feature]]\nid = \"main\"\nname = \"Main\"\n\n"
                                    "[[option]]\nfeature = \"main\"\nid = \"scale\"\nlabel = \"Scale\"\n"
                                    "type = \"integer\"\nmin = 1\nmax = 4\ndefault = 1\n\n"
                                    "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                                    "expected = \"01 02 03 04\"\nreplace = \"05 06 07 08\"\n";

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ModsRoot {
  public:
    ModsRoot() : temp_("tarnis-mods"), root(std::filesystem::path(temp_.path) / "mods"), store(root) {}

    // Writes packages/<id>/<version>/manifest.toml (the folder names may
    // differ from what the text declares).
    std::filesystem::path add(const std::string& id, const std::string& version, const std::string& text) const {
        const std::filesystem::path path = root / "packages" / id / version / "manifest.toml";
        put(path, text);
        return path;
    }

    // add() with manifest(id, version, body).
    std::filesystem::path add_package(const std::string& id, const std::string& version,
                                      const std::string& body = "") const {
        return add(id, version, manifest(id, version, body));
    }

    // Scans; the test fails when the scan does.
    void scan() {
        std::string error;
        if (!store.scan(&error))
            throw std::runtime_error("scan failed: " + error);
    }

    std::filesystem::path state() const { return root / "state.toml"; }
    // The folder above the mods folder, which nothing may write into.
    std::filesystem::path outside() const { return temp_.path; }

  private:
    test_support::TempDir temp_;

  public:
    std::filesystem::path root;
    TarnisV4::ModPackageManager store;
};

} // namespace mods_test
