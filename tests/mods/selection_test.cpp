// Selection editing on installed packages: every refusal and its message,
// requirements that switch features on and off, constraints that refuse an
// edit and leave the selection as it was, and resource paths.
#include "mods/rules.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace TarnisV4;
using mods_test::feature;
using mods_test::ModsRoot;

// A choice option of feature b with stored values "fast" and "slow" and default "slow". Its labels
// differ from its values, so the tests can tell which one an edit must use.
const std::string kMode = R"(
[[option]]
feature = "b"
id = "mode"
label = "Mode"
type = "choice"
default = "slow"
  [[option.choice]]
  value = "fast"
  label = "Fast"
  [[option.choice]]
  value = "slow"
  label = "Slow"
)";

// Builds a requires_feature constraint from feature `from` to feature `to`. A non-empty value also
// requires option "mode" to hold that value. The trailing blank line keeps concatenated TOML
// blocks apart.
std::string requires_rule(const std::string& from, const std::string& to, const std::string& value = "") {
    std::string rule = "[[constraint]]\nfeature = \"" + from + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
                       to + "\"\n";
    if (!value.empty())
        rule += "requires_option = \"mode\"\nrequires_value = \"" + value + "\"\n";
    return rule + "\n";
}

// Every package the cases below edit.
class Editing : public ::testing::Test {
  protected:
    // Installs every package and scans once, so each test starts from the same store with an empty
    // selection.
    void SetUp() override {
        const std::string old_options = R"(
[[option]]
id = "lives"
label = "Lives"
type = "integer"
min = 1
max = 9
default = 3

[[option]]
id = "hard"
label = "Hard"
type = "boolean"
)";
        // With no [[feature]] table, old is handled as a legacy package with the single feature
        // "legacy". Its package-level options are lives (1 to 9, default 3) and the boolean hard.
        mods.add_package("old", "1.0.0", old_options);
        // A second version with the same options lets version switching be tested.
        mods.add_package("old", "2.0.0", old_options);
        // A requires B in fast mode.
        mods.add_package("req", "1.0.0", feature("a", "Alpha") + feature("b", "Beta") + kMode +
                                             requires_rule("a", "b", "fast"));
        // Each feature requires the other, so the requirement walk must stop on a cycle.
        mods.add_package("cyc", "1.0.0", feature("a", "Alpha") + feature("b", "Beta") + requires_rule("a", "b") +
                                             requires_rule("b", "a"));
        // C wants B fast, D wants B slow; C's rule comes first.
        mods.add_package("cd", "1.0.0", feature("b", "Beta") + feature("c", "Gamma") + feature("d", "Delta") +
                                            kMode + requires_rule("c", "b", "fast") + requires_rule("d", "b", "slow"));
        // Feature f is on by default. Its three integers, with defaults 1, 3 and 5, must not
        // decrease in the order low, mid, high.
        mods.add_package("ord", "1.0.0", feature("f", "Levels", true) + R"(
[[option]]
feature = "f"
id = "low"
label = "Low"
type = "integer"
min = 0
max = 10
default = 1

[[option]]
feature = "f"
id = "mid"
label = "Mid"
type = "integer"
min = 0
max = 10
default = 3

[[option]]
feature = "f"
id = "high"
label = "High"
type = "integer"
min = 0
max = 10
default = 5

[[constraint]]
feature = "f"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["low", "mid", "high"]
)");
        // Two resources of feature art. image has no format and is checked as a file; pack has
        // format folder and is checked as a directory.
        mods.add_package("res", "1.0.0", feature("art", "Artwork") + R"(
[[resource]]
feature = "art"
id = "image"
label = "Image"

[[resource]]
feature = "art"
id = "pack"
label = "Pack"
format = "folder"
)");
        // Reads the installed packages into the store before any edit.
        mods.scan();
    }

    ModsRoot mods;
    // The store that all the tests below edit.
    ModPackageManager& store = mods.store;
};

// Each edit is refused with an exact message, and the messages differ by call. For an unknown id,
// set_enabled says "package is not installed", set_option says "package/version is not installed",
// and the feature calls say "unknown package feature".
TEST_F(Editing, RefusalsAndTheirMessages) {
    const std::string folder = mods.outside().string();
    const std::string file = (mods.root / "packages" / "res" / "1.0.0" / "manifest.toml").string();
    const struct {
        const char* what;
        std::function<bool(std::string*)> edit;
        const char* error;
    } rows[] = {
        {"version of another id", [&](std::string* e) { return store.select_version("req", "2.0.0", e); },
         "package version is not installed"},
        {"id not installed", [&](std::string* e) { return store.select_version("nope", "1.0.0", e); },
         "package version is not installed"},
        {"enable a feature-style package", [&](std::string* e) { return store.set_enabled("req", true, e); },
         "feature-style packages must be enabled per feature"},
        {"enable an unknown id", [&](std::string* e) { return store.set_enabled("nope", true, e); },
         "package is not installed"},
        {"option of a feature-style package", [&](std::string* e) { return store.set_option("req", "mode", "fast", e); },
         "feature-style package options must name a feature"},
        {"option of an unknown id", [&](std::string* e) { return store.set_option("nope", "lives", "3", e); },
         "package/version is not installed"},
        {"unknown legacy option", [&](std::string* e) { return store.set_option("old", "mode", "fast", e); },
         "unknown package option"},
        {"TRUE for a boolean", [&](std::string* e) { return store.set_option("old", "hard", "TRUE", e); },
         "invalid option value"},
        {"lives off its range", [&](std::string* e) { return store.set_option("old", "lives", "10", e); },
         "invalid option value"},
        {"the legacy feature", [&](std::string* e) { return store.set_feature_enabled("old", "legacy", true, e); },
         "unknown package feature"},
        {"a feature not declared", [&](std::string* e) { return store.set_feature_enabled("req", "zz", true, e); },
         "unknown package feature"},
        {"feature of an unknown id", [&](std::string* e) { return store.set_feature_enabled("nope", "a", true, e); },
         "unknown package feature"},
        {"a legacy option as a feature option",
         [&](std::string* e) { return store.set_feature_option("old", "legacy", "lives", "3", e); },
         "unknown feature option"},
        {"an option of another feature",
         [&](std::string* e) { return store.set_feature_option("req", "a", "mode", "fast", e); },
         "unknown feature option"},
        {"a choice label", [&](std::string* e) { return store.set_feature_option("req", "b", "mode", "Fast", e); },
         "invalid feature option value"},
        {"a resource of the legacy feature",
         [&](std::string* e) { return store.set_feature_resource_path("old", "legacy", "image", file, e); },
         "unknown feature resource"},
        {"an undeclared resource",
         [&](std::string* e) { return store.set_feature_resource_path("res", "art", "zz", file, e); },
         "unknown feature resource"},
        {"resource of an unknown id",
         [&](std::string* e) { return store.set_feature_resource_path("nope", "art", "image", file, e); },
         "unknown feature resource"},
        {"an empty path", [&](std::string* e) { return store.set_feature_resource_path("res", "art", "image", "", e); },
         "resource path is empty"},
        {"a folder for a file",
         [&](std::string* e) { return store.set_feature_resource_path("res", "art", "image", folder, e); },
         "selected resource path is not a file"},
        {"a missing path for a folder",
         [&](std::string* e) { return store.set_feature_resource_path("res", "art", "pack", folder + "/none", e); },
         "selected resource path is not a directory"},
        {"a file for a folder",
         [&](std::string* e) { return store.set_feature_resource_path("res", "art", "pack", file, e); },
         "selected resource path is not a directory"},
        {"a path that is not UTF-8",
         [&](std::string* e) { return store.set_feature_resource_path("res", "art", "image", "a\xFF", e); },
         "resource path is not valid UTF-8"},
    };
    // Each edit is tried twice, once with an error pointer and once without, and must be refused
    // both times.
    for (const auto& row : rows) {
        std::string error;
        EXPECT_FALSE(row.edit(&error)) << row.what;
        EXPECT_EQ(error, row.error) << row.what;
        EXPECT_FALSE(row.edit(nullptr)) << row.what << ": a null error pointer";
    }
    // Each refusal came before anything was stored.
    EXPECT_TRUE(store.selections().empty());
}

// Packages without features are edited through the package-level calls, which act on the version
// chosen with select_version.
TEST_F(Editing, LegacyPackagesAndVersions) {
    std::string error;
    // A version is selected first, so set_enabled and set_option have an installed version to
    // check against.
    ASSERT_TRUE(store.select_version("old", "1.0.0", &error)) << error;
    ASSERT_TRUE(store.set_enabled("old", true, &error)) << error;
    ASSERT_TRUE(store.set_option("old", "hard", "true", &error)) << error;
    // Only edited values are stored. Boolean values are case-sensitive: "true" is accepted here,
    // while "TRUE" is refused.
    EXPECT_EQ(store.selections().at("old").values, (std::map<std::string, std::string>{{"hard", "true"}}));
    EXPECT_EQ(store.feature_option_value("old", "legacy", "lives"), "3") << "an untouched option keeps its default";
    // The package-level enable is reported as the state of the legacy feature.
    EXPECT_TRUE(store.feature_enabled("old", "legacy"));
    ASSERT_NE(store.selected_feature("old", "legacy"), nullptr);
    EXPECT_TRUE(store.selected_feature("old", "legacy")->legacy);

    // Another version keeps every value; a version that goes away leaves a
    // selection that selects nothing.
    ASSERT_TRUE(store.select_version("old", "2.0.0", &error)) << error;
    EXPECT_EQ(store.selections().at("old").values.at("hard"), "true");
    EXPECT_TRUE(store.selections().at("old").enabled);
    ASSERT_TRUE(store.set_enabled("old", false, &error));
    ASSERT_TRUE(store.remove_version("old", "2.0.0", &error)) << error;
    // With 2.0.0 removed, the selection names a version that is not installed, so package-level
    // edits are refused.
    EXPECT_FALSE(store.set_enabled("old", true, &error));
    EXPECT_EQ(error, "package/version is not installed");
    EXPECT_FALSE(store.set_option("old", "hard", "false", &error));
    EXPECT_EQ(error, "package/version is not installed");

    // Queries about an unknown id return an empty value, false or null rather than failing.
    EXPECT_EQ(store.feature_option_value("nope", "legacy", "lives"), "");
    EXPECT_FALSE(store.feature_enabled("nope", "legacy"));
    EXPECT_EQ(store.selected_package("nope"), nullptr);
}

// Enabling a pulls in b and sets b's mode to the value that a's rule requires.
TEST_F(Editing, RequirementSwitchesOnWithItsValueAndOffAgain) {
    std::string error;
    ASSERT_TRUE(store.set_feature_enabled("req", "a", true, &error)) << error;
    const ModFeatureSelection& b = store.selections().at("req").features.at("b");
    EXPECT_TRUE(b.enabled);
    // enabled_set marks b as switched explicitly rather than left to its default.
    EXPECT_TRUE(b.enabled_set);
    EXPECT_EQ(b.values.at("mode"), "fast");
    EXPECT_TRUE(store.feature_enabled("req", "a"));

    // B's mode leaves what A requires: A goes off, B stays on.
    ASSERT_TRUE(store.set_feature_option("req", "b", "mode", "slow", &error)) << error;
    EXPECT_FALSE(store.feature_enabled("req", "a"));
    // a stays explicitly set, now to off, so its default no longer decides.
    EXPECT_TRUE(store.selections().at("req").features.at("a").enabled_set);
    EXPECT_TRUE(store.feature_enabled("req", "b"));
    EXPECT_EQ(store.feature_option_value("req", "b", "mode"), "slow");
}

// With mutual requirements, enabling a enables b without looping. Disabling a then disables b,
// because b's rule no longer holds.
TEST_F(Editing, RequirementCycle) {
    std::string error;
    ASSERT_TRUE(store.set_feature_enabled("cyc", "a", true, &error)) << error;
    EXPECT_TRUE(store.feature_enabled("cyc", "a"));
    EXPECT_TRUE(store.feature_enabled("cyc", "b"));
    ASSERT_TRUE(store.set_feature_enabled("cyc", "a", false, &error)) << error;
    EXPECT_FALSE(store.feature_enabled("cyc", "b")) << "B's rule needs A";
}

// With c on, b is held at fast. d would need b slow, so the edit is refused with c's rule, which
// is listed first, and the whole selection record stays as it was.
TEST_F(Editing, ConflictingRequirementsRefuseTheEdit) {
    std::string error;
    ASSERT_TRUE(store.set_feature_enabled("cd", "c", true, &error)) << error;
    // A copy of the record, compared whole after the refusal.
    const ModSelection before = store.selections().at("cd");
    EXPECT_FALSE(store.set_feature_enabled("cd", "d", true, &error));
    EXPECT_EQ(error, "cd/c: requires Beta Mode = fast");
    EXPECT_EQ(store.selections().at("cd"), before);
    EXPECT_TRUE(store.feature_enabled("cd", "c"));
    EXPECT_EQ(store.feature_option_value("cd", "b", "mode"), "fast");
    EXPECT_FALSE(store.feature_enabled("cd", "d"));
}

// High 2 would sit below mid's default of 3. The message names the options by their labels.
TEST_F(Editing, OrderedIntegerRule) {
    std::string error;
    EXPECT_FALSE(store.set_feature_option("ord", "f", "high", "2", &error));
    EXPECT_EQ(error, "ord/f: Mid must be less than or equal to High");
    // A refused edit stores nothing but the empty selection record.
    EXPECT_EQ(store.selections().at("ord"), ModSelection());
    // Equal neighbours, 3 and 3, satisfy nondecreasing.
    EXPECT_TRUE(store.set_feature_option("ord", "f", "high", "3", &error)) << error;

    // A value that is not canonical can only come from state.toml; the next
    // edit of the feature then fails on it.
    mods_test::put(mods.state(), "format_version = 2\n\n[[feature]]\npackage_id = \"ord\"\nid = \"f\"\n"
                                 "enabled = true\n[feature.values]\nmid = \"01\"\n");
    // Loading the state accepts "01" for mid; only the constraint check later rejects it.
    ASSERT_TRUE(store.load_state(&error)) << error;
    // The edit of high fails on mid's stored "01", even though the new value 6 is itself valid.
    EXPECT_FALSE(store.set_feature_option("ord", "f", "high", "6", &error));
    EXPECT_EQ(error, "ord/f: constraint references a non-integer value");

    // Off, the feature's rule holds whatever its values say.
    ASSERT_TRUE(store.set_feature_enabled("ord", "f", false, &error)) << error;
    // With f off, high 0 is accepted even though it is below low and mid.
    EXPECT_TRUE(store.set_feature_option("ord", "f", "high", "0", &error)) << error;
}

// Setting values or resources leaves enabled_set false, so the feature's default still decides
// whether it is on.
TEST_F(Editing, ValuesAndResourcesKeepTheDefaultState) {
    std::string error;
    ASSERT_TRUE(store.set_feature_option("ord", "f", "low", "0", &error)) << error;
    const ModFeatureSelection& f = store.selections().at("ord").features.at("f");
    EXPECT_FALSE(f.enabled_set);
    EXPECT_TRUE(store.feature_enabled("ord", "f")) << "default_enabled still decides";

    // A resource that was never set reads back as an empty path.
    EXPECT_EQ(store.feature_resource_path("res", "art", "image"), fs::path());
    const fs::path image = mods.root / "packages" / "res" / "1.0.0" / "manifest.toml";
    ASSERT_TRUE(store.set_feature_resource_path("res", "art", "image", image, &error)) << error;
    ASSERT_TRUE(store.set_feature_resource_path("res", "art", "pack", mods.outside(), &error)) << error;
    EXPECT_EQ(store.feature_resource_path("res", "art", "image"), image);
    EXPECT_EQ(store.feature_resource_path("res", "art", "pack"), mods.outside());
    // art is off by default, and choosing its resources does not switch it on.
    EXPECT_FALSE(store.feature_enabled("res", "art"));
    EXPECT_FALSE(store.selections().at("res").features.at("art").enabled_set);
}

// A rule that names the legacy feature cannot come from a manifest; the
// requirement walk still refuses it.
TEST(ModFeatureRules, RequirementOfTheLegacyFeatureIsInvalid) {
    // The package is built in code, so the check runs on a rule that no manifest would produce.
    ModPackage package;
    package.features = {{.id = "legacy", .name = "Old", .legacy = true}, {.id = "f", .name = "F"}};
    package.constraints = {{.feature = "f", .kind = ModConstraintKind::requires_feature, .requires_feature = "legacy"}};
    ModSelection selection;
    std::set<std::string> visiting;
    std::string error;
    // The walk from f refuses a rule requiring the legacy feature and leaves visiting empty after
    // the failure.
    EXPECT_FALSE(apply_feature_requirements(package, selection, "f", visiting, &error));
    EXPECT_EQ(error, "f: has an invalid feature requirement");
    EXPECT_TRUE(visiting.empty());

    package.constraints[0].requires_feature = "missing";
    EXPECT_FALSE(apply_feature_requirements(package, selection, "f", visiting, &error));
    EXPECT_EQ(error, "f: has an invalid feature requirement");
}

// The rules are checked against an empty selection, so feature defaults decide: on and named start
// enabled, off does not, and mode reads its default "slow".
TEST(ModFeatureRules, RuntimeConstraints) {
    ModPackage package;
    package.features = {{.id = "on", .name = "On", .default_enabled = true},
                        {.id = "off", .name = ""},
                        {.id = "named", .name = "Named", .default_enabled = true}};
    package.options = {{.feature = "named", .id = "mode", .label = "", .default_value = "slow"}};
    // Builds a requires_feature rule. An empty option and value mean only that the required
    // feature must be on.
    const auto rule = [](std::string feature, std::string requires_feature, std::string option = "",
                         std::string value = "") {
        return ModConstraint{.feature = std::move(feature), .kind = ModConstraintKind::requires_feature,
                             .requires_feature = std::move(requires_feature), .requires_option = std::move(option),
                             .requires_value = std::move(value)};
    };
    const struct {
        const char* what;
        ModConstraint constraint;
        bool holds;
        const char* message;
    } rows[] = {
        {"rule of a missing feature", rule("gone", "off"), true, ""},
        {"rule of a feature that is off", rule("off", "gone"), true, ""},
        {"required feature is off, named by id", rule("on", "off"), false, "requires off to be enabled"},
        {"required feature is missing", rule("on", "gone", "mode", "x"), false, "requires gone to be enabled"},
        {"required and on", rule("on", "named"), true, ""},
        {"value matches", rule("on", "named", "mode", "slow"), true, ""},
        {"value differs, option named by id", rule("on", "named", "mode", "fast"), false,
         "requires Named mode = fast"},
        {"unknown kind", ModConstraint{.feature = "on", .kind = ModConstraintKind(7)}, false,
         "unsupported constraint kind"},
    };
    // Messages name a feature or option by its name or label, falling back to its id when that is
    // empty, as with off and mode. A rule whose own feature is missing or off holds. A missing
    // required feature fails on being enabled before any value is checked.
    for (const auto& row : rows) {
        std::string message;
        EXPECT_EQ(runtime_constraint_satisfied(package, ModSelection(), row.constraint, &message), row.holds)
            << row.what;
        EXPECT_EQ(message, row.message) << row.what;
        // A null message pointer gives the same verdict.
        EXPECT_EQ(runtime_constraint_satisfied(package, ModSelection(), row.constraint, nullptr), row.holds)
            << row.what;
    }

    // The first failing rule names itself and its message.
    package.constraints = {rule("on", "named"), rule("named", "off"), rule("on", "off")};
    std::string failed, message;
    EXPECT_FALSE(package_constraints_satisfied(package, ModSelection(), &failed, &message));
    EXPECT_EQ(failed, "named");
    EXPECT_EQ(message, "requires off to be enabled");
    package.constraints.clear();
    // An empty constraint list is satisfied, and both out pointers may be null.
    EXPECT_TRUE(package_constraints_satisfied(package, ModSelection(), nullptr, nullptr));
}

} // namespace
