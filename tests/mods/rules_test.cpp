// The shared mod rules as plain vectors: ids, URLs, canonical integers,
// versions and ranges, option values, lookups and the ordered_integer rule.
#include "mods/rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace TarnisV4;

// Each row pins one id rule: 1 to 96 bytes of lowercase letters, digits, '.', '_' or '-', with no
// '.' at either end. A leading '-' and a doubled '.' still pass. Uppercase, blanks, '/', the empty
// id and non-ASCII bytes fail.
TEST(ModRules, Ids) {
    const struct {
        std::string id;
        bool valid;
    } rows[] = {
        {"a", true},
        {std::string(96, 'a'), true},
        {"a.b_c-9", true},
        {"a..b", true},
        {"-a", true},
        {"", false},
        {std::string(97, 'a'), false},
        {"Ab", false},
        {".a", false},
        {"a.", false},
        {".", false},
        {"caf\xC3\xA9", false},
        {"a b", false},
        {"a/b", false},
    };
    // The quoted id in the failure message shows which row broke, blanks and the empty id
    // included.
    for (const auto& row : rows)
        EXPECT_EQ(valid_mod_id(row.id), row.valid) << '"' << row.id << '"';
}

TEST(ModRules, WebUrls) {
    EXPECT_TRUE(valid_web_url("http://"));
    EXPECT_TRUE(valid_web_url("https://example.org"));
    EXPECT_FALSE(valid_web_url("HTTP://example.org"));
    EXPECT_FALSE(valid_web_url(" https://example.org"));
    EXPECT_FALSE(valid_web_url("ftp://example.org"));
    EXPECT_FALSE(valid_web_url("https:/"));
}

// Each value has one accepted spelling: no leading zero, no '+', no "-0", no blanks and no
// exponent. The full int64 range parses, and one past either end is rejected rather than wrapped.
TEST(ModRules, CanonicalIntegers) {
    const struct {
        std::string text;
        bool valid;
        int64_t value;
    } rows[] = {
        {"42", true, 42},
        {"0", true, 0},
        {"-7", true, -7},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"1e3", false, 0},
        {"042", false, 0},
        {"+5", false, 0},
        {"-0", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
    };
    for (const auto& row : rows) {
        // The sentinel 12345 matches no expected value, so a parser that reports success without
        // writing the output fails the next check.
        int64_t value = 12345;
        EXPECT_EQ(parse_canonical_int64(row.text, value), row.valid) << '"' << row.text << '"';
        // The output is compared only on success, so nothing here constrains what a failed parse
        // leaves in value.
        if (row.valid) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

// Exactly three numeric parts are required, and unlike canonical integers they may have leading
// zeros ("01.002.3" gives 1, 2, 3). Everything after the first '-' is the prerelease, kept
// verbatim with any '+' or further '-'. A bare '+' build suffix, a fourth part, a trailing blank
// and a part above INT64_MAX all fail.
TEST(ModRules, VersionTexts) {
    const struct {
        std::string text;
        bool valid;
        int64_t major, minor, patch;
        std::string prerelease;
    } rows[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"01.002.3", true, 1, 2, 3, ""},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-rc.1+b7", true, 1, 2, 3, "rc.1+b7"},
        {"1.2.3-a-b", true, 1, 2, 3, "a-b"},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3.", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"x1.2.3", false, 0, 0, 0, ""},
        {"1.2.3+b7", false, 0, 0, 0, ""},
        {"1.2.3 ", false, 0, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
    };
    for (const auto& row : rows) {
        // parse_semver reports failure through the valid flag of the returned SemVer, not through
        // a return code.
        const SemVer v = parse_semver(row.text);
        EXPECT_EQ(v.valid, row.valid) << '"' << row.text << '"';
        if (row.valid) {
            EXPECT_EQ(v.major, row.major) << row.text;
            EXPECT_EQ(v.minor, row.minor) << row.text;
            EXPECT_EQ(v.patch, row.patch) << row.text;
            EXPECT_EQ(v.prerelease, row.prerelease) << row.text;
        }
    }
}

// Parts compare as numbers ("1.10.0" > "1.9.0"), and a release ranks above its prerelease. An
// empty prerelease equals the release. Prerelease text compares byte-wise, so "rc.10" < "rc.9" and
// "rc" < "rc.1". When either side is invalid, the raw texts compare byte-wise: "abc" > "1.0.0"
// because 'a' sorts after '1', and "1.0" < "1.0.0" as a shorter prefix.
TEST(ModRules, VersionOrder) {
    const struct {
        std::string a, b;
        int sign;
    } rows[] = {
        {"1.10.0", "1.9.0", 1},
        {"1.2.10", "1.2.9", 1},
        {"1.0.0", "1.0.0-rc.1", 1},
        {"1.0.0-beta", "1.0.0", -1},
        {"1.0.0-rc1", "1.0.0-rc2", -1},
        {"1.0.0-rc.10", "1.0.0-rc.9", -1},
        {"1.0.0-b", "1.0.0-a", 1},
        {"1.0.0-rc", "1.0.0-rc.1", -1},
        {"1.0.0-", "1.0.0", 0},
        {"01.2.3", "1.2.3", 0},
        {"2.0.0", "10.0.0", -1},
        {"9223372036854775807.0.0", "1.0.0", 1},
        {"abc", "1.0.0", 1},
        {"1.0", "1.0.0", -1},
    };
    for (const auto& row : rows) {
        const int got = compare_semver(row.a, row.b);
        // Only the sign of the result is checked, since compare_semver may return any magnitude.
        // (got > 0) - (got < 0) folds it to -1, 0 or 1.
        EXPECT_EQ((got > 0) - (got < 0), row.sign) << row.a << " vs " << row.b;
        // Swapping the arguments must flip the sign, which catches a comparison that is not
        // antisymmetric.
        const int back = compare_semver(row.b, row.a);
        EXPECT_EQ((back > 0) - (back < 0), -row.sign) << row.b << " vs " << row.a;
    }
}

// "" and "*" accept anything, even invalid text. The operators >=, <=, > and < take a full
// version, and "2.0.0-rc.1" < "2.0.0" because a prerelease ranks lower. A caret range keeps the
// major and needs at least the base, even for major 0 ("0.9.0" fits "^0.2.0"). "^1.2" rejects both
// versions shown. A bare version must match the text exactly, so "01.2.0" fails although it
// compares equal. "=" and "x" forms are rejected.
TEST(ModRules, VersionRanges) {
    const struct {
        std::string version, range;
        bool accepted;
    } rows[] = {
        {"0.0.1", "", true},
        {"anything", "*", true},
        {"1.2.0", ">=1.2.0", true},
        {"1.1.9", ">=1.2.0", false},
        {"1.2.0", "<=1.2.0", true},
        {"1.2.1", "<=1.2.0", false},
        {"1.2.1", ">1.2.0", true},
        {"1.2.0", ">1.2.0", false},
        {"2.0.0-rc.1", "<2.0.0", true},
        {"2.0.0", "<2.0.0", false},
        {"1.9.9", "^1.2.0", true},
        {"1.3.0-beta", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},
        {"1.1.0", "^1.2.0", false},
        {"0.9.0", "^0.2.0", true},
        {"1.2.0", "^1.2", false},
        {"1.5.0", "^1.2", false},
        {"1.2.0", "1.2.0", true},
        {"01.2.0", "1.2.0", false},
        {"1.2.0", "=1.2.0", false},
        {"1.2.0", "1.x", false},
        // The blank makes the rest invalid, so the texts compare byte-wise:
        // every version beginning with a digit orders after " 1.0.0".
        {"1.0.0", ">= 1.0.0", true},
        {"0.0.1", ">= 1.0.0", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(version_satisfies(row.version, row.range), row.accepted) << row.version << " in " << row.range;
}

// An integer must be canonical, within min..max, and on the grid min + k*step, and step 0 accepts
// nothing. The wide grid starts at INT64_MIN with step 3. INT64_MIN + 3 = -9223372036854775805 is
// on it. INT64_MAX is INT64_MIN + 18446744073709551615, which is 3 * 6148914691236517205, so it is
// on the grid too, and INT64_MAX - 1 is not. That distance exceeds int64, so the grid check cannot
// do it in signed 64-bit arithmetic.
TEST(ModRules, OptionValues) {
    const ModOption even{.type = ModOptionType::integer, .min = 0, .max = 10, .step = 2};
    const ModOption boolean{.type = ModOptionType::boolean};
    const ModOption choice{.type = ModOptionType::choice, .choices = {{"a", "Alpha"}, {"b", "Beta"}}};
    const ModOption no_choices{.type = ModOptionType::choice};
    const ModOption stuck{.type = ModOptionType::integer, .min = 0, .max = 10, .step = 0};
    const ModOption wide{.type = ModOptionType::integer, .min = INT64_MIN, .max = INT64_MAX, .step = 3};
    const struct {
        const char* what;
        // The rows hold references to the options above, which outlive the loop.
        const ModOption& option;
        std::string text;
        bool valid;
    } rows[] = {
        {"4 on 0..10 by 2", even, "4", true},
        {"0 on 0..10 by 2", even, "0", true},
        {"10 on 0..10 by 2", even, "10", true},
        {"off the grid", even, "5", false},
        {"above max", even, "12", false},
        {"below min", even, "-2", false},
        {"leading zero", even, "04", false},
        {"sign", even, "+4", false},
        {"leading blank", even, " 4", false},
        {"decimal point", even, "4.0", false},
        {"step 0 accepts nothing", stuck, "0", false},
        {"grid across the whole range", wide, "-9223372036854775805", true},
        {"its top on that grid", wide, "9223372036854775807", true},
        {"off that grid", wide, "9223372036854775806", false},
        {"true", boolean, "true", true},
        {"false", boolean, "false", true},
        {"TRUE", boolean, "TRUE", false},
        {"1 for a boolean", boolean, "1", false},
        {"choice value", choice, "b", true},
        {"choice label", choice, "Beta", false},
        {"no choices", no_choices, "", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(valid_option_value(row.option, row.text), row.valid) << row.what;
}

// With duplicate ids, both lookups return the first declared entry ("Main", "Speed"). Matching is
// case-sensitive, and options are keyed by feature and id together. An absent entry gives nullptr.
TEST(ModRules, LookupsAndEffectiveValues) {
    ModPackage package;
    package.features = {{.id = "main", .name = "Main"}, {.id = "main", .name = "Second"}};
    package.options = {{.feature = "main", .id = "speed", .label = "Speed", .default_value = "2"},
                       {.feature = "other", .id = "speed", .default_value = "9"},
                       {.feature = "main", .id = "speed", .label = "Later", .default_value = "7"}};
    ASSERT_NE(find_feature(package, "main"), nullptr);
    EXPECT_EQ(find_feature(package, "main")->name, "Main");
    EXPECT_EQ(find_feature(package, "Main"), nullptr);
    EXPECT_EQ(find_option(package, "main", "speed")->label, "Speed");
    EXPECT_EQ(find_option(package, "other", "speed")->default_value, "9");
    EXPECT_EQ(find_option(package, "main", "none"), nullptr);

    // For a non-legacy feature, only selection.features[feature].values overrides the default.
    // That override is returned without validation ("not checked"). An unknown option or feature
    // gives "".
    ModSelection selection;
    EXPECT_EQ(effective_option_value(package, selection, "main", "speed"), "2");
    selection.values["speed"] = "5"; // package-level values belong to the legacy feature only
    EXPECT_EQ(effective_option_value(package, selection, "main", "speed"), "2");
    selection.features["main"].values["speed"] = "not checked";
    EXPECT_EQ(effective_option_value(package, selection, "main", "speed"), "not checked");
    EXPECT_EQ(effective_option_value(package, selection, "main", "none"), "");
    EXPECT_EQ(effective_option_value(package, selection, "nope", "speed"), "");

    // A legacy feature reads the package-level selection.values and ignores its own feature entry,
    // the reverse of the case above.
    ModPackage legacy;
    legacy.features = {{.id = "legacy", .name = "Old", .legacy = true}};
    legacy.options = {{.feature = "legacy", .id = "lives", .default_value = "3"}};
    ModSelection old;
    old.features["legacy"].values["lives"] = "8"; // a feature entry is not where legacy values live
    EXPECT_EQ(effective_option_value(legacy, old, "legacy", "lives"), "3");
    old.values["lives"] = "5";
    EXPECT_EQ(effective_option_value(legacy, old, "legacy", "lives"), "5");
}

// Consecutive pairs in the options list must be non-decreasing, or non-increasing under
// nonincreasing. The values come from the callback, and on failure the error names the earlier
// option's label first, then the later one's.
TEST(ModRules, OrderedIntegerRule) {
    ModPackage package;
    package.options = {{.feature = "f", .id = "low", .label = "Low"},
                       {.feature = "f", .id = "mid", .label = "Mid"},
                       {.feature = "f", .id = "high", .label = ""}};
    const ModConstraint rising{.feature = "f", .options = {"low", "mid", "high"}};
    const ModConstraint falling{.feature = "f", .direction = ModOrderDirection::nonincreasing,
                                .options = {"mid", "gone"}};
    // Ids missing from the table read as "", so values({}) makes every read non-integer.
    const auto values = [](std::map<std::string, std::string> table) {
        return [table](const std::string& id) { return table.count(id) ? table.at(id) : std::string(); };
    };

    std::string error = "untouched";
    // 1 <= 3 <= 3 passes, because equal neighbours are allowed, and success leaves the error
    // string alone.
    EXPECT_TRUE(constraint_satisfied(package, rising, values({{"low", "1"}, {"mid", "3"}, {"high", "3"}}), &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(constraint_satisfied(package, rising, values({{"low", "1"}, {"mid", "3"}, {"high", "2"}}), &error));
    // The label of "high" is "", so the message simply ends after "to ".
    EXPECT_EQ(error, "Mid must be less than or equal to "); // an empty label is still the label
    // 1, 1, 2 would be ordered, so the failure comes from "01" not being canonical.
    EXPECT_FALSE(constraint_satisfied(package, rising, values({{"low", "1"}, {"mid", "01"}, {"high", "2"}}), &error));
    EXPECT_EQ(error, "constraint references a non-integer value");
    // 1 < 2 breaks non-increasing order, and "gone" has no declared option, so its id appears in
    // place of a label.
    EXPECT_FALSE(constraint_satisfied(package, falling, values({{"mid", "1"}, {"gone", "2"}}), &error));
    EXPECT_EQ(error, "Mid must be greater than or equal to gone"); // the id where no option is declared
    // A null error pointer is accepted.
    EXPECT_FALSE(constraint_satisfied(package, rising, values({}), nullptr));

    // A single option forms no pair, so even the non-integer "x" satisfies it.
    const ModConstraint single{.feature = "f", .options = {"low"}};
    EXPECT_TRUE(constraint_satisfied(package, single, values({{"low", "x"}}), &error));
    // A constraint of another kind returns false here and leaves error untouched.
    const ModConstraint other_kind{.feature = "f", .kind = ModConstraintKind::requires_feature,
                                   .options = {"low", "mid"}};
    error = "untouched";
    EXPECT_FALSE(constraint_satisfied(package, other_kind, values({{"low", "1"}, {"mid", "2"}}), &error));
    EXPECT_EQ(error, "untouched");

    // The later option is not read once the earlier one failed.
    std::vector<std::string> read;
    // The callback logs each id read, and "low" yields "x".
    const auto recording = [&](const std::string& id) {
        read.push_back(id);
        return std::string(id == "low" ? "x" : "1");
    };
    EXPECT_FALSE(constraint_satisfied(package, rising, recording, nullptr));
    // Only "low" is read, so evaluation stops at the first failing value.
    EXPECT_EQ(read, (std::vector<std::string>{"low"}));
}

// The expected digests are fixed vectors of 64 lowercase hex characters. The string_view of length
// 3 must differ from "a", so the digest covers bytes after an embedded NUL. valid_sha256_text
// rejects a wrong length, uppercase hex and non-hex characters.
TEST(ModRules, Fingerprints) {
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Every byte counts, NULs included.
    EXPECT_NE(fingerprint_text(std::string_view("a\0b", 3)), fingerprint_text("a"));
    EXPECT_TRUE(valid_sha256_text(fingerprint_text("abc")));
    EXPECT_FALSE(valid_sha256_text(std::string(63, 'a')));
    EXPECT_FALSE(valid_sha256_text(std::string(64, 'A')));
    EXPECT_FALSE(valid_sha256_text(std::string(63, 'a') + "g"));
}

} // namespace
