// What the manifest reader stores: every member of a full feature-style
// package and of a legacy one, with the defaults and lenient keys filled in,
// and copies that are equal and independent.
#include "mods/rules.h"
#include "package_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TarnisV4;
using mods_test::kCompleteManifest;
using mods_test::kLegacyManifest;
using mods_test::kPayloadSha256;
using mods_test::PackageDir;
namespace fs = std::filesystem;

// A default ModPackage is the record the reader starts from: format version 0, the declarative
// resolver, shared saves, and every text and list empty.
TEST(ModRecords, DefaultPackageIsWhereReadingStarts) {
    const ModPackage blank;
    EXPECT_EQ(blank.format_version, 0);
    EXPECT_EQ(blank.resolver, "declarative");
    EXPECT_EQ(blank.save_compatibility, "shared");
    EXPECT_TRUE(blank.id.empty() && blank.version.empty() && blank.name.empty() && blank.source_name.empty());
    EXPECT_TRUE(blank.directory.empty() && blank.targets.empty() && blank.features.empty() &&
                blank.options.empty() && blank.patches.empty() && blank.overlays.empty());

    // A full record handed to the reader is reset first: a file that cannot
    // be read leaves exactly the default record.
    ModPackage out = PackageDir().read(kCompleteManifest).package;
    ASSERT_FALSE(out.features.empty());
    // A PackageDir with no manifest written, so read_manifest has no file to read.
    const PackageDir missing;
    // The read fails, and out is back to the default record even though it held a full package
    // before.
    EXPECT_FALSE(ModPackageManager::read_manifest(missing.manifest, out, nullptr));
    EXPECT_EQ(out, blank);
}

// Reads the complete feature-style manifest and compares every member of the package, including
// defaults the manifest leaves out.
TEST(ModRecords, FeatureStylePackage) {
    const PackageDir dir;
    const PackageDir::Result result = dir.read(kCompleteManifest);
    ASSERT_TRUE(result.ok) << result.error;
    const ModPackage& got = result.package;

    EXPECT_EQ(got.format_version, 5);
    EXPECT_EQ(got.id, "demo");
    EXPECT_EQ(got.version, "1.2.0");
    EXPECT_EQ(got.name, "Demo");
    EXPECT_EQ(got.author, "Ann");
    EXPECT_EQ(got.author_links, (std::vector<ModAuthorLink>{{"Site", "https://example.org"},
                                                           {"Code", "http://example.org/code"}}));
    EXPECT_EQ(got.description, "A demo package");
    EXPECT_EQ(got.license, "MIT");
    EXPECT_EQ(got.source_name, "Project page"); // a URL given without a name
    EXPECT_EQ(got.source_url, "https://example.org/demo");
    EXPECT_EQ(got.resolver, "declarative");
    EXPECT_EQ(got.save_compatibility, "isolated");
    // The directory is the folder that holds the manifest.
    EXPECT_EQ(got.directory, fs::path(dir.dir));
    EXPECT_EQ(got.targets, (std::vector<ModTarget>{
                               {"moonvale", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"}}));
    // Each dependency is kept as an id with a version requirement, in the order written.
    EXPECT_EQ(got.dependencies, (std::vector<ModRequirement>{{"base", "*"}, {"lib_x", "^1.0.0"}}));
    EXPECT_EQ(got.conflicts, (std::vector<std::string>{"other.mod", "rival"}));

    // default_enabled written as a string is not a boolean: false.
    EXPECT_EQ(got.features, (std::vector<ModFeature>{
                                {.id = "main", .name = "Main", .author = "Ann", .group = "Gameplay", .hidden = true},
                                {.id = "extra", .name = "Extra", .default_enabled = true}}));

    // A step written as a string is 1; a TOML boolean default reads "false".
    const std::vector<ModOption> options = {
        {.feature = "main", .id = "speed", .label = "Speed", .type = ModOptionType::integer,
         .default_value = "-3", .min = -3, .max = 3, .step = 1},
        {.feature = "main", .id = "fast", .label = "Fast", .description = "Skips waits",
         .default_value = "false"},
        {.feature = "main", .id = "mode", .label = "Mode", .group = "Look", .type = ModOptionType::choice,
         .default_value = "b", .choices = {{"a", "Alpha"}, {"b", "Beta"}}, .disabled_by = "fast"},
        {.feature = "main", .id = "high", .label = "High", .type = ModOptionType::integer, .default_value = "10",
         .min = 0, .max = 255, .step = 5},
        {.feature = "extra", .id = "speed", .label = "Extra speed", .type = ModOptionType::integer,
         .default_value = "4", .min = 0, .max = 10},
    };
    // The sizes are compared first, so the loop below never indexes past got.options, and each
    // option is compared on its own so a failure names feature/id.
    ASSERT_EQ(got.options.size(), options.size());
    for (size_t i = 0; i < options.size(); i++)
        EXPECT_EQ(got.options[i], options[i]) << "option " << options[i].feature << "/" << options[i].id;

    // The resource's file pattern and format are kept as text.
    EXPECT_EQ(got.resources, (std::vector<ModResource>{{.feature = "extra", .id = "artwork", .label = "Artwork",
                                                        .file_patterns = "*.png", .format = "folder"}}));
    EXPECT_EQ(got.constraints,
              (std::vector<ModConstraint>{
                  {.feature = "main", .options = {"speed", "high"}},
                  {.feature = "extra", .kind = ModConstraintKind::requires_feature, .requires_feature = "main",
                   .requires_option = "mode", .requires_value = "a"}}));

    // "disc" is disc_raw; the condition given twice alike is stored once; an
    // order that is not an integer is the entry's position.
    const std::vector<ModPatch> patches = {
        {.feature = "main", .target = ModPatchTarget::disc_raw, .address = 4704,
         .expected = {0x3C, 0x08, 0x80, 0x1F}, .replace = {0, 0, 0, 0}, .when_option = "speed", .when_value = "2",
         .conditions = {{"speed", "2"}}, .order = 0},
        {.feature = "main", .target = ModPatchTarget::main_exe, .address = 0x80010000,
         .expected = {0x10, 0x80, 0x08, 0x3C, 0x34, 0x12, 0x08, 0x35}, .replace_from_option = "high",
         .replace_from_encoding = ModValueEncoding::mips_lui_ori_u32, .omit_when_default = true,
         .has_when_integer = true, .when_integer_option = "speed", .when_integer_op = ModIntegerPredicateOp::ge,
         .when_integer_value = -1, .order = 7},
        {.feature = "main", .target = ModPatchTarget::disc_user, .address = 2040,
         .expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         .fields = {{.offset = 0, .replace = {0xAA}},
                    {.offset = 2, .option = "high", .encoding = ModValueEncoding::u16le, .addend = 1},
                    {.offset = 4, .option = "speed", .encoding = ModValueEncoding::u8, .addend = 3}},
         .order = 2},
    };
    // Patches are compared one by one, as the options were, so a failure names the patch's index.
    ASSERT_EQ(got.patches.size(), patches.size());
    for (size_t i = 0; i < patches.size(); i++)
        EXPECT_EQ(got.patches[i], patches[i]) << "patch " << i;

    EXPECT_EQ(got.overlays, (std::vector<ModOverlay>{
                                {.feature = "extra", .target = ModPatchTarget::disc_user, .offset = 8192,
                                 .path = fs::path(dir.dir) / "data/p.bin", .sha256 = kPayloadSha256, .size = 3,
                                 .conditions = {{"speed", "4"}}, .has_when_feature = true,
                                 .when_feature_package = "demo", .when_feature_id = "main",
                                 .when_feature_enabled = false, .order = 0}}));
    // The payload path is the package directory joined with data/p.bin; as a string it is dir +
    // "/data/p.bin".
    EXPECT_EQ(got.overlays.at(0).path.string(), dir.dir + "/data/p.bin");
    // A negative order such as -2 is kept as written.
    EXPECT_EQ(got.plugins, (std::vector<ModPlugin>{
                               {.feature = "extra", .id = "psx.cd-speed", .order = 0},
                               {.feature = "main", .id = "a_b-9", .conditions = {{"mode", "a"}}, .order = -2}}));
    // A feature-style package here has no derived discs.
    EXPECT_TRUE(got.derived_discs.empty());
}

// Reads the legacy manifest: format version 2, with its options, patches and derived disc assigned
// to one synthetic feature.
TEST(ModRecords, LegacyPackage) {
    const PackageDir dir;
    const PackageDir::Result result = dir.read(kLegacyManifest);
    ASSERT_TRUE(result.ok) << result.error;
    const ModPackage& got = result.package;

    EXPECT_EQ(got.format_version, 2);
    EXPECT_EQ(got.id, "old.mod");
    EXPECT_EQ(got.version, "0.9.1-beta");
    EXPECT_EQ(got.source_name, "");
    // One synthetic feature named like the package, the only legacy flag.
    EXPECT_EQ(got.features, (std::vector<ModFeature>{{.id = "legacy", .name = "Old Mod", .author = "Bob",
                                                      .description = "From before features", .legacy = true}}));
    // Options need no "feature"; one given is ignored.
    EXPECT_EQ(got.options,
              (std::vector<ModOption>{{.feature = "legacy", .id = "lives", .label = "Lives",
                                       .type = ModOptionType::integer, .default_value = "3", .min = 1, .max = 9},
                                      {.feature = "legacy", .id = "hard", .label = "Hard", .default_value = "true"}}));
    // The legacy when_option/when_value pair is also stored as a conditions entry, hard = true.
    EXPECT_EQ(got.patches, (std::vector<ModPatch>{{.feature = "legacy", .target = ModPatchTarget::main_exe,
                                                   .address = 0x80012000, .expected = {3, 0, 0, 0},
                                                   .replace_from_option = "lives", .when_option = "hard",
                                                   .when_value = "true", .conditions = {{"hard", "true"}}}}));
    // The derived disc's payload path is joined to the package directory, as overlays are.
    EXPECT_EQ(got.derived_discs,
              (std::vector<ModDerivedDisc>{{.kind = "vcdiff", .patch = fs::path(dir.dir) / "data/p.bin",
                                            .patch_sha256 = kPayloadSha256, .output_size = 1234,
                                            .output_sha256 = std::string(64, 'a'), .when_option = "hard",
                                            .when_value = "false", .conditions = {{"hard", "false"}}}}));
    // Overlays, plugins, resources and constraints are not read into a legacy package here.
    EXPECT_TRUE(got.overlays.empty() && got.plugins.empty() && got.resources.empty() && got.constraints.empty());
}

// A copy of a package must compare equal and share nothing with the original, down to nested
// choices, fields and condition maps.
TEST(ModRecords, CopiesAreEqualAndIndependent) {
    const PackageDir dir;
    const PackageDir::Result result = dir.read(kCompleteManifest);
    ASSERT_TRUE(result.ok) << result.error;
    const ModPackage& source = result.package;

    ModPackage copy = source;
    EXPECT_EQ(copy, source);
    copy.features.at(0).name = "Changed";
    copy.options.at(2).choices.at(0).label = "Changed";
    copy.patches.at(2).fields.at(0).replace.at(0) = 0;
    copy.overlays.at(0).conditions["speed"] = "5";
    copy.directory = "/elsewhere";
    EXPECT_NE(copy, source);
    // The source still equals a fresh read, so none of the copy's changes reached it.
    EXPECT_EQ(source, dir.read(kCompleteManifest).package);

    // A move keeps the changed contents.
    ModPackage moved = std::move(copy);
    EXPECT_EQ(moved.features.at(0).name, "Changed");

    // A ModSelection copy also owns its nested feature maps: changing speed in the copy leaves the
    // original at "2".
    ModSelection selection{.enabled = true, .version = "1.2.0", .values = {{"lives", "3"}}};
    selection.features["main"] = {.enabled = true, .enabled_set = true, .values = {{"speed", "2"}},
                                  .resources = {{"art", "/a.png"}}};
    ModSelection working = selection;
    working.features["main"].values["speed"] = "3";
    EXPECT_EQ(selection.features["main"].values["speed"], "2");
}

} // namespace
