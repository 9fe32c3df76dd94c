// Package records for the resolution tests, made in code rather than read
// from manifests, so that a case can hold data the manifest reader would
// refuse (values beyond an encoding, writes from a built-in resolver), and a
// small store of them that resolves through the same code as the package
// store.
#pragma once

#include "mods/plugin_registry.h"
#include "mods/resolve_stages.h"
#include "mods/rules.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace mods_test {

using namespace TarnisV4;

// "01 02 0a" -> {0x01, 0x02, 0x0A}; blanks are ignored.
inline std::vector<uint8_t> bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (const char c : hex) {
        if (c != ' ')
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

inline ModFeature feature(const std::string& id, bool default_enabled = true) {
    return {.id = id, .name = id, .default_enabled = default_enabled};
}

// A feature-style package for any game with the one feature "main", on by default.
inline ModPackage package(const std::string& id, const std::string& version = "1.0.0") {
    ModPackage p;
    p.format_version = 5;
    p.id = id;
    p.version = version;
    p.name = id;
    p.targets = {{"*", "", ""}};
    p.features = {feature("main")};
    return p;
}

// A package without features: switched by its selection's `enabled`.
inline ModPackage legacy_package(const std::string& id, const std::string& version = "1.0.0") {
    ModPackage p = package(id, version);
    p.format_version = 2;
    p.features = {{.id = "legacy", .name = id, .group = "General", .legacy = true}};
    return p;
}

inline ModOption integer_option(const std::string& feature_id, const std::string& id, int64_t min, int64_t max,
                                int64_t default_value) {
    return {.feature = feature_id,
            .id = id,
            .label = id,
            .type = ModOptionType::integer,
            .default_value = std::to_string(default_value),
            .min = min,
            .max = max};
}

inline ModPatch literal_patch(const std::string& feature_id, ModPatchTarget target, int64_t address,
                              const std::string& expected, const std::string& replace) {
    return {.feature = feature_id,
            .target = target,
            .address = address,
            .expected = bytes(expected),
            .replace = bytes(replace)};
}

// A write as a built-in resolver would append it.
inline ModResolution::Write write(ModPatchTarget target, uint64_t address, const std::string& expected,
                                  const std::string& replace, const std::string& package_id,
                                  const std::string& feature_id) {
    return {.target = target,
            .address = address,
            .expected = bytes(expected),
            .replace = bytes(replace),
            .package_id = package_id,
            .feature_id = feature_id};
}

inline ModSelection feature_on(const std::string& feature_id, bool enabled = true) {
    ModSelection selection;
    selection.features[feature_id] = {.enabled = enabled, .enabled_set = true};
    return selection;
}

// Installed packages and selections, resolved without a packages folder.
struct Store {
    ModInstalledPackages installed;
    ModSelections selections;

    static Store of(const std::vector<ModPackage>& packages, const ModSelections& selections = {}) {
        Store store;
        for (const ModPackage& package : packages)
            store.add(package);
        store.selections = selections;
        return store;
    }

    ModPackage& add(ModPackage package) {
        ModPackage& stored = installed[package.id][package.version];
        stored = std::move(package);
        return stored;
    }

    ModResolution resolve(const std::string& disc_sha256 = "", const std::string& game_id = "SLUS-99901") const {
        return resolve_mod_plan(installed, selections, game_id, "", disc_sha256);
    }
};

// The plan's entries as the fingerprint lists them, one string per line:
// writes, overlays, derived discs, plugins and resources.
inline std::vector<std::string> entry_lines(const ModResolution& plan) {
    ModResolution entries = plan;
    entries.packages.clear();
    std::istringstream text(mod_plan_canonical_text(entries, {}, ""));
    std::vector<std::string> lines;
    std::string line;
    std::getline(text, line); // source_disc=
    while (std::getline(text, line))
        lines.push_back(line);
    return lines;
}

// "id@version" of each package of the plan, in plan order.
inline std::vector<std::string> package_order(const ModResolution& plan) {
    std::vector<std::string> order;
    for (const ModPackage* package : plan.packages)
        order.push_back(package->id + "@" + package->version);
    return order;
}

// Registrations a test makes, undone when it ends.
struct RegistryReset {
    ~RegistryReset() {
        mod_clear_builtin_resolvers_for_tests();
        mod_clear_plugins_for_tests();
    }
};

} // namespace mods_test
