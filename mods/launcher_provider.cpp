// The functions behind the launcher's mod table (mods/launcher_mods.h): they
// list what the package store holds, as its selected versions, pass the
// mods page's changes to the store, and commit.
//
// The provider keeps no state of its own. It works on the mod runtime's
// record: the store, the `preview` plan whose diagnostics the page shows, and
// the `error` text of the last failed change. Every successful change
// resolves the preview again (when a disc is known), so collisions show at
// once; resolution problems are diagnostics, not errors of the change. All
// calls come from the launcher's thread, one at a time.
#include "mods/launcher_mods.h"
#include "mods/mod_runtime.h"
#include "mods/rules.h"
#include "mods/runtime_state.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace TarnisV4 {
namespace {

// ---- record filling -------------------------------------------------------------------------

template <size_t N> void put_text(char (&field)[N], const std::string& text) {
    // Copies at most N - 1 bytes and always terminates, so a field is never left unterminated. For
    // a 64-byte name and a 70-character text, 63 bytes are copied and field[63] becomes the
    // terminator; an empty text leaves just field[0] = '\0'.
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Serves both package and feature records, which share the author_links[8] / author_link_count
// layout. The count stops at 8 to stay inside the array, and links past the eighth are dropped
// silently.
template <typename Record> void fill_author_links(Record& record, const ModPackage& package) {
    int count = 0;
    for (const ModAuthorLink& link : package.author_links) {
        if (count == 8)
            break;
        put_text(record.author_links[count].name, link.name);
        put_text(record.author_links[count].url, link.url);
        count++;
    }
    record.author_link_count = count;
}

// ---- look-ups -------------------------------------------------------------------------------

RuntimeMods& mods() {
    // Every slot reads and writes this single runtime record. The provider's own state is only
    // what this record holds.
    return mod_runtime_state();
}

const ModPackage* package_of(const char* id) {
    // Callers treat a null result as an id that names nothing, and return 0.
    return mods().manager.selected_package(id);
}

// The index-th installed package id, or null.
const std::string* package_id_at(int index) {
    // The index counts in the installed collection's iteration order. package_count, package_get
    // and feature_get all walk the same order, so an index means the same package in each of them.
    const ModInstalledPackages& installed = mods().manager.installed();
    if (index < 0 || size_t(index) >= installed.size())
        return nullptr;
    // The range check above must come first, because advancing an iterator past end is undefined.
    // std::advance is linear in index for non-random-access iterators.
    auto it = installed.begin();
    std::advance(it, index);
    return &it->first;
}

// One version folder whose manifest does not read, and why.
struct BrokenVersion {
    // References into the manager's broken collection, not copies. A list of them is only valid
    // until the next change rescans or edits the store.
    const std::string& id;
    const std::string& version;
    const std::string& reason;
};

// Every broken version, whether other versions of its id read or not; the
// page lists them after the installed packages, so that none is hidden behind
// a version that reads.
std::vector<BrokenVersion> broken_versions() {
    // Flattened by id, then by version, in the broken collection's iteration order. package_get
    // relies on this order matching between its count and its fetch.
    std::vector<BrokenVersion> list;
    for (const auto& [id, versions] : mods().manager.broken())
        for (const auto& [version, reason] : versions)
            list.push_back({id, version, reason});
    return list;
}

// A broken version's record: why it does not read, in the slots the page
// shows a package's problem in, and whether the selection would start it.
// Nothing of it can be set but removal.
void fill_broken(SelkaLauncherCModPackage* out, const BrokenVersion& broken) {
    // The record's name falls back to the id, since no manifest gave a name. Only removal applies
    // to such a version, so removable is always 1.
    const ModSelections& selections = mods().manager.selections();
    const auto stored = selections.find(broken.id);
    std::memset(out, 0, sizeof *out);
    put_text(out->id, broken.id);
    put_text(out->version, broken.version);
    put_text(out->name, broken.id);
    put_text(out->reserved_text, "Cannot be read: " + broken.reason);
    out->reserved = 1;
    // Shown as enabled only when the stored selection switches the package on and it chooses this
    // very broken version. A broken version beside a different chosen one reads as disabled.
    out->enabled = stored != selections.end() && selection_switches_on(stored->second) &&
                   broken_version_chosen(mods().manager.installed(), broken.id, stored->second, broken.version);
    out->removable = 1;
}

// A package with no features, or with none switched on, counts as disabled. That makes it
// removable in package_get.
bool package_has_enabled_feature(const ModPackage& package) {
    for (const ModFeature& feature : package.features)
        if (mods().manager.feature_enabled(package.id, feature.id))
            return true;
    return false;
}

// The pointers point into package.options and stay valid only while that package object does. The
// list keeps declaration order, so index N here is the Nth option of the feature.
std::vector<const ModOption*> provider_feature_options(const ModPackage& package, const std::string& feature) {
    std::vector<const ModOption*> options;
    for (const ModOption& option : package.options)
        if (option.feature == feature)
            options.push_back(&option);
    return options;
}

// Same filtering as for options. The order is the one the resource count and resource get share.
std::vector<const ModResource*> feature_resources(const ModPackage& package, const std::string& feature) {
    std::vector<const ModResource*> resources;
    for (const ModResource& resource : package.resources)
        if (resource.feature == feature)
            resources.push_back(&resource);
    return resources;
}

// An unknown feature id counts as not legacy.
bool is_legacy_feature(const ModPackage& package, const std::string& feature) {
    const ModFeature* found = find_feature(package, feature);
    return found && found->legacy;
}

// A legacy option's effective value: stored in the package's selection, else
// its default.
std::string selected_value(const ModPackage& package, const ModOption& option) {
    // Reads the package-wide values map, not the per-feature one. This is why only legacy options
    // and the package-level option slot use it.
    const ModSelections& selections = mods().manager.selections();
    const auto selection = selections.find(package.id);
    if (selection != selections.end()) {
        const auto value = selection->second.values.find(option.id);
        if (value != selection->second.values.end())
            return value->second;
    }
    return option.default_value;
}

// Disabled while the boolean option its `disabled_by` names, in the same
// feature, holds exactly "true".
bool option_is_disabled(const ModPackage& package, const ModOption& option) {
    // An empty disabled_by, or one naming no option of the same feature, leaves the option
    // enabled. Only the exact text "true" disables it, so "True" or "1" do not.
    if (option.disabled_by.empty())
        return false;
    const ModOption* by = nullptr;
    for (const ModOption& candidate : package.options)
        if (candidate.feature == option.feature && candidate.id == option.disabled_by) {
            by = &candidate;
            break;
        }
    if (!by)
        return false;
    // A legacy controlling option stores its value package-wide. Any other option is looked up in
    // its feature's values, falling back to its default.
    if (is_legacy_feature(package, by->feature))
        return selected_value(package, *by) == "true";
    std::string value = by->default_value;
    const ModSelections& selections = mods().manager.selections();
    const auto selection = selections.find(package.id);
    if (selection != selections.end()) {
        const auto feature = selection->second.features.find(by->feature);
        if (feature != selection->second.features.end()) {
            const auto stored = feature->second.values.find(by->id);
            if (stored != feature->second.values.end())
                value = stored->second;
        }
    }
    return value == "true";
}

void fill_option(SelkaLauncherCModOption* out, const ModPackage& package, const ModOption& option,
                 const std::string& value) {
    // The record is zeroed first so every unused byte is 0, as the header promises. Non-integer
    // options get min 0, max 0 and step 1, and only choice options report a choice count.
    std::memset(out, 0, sizeof *out);
    put_text(out->id, option.id);
    put_text(out->label, option.label);
    put_text(out->description, option.description);
    put_text(out->group, option.group);
    put_text(out->value, value);
    put_text(out->default_value, option.default_value);
    // Passes the enum's underlying value, which the header reads as 0 boolean, 1 choice, 2
    // integer.
    out->type = int(option.type);
    const bool integer = option.type == ModOptionType::integer;
    out->min = integer ? option.min : 0;
    out->max = integer ? option.max : 0;
    out->step = integer ? option.step : 1;
    out->choice_count = option.type == ModOptionType::choice ? int(option.choices.size()) : 0;
    out->disabled = option_is_disabled(package, option) ? 1 : 0;
}

int fill_choice(SelkaLauncherCModChoice* out, const ModOption* option, int index) {
    // A null option or an out-of-range index returns 0 before the memset, so the record is left
    // untouched. A negative index becomes a huge size_t and fails the same check, although callers
    // reject it earlier.
    if (!option || size_t(index) >= option->choices.size())
        return 0;
    std::memset(out, 0, sizeof *out);
    put_text(out->value, option->choices[size_t(index)].value);
    put_text(out->label, option->choices[size_t(index)].label);
    return 1;
}

// Package and feature must match the same party, either the first or the other one. A collision
// therefore shows on both features involved.
bool diagnostic_matches(const ModResolution::Diagnostic& diagnostic, const char* package, const char* feature) {
    return (diagnostic.package_id == package && diagnostic.feature_id == feature) ||
           (diagnostic.other_package_id == package && diagnostic.other_feature_id == feature);
}

// ---- change results -------------------------------------------------------------------------

void refresh_preview() {
    // With no disc known there is nothing to resolve against, so the preview is reset. That way
    // stale diagnostics from an earlier disc do not linger.
    RuntimeMods& state = mods();
    if (!state.disc_path.empty())
        state.preview = state.manager.resolve(state.game_id, state.exe_sha256, state.disc_sha256);
    else
        state.preview = ModResolution();
}

// On failure the preview is left as it was and the message becomes last_error. On success the
// preview is re-resolved before the error is cleared.
int changed(bool ok, const std::string& message) {
    if (!ok) {
        mods().error = message;
        return 0;
    }
    refresh_preview();
    mods().error.clear();
    return 1;
}

// ---- the slots --------------------------------------------------------------------------------

int provider_package_count(void*) {
    // Installed ids come first, then every broken version. For 3 installed ids and 2 broken
    // versions the count is 5.
    return int(mods().manager.installed().size() + broken_versions().size());
}

int provider_package_get(void*, int index, SelkaLauncherCModPackage* out) {
    // Indices past the installed ids address broken versions. With 3 installed ids and 2 broken
    // versions, index 4 fills broken[1] and index 5 returns 0. A null out skips this branch and
    // fails below.
    const size_t installed = mods().manager.installed().size();
    if (out && index >= 0 && size_t(index) >= installed) {
        const std::vector<BrokenVersion> broken = broken_versions();
        if (size_t(index) - installed >= broken.size())
            return 0;
        fill_broken(out, broken[size_t(index) - installed]);
        return 1;
    }
    // A null out yields a null id, so the call returns 0 without touching memory.
    const std::string* id = out ? package_id_at(index) : nullptr;
    const ModPackage* package = id ? package_of(id->c_str()) : nullptr;
    if (!package)
        return 0;
    std::memset(out, 0, sizeof *out);
    put_text(out->id, package->id);
    put_text(out->version, package->version);
    put_text(out->name, package->name);
    put_text(out->author, package->author);
    fill_author_links(*out, *package);
    put_text(out->description, package->description);
    put_text(out->license, package->license);
    put_text(out->source_name, package->source_name);
    put_text(out->source_url, package->source_url);
    out->enabled = package_has_enabled_feature(*package) ? 1 : 0;
    out->option_count = int(package->options.size());
    // Removable exactly when no feature is enabled, which follows the header's "1 - enabled".
    out->removable = 1 - out->enabled;
    return 1;
}

// Indexes every option of the selected version across all features. The value comes from the
// package-wide selection, which suits legacy options.
int provider_option_get(void*, const char* package_id, int index, SelkaLauncherCModOption* out) {
    if (!package_id || !out || index < 0)
        return 0;
    const ModPackage* package = package_of(package_id);
    if (!package || size_t(index) >= package->options.size())
        return 0;
    const ModOption& option = package->options[size_t(index)];
    fill_option(out, *package, option, selected_value(*package, option));
    return 1;
}

int provider_choice_get(void*, const char* package_id, const char* option_id, int index, SelkaLauncherCModChoice* out) {
    if (!package_id || !option_id || !out || index < 0)
        return 0;
    const ModPackage* package = package_of(package_id);
    if (!package)
        return 0;
    // Takes the first option with this id in any feature. feature_choice_get narrows the search to
    // one feature.
    for (const ModOption& option : package->options)
        if (option.id == option_id)
            return fill_choice(out, &option, index);
    return 0;
}

// Counts the versions the installed collection lists for the id; an unknown id counts 0.
int provider_version_count(void*, const char* package_id) {
    if (!package_id)
        return 0;
    const ModInstalledPackages& installed = mods().manager.installed();
    const auto found = installed.find(package_id);
    return found == installed.end() ? 0 : int(found->second.size());
}

int provider_version_get(void*, const char* package_id, int index, SelkaLauncherCModVersion* out) {
    if (!package_id || !out || index < 0)
        return 0;
    const ModInstalledPackages& installed = mods().manager.installed();
    const auto found = installed.find(package_id);
    if (found == installed.end() || size_t(index) >= found->second.size())
        return 0;
    // Versions are indexed in the installed collection's iteration order, the same order
    // version_count covers.
    auto version = found->second.begin();
    std::advance(version, index);
    const ModPackage* package = package_of(package_id);
    const bool selected = package && package->version == version->first;
    std::memset(out, 0, sizeof *out);
    put_text(out->version, version->first);
    out->selected = selected ? 1 : 0;
    // Only the selected version of a package with an enabled feature is protected from removal.
    out->removable = selected && package_has_enabled_feature(*package) ? 0 : 1;
    return 1;
}

int provider_install(void*, const char* archive) {
    if (!archive)
        return 0;
    ModPackageManager& manager = mods().manager;
    std::string id, version, error;
    // The steps short-circuit, so error holds the message of the first step that fails. The rescan
    // comes before select_version so that the just-installed version is known to the manager.
    const bool ok = manager.install_archive(archive, &id, &version, &error) && manager.scan(&error) &&
                    manager.select_version(id, version, &error);
    return changed(ok, error);
}

int provider_remove(void*, const char* package_id, const char* version) {
    if (!package_id || !version)
        return 0;
    std::string error;
    // Removal, enabling, selection and option changes all go through changed(), so each success
    // re-resolves the preview.
    return changed(mods().manager.remove_version(package_id, version, &error), error);
}

int provider_enable(void*, const char* package_id, int enabled) {
    if (!package_id)
        return 0;
    std::string error;
    return changed(mods().manager.set_enabled(package_id, enabled != 0, &error), error);
}

int provider_select(void*, const char* package_id, const char* version) {
    if (!package_id || !version)
        return 0;
    std::string error;
    return changed(mods().manager.select_version(package_id, version, &error), error);
}

int provider_set_option(void*, const char* package_id, const char* option_id, const char* value) {
    if (!package_id || !option_id || !value)
        return 0;
    std::string error;
    return changed(mods().manager.set_option(package_id, option_id, value, &error), error);
}

int provider_commit(void*, const char* disc) {
    std::string error;
    // A null disc path is passed on as an empty path.
    if (!mod_runtime_commit(disc ? disc : "", &error)) {
        // The launcher stays open with the reason; the choices made in this
        // session are kept for the next start even though no plan came of them.
        // A commit that failed at that very save has given its reason already.
        std::string save_error;
        // The state is saved even though the commit failed, and a save error is appended on a new
        // line. The save is skipped when the commit already failed while saving, so the same
        // failure is not reported twice.
        if (!mods().commit_save_failed && !mods().manager.save_state(&save_error))
            error += "\n" + save_error;
        mods().error = error;
        return 0;
    }
    mods().error.clear();
    return 1;
}

const char* provider_error(void*) {
    // The pointer stays valid only until the next change or commit writes the error text.
    return mods().error.c_str();
}

// Ids without a selected package contribute no features. feature_get skips them the same way, so
// the count and the indices agree.
int provider_feature_count(void*) {
    int count = 0;
    for (const auto& [id, versions] : mods().manager.installed())
        if (const ModPackage* package = package_of(id.c_str()))
            count += int(package->features.size());
    return count;
}

int provider_feature_get(void*, int index, SelkaLauncherCModFeature* out) {
    if (!out || index < 0)
        return 0;
    for (const auto& [id, versions] : mods().manager.installed()) {
        const ModPackage* package = package_of(id.c_str());
        if (!package)
            continue;
        // Walks the packages and subtracts each one's feature count until the index falls inside
        // one. For A with 3 features and B with 2, index 4 becomes 1 after A, and B's features[1]
        // is filled.
        if (size_t(index) >= package->features.size()) {
            index -= int(package->features.size());
            continue;
        }
        const ModFeature& feature = package->features[size_t(index)];
        std::memset(out, 0, sizeof *out);
        put_text(out->id, feature.id);
        put_text(out->package_id, package->id);
        put_text(out->package_version, package->version);
        put_text(out->package_name, package->name);
        put_text(out->name, feature.name);
        put_text(out->author, feature.author.empty() ? package->author : feature.author);
        fill_author_links(*out, *package);
        put_text(out->description, feature.description);
        put_text(out->source_name, package->source_name);
        put_text(out->source_url, package->source_url);
        put_text(out->group, feature.group);
        // Only the first matching diagnostic in plan order is copied. diagnostic_count and
        // diagnostic_get reach the rest.
        for (const ModResolution::Diagnostic& diagnostic : mods().preview.diagnostics)
            if (diagnostic_matches(diagnostic, package->id.c_str(), feature.id.c_str())) {
                put_text(out->diagnostic, diagnostic.message);
                out->has_diagnostic = 1;
                break;
            }
        out->enabled = mods().manager.feature_enabled(package->id, feature.id) ? 1 : 0;
        // Counts only this feature's options, matching the indices of feature_option_get.
        out->option_count = int(provider_feature_options(*package, feature.id).size());
        out->hidden = feature.hidden ? 1 : 0;
        return 1;
    }
    return 0;
}

int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                SelkaLauncherCModOption* out) {
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    const ModPackage* package = package_of(package_id);
    if (!package)
        return 0;
    const std::vector<const ModOption*> options = provider_feature_options(*package, feature_id);
    if (size_t(index) >= options.size())
        return 0;
    const ModOption& option = *options[size_t(index)];
    // Unlike option_get, the value comes from the manager's per-feature look-up.
    fill_option(out, *package, option, mods().manager.feature_option_value(package_id, feature_id, option.id));
    return 1;
}

int provider_feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id, int index,
                                SelkaLauncherCModChoice* out) {
    if (!package_id || !feature_id || !option_id || !out || index < 0)
        return 0;
    const ModPackage* package = package_of(package_id);
    // find_option searches only within this feature. A miss gives null, which fill_choice turns
    // into 0.
    return package ? fill_choice(out, find_option(*package, feature_id, option_id), index) : 0;
}

int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled) {
    if (!package_id || !feature_id)
        return 0;
    ModPackageManager& manager = mods().manager;
    const ModFeature* feature = manager.selected_feature(package_id, feature_id);
    std::string error;
    // A legacy feature is switched package-wide. A feature that is not found goes to
    // set_feature_enabled, which then reports the failure through error.
    const bool ok = feature && feature->legacy
                        ? manager.set_enabled(package_id, enabled != 0, &error)
                        : manager.set_feature_enabled(package_id, feature_id, enabled != 0, &error);
    return changed(ok, error);
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
    if (!package_id || !feature_id || !option_id || !value)
        return 0;
    ModPackageManager& manager = mods().manager;
    const ModFeature* feature = manager.selected_feature(package_id, feature_id);
    std::string error;
    // Same routing as feature_enable: legacy features keep their values package-wide.
    const bool ok = feature && feature->legacy
                        ? manager.set_option(package_id, option_id, value, &error)
                        : manager.set_feature_option(package_id, feature_id, option_id, value, &error);
    return changed(ok, error);
}

// The preview's diagnostics concerning the package and feature, in plan order.
std::vector<const ModResolution::Diagnostic*> diagnostics_of(const char* package_id, const char* feature_id) {
    // The pointers point into preview.diagnostics and become invalid when a change re-resolves the
    // preview.
    std::vector<const ModResolution::Diagnostic*> found;
    for (const ModResolution::Diagnostic& diagnostic : mods().preview.diagnostics)
        if (diagnostic_matches(diagnostic, package_id, feature_id))
            found.push_back(&diagnostic);
    return found;
}

int provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id)
        return 0;
    return int(diagnostics_of(package_id, feature_id).size());
}

int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                            SelkaLauncherCModDiagnostic* out) {
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    const std::vector<const ModResolution::Diagnostic*> found = diagnostics_of(package_id, feature_id);
    if (size_t(index) >= found.size())
        return 0;
    const ModResolution::Diagnostic& diagnostic = *found[size_t(index)];
    std::memset(out, 0, sizeof *out);
    // Every diagnostic is reported as an error.
    out->severity = 2;
    put_text(out->resource, diagnostic.resource);
    put_text(out->message, diagnostic.message);
    // The related party is the one that is not being asked about.
    const bool asked_first = diagnostic.package_id == package_id && diagnostic.feature_id == feature_id;
    put_text(out->related_package_id, asked_first ? diagnostic.other_package_id : diagnostic.package_id);
    put_text(out->related_feature_id, asked_first ? diagnostic.other_feature_id : diagnostic.feature_id);
    return 1;
}

int provider_commit_netplay(void*, const char*) {
    // The disc path is ignored and the call always reports success.
    mod_runtime_clear_for_netplay(nullptr);
    mods().error.clear();
    return 1;
}

int provider_feature_resource_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id)
        return 0;
    const ModPackage* package = package_of(package_id);
    return package ? int(feature_resources(*package, feature_id).size()) : 0;
}

int provider_feature_resource_get(void*, const char* package_id, const char* feature_id, int index,
                                  SelkaLauncherCModResource* out) {
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    const ModPackage* package = package_of(package_id);
    if (!package)
        return 0;
    const std::vector<const ModResource*> resources = feature_resources(*package, feature_id);
    if (size_t(index) >= resources.size())
        return 0;
    const ModResource& resource = *resources[size_t(index)];
    // An empty path means the user has chosen nothing for this resource.
    const std::filesystem::path path = mods().manager.feature_resource_path(package_id, feature_id, resource.id);
    // Both "directory" and "folder" name a folder; any other format expects a regular file.
    const bool folder = resource.format == "directory" || resource.format == "folder";
    std::memset(out, 0, sizeof *out);
    put_text(out->id, resource.id);
    put_text(out->label, resource.label);
    put_text(out->description, resource.description);
    put_text(out->path, path.string());
    put_text(out->file_patterns, resource.file_patterns);
    put_text(out->file_description, resource.file_description);
    out->required = resource.required ? 1 : 0;
    put_text(out->format, resource.format);
    // Returns early with path_valid still 0 from the memset.
    if (path.empty()) {
        put_text(out->status, "Not selected");
        return 1;
    }
    std::error_code ec;
    // The error_code overload does not throw. A path that cannot be queried yields a status that
    // is neither a directory nor a regular file, so it reads as missing.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    out->path_valid =
        (folder ? std::filesystem::is_directory(status) : std::filesystem::is_regular_file(status)) ? 1 : 0;
    put_text(out->status, out->path_valid ? "Selected" : "Selected path is missing");
    return 1;
}

int provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id, const char* resource_id,
                                       const char* path) {
    if (!package_id || !feature_id || !resource_id || !path)
        return 0;
    std::string error;
    // A successful path change re-resolves the preview like any other change.
    return changed(mods().manager.set_feature_resource_path(package_id, feature_id, resource_id, path, &error), error);
}

// The initializers must follow the slot order of SelkaLauncherCModCallbacks exactly. user_data
// stays null because every slot ignores it, and the two null text slots make the launcher offer
// its default archive type.
constexpr SelkaLauncherCModCallbacks provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
};

} // namespace
} // namespace TarnisV4

// Returns the address of the static constant table, which lives for the whole program. The C
// caller receives it as const and must not write to it.
extern "C" const SelkaLauncherCModCallbacks* mod_runtime_launcher_provider(void) {
    return &TarnisV4::provider;
}
