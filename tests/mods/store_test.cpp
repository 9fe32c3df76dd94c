// The package store on a real mods folder: scanning, the selected-version
// rule and removing versions under the dependency rules.
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace TarnisV4;
using mods_test::feature;
using mods_test::ModsRoot;

// Flattens installed() into "id@version" strings in the maps' iteration order; the vector
// comparisons below rely on that order.
std::vector<std::string> installed_ids(const ModPackageManager& store) {
    std::vector<std::string> out;
    for (const auto& [id, versions] : store.installed())
        for (const auto& [version, package] : versions)
            out.push_back(id + "@" + version);
    return out;
}

TEST(ModStore, ScanSkipsWhatIsNoPackage) {
    ModsRoot mods;
    // The sentinel shows that a successful scan leaves the error argument unwritten.
    std::string error = "untouched";
    EXPECT_TRUE(mods.store.scan(&error)) << "no packages folder";
    EXPECT_TRUE(mods.store.installed().empty());
    EXPECT_EQ(error, "untouched");

    mods.add_package("demo", "1.0.0");
    mods_test::put(mods.root / "packages" / "loose.txt", "x");
    mods_test::put(mods.root / "packages" / "demo" / "loose.txt", "x");
    fs::create_directories(mods.root / "packages" / "demo" / "2.0.0"); // no manifest
    mods.add("demo", "3.0.0", "format_version = 9\n");                 // refused
    mods.add("demo", "4.0.0", "not toml at all [");
    ASSERT_TRUE(mods.store.scan(&error)) << error;
    EXPECT_EQ(installed_ids(mods.store), std::vector<std::string>{"demo@1.0.0"});
    const ModPackage& package = mods.store.installed().at("demo").at("1.0.0");
    EXPECT_EQ(package.directory, mods.root / "packages" / "demo" / "1.0.0");
    // Refused manifests are kept aside with the reader's reason.
    ASSERT_EQ(mods.store.broken().size(), 1u);
    // broken() is keyed by id and then by version; both refused versions of demo are there, and no
    // other id is.
    const auto& broken = mods.store.broken().at("demo");
    ASSERT_EQ(broken.size(), 2u);
    for (const char* version : {"3.0.0", "4.0.0"}) {
        const std::string manifest = (mods.root / "packages" / "demo" / version / "manifest.toml").string();
        ModPackage refused;
        std::string reason;
        // The stored reason must equal the one read_manifest gives when called directly on the
        // same file.
        EXPECT_FALSE(ModPackageManager::read_manifest(manifest, refused, &reason));
        EXPECT_EQ(broken.at(version), reason) << version;
    }
    // A broken version can be removed like any other.
    ASSERT_TRUE(mods.store.remove_version("demo", "4.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(mods.root / "packages" / "demo" / "4.0.0"));
    EXPECT_EQ(mods.store.broken().at("demo").count("4.0.0"), 0u);

    // A rescan starts over but keeps the selections.
    ASSERT_TRUE(mods.store.set_enabled("demo", true, &error)) << error;
    fs::remove_all(mods.root / "packages" / "demo" / "1.0.0");
    ASSERT_TRUE(mods.store.scan(&error));
    EXPECT_TRUE(mods.store.installed().empty());
    EXPECT_EQ(mods.store.selections().count("demo"), 1u);
}

// A selection that switches on a version whose manifest no longer reads fails
// resolution with that reason, instead of the plan going on without it.
TEST(ModStore, ABrokenPackageSwitchedOnFailsResolution) {
    // demo has readable 1.0.0 and refused 3.0.0, gone has only a refused 1.0.0, and old has
    // refused 0.9.0 below readable 1.0.0. The expected errors are "<id>: " followed by the reason
    // broken() holds.
    ModsRoot mods;
    mods.add_package("demo", "1.0.0", feature("main", "Main"));
    mods.add("demo", "3.0.0", "format_version = 9\n");
    mods.add("gone", "1.0.0", "not toml at all [");
    mods.add("old", "0.9.0", "not toml at all [");
    mods.add_package("old", "1.0.0", feature("main", "Main"));
    mods.scan();
    const std::string demo = "demo: " + mods.store.broken().at("demo").at("3.0.0");
    const std::string gone = "gone: " + mods.store.broken().at("gone").at("1.0.0");

    const struct {
        std::string what, state;
        std::vector<std::string> errors;
    } rows[] = {
        {"switched on, no version named: the broken one is newest",
         "[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = true\n", {demo}},
        {"switched on by its legacy switch", "[[package]]\nid = \"demo\"\nenabled = true\n", {demo}},
        {"the broken version named",
         "[[package]]\nid = \"demo\"\nversion = \"3.0.0\"\nenabled = true\n",
         {"selected package/version is not installed: demo", demo}},
        {"a readable version named",
         "[[package]]\nid = \"demo\"\nversion = \"1.0.0\"\n\n"
         "[[feature]]\npackage_id = \"demo\"\nid = \"main\"\nenabled = true\n",
         {}},
        {"a newer readable version than the broken one",
         "[[feature]]\npackage_id = \"old\"\nid = \"main\"\nenabled = true\n", {}},
        {"switched off", "[[package]]\nid = \"demo\"\nenabled = false\n", {}},
        {"no version reads at all", "[[package]]\nid = \"gone\"\nenabled = true\n", {gone}},
    };
    for (const auto& row : rows) {
        // Each row writes a complete state file holding only the format line and the row's tables,
        // then loads it.
        mods_test::put(mods.state(), "format_version = 2\n\n" + row.state);
        std::string error;
        ASSERT_TRUE(mods.store.load_state(&error)) << row.what << ": " << error;
        const ModResolution plan = mods.store.resolve("SLUS-99901", "", "");
        EXPECT_EQ(plan.errors, row.errors) << row.what;
        // The plan must be ok exactly when no error is expected, as with a switched-off demo, or
        // with old, whose newest version reads.
        EXPECT_EQ(plan.ok, row.errors.empty()) << row.what;
    }
}

TEST(ModStore, ScanFailures) {
    {
        ModsRoot mods;
        // A file where the packages folder should be fails the whole scan, unlike a refused
        // manifest, which only lands in broken().
        mods_test::put(mods.root / "packages", "a file, not a folder");
        std::string error;
        EXPECT_FALSE(mods.store.scan(&error));
        EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
    }
    const struct {
        const char* folder_version;
        const char* declared_id;
        const char* declared_version;
    } rows[] = {
        {"1.0.0", "other", "1.0.0"},
        {"1.0.0", "demo", "1.0.1"},
    };
    for (const auto& row : rows) {
        ModsRoot mods;
        const fs::path path = mods.add("demo", row.folder_version,
                                       mods_test::manifest(row.declared_id, row.declared_version));
        std::string error;
        EXPECT_FALSE(mods.store.scan(&error));
        // A manifest whose declared id or version differs from its folder names fails the scan
        // with this exact message ending in the manifest path.
        EXPECT_EQ(error, "package path does not match manifest id/version: " + path.string());
    }
}

// With no version named, the newest version wins: 1.10.0 outranks 1.2.0 and a release outranks its
// prerelease. For 1.0.0 and 01.0.0, which rank equal, the byte-wise first wins because "0" sorts
// before "1". A named version that is missing gives null.
TEST(ModStore, SelectedVersion) {
    const struct {
        std::vector<std::string> versions;
        std::string selected; // the selection's version
        const char* expected; // null: none
    } rows[] = {
        {{"1.2.0", "1.10.0"}, "", "1.10.0"},
        {{"1.0.0", "1.0.0-rc.1"}, "", "1.0.0"},
        {{"1.0.0", "01.0.0"}, "", "01.0.0"}, // equal in the order: the byte-wise first
        {{"1.0.0"}, "2.0.0", nullptr},       // no other version is tried
        {{"1.0.0", "2.0.0"}, "1.0.0", "1.0.0"},
        {{}, "", nullptr},
    };
    for (const auto& row : rows) {
        ModInstalledPackages installed;
        // Only the version field is filled in; find_selected is expected to choose by that field
        // and the map keys.
        for (const std::string& version : row.versions)
            installed["p"][version].version = version;
        ModSelection selection;
        selection.version = row.selected;
        const ModPackage* got = find_selected(installed, "p", selection);
        if (row.expected) {
            ASSERT_NE(got, nullptr) << row.expected;
            EXPECT_EQ(got->version, row.expected);
        } else {
            EXPECT_EQ(got, nullptr) << row.selected;
        }
    }
    ModInstalledPackages none;
    none["p"]; // an id with no versions left selects nothing either
    EXPECT_EQ(find_selected(none, "p", ModSelection()), nullptr);
}

TEST(ModStore, RemoveVersion) {
    ModsRoot mods;
    const std::string main = feature("main", "Main");
    mods.add_package("a", "1.0.0", main);
    mods.add_package("a", "1.4.0", main);
    mods.add_package("a", "2.0.0", main);
    mods.add_package("b", "1.0.0", "[[dependency]]\nid = \"a\"\nversion = \"^1.0.0\"\n\n" + main);
    mods.add_package("solo", "1.0.0", main);
    mods.scan();
    std::string error;
    ASSERT_TRUE(mods.store.select_version("a", "1.0.0", &error));
    ASSERT_TRUE(mods.store.set_feature_enabled("a", "main", true, &error)) << error;
    ASSERT_TRUE(mods.store.set_feature_enabled("b", "main", true, &error)) << error;
    // A snapshot that lets the test prove no removal, failed or successful, touched the
    // selections.
    const ModSelections before = mods.store.selections();

    // a 1.0.0 is active because it is selected and its feature is on. b is active and requires a
    // in ^1.0.0, which covers 1.4.0 and the uninstalled 1.5.0 but not 2.0.0. The 1.5.0 row shows
    // that the dependency check answers before the installed check.
    const struct {
        const char* id;
        const char* version;
        const char* error; // null: removed
    } rows[] = {
        {"a", "1.0.0", "cannot remove an active package version"},
        {"a", "1.4.0", "cannot remove a version required by b"},
        {"a", "9.9.9", "package version is not installed"},
        {"a", "1.5.0", "cannot remove a version required by b"}, // not installed, but required
        {"a", "2.0.0", nullptr},                                  // outside b's range
        {"nope", "1.0.0", "package version is not installed"},
    };
    for (const auto& row : rows) {
        // Cleared for each row so that a successful removal can be shown to leave the error empty.
        error.clear();
        EXPECT_EQ(mods.store.remove_version(row.id, row.version, &error), row.error == nullptr)
            << row.id << "@" << row.version;
        EXPECT_EQ(error, row.error ? row.error : "") << row.id << "@" << row.version;
    }
    EXPECT_FALSE(fs::exists(mods.root / "packages" / "a" / "2.0.0"));
    EXPECT_TRUE(fs::exists(mods.root / "packages" / "a" / "1.4.0"));
    EXPECT_EQ(mods.store.selections(), before) << "removal never edits a selection";

    // With b's feature off nothing depends on a any more.
    ASSERT_TRUE(mods.store.set_feature_enabled("b", "main", false, &error)) << error;
    // Once b is switched off nothing requires 1.4.0, and a removal is refused only for the active
    // 1.0.0.
    EXPECT_TRUE(mods.store.remove_version("a", "1.4.0", &error)) << error;
    // An older, unselected version of an active package goes too.
    EXPECT_EQ(installed_ids(mods.store), (std::vector<std::string>{"a@1.0.0", "b@1.0.0", "solo@1.0.0"}));

    // The last version drops the id; its selection stays.
    ASSERT_TRUE(mods.store.select_version("solo", "1.0.0", &error));
    // Removing the only version drops the id from installed() and deletes the folder. The
    // selection keeps naming 1.0.0, so selected_package finds nothing.
    EXPECT_TRUE(mods.store.remove_version("solo", "1.0.0", &error)) << error;
    EXPECT_EQ(mods.store.installed().count("solo"), 0u);
    EXPECT_FALSE(fs::exists(mods.root / "packages" / "solo" / "1.0.0"));
    ASSERT_EQ(mods.store.selections().count("solo"), 1u);
    EXPECT_EQ(mods.store.selections().at("solo").version, "1.0.0");
    EXPECT_EQ(mods.store.selected_package("solo"), nullptr);
}

// Nothing is selected, but both versions switch main on by default, so the newest, 1.0.0, counts
// as active and cannot be removed, while the older 0.9.0 can.
TEST(ModStore, DefaultEnabledFeatureMakesAnUnselectedPackageActive) {
    ModsRoot mods;
    mods.add_package("a", "1.0.0", feature("main", "Main", true));
    mods.add_package("a", "0.9.0", feature("main", "Main", true));
    mods.scan();
    std::string error;
    EXPECT_FALSE(mods.store.remove_version("a", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
    EXPECT_TRUE(mods.store.remove_version("a", "0.9.0", &error)) << error;
    EXPECT_TRUE(mods.store.selections().empty()) << "nothing was selected by removing";
}

} // namespace
