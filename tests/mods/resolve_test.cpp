// Resolution of installed packages and selections into one plan: which
// packages are admitted and in which order, what their entries come to,
// which collisions are refused, and the canonical text and fingerprint that
// name the result. Errors and diagnostics are compared whole.
#include "plan_fixture.h"
#include "store_fixture.h"
#include "tests/support/quoted_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace mods_test;
using Strings = std::vector<std::string>;

// A 64-character lower-case hex string in the shape of a disc hash. Targets and the source_disc
// line compare against it as given.
const std::string kDisc = std::string(64, 'c');

// ---- canonical text and fingerprint ----

// The small plan every reader of the fingerprint can check by hand.
TEST(ModResolve, FingerprintOfTheHudExample) {
    ModsRoot mods;
    mods.add_package("hud", "1.0.0", kHudBody);
    mods.scan();
    std::string error;
    // Both the feature switch and the option value go into the store's selections, which the
    // canonical text lists.
    ASSERT_TRUE(mods.store.set_feature_enabled("hud", "main", true, &error)) << error;
    ASSERT_TRUE(mods.store.set_feature_option("hud", "main", "scale", "2", &error)) << error;

    // Resolved with an empty disc hash, so the canonical text's first line is source_disc= with
    // nothing after it.
    const ModResolution plan = mods.store.resolve("SLUS-99901", "", "");
    ASSERT_TRUE(plan.ok) << testing::PrintToString(plan.errors);
    const std::string text = mod_plan_canonical_text(plan, mods.store.selections(), "");
    // The patch line reads target@address:guard>replace:package:feature, with bytes in hex. It
    // follows the package line and its feature state and option values.
    EXPECT_EQ(text, "source_disc=\n"
                    "hud@1.0.0\n"
                    "feature:main=enabled\n"
                    "feature:main:scale=2\n"
                    "main_exe@80010000:01020304>05060708:hud:main\n");
    // The five lines are 13 + 10 + 21 + 21 + 45 bytes.
    EXPECT_EQ(text.size(), 110u);
    EXPECT_EQ(plan.fingerprint, "d5f36a08d92577e610a379195e34073a5735eae406c8167db6489f56d1a33852");
    // The fingerprint is fingerprint_text of the canonical text, so it follows from that text
    // alone.
    EXPECT_EQ(plan.fingerprint, fingerprint_text(text));
}

TEST(ModResolve, CanonicalTextListsEveryKindOfEntry) {
    RegistryReset reset;
    // A plugin entry is kept only when its id is registered; RegistryReset removes the
    // registration when the case ends.
    ASSERT_TRUE(mod_register_vblank_plugin("hud.draw", [] {}));
    test_support::TempDir dir("tarnis-plan");
    const std::filesystem::path payload = std::filesystem::path(dir.path) / "cover.bin";
    put(payload, "xyz");
    const std::string payload_sha256 = fingerprint_text("xyz");

    Store store;
    // add returns the stored package, so the edits below change what resolution reads.
    ModPackage& old = store.add(legacy_package("old", "0.9.0"));
    old.options = {integer_option("legacy", "lives", 1, 9, 3)};
    old.derived_discs = {{.kind = "vcdiff",
                          .patch = "/packages/old/p.vcdiff",
                          .patch_sha256 = std::string(64, '1'),
                          .output_size = 4704,
                          .output_sha256 = std::string(64, '2')}};
    // The legacy package is switched by the selection's enabled flag and keeps its value in
    // values["lives"].
    store.selections["old"].enabled = true;
    store.selections["old"].values["lives"] = "5";

    ModPackage& hud = store.add(package("hud", "2.0.0"));
    hud.features.push_back(feature("extra", false));
    hud.options = {integer_option("main", "scale", 0, 300, 2), integer_option("extra", "gap", 0, 9, 1)};
    hud.patches = {{.feature = "main",
                    .target = ModPatchTarget::disc_user,
                    .address = 0x1000,
                    .expected = bytes("00 11 22 33"),
                    .fields = {{.offset = 2, .option = "scale", .encoding = ModValueEncoding::u16le},
                               {.offset = 0, .replace = bytes("aa")}}}};
    hud.overlays = {{.feature = "main",
                     .target = ModPatchTarget::disc_raw,
                     .offset = 0x930,
                     .path = payload,
                     .sha256 = payload_sha256,
                     .size = 3}};
    hud.plugins = {{.feature = "main", .id = "hud.draw"}};
    hud.resources = {{.feature = "main", .id = "art", .label = "Art"}};
    store.selections["hud"] = feature_on("main");
    // 258 encoded as u16le is 02 01. It appears as owned field 2=0201 next to the literal field
    // 0=aa, with fields listed by offset.
    store.selections["hud"].features["main"].values["scale"] = "258";
    store.selections["hud"].features["main"].resources["art"] = "/home/me/art.png";

    const ModResolution plan = store.resolve(kDisc);
    ASSERT_TRUE(plan.ok) << testing::PrintToString(plan.errors);
    // Packages are listed by id (hud before old), each with its feature states and values; a
    // disabled feature still shows its default gap=1. The entries follow in this order: sparse
    // write, overlay, derived disc, plugin and resource. The derived disc names only its package.
    EXPECT_EQ(mod_plan_canonical_text(plan, store.selections, kDisc),
              "source_disc=" + kDisc + "\n" +
                  "hud@2.0.0\n"
                  "feature:main=enabled\n"
                  "feature:main:scale=258\n"
                  "feature:extra=disabled\n"
                  "feature:extra:gap=1\n"
                  "old@0.9.0\n"
                  "feature:legacy=enabled\n"
                  "feature:legacy:lives=5\n"
                  "sparse_disc_user@1000:guard=00112233:owned=0=aa,2=0201,:hud:main\n"
                  "disc_raw_overlay@930:" +
                  payload_sha256 + "::hud:main\n" + "derived_disc:vcdiff:" + std::string(64, '1') +
                  ":4704:" + std::string(64, '2') + ":old\n" + "plugin:hud.draw:hud:main\n" +
                  "resource:hud:main:art=/home/me/art.png\n");
    EXPECT_EQ(plan.fingerprint, fingerprint_text(mod_plan_canonical_text(plan, store.selections, kDisc)));
}

TEST(ModResolve, FingerprintCoversTheDiscAndEveryStoredValue) {
    Store store;
    ModPackage& p = store.add(package("p"));
    p.features.push_back(feature("off", false));
    p.options = {integer_option("off", "level", 0, 9, 1)};
    // This is the fingerprint with nothing stored; its 64 characters show the resolution
    // succeeded.
    const std::string base = store.resolve().fingerprint;
    ASSERT_EQ(base.size(), 64u);

    // A value of a disabled feature changes no write, but the plan that
    // would result once the feature is switched on is another one.
    store.selections["p"].features["off"].values["level"] = "2";
    const std::string stored = store.resolve().fingerprint;
    EXPECT_NE(stored, base);
    // Passing the disc hash changes the source_disc line, and with it the fingerprint.
    EXPECT_NE(store.resolve(kDisc).fingerprint, stored);
    EXPECT_EQ(store.resolve().fingerprint, stored) << "resolution is not repeatable";
}

// ---- admission ----

TEST(ModResolve, Admission) {
    RegistryReset reset;
    // A resolver registered under another name. The package asking for builtin:x is still refused,
    // so lookup goes by exact name.
    ASSERT_TRUE(mod_register_builtin_resolver("there", [](auto&&...) { return true; }));

    struct Case {
        std::string what;
        std::vector<ModPackage> packages;
        ModSelections selections;
        Strings errors;
        Strings order;
    };
    const auto off = [](ModPackage p) {
        p.features = {feature("main", false)};
        return p;
    };
    const auto requiring = [](ModPackage p, const std::string& id, const std::string& range = "*") {
        p.dependencies.push_back({id, range});
        return p;
    };
    const auto targeting = [](ModPackage p, const std::string& game, const std::string& disc) {
        p.targets = {{game, "", disc}};
        return p;
    };
    // The same hash in upper case. The row below shows targets compare hashes exactly, case
    // included.
    std::string upper_disc = kDisc;
    for (char& c : upper_disc)
        c = char(std::toupper(c));

    ModPackage constrained = package("p");
    constrained.options = {integer_option("main", "low", 0, 9, 1), integer_option("main", "high", 0, 9, 5),
                           integer_option("main", "count", 0, 5, 0)};
    // The constraint ties low to high. bad_values breaks it with 7 against 3 and also puts count
    // at 6, above its maximum of 5.
    constrained.constraints = {{.feature = "main", .options = {"low", "high"}}};
    ModSelection bad_values = feature_on("main");
    bad_values.features["main"].values = {{"low", "7"}, {"high", "3"}, {"count", "6"}};
    ModPackage with_idle_feature = package("p");
    with_idle_feature.features.push_back(feature("idle", false));
    with_idle_feature.options = {integer_option("idle", "count", 0, 5, 0)};
    ModSelection idle_values;
    // The value is out of range but stored under a feature that is off by default and never
    // switched on.
    idle_values.features["idle"].values["count"] = "6";
    ModPackage self_conflicting = package("a");
    self_conflicting.conflicts = {"a"};
    ModPackage builtin = package("p");
    builtin.resolver = "builtin:x";
    // Texts of a manifest that messages quote a piece of.
    const std::string long_text = test_support::line_separators(4000), piece = test_support::quoted_line_separators();
    // Every manifest text that a message quotes is made long; the expected messages hold only
    // `piece` in its place.
    ModPackage long_texts = requiring(constrained, "b", long_text);
    long_texts.options[0].label = long_text;
    long_texts.resolver = "builtin:" + long_text;
    // One package with four faults: a missing dependency, a conflict with an installed package,
    // values that break the rules, and an unknown resolver.
    ModPackage faulty = requiring(constrained, "q");
    faulty.conflicts = {"r"};
    faulty.resolver = "builtin:x";

    // The higher version wins by its numeric parts (1.10.0 over 1.2.0). A selected version that is
    // not installed fails even for an off package, while selections of uninstalled ids and off
    // packages for other games pass silently. Values are judged only for enabled features.
    // Packages come in id order with dependencies first. Faults are reported targeting and
    // versions first, then dependencies, conflicts, values and resolvers, with cycles last.
    const Case cases[] = {
        {"the highest version wins", {package("a", "1.2.0"), package("a", "1.10.0")}, {}, {}, {"a@1.10.0"}},
        {"a missing version fails though off",
         {off(package("a"))},
         {{"a", {.version = "2.0.0"}}},
         {"selected package/version is not installed: a"},
         {}},
        {"a selection of nothing installed is ignored", {}, {{"ghost", {.enabled = true}}}, {}, {}},
        {"an off package for another game is silent", {off(targeting(package("a"), "OTHER", ""))}, {}, {}, {}},
        {"a disc hash fits exactly", {targeting(package("a"), "SLUS-99901", kDisc)}, {}, {}, {"a@1.0.0"}},
        {"an upper-case disc hash does not fit",
         {targeting(package("a"), "*", upper_disc)},
         {},
         {"package does not target this game/image: a"},
         {}},
        {"a dependency switched off",
         {requiring(package("a"), "b"), off(package("b"))},
         {},
         {"a requires enabled package b"},
         {}},
        {"a dependency too old",
         {requiring(package("a"), "b", ">=2.0.0"), package("b")},
         {},
         {"a requires b >=2.0.0"},
         {}},
        {"a package conflicting with itself", {self_conflicting}, {}, {"a conflicts with a"}, {}},
        {"stored values break a rule and a range",
         {constrained},
         {{"p", bad_values}},
         {"p/main: low must be less than or equal to high", "p/main: invalid value for count"},
         {}},
        {"stored values of a disabled feature are not judged",
         {with_idle_feature},
         {{"p", idle_values}},
         {},
         {"p@1.0.0"}},
        {"an unregistered built-in resolver", {builtin}, {}, {"p: built-in resolver is unavailable: x"}, {}},
        {"long texts of the manifest, quoted in part",
         {long_texts, package("b")},
         {{"p", bad_values}},
         {"p requires b " + piece, "p/main: " + piece + " must be less than or equal to high",
          "p/main: invalid value for count", "p: built-in resolver is unavailable: " + piece},
         {}},
        {"a dependency cycle",
         {requiring(package("a"), "b"), requiring(package("b"), "a")},
         {},
         {"dependency cycle includes a"},
         {}},
        {"unrelated packages in id order",
         {package("zeta"), package("alpha"), package("mid")},
         {},
         {},
         {"alpha@1.0.0", "mid@1.0.0", "zeta@1.0.0"}},
        {"dependencies first",
         {package("zeta"), requiring(package("alpha"), "zeta"), package("mid")},
         {},
         {},
         {"zeta@1.0.0", "alpha@1.0.0", "mid@1.0.0"}},
        {"every kind of fault, in order",
         {faulty, package("r"), requiring(package("c1"), "c2"), requiring(package("c2"), "c1"),
          targeting(package("alien"), "OTHER", ""), package("gone")},
         {{"p", bad_values}, {"gone", {.version = "9.9.9"}}},
         {"package does not target this game/image: alien", "selected package/version is not installed: gone",
          "p requires enabled package q", "p conflicts with r", "p/main: low must be less than or equal to high",
          "p/main: invalid value for count", "p: built-in resolver is unavailable: x", "dependency cycle includes c1"},
         {}},
    };
    for (const Case& c : cases) {
        const Store store = Store::of(c.packages, c.selections);
        // Every row resolves against kDisc, so targets with that hash fit.
        const ModResolution plan = store.resolve(kDisc);
        EXPECT_EQ(plan.errors, c.errors) << c.what;
        EXPECT_EQ(package_order(plan), c.order) << c.what;
        EXPECT_EQ(plan.ok, c.errors.empty()) << c.what;
        // A fingerprint exists exactly when the plan is ok.
        EXPECT_EQ(plan.fingerprint.empty(), !plan.ok) << c.what;
        // Admission faults are reported as errors only; no row produces diagnostics.
        EXPECT_TRUE(plan.diagnostics.empty()) << c.what;
    }
}

// ---- plan building ----

struct BuildCase {
    std::string what;
    std::vector<ModPackage> packages;
    ModSelections selections;
    Strings entries; // as entry_lines() gives them
    Strings errors;
};

// Resolves each row against kDisc and compares only errors and entry lines.
void check(const std::vector<BuildCase>& cases) {
    for (const BuildCase& c : cases) {
        const ModResolution plan = Store::of(c.packages, c.selections).resolve(kDisc);
        EXPECT_EQ(plan.errors, c.errors) << c.what;
        EXPECT_EQ(entry_lines(plan), c.entries) << c.what;
    }
}

// One package "p" whose feature "main" has an integer option "v" stored at
// `value` (range -5..70000, default 0) and the given patches.
ModPackage valued(std::vector<ModPatch> patches) {
    ModPackage p = package("p");
    // The range allows negative values and values past 16 bits, so the encodings can be driven
    // over their limits.
    p.options = {integer_option("main", "v", -5, 70000, 0)};
    p.patches = std::move(patches);
    return p;
}
ModSelections value_of(const std::string& value) {
    ModSelections selections{{"p", feature_on("main")}};
    selections["p"].features["main"].values["v"] = value;
    return selections;
}
// A sparse patch at main_exe 0x80010000. The guard is the expected bytes, and each field writes
// into them at its offset.
ModPatch sparse(const std::string& guard, std::vector<ModPatchField> fields) {
    return {.feature = "main",
            .target = ModPatchTarget::main_exe,
            .address = 0x80010000,
            .expected = bytes(guard),
            .fields = std::move(fields)};
}
// The field encodes option v plus `addend`, so a small stored value can stand for a large encoded
// one.
ModPatchField option_field(int64_t offset, ModValueEncoding encoding, int64_t addend = 0) {
    return {.offset = offset, .option = "v", .encoding = encoding, .addend = addend};
}
// The whole replacement comes from option v; the rows below show when omit_when_default drops the
// write.
ModPatch from_option(const std::string& guard, ModValueEncoding encoding, bool omit_when_default) {
    return {.feature = "main",
            .target = ModPatchTarget::main_exe,
            .address = 0x80010000,
            .expected = bytes(guard),
            .replace_from_option = "v",
            .replace_from_encoding = encoding,
            .omit_when_default = omit_when_default};
}

TEST(ModResolve, PatchesBecomeWrites) {
    using E = ModValueEncoding;
    // Lower order comes first (early's 2 before late's 5). tie_a and tie_b share order 9 and keep
    // manifest order, though tie_b's address is lower.
    ModPatch late = literal_patch("main", ModPatchTarget::main_exe, 0x100, "01", "02");
    late.order = 5;
    ModPatch early = literal_patch("main", ModPatchTarget::main_exe, 0x200, "03", "04");
    early.order = 2;
    ModPatch tie_a = literal_patch("main", ModPatchTarget::disc_raw, 0x300, "05", "06");
    ModPatch tie_b = literal_patch("main", ModPatchTarget::disc_raw, 0x10, "07", "08");
    tie_a.order = tie_b.order = 9;
    ModPatch ge10 = literal_patch("main", ModPatchTarget::main_exe, 0x400, "01", "02");
    // ge10 and gt10 compare v with 10, and conditioned requires v to be "11"; at v = 10 only ge10
    // holds.
    ge10.has_when_integer = true;
    ge10.when_integer_option = "v";
    ge10.when_integer_op = ModIntegerPredicateOp::ge;
    ge10.when_integer_value = 10;
    ModPatch gt10 = ge10;
    gt10.address = 0x500;
    gt10.when_integer_op = ModIntegerPredicateOp::gt;
    ModPatch conditioned = literal_patch("main", ModPatchTarget::main_exe, 0x600, "01", "02");
    conditioned.conditions = {{"v", "11"}};

    // 255 + 1 = 256 does not fit u8 and -1 does not fit u16le, so both fail. 69998 + 2 = 70000 =
    // 0x11170 gives 70 11 01 00. The LUI/ORI pair puts 0x1234 and 0x5678 into its two words' low
    // halves, dropping a half already present. Fields equal to the guard give no write, and one
    // failing field drops the patch with one error. A from-option write equal to its guard is
    // dropped, except with omit_when_default off the default, where 05>05 stays.
    check({
        {"order, then manifest order",
         {valued({late, early, tie_a, tie_b})},
         value_of("0"),
         {"main_exe@200:03>04:p:main", "main_exe@100:01>02:p:main", "disc_raw@300:05>06:p:main",
          "disc_raw@10:07>08:p:main"},
         {}},
        {"integer tests and conditions at 10",
         {valued({ge10, gt10, conditioned})},
         value_of("10"),
         {"main_exe@400:01>02:p:main"},
         {}},
        {"u8 at 256",
         {valued({sparse("00", {option_field(0, E::u8, 1)})})},
         value_of("255"),
         {},
         {"p/main: could not encode sparse field option v"}},
        {"u16le at -1",
         {valued({sparse("00 00", {option_field(0, E::u16le)})})},
         value_of("-1"),
         {},
         {"p/main: could not encode sparse field option v"}},
        {"u16le at 65,535",
         {valued({sparse("00 00 00", {option_field(1, E::u16le)})})},
         value_of("65535"),
         {"sparse_main_exe@80010000:guard=000000:owned=1=ffff,:p:main"},
         {}},
        {"u32le with an addend",
         {valued({sparse("00 00 00 00", {option_field(0, E::u32le, 2)})})},
         value_of("69998"),
         {"sparse_main_exe@80010000:guard=00000000:owned=0=70110100,:p:main"},
         {}},
        {"a LUI/ORI pair",
         {valued({sparse("00 00 08 3c 00 00 08 35", {option_field(0, E::mips_lui_ori_u32, 0x12345678 - 30000)})})},
         value_of("30000"),
         {"sparse_main_exe@80010000:guard=0000083c00000835:owned=0=3412,4=7856,:p:main"},
         {}},
        {"a LUI/ORI pair whose upper half is already there",
         {valued({sparse("34 12 08 3c 00 00 08 35", {option_field(0, E::mips_lui_ori_u32, 0x12345678 - 30000)})})},
         value_of("30000"),
         {"sparse_main_exe@80010000:guard=3412083c00000835:owned=4=7856,:p:main"},
         {}},
        {"fields that all repeat the guard",
         {valued({sparse("07 aa", {option_field(0, E::u8), {.offset = 1, .replace = bytes("aa")}})})},
         value_of("7"),
         {},
         {}},
        {"fields sorted by offset",
         {valued({sparse("00 00 00", {{.offset = 2, .replace = bytes("bb")}, option_field(0, E::u8)})})},
         value_of("1"),
         {"sparse_main_exe@80010000:guard=000000:owned=0=01,2=bb,:p:main"},
         {}},
        {"the first failing field stops the patch",
         {valued({sparse("00 00", {option_field(0, E::u8, 300), option_field(1, E::u8, 400)})})},
         value_of("1"),
         {},
         {"p/main: could not encode sparse field option v"}},
        {"omit_when_default at the default", {valued({from_option("00 00", E::u16le, true)})}, value_of("0"), {}, {}},
        {"no omit_when_default, encoded bytes equal to the guard",
         {valued({from_option("00 00", E::u16le, false)})},
         value_of("0"),
         {},
         {}},
        {"no omit_when_default, new bytes",
         {valued({from_option("00 00 00 00", E::u16le, false)})},
         value_of("258"),
         {"main_exe@80010000:00000000>02010000:p:main"},
         {}},
        {"omit_when_default off the default, bytes equal to the guard",
         {valued({from_option("05", E::u8, true)})},
         value_of("5"),
         {"main_exe@80010000:05>05:p:main"},
         {}},
        {"a value from an option that does not fit",
         {valued({from_option("00", E::u8, false)})},
         value_of("256"),
         {},
         {"p/main: could not encode replace_from option v"}},
    });
}

TEST(ModResolve, OverlaysPluginsResourcesAndDerivedDiscs) {
    RegistryReset reset;
    test_support::TempDir dir("tarnis-plan");
    const std::filesystem::path root(dir.path);
    // same.bin matches the overlays' expected hash of "abc"; edited.bin differs by one byte, and
    // deleted.bin is never created.
    put(root / "same.bin", "abc");
    put(root / "edited.bin", "abd");
    ASSERT_TRUE(mod_register_activation_plugin("known", [] {}));

    const auto overlay = [&](const std::string& file, int64_t offset) {
        return ModOverlay{.feature = "main",
                          .target = ModPatchTarget::disc_user,
                          .offset = offset,
                          .path = root / file,
                          .sha256 = fingerprint_text("abc"),
                          .size = 3};
    };
    ModPackage overlays = package("p");
    overlays.overlays = {overlay("same.bin", 8), overlay("edited.bin", 16), overlay("deleted.bin", 24)};
    overlays.overlays[0].order = 3;
    overlays.overlays.push_back(overlay("same.bin", 0));
    // This overlay applies only while feature main of package other is disabled; with other not
    // installed, the condition holds.
    overlays.overlays.back().has_when_feature = true;
    overlays.overlays.back().when_feature_package = "other";
    overlays.overlays.back().when_feature_id = "main";
    overlays.overlays.back().when_feature_enabled = false;
    ModPackage switched_on_other = overlays;
    switched_on_other.overlays = {overlays.overlays.back()};

    ASSERT_TRUE(mod_register_vblank_plugin("first", [] {}));
    ModPackage plugins = package("p");
    plugins.features.push_back(feature("off", false));
    // In the results, first (no order) comes out before known (order 1). The plugin of the off
    // feature and the one whose condition on nope fails cause no error, though "missing" is not
    // registered.
    plugins.plugins = {{.feature = "main", .id = "known", .order = 1},
                       {.feature = "main", .id = "first"},
                       {.feature = "off", .id = "missing"},
                       {.feature = "main", .id = "missing", .conditions = {{"nope", "x"}}}};
    // font is neither chosen nor required, so it is omitted. sound is required but its feature is
    // off, so there is no error. bezel is chosen, and the chosen "unknown" matches no declared
    // resource and is ignored.
    plugins.resources = {{.feature = "main", .id = "font", .label = "Font"},
                         {.feature = "off", .id = "sound", .label = "Sound", .required = true},
                         {.feature = "main", .id = "bezel", .label = "Bezel"}};
    ModSelections chosen{{"p", feature_on("main")}};
    chosen["p"].features["main"].resources = {{"bezel", "/b.png"}, {"unknown", "/u.png"}};
    // wanting adds an unconditional unregistered plugin and a required, unchosen resource on main;
    // each gives its own error.
    ModPackage wanting = plugins;
    wanting.plugins.push_back({.feature = "main", .id = "missing"});
    wanting.resources.push_back({.feature = "main", .id = "art", .label = "Art", .required = true});

    ModPackage legacy = legacy_package("old");
    legacy.options = {integer_option("legacy", "lives", 1, 9, 3)};
    const ModDerivedDisc disc{.kind = "vcdiff",
                              .patch = root / "p.vcdiff",
                              .patch_sha256 = std::string(64, '1'),
                              .output_size = 10,
                              .output_sha256 = std::string(64, '2')};
    // Two copies of one derived disc, conditioned on lives 4 and lives 3. The default of 3 makes
    // only the second apply.
    legacy.derived_discs = {disc, disc};
    legacy.derived_discs[0].conditions = {{"lives", "4"}};
    legacy.derived_discs[1].conditions = {{"lives", "3"}};
    const std::string derived = "derived_disc:vcdiff:" + std::string(64, '1') + ":10:" + std::string(64, '2') + ":old";

    // Failing overlays give one error each, a hash mismatch or an open failure, and the plan then
    // has no entries at all.
    check({
        {"overlays read, checked and ordered",
         {overlays},
         {},
         {},
         {"p/main: overlay payload changed after installation",
          "p/main: cannot open " + (root / "deleted.bin").string()}},
        {"an overlay waiting for a feature of a package that is off",
         {switched_on_other},
         {},
         {"disc_user_overlay@0:" + fingerprint_text("abc") + "::p:main"},
         {}},
        {"...and not while that feature is on", {switched_on_other, package("other")}, {}, {}, {}},
        {"plugins and resources",
         {plugins},
         chosen,
         {"plugin:first:p:main", "plugin:known:p:main", "resource:p:main:bezel=/b.png"},
         {}},
        {"a plugin not registered and a resource not chosen",
         {wanting},
         chosen,
         {},
         {"p/main: trusted plugin is unavailable: missing", "p/main: required resource not selected: art"}},
        {"a derived disc whose condition holds", {legacy}, {{"old", {.enabled = true}}}, {derived}, {}},
        {"no derived disc while the package is off", {legacy}, {{"old", {.enabled = false}}}, {}, {}},
    });

    // Without the failing overlays the kept ones come out in `order`.
    overlays.overlays.erase(overlays.overlays.begin() + 1, overlays.overlays.begin() + 3);
    check({{"overlay order",
            {overlays},
            {},
            {"disc_user_overlay@0:" + fingerprint_text("abc") + "::p:main",
             "disc_user_overlay@8:" + fingerprint_text("abc") + "::p:main"},
            {}}});
}

TEST(ModResolve, BuiltInResolvers) {
    RegistryReset reset;
    ASSERT_TRUE(mod_register_builtin_resolver(
        "writer", [](const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
                     std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
            // It sees every admitted package and the store's selections.
            const std::string seen = std::to_string(context.packages.size()) + (selection.enabled ? "on" : "off") +
                                     std::to_string(context.selections.count("p"));
            // The write carries `seen` as its feature id, so the entry line shows what the
            // resolver saw.
            writes.push_back(write(ModPatchTarget::main_exe, 0x10, "00", "01", package.id, seen));
            return true;
        }));
    ASSERT_TRUE(mod_register_builtin_resolver("quiet", [](auto&&...) { return false; }));
    ASSERT_TRUE(mod_register_builtin_resolver(
        "loud", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                   std::vector<ModResolution::Write>&, std::vector<std::string>& errors) {
            errors.push_back("loud: its own words");
            return false;
        }));
    const auto builtin = [](const std::string& id, const std::string& name) {
        ModPackage p = package(id);
        p.resolver = "builtin:" + name;
        p.patches = {literal_patch("main", ModPatchTarget::main_exe, 0x20, "00", "01")};
        return p;
    };
    // The package's own literal patch at 0x20 gives no entry. A resolver returning false with no
    // errors gets a generic error; one that adds an error gets only its own.
    check({
        {"only the resolver's writes count",
         {builtin("p", "writer"), package("q")},
         {{"p", feature_on("main")}},
         {"main_exe@10:00>01:p:2off1"},
         {}},
        {"false without an error", {builtin("p", "quiet")}, {}, {}, {"p: built-in resolver failed"}},
        {"false with its own error", {builtin("p", "loud")}, {}, {}, {"loud: its own words"}},
    });
}

// ---- collisions ----

TEST(ModResolve, Collisions) {
    RegistryReset reset;
    ASSERT_TRUE(mod_register_vblank_plugin("shared", [] {}));
    test_support::TempDir dir("tarnis-plan");
    const std::filesystem::path root(dir.path);
    // two.bin holds 05 06 and other.bin holds 05 07, so other.bin disagrees with a 05 06 write
    // only at its second byte.
    put(root / "two.bin", std::string("\x05\x06", 2));
    put(root / "other.bin", std::string("\x05\x07", 2));

    using D = ModResolution::Diagnostic;
    struct Case {
        std::string what;
        std::vector<ModPackage> packages;
        Strings entries;
        std::vector<D> diagnostics;
        Strings errors; // those of the diagnostics come first
    };
    // A package with one feature and one patch bound to it; raw leaves the feature empty for
    // writing to fill.
    const auto writing = [](const std::string& id, const std::string& feature_id, ModPatch patch) {
        ModPackage p = package(id);
        p.features = {feature(feature_id)};
        patch.feature = feature_id;
        p.patches = {patch};
        return p;
    };
    const auto raw = [](int64_t address, const std::string& expected, const std::string& replace) {
        return literal_patch("", ModPatchTarget::disc_raw, address, expected, replace);
    };
    const auto overlaying = [&](const std::string& id, const std::string& file, int64_t offset) {
        ModPackage p = package(id);
        // Overlay packages target the disc hash, and each overlay's expected hash is computed from
        // the same bytes put in its file.
        p.targets = {{"*", "", kDisc}};
        p.overlays = {
            {.feature = "main",
             .target = ModPatchTarget::disc_raw,
             .offset = offset,
             .path = root / file,
             .sha256 = fingerprint_text(file == "two.bin" ? std::string("\x05\x06", 2) : std::string("\x05\x07", 2)),
             .size = 2}};
        return p;
    };
    ModPackage sparse_a = writing("p", "a", sparse("00 00 00 00", {{.offset = 0, .replace = bytes("11")}}));
    ModPackage sparse_b = writing("q", "b", sparse("00 00 00 00", {{.offset = 2, .replace = bytes("22 33")}}));
    ModPackage twice = package("p");
    twice.features.push_back(feature("b"));
    // twice lists the same plugin twice under main; two_features moves the second entry to feature
    // b, which makes it a collision.
    twice.plugins = {{.feature = "main", .id = "shared"}, {.feature = "main", .id = "shared"}};
    ModPackage two_features = twice;
    two_features.plugins[1].feature = "b";
    ModPackage legacy_a = legacy_package("a"), legacy_b = legacy_package("b");
    // Both legacy packages provide a derived disc, and with both switched on the plan refuses more
    // than one provider.
    legacy_a.derived_discs = legacy_b.derived_discs = {{.kind = "vcdiff",
                                                        .patch = root / "p.vcdiff",
                                                        .patch_sha256 = std::string(64, '1'),
                                                        .output_size = 1,
                                                        .output_sha256 = std::string(64, '2')}};
    const std::string overlay_line = "disc_raw_overlay@930:" + fingerprint_text(std::string("\x05\x06", 2)) + "::";

    // Collisions name the later package first and the earlier second; an overlay is named first
    // even when its package comes earlier (a before p). Ranges cover the differing bytes with the
    // end excluded, so 05 against 07 at 0x930 gives 0x930-0x931. Equal writes, equal overlays and
    // repeated plugins of one feature merge into one line, keeping the first. Every failing row
    // leaves no entries.
    const Case cases[] = {
        {"equal writes merge",
         {writing("p", "a", raw(0x930, "01 02", "05 06")), writing("q", "b", raw(0x930, "01 02", "05 06"))},
         {"disc_raw@930:0102>0506:p:a"},
         {},
         {}},
        {"overlapping writes that agree stand side by side",
         {writing("p", "a", raw(0x930, "01 02", "05 06")), writing("q", "b", raw(0x931, "02 03", "06 07"))},
         {"disc_raw@930:0102>0506:p:a", "disc_raw@931:0203>0607:q:b"},
         {},
         {}},
        {"a different value",
         {writing("p", "a", raw(0x92f, "00 01 02", "00 05 06")), writing("q", "b", raw(0x92f, "00 01 02", "00 07 06"))},
         {},
         {{"q/b collides at disc_raw:0x930-0x931 with p/a", "disc_raw:0x930-0x931", "q", "b", "p", "a"}},
         {}},
        {"guards that disagree",
         {writing("p", "a", raw(0x930, "01 02", "05 02")), writing("q", "b", raw(0x931, "09 03", "09 07"))},
         {},
         {{"q/b has an incompatible guard at disc_raw:0x931-0x932 with p/a", "disc_raw:0x931-0x932", "q", "b", "p",
           "a"}},
         {}},
        {"targets do not meet",
         {writing("p", "a", raw(0x930, "01", "05")),
          writing("q", "b", literal_patch("", ModPatchTarget::disc_user, 0x930, "09", "07"))},
         {"disc_raw@930:01>05:p:a", "disc_user@930:09>07:q:b"},
         {},
         {}},
        {"sparse fields over one guard",
         {sparse_a, sparse_b},
         {"sparse_main_exe@80010000:guard=00000000:owned=0=11,:p:a",
          "sparse_main_exe@80010000:guard=00000000:owned=2=2233,:q:b"},
         {},
         {}},
        {"a write and an overlay that agree",
         {writing("p", "a", raw(0x930, "00 00", "05 06")), overlaying("q", "two.bin", 0x930)},
         {"disc_raw@930:0000>0506:p:a", overlay_line + "q:main"},
         {},
         {}},
        {"an overlay against a write",
         {writing("p", "a", raw(0x930, "00 00", "05 06")), overlaying("q", "other.bin", 0x930)},
         {},
         {{"q/main collides at disc_raw:0x931-0x932 with p/a", "disc_raw:0x931-0x932", "q", "main", "p", "a"}},
         {}},
        {"an overlay against a write that comes later in the plan",
         {overlaying("a", "other.bin", 0x930), writing("p", "a", raw(0x930, "00 00", "05 06"))},
         {},
         {{"a/main collides at disc_raw:0x931-0x932 with p/a", "disc_raw:0x931-0x932", "a", "main", "p", "a"}},
         {}},
        {"equal overlays merge, differing ones collide",
         {overlaying("p", "two.bin", 0x930), overlaying("q", "two.bin", 0x930), overlaying("r", "other.bin", 0x92f)},
         {},
         {{"r/main collides at disc_raw:0x930-0x931 with p/main", "disc_raw:0x930-0x931", "r", "main", "p", "main"}},
         {}},
        {"one plugin twice from one feature", {twice}, {"plugin:shared:p:main"}, {}, {}},
        {"one plugin from two features",
         {two_features},
         {},
         {{"p/b collides at plugin:shared with p/main", "plugin:shared", "p", "b", "p", "main"}},
         {}},
        {"two derived discs", {legacy_a, legacy_b}, {}, {}, {"more than one derived-disc provider is active: a, b"}},
    };
    // The legacy packages a and b are switched on.
    const ModSelections legacy_on{{"a", {.enabled = true}}, {"b", {.enabled = true}}};
    for (const Case& c : cases) {
        const Store store = Store::of(c.packages, legacy_on);
        const ModResolution plan = store.resolve(kDisc);
        Strings errors = c.errors;
        for (const D& d : c.diagnostics)
            errors.push_back(d.message);
        EXPECT_EQ(plan.errors, errors) << c.what;
        EXPECT_EQ(plan.diagnostics, c.diagnostics) << c.what;
        EXPECT_EQ(entry_lines(plan), c.entries) << c.what;
        EXPECT_EQ(plan.ok, errors.empty()) << c.what;
        if (!plan.ok) {
            // A failed plan keeps no packages and no fingerprint.
            EXPECT_TRUE(plan.packages.empty()) << c.what;
            EXPECT_TRUE(plan.fingerprint.empty()) << c.what;
        }
    }
}

// Writes from a built-in resolver are checked for shape before anything
// compares them; each malformed one is refused on its own.
TEST(ModResolve, MalformedResolverWrites) {
    RegistryReset reset;
    ASSERT_TRUE(mod_register_builtin_resolver(
        "bad", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                  std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
            using W = ModResolution::Write;
            const auto t = ModPatchTarget::main_exe;
            // Each write breaks one shape rule: an empty guard, a replacement shorter than the
            // guard, a replacement together with fields, a field running past the guard, fields
            // out of offset order, an empty field, or an address where 2 bytes wrap past
            // UINT64_MAX.
            writes.push_back(write(t, 0, "", "", "p", "empty-guard"));
            writes.push_back(write(t, 0, "00 00", "01", "p", "short-replace"));
            W both = write(t, 0, "00 00", "01 02", "p", "replace-and-fields");
            both.fields = {{0, bytes("01")}};
            writes.push_back(both);
            W past = write(t, 0, "00 00", "", "p", "past-guard");
            past.fields = {{1, bytes("01 02")}};
            writes.push_back(past);
            W unordered = write(t, 0, "00 00 00", "", "p", "unordered");
            unordered.fields = {{1, bytes("01")}, {0, bytes("02")}};
            writes.push_back(unordered);
            W empty_field = write(t, 0, "00 00", "", "p", "empty-field");
            empty_field.fields = {{0, {}}};
            writes.push_back(empty_field);
            writes.push_back(write(t, UINT64_MAX, "00 00", "01 01", "p", "wraps"));
            writes.push_back(write(t, 4, "00", "01", "p", "fine"));
            return true;
        }));
    Store store;
    store.add(package("p")).resolver = "builtin:bad";
    const ModResolution plan = store.resolve();
    Strings errors;
    for (const char* feature_id :
         {"empty-guard", "short-replace", "replace-and-fields", "past-guard", "unordered", "empty-field", "wraps"})
        errors.push_back(std::string("p/") + feature_id + ": resolver emitted invalid write");
    EXPECT_EQ(plan.errors, errors);
    EXPECT_TRUE(plan.diagnostics.empty());
    // The plan keeps no writes, not even the well-formed one at address 4.
    EXPECT_TRUE(plan.writes.empty());
}

} // namespace
