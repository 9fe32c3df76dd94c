// The package store: scanning the packages folder, the selected-version
// rule, and removing a version under the dependency rules.
//
// The packages folder holds what users unpacked or installed; a folder
// without a manifest is not a package and is passed over. One whose manifest
// no longer reads is kept aside as broken, with the reason: it never hides the
// others, and a selection that still switches it on fails resolution instead
// of launching without it. A manifest that sits in
// the wrong folder is different: the installer and remove_version derive
// folders from ids and versions, so such a store is refused as a whole.
#include "mods/package_manager.h"

#include "mods/rules.h"

#include <system_error>

namespace fs = std::filesystem;

namespace TarnisV4 {

const ModPackage* find_selected(const ModInstalledPackages& installed, const std::string& id,
                                const ModSelection& selection) {
    const auto versions = installed.find(id);
    if (versions == installed.end() || versions->second.empty())
        return nullptr;
    if (!selection.version.empty()) {
        const auto exact = versions->second.find(selection.version);
        return exact == versions->second.end() ? nullptr : &exact->second;
    }
    const ModPackage* best = nullptr;
    for (const auto& [version, package] : versions->second) {
        if (!best || compare_semver(version, best->version) > 0)
            best = &package;
    }
    return best;
}

bool is_legacy_package(const ModPackage& package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

bool selection_switches_on(const ModSelection& selection) {
    if (selection.enabled)
        return true;
    for (const auto& [feature, chosen] : selection.features)
        if (chosen.enabled_set && chosen.enabled)
            return true;
    return false;
}

bool broken_version_chosen(const ModInstalledPackages& installed, const std::string& id,
                           const ModSelection& selection, const std::string& version) {
    if (!selection.version.empty())
        return selection.version == version;
    const ModPackage* readable = find_selected(installed, id, selection);
    return !readable || compare_semver(version, readable->version) > 0;
}

bool package_version_active(const ModInstalledPackages& installed, const std::string& id,
                            const ModSelection& selection, const std::string& version) {
    const ModPackage* selected = find_selected(installed, id, selection);
    if (!selected || selected->version != version)
        return false;
    for (const ModFeature& feature : selected->features) {
        if (feature_effectively_enabled(feature, selection))
            return true;
    }
    return false;
}

ModPackageManager::ModPackageManager(fs::path root) : root_(std::move(root)) {}

void ModPackageManager::set_root(fs::path root) {
    root_ = std::move(root);
    installed_.clear();
    broken_.clear();
    selections_.clear();
}

const ModSelection& ModPackageManager::selection_of(const std::string& id) const {
    static const ModSelection kNone;
    const auto found = selections_.find(id);
    return found == selections_.end() ? kNone : found->second;
}

static bool set_error(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

bool ModPackageManager::scan(std::string* error) {
    installed_.clear();
    broken_.clear();
    const fs::path packages = root_ / "packages";
    std::error_code ec;
    if (!fs::exists(packages, ec))
        return true; // absent, or its status unreadable: nothing installed

    // A folder that cannot be listed fails the scan, but only after the
    // others were read: what was stored before stays.
    std::error_code list_failure;
    fs::directory_iterator ids(packages, ec);
    for (; !ec && ids != fs::directory_iterator(); ids.increment(ec)) {
        // The type of an entry that cannot be examined is unknown: it is
        // passed over like any other entry that is not a folder.
        std::error_code type_ec;
        if (!ids->is_directory(type_ec))
            continue;
        std::error_code inner;
        fs::directory_iterator versions(ids->path(), inner);
        for (; !inner && versions != fs::directory_iterator(); versions.increment(inner)) {
            if (!versions->is_directory(type_ec))
                continue;
            const fs::path manifest = versions->path() / "manifest.toml";
            if (!fs::exists(manifest, type_ec))
                continue;
            ModPackage package;
            std::string reason;
            if (!read_manifest(manifest, package, &reason)) {
                broken_[ids->path().filename().string()][versions->path().filename().string()] = reason;
                continue;
            }
            if (ids->path().filename().string() != package.id ||
                versions->path().filename().string() != package.version)
                return set_error(error, "package path does not match manifest id/version: " + manifest.string());
            installed_[package.id][package.version] = std::move(package);
        }
        if (inner)
            list_failure = inner;
    }
    if (ec)
        list_failure = ec;
    if (list_failure)
        return set_error(error, "cannot scan packages: " + list_failure.message());
    return true;
}

// Deletes one version's folder, then forgets the version in `packages`, and
// its id once no version is left.
template <typename Packages>
static bool delete_version(Packages& packages, typename Packages::iterator versions, const std::string& version,
                           const fs::path& folder, std::string* error) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
        return set_error(error, "cannot remove package version: " + ec.message());
    versions->second.erase(version);
    if (versions->second.empty())
        packages.erase(versions);
    return true;
}

bool ModPackageManager::remove_version(const std::string& id, const std::string& version, std::string* error) {
    const auto broken = broken_.find(id);
    if (broken != broken_.end() && broken->second.count(version))
        return delete_version(broken_, broken, version, root_ / "packages" / id / version, error);
    if (package_version_active(installed_, id, selection_of(id), version))
        return set_error(error, "cannot remove an active package version");

    for (const auto& [other, versions] : installed_) {
        if (other == id)
            continue;
        const ModSelection& selection = selection_of(other);
        const ModPackage* dependent = find_selected(installed_, other, selection);
        if (!dependent || !package_version_active(installed_, other, selection, dependent->version))
            continue;
        for (const ModRequirement& requirement : dependent->dependencies) {
            if (requirement.id == id && version_satisfies(version, requirement.version))
                return set_error(error, "cannot remove a version required by " + other);
        }
    }

    const auto versions = installed_.find(id);
    if (versions == installed_.end() || !versions->second.count(version))
        return set_error(error, "package version is not installed");
    return delete_version(installed_, versions, version, versions->second.at(version).directory, error);
}

} // namespace TarnisV4
