// The package store: the installed mod packages and the user's selection
// among them.
//
// It is rooted in the mods folder:
//   <root>/packages/<id>/<version>/manifest.toml   one installed version
//   <root>/state.toml                              the selection
//   <root>/.staging/                               the installer's work area
// `installed` mirrors the packages folder as of the last scan, plus what
// install_archive added and minus what remove_version took out;
// `selections` comes from state.toml and the editing operations, and may
// name packages or versions that are not installed (they then select
// nothing, and are kept and saved all the same).
//
// Every operation that can fail returns false with its message in `*error`
// when given, and leaves the text alone on success. Nothing throws for bad
// input. One thread uses the store: start-up, the launcher's mod actions and
// the commit all run on the main thread.
#pragma once

#include "mods/model.h"
#include "mods/resolution.h"

#include <filesystem>
#include <map>
#include <string>

namespace TarnisV4 {

// Package id to version text to package; maps order texts byte-wise.
using ModInstalledPackages = std::map<std::string, std::map<std::string, ModPackage>>;
using ModSelections = std::map<std::string, ModSelection>;
// Package id to version text to why that version's manifest does not read.
using ModBrokenPackages = std::map<std::string, std::map<std::string, std::string>>;

// The installed version of `id` that `selection` picks: the version it names
// (and no other), or with none named the highest by compare_semver (of equal
// ones the byte-wise first). Null when there is none.
const ModPackage* find_selected(const ModInstalledPackages& installed, const std::string& id,
                                const ModSelection& selection);

// A package is legacy when its only feature is the synthetic "legacy" one.
bool is_legacy_package(const ModPackage& package);

// The selection itself switches something on: the legacy switch, or a
// feature explicitly enabled.
bool selection_switches_on(const ModSelection& selection);

// Whether `selection`, once it switches something on, starts the broken
// `version` of `id`: the version it names, or with none named one newer than
// every version of `id` that reads.
bool broken_version_chosen(const ModInstalledPackages& installed, const std::string& id,
                           const ModSelection& selection, const std::string& version);

// The package is its id's selected version and has a feature switched on.
bool package_version_active(const ModInstalledPackages& installed, const std::string& id,
                            const ModSelection& selection, const std::string& version);

class ModPackageManager {
  public:
    explicit ModPackageManager(std::filesystem::path root = {});

    // Replaces the root and forgets everything installed and selected.
    void set_root(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    const ModInstalledPackages& installed() const { return installed_; }
    const ModSelections& selections() const { return selections_; }
    // The version folders of the last scan whose manifest is refused, by
    // folder names: kept so a selection of one fails instead of vanishing.
    const ModBrokenPackages& broken() const { return broken_; }

    // ---- the store ----

    // Rebuilds `installed` from <root>/packages; selections stay. No packages
    // folder: true, nothing installed. Version folders without a manifest are
    // skipped; those whose manifest is refused go to `broken` with the
    // reader's message, and the others still load. A manifest in a folder that
    // does not match its id and version fails at once ("package path does
    // not match manifest id/version: <manifest>"); a folder that cannot be
    // listed fails with "cannot scan packages: <reason>".
    bool scan(std::string* error);

    // Deletes one installed version's folder, unless it is its id's active
    // selected version or an active package depends on it by a range that
    // accepts it. A broken version's folder is deleted as it is. Selections
    // are not changed.
    bool remove_version(const std::string& id, const std::string& version, std::string* error);

    // Reads and validates `manifest` into `out` (first reset to a default
    // record). False on the first fault, with "<manifest>: <message>" in
    // `*error` when given; `out` then holds what was read so far and is of no
    // further use.
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error);
    // The same, with `name` for the file in every message instead of its
    // path: an installation reads a staging copy that is gone by the time
    // its message is shown.
    static bool read_manifest(const std::filesystem::path& manifest, const std::string& name, ModPackage& out,
                              std::string* error);

    // ---- state.toml ----

    // Replaces the selections from <root>/state.toml (none when the file is
    // absent). Every error reads "<state path>: <message>"; the selections
    // read before it stay.
    bool load_state(std::string* error);
    // Writes the selections to <root>/state.toml through a temporary file
    // and one rename; on failure the earlier file is left as it was.
    bool save_state(std::string* error) const;

    // ---- installation ----

    // Installs the package in the ZIP archive `archive`: every entry is
    // checked before anything is written, extracted into a staging folder
    // under <root>/.staging and, once its manifest reads, renamed to
    // <root>/packages/<id>/<version>. On success `installed` holds the
    // package and the two texts (when given) its id and version; on failure
    // the staging folder is gone and nothing else changed.
    bool install_archive(const std::filesystem::path& archive, std::string* installed_id,
                         std::string* installed_version, std::string* error);

    // ---- selection queries ----

    const ModPackage* selected_package(const std::string& id) const;
    // The feature of that id in the selected package, the legacy one included.
    const ModFeature* selected_feature(const std::string& id, const std::string& feature_id) const;
    bool feature_enabled(const std::string& id, const std::string& feature_id) const;
    // The option's effective value; "" when nothing is selected.
    std::string feature_option_value(const std::string& id, const std::string& feature_id,
                                     const std::string& option_id) const;
    // The path chosen for a resource of a non-legacy feature, else empty.
    std::filesystem::path feature_resource_path(const std::string& id, const std::string& feature_id,
                                                const std::string& resource_id) const;

    // ---- selection edits ----
    //
    // Legacy packages are switched as a whole (set_enabled, set_option);
    // feature-style packages feature by feature. Feature edits run on a copy
    // of the package's selection that replaces it only when every
    // requirement and constraint of the package holds.

    bool select_version(const std::string& id, const std::string& version, std::string* error);
    bool set_enabled(const std::string& id, bool enabled, std::string* error);
    bool set_option(const std::string& id, const std::string& option_id, const std::string& value,
                    std::string* error);
    bool set_feature_enabled(const std::string& id, const std::string& feature_id, bool enabled, std::string* error);
    bool set_feature_option(const std::string& id, const std::string& feature_id, const std::string& option_id,
                            const std::string& value, std::string* error);
    bool set_feature_resource_path(const std::string& id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error);

    // ---- resolution (mods/resolve.cpp) ----

    // The plan the installed packages and the selections come to for one
    // game, executable image and disc image (lower-case SHA-256 texts, empty
    // when unknown). Every problem found is in the plan's `errors`, a broken
    // version the selection switches on as "<id>: <reason>"; the store is not
    // changed. The plan's packages point into `installed`.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256,
                          const std::string& disc_sha256) const;

  private:
    // The stored selection of `id`, or an empty one.
    const ModSelection& selection_of(const std::string& id) const;
    // Keeps `copy` as the selection of `id` when every rule of `package`
    // holds; otherwise "<id>/<feature>: <message>".
    bool commit_feature_edit(const ModPackage& package, const std::string& id, const std::string& feature_id,
                             ModSelection& copy, std::string* error);

    std::filesystem::path root_;
    ModInstalledPackages installed_;
    ModBrokenPackages broken_;
    ModSelections selections_;
};

} // namespace TarnisV4
