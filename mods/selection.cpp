// Selection editing: the launcher's one call per user action, and the
// queries the resolution and the plugins make.
//
// A legacy package is switched as a whole and keeps its option values at
// package level; a feature-style package is switched feature by feature.
// Feature edits are made on a copy of the package's selection: requirements
// switch other features on (when enabling) or off (when a rule stops
// holding), and the copy replaces the stored selection only when every rule
// of the package then holds, so a refused edit leaves the user's choice as it
// was. Queries never create a selection.
#include "mods/package_manager.h"

#include "config/toml_text.h"
#include "mods/rules.h"

#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace TarnisV4 {

static bool set_error(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// ---- queries ----

const ModPackage* ModPackageManager::selected_package(const std::string& id) const {
    return find_selected(installed_, id, selection_of(id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& id, const std::string& feature_id) const {
    const ModPackage* package = selected_package(id);
    return package ? find_feature(*package, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& id, const std::string& feature_id) const {
    const ModFeature* feature = selected_feature(id, feature_id);
    return feature && feature_effectively_enabled(*feature, selection_of(id));
}

std::string ModPackageManager::feature_option_value(const std::string& id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* package = selected_package(id);
    return package ? effective_option_value(*package, selection_of(id), feature_id, option_id) : std::string();
}

fs::path ModPackageManager::feature_resource_path(const std::string& id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
    const ModPackage* package = selected_package(id);
    return package ? fs::path(chosen_resource_path(*package, selection_of(id), feature_id, resource_id)) : fs::path();
}

// ---- legacy packages and versions ----

bool ModPackageManager::select_version(const std::string& id, const std::string& version, std::string* error) {
    const auto versions = installed_.find(id);
    if (versions == installed_.end() || !versions->second.count(version))
        return set_error(error, "package version is not installed");
    // Values and feature entries refer to ids and carry over to this version.
    selections_[id].version = version;
    return true;
}

bool ModPackageManager::set_enabled(const std::string& id, bool enabled, std::string* error) {
    if (!installed_.count(id))
        return set_error(error, "package is not installed");
    const ModPackage* package = selected_package(id);
    if (!package)
        return set_error(error, "package/version is not installed");
    if (!is_legacy_package(*package))
        return set_error(error, "feature-style packages must be enabled per feature");
    selections_[id].enabled = enabled;
    return true;
}

bool ModPackageManager::set_option(const std::string& id, const std::string& option_id, const std::string& value,
                                   std::string* error) {
    const ModPackage* package = selected_package(id);
    if (!package)
        return set_error(error, "package/version is not installed");
    if (!is_legacy_package(*package))
        return set_error(error, "feature-style package options must name a feature");
    const ModOption* option = find_option(*package, "legacy", option_id);
    if (!option)
        return set_error(error, "unknown package option");
    if (!valid_option_value(*option, value))
        return set_error(error, "invalid option value");
    selections_[id].values[option_id] = value;
    return true;
}

// ---- features ----

bool ModPackageManager::commit_feature_edit(const ModPackage& package, const std::string& id,
                                            const std::string& feature_id, ModSelection& copy, std::string* error) {
    std::string failed_feature, message;
    if (!package_constraints_satisfied(package, copy, &failed_feature, &message))
        return set_error(error, id + "/" + (failed_feature.empty() ? feature_id : failed_feature) + ": " + message);
    selections_[id] = std::move(copy);
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& id, const std::string& feature_id, bool enabled,
                                            std::string* error) {
    const ModPackage* package = selected_package(id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy)
        return set_error(error, "unknown package feature");

    ModSelection copy = selections_[id];
    if (enabled) {
        std::set<std::string> visiting;
        if (!apply_feature_requirements(*package, copy, feature_id, visiting, error))
            return false;
    }
    ModFeatureSelection& entry = copy.features[feature_id];
    entry.enabled = enabled;
    entry.enabled_set = true;
    if (!enabled)
        cascade_unsatisfied_feature_requirements(*package, copy);
    return commit_feature_edit(*package, id, feature_id, copy, error);
}

bool ModPackageManager::set_feature_option(const std::string& id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
    const ModPackage* package = selected_package(id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModOption* option = package ? find_option(*package, feature_id, option_id) : nullptr;
    if (!feature || !option || feature->legacy)
        return set_error(error, "unknown feature option");
    if (!valid_option_value(*option, value))
        return set_error(error, "invalid feature option value");

    ModSelection copy = selections_[id];
    // A new entry keeps the feature at its default state.
    copy.features[feature_id].values[option_id] = value;
    cascade_unsatisfied_feature_requirements(*package, copy);
    return commit_feature_edit(*package, id, feature_id, copy, error);
}

bool ModPackageManager::set_feature_resource_path(const std::string& id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error) {
    const ModPackage* package = selected_package(id);
    if (!package)
        return set_error(error, "unknown feature resource");
    const ModFeature* feature = find_feature(*package, feature_id);
    const ModResource* resource = nullptr;
    for (const ModResource& candidate : package->resources) {
        if (candidate.feature == feature_id && candidate.id == resource_id) {
            resource = &candidate;
            break;
        }
    }
    if (!feature || !resource || feature->legacy)
        return set_error(error, "unknown feature resource");
    const std::string text = path.string();
    if (text.empty())
        return set_error(error, "resource path is empty");
    // state.toml is UTF-8 text: a path it cannot hold would make every later
    // load of the selection fail.
    if (utf8_invalid_offset(text) != std::string::npos)
        return set_error(error, "resource path is not valid UTF-8");

    const bool folder = resource->format == "directory" || resource->format == "folder";
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (folder && !fs::is_directory(status))
        return set_error(error, "selected resource path is not a directory");
    if (!folder && !fs::is_regular_file(status))
        return set_error(error, "selected resource path is not a file");

    selections_[id].features[feature_id].resources[resource_id] = text;
    return true;
}

} // namespace TarnisV4
