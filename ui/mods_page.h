// The launcher's Mods page and its pieces: the feature and package views
// over the mod provider table (mods/launcher_mods.h), the option editors
// they share, and the author line with its links. The page keeps only view
// state, in the launcher model; every list and record is fetched from the
// provider each frame, and every change is one provider call.
#pragma once

#include "mods/launcher_mods.h"
#include "ui/launcher_imgui.h"

#include <stddef.h>

#include <string>
#include <vector>

// One row of the feature list: the provider's index and its record.
struct ModFeatureListItem {
    int index;
    SelkaLauncherCModFeature feature;
};

// The package search: every package passes an empty query; otherwise the
// query, lowered, must occur in the lowered "name id author description".
bool mod_text_matches(const char* query, const SelkaLauncherCModPackage& package);
// The feature search over "name id group author description package_name
// package_id diagnostic", by the same rule.
bool mod_feature_matches(const char* query, const SelkaLauncherCModFeature& feature);
// The provider's last error, or "The mod operation failed." when it has none,
// into mod_status.
void mod_note_error(LauncherModel* model);
// Installs the archive at `path` through the provider; what happened goes
// into mod_status.
void mod_install_package(LauncherModel* model, const char* path);
// "Enable all" / "Disable all": switches every feature, hidden ones too; a
// failure switches the ones already changed back.
void set_all_mod_features(LauncherModel* model, bool enable);
// The list order: group, name, package id, id, byte-wise.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// The pieces of a comma-separated pattern list; empty pieces are dropped.
std::vector<std::string> mod_split_patterns(const char* patterns);

void draw_mod_feature_diagnostics(LauncherModel* model, const LauncherTheme& theme,
                                  const SelkaLauncherCModFeature& feature);

// ---- option rows and the author line (mod_options.cpp) ----------------------------------

// One option row of a feature; a change goes to feature_set_option.
void draw_mod_feature_option(LauncherModel* model, const SelkaLauncherCModFeature& feature,
                             const SelkaLauncherCModOption& option);
// One option row of a package (a provider without features); a change goes
// to package_set_option. Package rows are never drawn disabled.
void draw_mod_package_option(LauncherModel* model, const SelkaLauncherCModPackage& package,
                             const SelkaLauncherCModOption& option);
// The editors that keep state between frames: true when an edit finished
// this frame, with the new value in `out`.
bool draw_mod_text_option(const SelkaLauncherCModOption& option, char* out, size_t out_size);
bool draw_mod_integer_option(const SelkaLauncherCModOption& option, char* out, size_t out_size);
// `value` clamped to [min, max] (a reversed pair gives min) and snapped down
// to the step grid that begins at min; a step below 2 is 1.
int64_t mod_snap_integer(int64_t value, int64_t min, int64_t max, int64_t step);
// "by: " and the author text, each link's name in it drawn as its link.
void draw_linkified_mod_author(const char* author, const SelkaLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& theme);
