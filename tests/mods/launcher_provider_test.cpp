// The launcher's mod table over temporary mods folders: the record layout,
// what each get slot fills, the change slots with their errors, the preview's
// diagnostics per feature, resources and disabled options.
#include "mods/launcher_mods.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

// The same layout checks as the C side of these records, here as C++ static_assert, so the mods
// page and the provider compile only when both languages agree on the record layout.
#define LAYOUT(check, what) static_assert(check, what);
#include "launcher_mods_layout.inc"

namespace {

using namespace mods_test;
using namespace TarnisV4;

// Every test reads the provider through this one dereferenced pointer; the slot test checks that
// repeated calls return the same table.
const SelkaLauncherCModCallbacks& table() {
    return *mod_runtime_launcher_provider();
}

// Each test gets its own temporary mods folder, and the runtime is initialized over it before the
// test body runs.
class Provider : public ::testing::Test {
  protected:
    // The test's mods folder; its packages and state file are written through this object, and the
    // runtime reads them.
    ModsRoot mods;
    void SetUp() override { initialize_runtime(mods.root); }
    // Files added after SetUp are not seen until the runtime is initialized again, so each test
    // calls this after writing packages or state.
    void rescan() { initialize_runtime(mods.root); }
    // The message left by the last call through the table; the tests expect it to be empty after a
    // call that succeeded.
    std::string error() const { return table().last_error(nullptr); }
};

// Reads the table as 28 consecutive pointer-sized slots; exactly slots 0, 22 and 23 must be null,
// and every other slot must be filled.
TEST_F(Provider, TableHoldsEverySlotButTheThreeLeftNull) {
    const void* const* slots = reinterpret_cast<const void* const*>(&table());
    for (int i = 0; i < 28; i++)
        EXPECT_EQ(slots[i] == nullptr, i == 0 || i == 22 || i == 23) << "slot " << i;
    EXPECT_EQ(mod_runtime_launcher_provider(), &table()) << "one constant table";
}

// Over an empty mods folder every count is 0 and every get returns 0; commit_netplay still
// succeeds, and no error is left.
TEST_F(Provider, NothingInstalled) {
    SelkaLauncherCModPackage package;
    // The 0x55 fill shows whether a refused get wrote anything into the record.
    std::memset(&package, 0x55, sizeof package);
    SelkaLauncherCModFeature feature;
    SelkaLauncherCModVersion version;
    EXPECT_EQ(table().package_count(nullptr), 0);
    EXPECT_EQ(table().feature_count(nullptr), 0);
    EXPECT_EQ(table().package_get(nullptr, 0, &package), 0);
    EXPECT_EQ(package.id[0], 0x55) << "the record stays untouched";
    EXPECT_EQ(table().feature_get(nullptr, 0, &feature), 0);
    EXPECT_EQ(table().version_get(nullptr, "p", 0, &version), 0);
    EXPECT_EQ(table().version_count(nullptr, "p"), 0);
    EXPECT_EQ(table().commit_netplay(nullptr, nullptr), 1);
    EXPECT_EQ(error(), "");
}

TEST_F(Provider, PackagesVersionsAndTexts) {
    std::string links;
    // Ten author links, two more than the record keeps; only link0 to link7 come back.
    for (int i = 0; i < 10; i++)
        links += "[[author_link]]\nname = \"link" + std::to_string(i) + "\"\nurl = \"https://example.org/" +
                 std::to_string(i) + "\"\n\n";
    // 200 characters go in; the name field keeps 127 of them and a terminating zero.
    const std::string long_name(200, 'n');
    mods.add("p", "1.9.0", manifest("p", "1.9.0"));
    mods.add("p", "1.10.0",
             "format_version = 5\nid = \"p\"\nversion = \"1.10.0\"\nname = \"" + long_name +
                 "\"\nauthor = \"Ann\"\n\n[[target]]\ngame_id = \"*\"\n\n" + links + feature("main", "Main"));
    rescan();

    ASSERT_EQ(table().package_count(nullptr), 1);
    SelkaLauncherCModPackage package;
    std::memset(&package, 0x55, sizeof package);
    ASSERT_EQ(table().package_get(nullptr, 0, &package), 1);
    // 1.10.0 is selected over 1.9.0, even though "1.9.0" sorts after "1.10.0" as text.
    EXPECT_EQ(std::string(package.version), "1.10.0") << "the newest version is the selected one";
    EXPECT_EQ(std::string(package.name), std::string(127, 'n'));
    // The byte after the 127 kept characters must be zero, so the name ends inside the field.
    EXPECT_TRUE(std::all_of(package.name + 127, package.name + 128, [](char c) { return c == 0; }));
    EXPECT_EQ(package.author_link_count, 8);
    EXPECT_EQ(std::string(package.author_links[7].name), "link7");
    EXPECT_EQ(std::string(package.reserved_text), "");
    EXPECT_EQ(package.enabled, 0);
    EXPECT_EQ(package.removable, 1);
    // Valid indices are 0 to count - 1; both the count itself and a negative index are refused.
    EXPECT_EQ(table().package_get(nullptr, 1, &package), 0) << "index equal to the count";
    EXPECT_EQ(table().package_get(nullptr, -1, &package), 0);

    SelkaLauncherCModFeature feature;
    ASSERT_EQ(table().feature_get(nullptr, 0, &feature), 1);
    // The feature sets no author of its own, so the record shows the package's author.
    EXPECT_EQ(std::string(feature.author), "Ann") << "the package's author stands in";
    EXPECT_EQ(std::string(feature.package_version), "1.10.0");

    ASSERT_EQ(table().version_count(nullptr, "p"), 2);
    SelkaLauncherCModVersion version;
    ASSERT_EQ(table().version_get(nullptr, "p", 0, &version), 1);
    // The version list follows byte order: "1.10.0" comes before "1.9.0" because '1' < '9' at the
    // third byte, so the selected version sits at index 0.
    EXPECT_EQ(std::string(version.version), "1.10.0") << "byte order of the text";
    EXPECT_EQ(version.selected, 1);
    ASSERT_EQ(table().version_get(nullptr, "p", 1, &version), 1);
    EXPECT_EQ(std::string(version.version), "1.9.0");
    EXPECT_EQ(version.selected, 0);
}

// A version whose manifest no longer reads is listed after the readable
// packages, marked with its reason, and may be removed; while the selection
// would start it, it counts as switched on and fails the commit with that
// reason. So it is whether no version of its package reads or one does.
TEST_F(Provider, ABrokenPackageIsListedAndFailsTheCommit) {
    // State text that switches on feature main of package b, the package whose 2.0.0 manifest
    // cannot be read.
    const std::string switched_on = "[[feature]]\npackage_id = \"b\"\nid = \"main\"\nenabled = true\n";
    // Each row gives the readable package's id, the state text, and whether the broken b 2.0.0
    // should count as enabled. Only the third row selects b's readable 1.0.0, so the broken
    // version is not started.
    const struct {
        std::string what, readable, state;
        int enabled;
    } rows[] = {
        {"no version of it reads", "a", switched_on, 1},
        {"a readable version beside it, none named", "b", switched_on, 1},
        {"the readable version named", "b", "[[package]]\nid = \"b\"\nversion = \"1.0.0\"\n\n" + switched_on, 0},
    };
    const discgen::DiscSet disc = small_disc(mods.outside().string(), "GAME", "stock");
    for (const auto& row : rows) {
        // Clears the packages left by the previous row, so each row sees only its own two
        // versions.
        std::filesystem::remove_all(mods.root / "packages");
        mods.add(row.readable, "1.0.0", manifest(row.readable, "1.0.0", feature("main", "Main")));
        // "id = [" cannot be read as a manifest; the returned path is the manifest, and its parent
        // folder is what remove must delete.
        const std::filesystem::path broken = mods.add("b", "2.0.0", "id = [");
        put(mods.state(), "format_version = 2\n\n" + row.state);
        rescan();
        // The manager keeps one reason per package and version; the reason starts with the
        // manifest's path and ": ".
        const std::string reason = mod_runtime_state().manager.broken().at("b").at("2.0.0");
        ASSERT_EQ(reason.rfind(broken.string() + ": ", 0), 0u) << row.what << ": " << reason;

        // The readable package is listed first and the broken version after it, so the index is 1
        // even when both share the id b.
        ASSERT_EQ(table().package_count(nullptr), 2) << row.what;
        SelkaLauncherCModPackage package;
        ASSERT_EQ(table().package_get(nullptr, 0, &package), 1) << row.what;
        EXPECT_EQ(std::string(package.id) + " " + package.version, row.readable + " 1.0.0") << row.what;
        EXPECT_EQ(package.reserved, 0) << row.what;
        ASSERT_EQ(table().package_get(nullptr, 1, &package), 1) << row.what;
        EXPECT_EQ(std::string(package.id), "b") << row.what;
        EXPECT_EQ(std::string(package.version), "2.0.0") << row.what;
        EXPECT_EQ(package.reserved, 1) << row.what;
        // The reason text is prefixed with "Cannot be read: " and cut to 255 characters.
        EXPECT_EQ(std::string(package.reserved_text), ("Cannot be read: " + reason).substr(0, 255)) << row.what;
        EXPECT_EQ(package.enabled, row.enabled) << row.what;
        EXPECT_EQ(package.removable, 1) << row.what;
        EXPECT_EQ(table().package_get(nullptr, 2, &package), 0) << row.what;

        // The commit returns 1 exactly when the broken version is not enabled; otherwise it fails,
        // and the error is "b: " followed by the reason.
        EXPECT_EQ(table().commit(nullptr, disc.cue.c_str()), 1 - row.enabled) << row.what;
        EXPECT_EQ(error(), row.enabled ? "b: " + reason : "") << row.what;

        // Removing the broken version deletes its folder and leaves one package, and the next
        // commit succeeds.
        EXPECT_EQ(table().remove(nullptr, "b", "2.0.0"), 1) << row.what << ": " << error();
        EXPECT_FALSE(std::filesystem::exists(broken.parent_path())) << row.what;
        EXPECT_EQ(table().package_count(nullptr), 1) << row.what;
        EXPECT_EQ(table().commit(nullptr, disc.cue.c_str()), 1) << row.what << ": " << error();
    }
}

TEST_F(Provider, InstallSelectsTheArchiveDisabled) {
    const std::filesystem::path source = mods.outside() / "src/manifest.toml";
    put(source, manifest("zipped", "2.0.0", feature("main", "Main", true)));
    const std::string archive = (mods.outside() / "zipped.psxmod").string();
    // -j stores manifest.toml at the archive's root, without the src/ folder.
    const Spawned zipped = spawn({"zip", "-j", "-q", archive, source.string()}, mods.outside().string());
    ASSERT_EQ(zipped.status, 0) << zipped.err;

    // After an install the package's selection is version 2.0.0 and is not enabled.
    ASSERT_EQ(table().install(nullptr, archive.c_str()), 1) << error();
    EXPECT_EQ(mod_runtime_state().manager.selections().at("zipped").version, "2.0.0");
    EXPECT_FALSE(mod_runtime_state().manager.selections().at("zipped").enabled);
    // Installing the same version again is refused with a message.
    EXPECT_EQ(table().install(nullptr, archive.c_str()), 0);
    EXPECT_EQ(error(), "package version is already installed");
    // A null path is refused without replacing the last error.
    EXPECT_EQ(table().install(nullptr, nullptr), 0);
    EXPECT_EQ(error(), "package version is already installed") << "a bad argument keeps the earlier message";

    // Slot 9 is for legacy packages only.
    EXPECT_EQ(table().enable(nullptr, "zipped", 1), 0);
    // enable refuses a feature-style package; its features must be switched one at a time through
    // feature_enable.
    EXPECT_EQ(error(), "feature-style packages must be enabled per feature");
    EXPECT_EQ(table().feature_enable(nullptr, "zipped", "main", 0), 1);
    // A call that succeeds clears the error left by the refused one.
    EXPECT_EQ(error(), "");
}

TEST_F(Provider, CollisionsShowOnBothFeatures) {
    // Both packages write a different replace byte to 0x80010000 in main_exe, so enabling both
    // must collide.
    const std::string write_a = "[[patch]]\nfeature = \"a\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                                "expected = \"01\"\nreplace = \"02\"\n";
    mods.add("p", "1.0.0", manifest("p", "1.0.0", feature("a", "A", true) + write_a));
    mods.add("q", "1.0.0",
             manifest("q", "1.0.0",
                      feature("b", "B", true) + "[[patch]]\nfeature = \"b\"\ntarget = \"main_exe\"\n"
                                                "address = 0x80010000\nexpected = \"01\"\nreplace = \"03\"\n"));
    rescan();
    const discgen::DiscSet disc = small_disc(mods.outside().string(), "DISC", "stock");
    // The commit fails because the two patches collide.
    EXPECT_EQ(table().commit(nullptr, disc.cue.c_str()), 0);
    EXPECT_NE(error(), "");

    SelkaLauncherCModDiagnostic diagnostic;
    // Each side of the collision gets exactly one diagnostic, severity 2, naming the other package
    // and feature.
    ASSERT_EQ(table().diagnostic_count(nullptr, "p", "a"), 1);
    ASSERT_EQ(table().diagnostic_count(nullptr, "q", "b"), 1);
    for (const auto& [package, feature, other_package, other_feature] :
         {std::tuple{"p", "a", "q", "b"}, std::tuple{"q", "b", "p", "a"}}) {
        ASSERT_EQ(table().diagnostic_get(nullptr, package, feature, 0, &diagnostic), 1);
        EXPECT_EQ(diagnostic.severity, 2);
        EXPECT_EQ(std::string(diagnostic.related_package_id), other_package) << package;
        EXPECT_EQ(std::string(diagnostic.related_feature_id), other_feature) << package;
    }
    // The first feature record shows that it has a diagnostic, and its text matches the diagnostic
    // message last fetched.
    SelkaLauncherCModFeature record;
    ASSERT_EQ(table().feature_get(nullptr, 0, &record), 1);
    EXPECT_EQ(record.has_diagnostic, 1);
    EXPECT_EQ(std::string(record.diagnostic), std::string(diagnostic.message));

    // A change with a known disc resolves the preview again: switched off,
    // the collision is gone.
    ASSERT_EQ(table().feature_enable(nullptr, "q", "b", 0), 1) << error();
    // With q/b switched off, p/a no longer has a diagnostic.
    EXPECT_EQ(table().diagnostic_count(nullptr, "p", "a"), 0);
}

// PLAY whose commit fails leaves the launcher open; the features switched
// on in that session are still on at the next start.
TEST_F(Provider, AFailedCommitKeepsTheSessionsChoices) {
    // A patch for feature a at 0x80010000 that expects 01 and writes the given byte.
    const auto write = [](const char* value) {
        return std::string("[[patch]]\nfeature = \"a\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                           "expected = \"01\"\nreplace = \"") +
               value + "\"\n";
    };
    mods.add("p", "1.0.0", manifest("p", "1.0.0", feature("a", "A") + write("02")));
    mods.add("q", "1.0.0", manifest("q", "1.0.0", feature("a", "A") + write("03")));
    rescan();
    ASSERT_EQ(table().feature_enable(nullptr, "p", "a", 1), 1) << error();
    ASSERT_EQ(table().feature_enable(nullptr, "q", "a", 1), 1) << error();
    const discgen::DiscSet disc = small_disc(mods.outside().string(), "DISC", "stock");
    // p writes 02 and q writes 03 to the same byte, so the commit fails.
    ASSERT_EQ(table().commit(nullptr, disc.cue.c_str()), 0) << "the two features write the same byte";
    EXPECT_NE(error(), "");

    // Initializing again reads state from disk; both features still being on shows that the
    // enables were kept despite the failed commit.
    rescan();
    ASSERT_EQ(table().feature_count(nullptr), 2);
    for (int i = 0; i < 2; i++) {
        SelkaLauncherCModFeature record;
        ASSERT_EQ(table().feature_get(nullptr, i, &record), 1);
        EXPECT_EQ(record.enabled, 1) << record.package_id << " was switched on before PLAY";
    }
}

// A commit whose save of state.toml is refused (a folder in its way) shows
// the refusal once, whether the save was the commit's only fault or the
// plan had failed before it; the plan's own reason comes first.
TEST_F(Provider, ARefusedSaveIsShownOnce) {
    // The same patch builder as the test above; with no conflict, q writes the same byte and is
    // left off.
    const auto write = [](const char* value) {
        return std::string("[[patch]]\nfeature = \"a\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                           "expected = \"01\"\nreplace = \"") +
               value + "\"\n";
    };
    const discgen::DiscSet disc = small_disc(mods.outside().string(), "DISC", "stock");
    for (bool conflict : {false, true}) {
        const char* what = conflict ? "the plan failed too" : "the save was the only fault";
        // Removes the whole root, state included, so each pass starts from nothing.
        std::filesystem::remove_all(mods.root);
        mods.add("p", "1.0.0", manifest("p", "1.0.0", feature("a", "A") + write("02")));
        mods.add("q", "1.0.0", manifest("q", "1.0.0", feature("a", "A") + write(conflict ? "03" : "02")));
        rescan();
        ASSERT_EQ(table().feature_enable(nullptr, "p", "a", 1), 1) << what << ": " << error();
        // q is switched on only in the conflicting pass.
        ASSERT_EQ(table().feature_enable(nullptr, "q", "a", conflict ? 1 : 0), 1) << what << ": " << error();
        // Creating a folder inside the state path puts a folder where the state file belongs, so
        // the save during the commit is refused.
        std::filesystem::create_directories(mods.state() / "inside");

        ASSERT_EQ(table().commit(nullptr, disc.cue.c_str()), 0) << what;
        const std::string shown = error();
        const std::string refusal = "cannot publish state: ";
        // The refusal text must appear once, with no newline after it; it must be first when it is
        // the only fault, and after the plan's reason when the plan also failed.
        const size_t first = shown.find(refusal);
        ASSERT_NE(first, std::string::npos) << what << ": " << shown;
        EXPECT_EQ(shown.find(refusal, first + 1), std::string::npos) << what << ": shown twice:\n" << shown;
        EXPECT_EQ(shown.find('\n', first), std::string::npos) << what << ": more after the refusal:\n" << shown;
        if (conflict)
            EXPECT_GT(first, 0u) << what << ": the plan's reason is missing:\n" << shown;
        else
            EXPECT_EQ(first, 0u) << what << ": " << shown;
    }
}

TEST_F(Provider, ResourcesAndDisabledOptions) {
    const std::filesystem::path picture = mods.outside() / "pic.png";
    put(picture, "png");
    // fast is a boolean; speed is an integer from 1 to 9 that fast can disable; art is a resource.
    const std::string body = feature("main", "Main", true) +
                             "[[option]]\nfeature = \"main\"\nid = \"fast\"\nlabel = \"Fast\"\ntype = \"boolean\"\n"
                             "default = false\n\n"
                             "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                             "min = 1\nmax = 9\ndefault = 3\ndisabled_by = \"fast\"\n\n"
                             "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\n\n";
    mods.add("d", "1.0.0", manifest("d", "1.0.0", body));
    // fast is stored as the string "True", which does not count as true below.
    put(mods.state(), "format_version = 2\n\n[[feature]]\npackage_id = \"d\"\nid = \"main\"\nenabled = true\n"
                      "[feature.values]\nfast = \"True\"\n");
    rescan();

    SelkaLauncherCModOption option;
    // Index 1 is the second option, speed.
    ASSERT_EQ(table().feature_option_get(nullptr, "d", "main", 1, &option), 1);
    EXPECT_EQ(std::string(option.id), "speed");
    EXPECT_EQ(option.type, 2);
    EXPECT_EQ(option.max, 9);
    EXPECT_EQ(option.disabled, 0) << "\"True\" is not \"true\"";
    // Setting fast to "true" makes speed disabled.
    ASSERT_EQ(table().feature_set_option(nullptr, "d", "main", "fast", "true"), 1) << error();
    ASSERT_EQ(table().feature_option_get(nullptr, "d", "main", 1, &option), 1);
    EXPECT_EQ(option.disabled, 1);
    // 10 is above speed's max of 9, so it is refused.
    EXPECT_EQ(table().feature_set_option(nullptr, "d", "main", "speed", "10"), 0);
    EXPECT_EQ(error(), "invalid feature option value");

    SelkaLauncherCModResource resource;
    ASSERT_EQ(table().feature_resource_count(nullptr, "d", "main"), 1);
    ASSERT_EQ(table().feature_resource_get(nullptr, "d", "main", 0, &resource), 1);
    // The resource's status goes from "Not selected" to "Selected" once a path is set, and to
    // "Selected path is missing" once the file is deleted; the stored path is kept through all of
    // it.
    EXPECT_EQ(std::string(resource.status), "Not selected");
    ASSERT_EQ(table().feature_resource_set_path(nullptr, "d", "main", "art", picture.c_str()), 1) << error();
    ASSERT_EQ(table().feature_resource_get(nullptr, "d", "main", 0, &resource), 1);
    EXPECT_EQ(std::string(resource.status), "Selected");
    EXPECT_EQ(resource.path_valid, 1);
    EXPECT_EQ(std::string(resource.format), "file");
    std::filesystem::remove(picture);
    ASSERT_EQ(table().feature_resource_get(nullptr, "d", "main", 0, &resource), 1);
    EXPECT_EQ(std::string(resource.status), "Selected path is missing");
    EXPECT_EQ(resource.path_valid, 0);
    EXPECT_EQ(std::string(resource.path), picture.string());
}

} // namespace
