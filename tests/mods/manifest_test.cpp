// The manifest reader's refusals: every message with the whole text the
// caller gets, the order that decides between several faults, the TOML
// library's own faults, and the guards that bound what a patch can write.
#include "package_fixture.h"
#include "tests/support/quoted_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using mods_test::PackageDir;

// ---- manifest texts ----

const std::string kAnyTarget = "[[target]]\ngame_id = \"*\"\n";
// Same open target as kAnyTarget plus a disc_sha256. Overlay rows use it because an overlay needs
// an exact disc hash on every [[target]], and the row "overlay with a target open to any disc"
// shows that kAnyTarget alone is refused.
const std::string kDiscTarget = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + mods_test::kOtherSha256 + "\"\n";

// Feature "main" with an integer option "speed" (0..10, default 2) and a
// boolean "fast"; feature "side" with a boolean "on".
const std::string kMain = R"([[feature]]
id = "main"
name = "Main"

[[feature]]
id = "side"
name = "Side"

[[option]]
feature = "main"
id = "speed"
label = "Speed"
type = "integer"
min = 0
max = 10
default = 2

[[option]]
feature = "main"
id = "fast"
label = "Fast"
type = "boolean"

[[option]]
feature = "side"
id = "on"
label = "On"
type = "boolean"
)";

// A manifest from parts; each top-level key a row may change is a member.
struct Doc {
    // Rows fill Doc with C++20 designated initialisers, which must name members in this
    // declaration order: format, id, version, name, top, targets, tables. `format` is pasted into
    // the text unquoted, so a row can give it as "\"5\"" or "5.0" and reach the TOML type faults.
    std::string format = "5";
    std::string id = "demo";
    std::string version = "1.2.0";
    std::string name = "Demo";
    std::string top;                // further top-level keys
    // By default one target is open to any game and disc. Rows set this to "" to leave out
    // [[target]] altogether.
    std::string targets = kAnyTarget;
    // By default kMain. A row that replaces it loses features main and side and the options speed,
    // fast and on, unless it starts its text with kMain.
    std::string tables = kMain;
    // The keys come in this order: plain top-level keys, then `top`, then the array tables. `top`
    // must precede every [[...]] header, because in TOML a bare key written after a header belongs
    // to that table.
    std::string text() const {
        return "format_version = " + format + "\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" +
               name + "\"\n" + top + targets + tables;
    }
};

// kMain plus one patch of feature "main" with `body`.
std::string patch(const std::string& body) {
    // Built on kMain, so `body` can name speed, fast and on. The patch belongs to feature main, so
    // on (of feature side) serves as another feature's option in the rows that test cross-feature
    // references.
    return kMain + "[[patch]]\nfeature = \"main\"\n" + body;
}
std::string exe_patch(const std::string& body) {
    // Fixes target main_exe at address 0x80010000. `body` must still supply expected and at most
    // one of replace, replace_from or fields.
    return patch("target = \"main_exe\"\naddress = 0x80010000\n" + body);
}
std::string option(const std::string& body) {
    // Declares option x of feature main with its label. `body` supplies the type and the rest, so
    // disabled_by = "x" makes the option name itself.
    return kMain + "[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\n" + body;
}
std::string constraint(const std::string& body) {
    // A constraint owned by feature main. `body` gives its kind and the keys that kind reads.
    return kMain + "[[constraint]]\nfeature = \"main\"\n" + body;
}
std::string overlay(const std::string& body) {
    // An overlay owned by feature main. `body` gives target, offset, file and hashes. Paired with
    // kOverlay and kDiscTarget, it is accepted.
    return kMain + "[[overlay]]\nfeature = \"main\"\n" + body;
}
// An overlay of feature "main" that is accepted as it stands.
const std::string kOverlay = "target = \"disc_raw\"\noffset = 0\nfile = \"data/p.bin\"\nsha256 = \"" +
                             mods_test::kPayloadSha256 + "\"\n";
// A legacy package's derived disc that is accepted as it stands, minus `drop`.
std::string derived(const std::string& body) {
    // The entry has no feature key. Derived discs are refused in feature-style packages, so rows
    // pair this with an empty table set or with legacy_head, never with kMain.
    return "[[derived_disc]]\n" + body;
}
// Names data/p.bin, the payload the package folder already holds, with kPayloadSha256 as its
// digest. Output size 10 sits far below the 1 GiB cap, so a row that builds on this fails only on
// the key it adds.
const std::string kDerivedPatch = "patch = \"data/p.bin\"\npatch_sha256 = \"" + mods_test::kPayloadSha256 +
                                  "\"\noutput_size = 10\noutput_sha256 = \"" + mods_test::kOtherSha256 + "\"\n";

// A derived disc as kDerivedPatch, of another output size.
std::string derived_of_size(const std::string& size) {
    // Only output_size varies, and it is pasted unquoted. Rows can pass any integer text up to
    // INT64_MAX and see the size check alone decide.
    return derived("patch = \"data/p.bin\"\npatch_sha256 = \"" + mods_test::kPayloadSha256 + "\"\noutput_size = " +
                   size + "\noutput_sha256 = \"" + mods_test::kOtherSha256 + "\"\n");
}

// One case for expect_rows: a label printed when the case fails, the whole manifest text, and the
// refusal expected.
struct Row {
    const char* what;
    std::string text;
    std::string message; // empty: accepted; "<dir>" stands for the package folder
};

// The message with "<dir>" replaced by the package folder.
std::string in_folder(std::string message, const PackageDir& package) {
    // Only the first "<dir>" (5 characters) is replaced, and every message here holds at most one.
    // A message without it comes back unchanged.
    if (const size_t at = message.find("<dir>"); at != std::string::npos)
        message.replace(at, 5, package.dir);
    return message;
}

// Each row gets a fresh PackageDir, so files written or checked for one row are not those of the
// next.
void expect_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const PackageDir package;
        const PackageDir::Result result = package.read(row.text);
        // An empty message means the manifest must be accepted. The reader's error is streamed out
        // to show why it was not.
        if (row.message.empty()) {
            EXPECT_TRUE(result.ok) << row.what << ": " << result.error;
        } else {
            // Without this check a row could pass on an error text that happened to match while
            // the read still succeeded.
            EXPECT_FALSE(result.ok) << row.what;
            // The whole text must equal package.fault of the expected message. A change in prefix,
            // wording or quoting therefore fails the row, not just a missing message.
            EXPECT_EQ(result.error, package.fault(in_folder(row.message, package))) << row.what;
        }
    }
}

// Each row differs from an accepted Doc in one top-level key or list, so its refusal can come only
// from that key. The last three rows pin edge values of the same keys that are still accepted.
TEST(ModManifest, EveryPackageMessage) {
    expect_rows({
        {"author link without a name",
         Doc{.tables = kMain + "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n"}.text(),
         "empty or duplicate author link name"},
        {"author link with another scheme",
         Doc{.tables = kMain + "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n"
                               "[[author_link]]\nname = \"b\"\nurl = \"ftp://b\"\n"}.text(),
         "author link URL must use http or https"},
        {"source URL upper case", Doc{.top = "source_url = \"HTTPS://a\"\n"}.text(),
         "source URL must use http or https"},
        {"source URL with a leading blank", Doc{.top = "source_url = \" https://a\"\n"}.text(),
         "source URL must use http or https"},
        {"format 6", Doc{.format = "6"}.text(), "unsupported format_version"},
        {"format 0", Doc{.format = "0"}.text(), "unsupported format_version"},
        {"format 2^40 + 1 is not 1", Doc{.format = "1099511627777"}.text(), "unsupported format_version"},
        {"format -1", Doc{.format = "-1"}.text(), "unsupported format_version"},
        {"package id upper case", Doc{.id = "Demo"}.text(), "invalid package id"},
        {"version of two numbers", Doc{.version = "1.2"}.text(), "invalid semantic version"},
        {"version with build metadata", Doc{.version = "1.2.3+b7"}.text(), "invalid semantic version"},
        {"version climbing out of its folder", Doc{.version = "1.0.0-x/../../../T"}.text(),
         "invalid semantic version"},
        {"version with a backslash", Doc{.version = "1.0.0-x\\\\y"}.text(), "invalid semantic version"},
        {"version with a line feed", Doc{.version = "1.0.0-a\\nb"}.text(), "invalid semantic version"},
        {"version with a NUL", Doc{.version = "1.0.0-a\\u0000b"}.text(), "invalid semantic version"},
        {"empty name", Doc{.name = ""}.text(), "package name is empty"},
        {"resolver without its colon", Doc{.top = "resolver = \"builtin\"\n"}.text(),
         "resolver must be declarative or builtin:<id>"},
        {"resolver capitalised", Doc{.top = "resolver = \"Declarative\"\n"}.text(),
         "resolver must be declarative or builtin:<id>"},
        {"save compatibility capitalised", Doc{.top = "save_compatibility = \"Shared\"\n"}.text(),
         "save_compatibility must be shared or isolated"},
        {"empty game id", Doc{.targets = "[[target]]\ngame_id = \"\"\n"}.text(), "target game_id is empty"},
        {"no target key", Doc{.targets = ""}.text(), "package has no [[target]] entries"},
        {"empty target list", Doc{.top = "target = []\n", .targets = ""}.text(),
         "package has no [[target]] entries"},
        {"dependency id upper case", Doc{.tables = kMain + "[[dependency]]\nid = \"Base\"\n"}.text(),
         "invalid dependency id"},
        {"second conflict upper case", Doc{.top = "conflicts = [\"a\", \"B\"]\n"}.text(), "invalid conflict id"},
        // Accepted edge cases of the same keys.
        {"resolver builtin: with no name", Doc{.top = "resolver = \"builtin:\"\n"}.text(), ""},
        {"source URL prefix alone", Doc{.top = "source_url = \"http://\"\n"}.text(), ""},
        {"version with an empty pre-release", Doc{.version = "1.2.3-"}.text(), ""},
    });
}

// Rows refuse one feature, option, resource or constraint at a time on top of kMain, mostly in
// format 5. Four accepted rows at the end pin how far lookups and grids reach.
TEST(ModManifest, EveryFeatureOptionResourceAndConstraintMessage) {
    // Used twice in one row to give a duplicate feature id, and alone nowhere else.
    const std::string feature = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    // Grid examples: 0..10 in steps of 3 holds 0, 3, 6 and 9, so default 10 is refused. Over the
    // whole int64 range with step INT64_MAX the grid is INT64_MIN, -1 and INT64_MAX - 1, so
    // default INT64_MAX is refused and INT64_MAX - 1 accepted. There, default minus min is 2^64 -
    // 1 or 2^64 - 2, beyond int64. The later-declared disabled_by target and the shared speed id
    // show that lookups span the whole feature and ids are unique per feature only.
    expect_rows({
        {"feature id twice", Doc{.tables = feature + feature}.text(), "invalid or duplicate feature id"},
        {"feature id with a dot last", Doc{.tables = "[[feature]]\nid = \"main.\"\nname = \"M\"\n"}.text(),
         "invalid or duplicate feature id"},
        {"feature without a name", Doc{.tables = "[[feature]]\nid = \"main\"\nname = \"\"\n"}.text(),
         "feature name is empty"},
        {"empty feature list", Doc{.top = "feature = []\n", .tables = ""}.text(),
         "package has no [[feature]] entries"},
        {"option of an undeclared feature",
         Doc{.tables = kMain + "[[option]]\nfeature = \"nope\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"}
             .text(),
         "option references unknown feature"},
        {"option id twice in a feature", Doc{.tables = kMain + "[[option]]\nfeature = \"main\"\nid = \"speed\"\n"
                                                               "label = \"S\"\ntype = \"boolean\"\n"}
                                             .text(),
         "invalid or duplicate option id"},
        {"boolean default yes", Doc{.tables = option("type = \"boolean\"\ndefault = \"yes\"\n")}.text(),
         "boolean default must be true or false"},
        {"choice without choices", Doc{.tables = option("type = \"choice\"\ndefault = \"a\"\nchoice = []\n")}.text(),
         "choice default is not declared"},
        {"choice default is a label",
         Doc{.tables = option("type = \"choice\"\ndefault = \"Alpha\"\n"
                              "choice = [{ value = \"a\", label = \"Alpha\" }]\n")}
             .text(),
         "choice default is not declared"},
        {"integer default off the grid",
         Doc{.tables = option("type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n")}.text(),
         "invalid integer bounds/default"},
        {"integer step 0", Doc{.tables = option("type = \"integer\"\nmin = 0\nmax = 10\nstep = 0\ndefault = 0\n")}.text(),
         "invalid integer bounds/default"},
        {"integer min above max", Doc{.tables = option("type = \"integer\"\nmin = 5\nmax = 4\ndefault = 5\n")}.text(),
         "invalid integer bounds/default"},
        {"integer grid across the whole range",
         Doc{.tables = option("type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\n"
                              "step = 9223372036854775807\ndefault = 9223372036854775807\n")}
             .text(),
         "invalid integer bounds/default"},
        {"unknown option type", Doc{.tables = option("type = \"float\"\n")}.text(), "unknown option type"},
        {"disabled_by itself", Doc{.tables = option("type = \"boolean\"\ndisabled_by = \"x\"\n")}.text(),
         "option disabled_by references itself"},
        {"disabled_by an integer option", Doc{.tables = option("type = \"boolean\"\ndisabled_by = \"speed\"\n")}.text(),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by a boolean of another feature",
         Doc{.tables = option("type = \"boolean\"\ndisabled_by = \"on\"\n")}.text(),
         "option disabled_by must name a boolean option in the same feature"},
        {"resource in format 4", Doc{.format = "4", .tables = kMain + "[[resource]]\nfeature = \"main\"\n"}.text(),
         "resources require format_version 5"},
        {"resource of an undeclared feature",
         Doc{.tables = kMain + "[[resource]]\nfeature = \"nope\"\nid = \"art\"\nlabel = \"Art\"\n"}.text(),
         "resource references unknown feature"},
        {"resource id twice",
         Doc{.tables = kMain + "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\n"
                               "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art 2\"\n"}
             .text(),
         "invalid or duplicate resource id"},
        {"resource without a label",
         Doc{.tables = kMain + "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"\"\n"}.text(),
         "resource label is empty"},
        {"resource format dir",
         Doc{.tables = kMain + "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"A\"\nformat = \"dir\"\n"}
             .text(),
         "resource format must be file or directory"},
        {"constraint in format 2", Doc{.format = "2", .tables = constraint("kind = \"ordered_integer\"\n")}.text(),
         "constraints require format_version 3"},
        {"constraint of an undeclared feature",
         Doc{.tables = kMain + "[[constraint]]\nfeature = \"nope\"\nkind = \"ordered_integer\"\n"}.text(),
         "constraint references unknown feature"},
        {"direction upward", Doc{.tables = constraint("kind = \"ordered_integer\"\ndirection = \"upward\"\n"
                                                      "options = [\"speed\", \"speed\"]\n")}
                                 .text(),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"ordered over one option", Doc{.tables = constraint("kind = \"ordered_integer\"\n"
                                                             "direction = \"nondecreasing\"\noptions = [\"speed\"]\n")}
                                        .text(),
         "ordered_integer requires at least two options"},
        {"ordered over a boolean", Doc{.tables = constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                                                            "options = [\"speed\", \"fast\"]\n")}
                                       .text(),
         "ordered_integer must reference same-feature integer options"},
        {"ordered over one option twice",
         Doc{.tables = constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                                  "options = [\"speed\", \"speed\"]\n")}
             .text(),
         "ordered_integer contains a duplicate option"},
        {"requires_feature in format 3",
         Doc{.format = "3", .tables = constraint("kind = \"requires_feature\"\nrequires_feature = \"side\"\n")}.text(),
         "requires_feature constraints require format_version 4"},
        {"requires an undeclared feature", Doc{.tables = constraint("kind = \"requires_feature\"\n"
                                                                    "requires_feature = \"nope\"\n")}
                                               .text(),
         "requires_feature references unknown feature"},
        {"requires an option without a value",
         Doc{.tables = constraint("kind = \"requires_feature\"\nrequires_feature = \"side\"\n"
                                  "requires_option = \"on\"\n")}
             .text(),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires an undeclared option",
         Doc{.tables = constraint("kind = \"requires_feature\"\nrequires_feature = \"side\"\n"
                                  "requires_option = \"speed\"\nrequires_value = \"2\"\n")}
             .text(),
         "requires_feature references unknown option"},
        {"requires a value the option cannot hold",
         Doc{.tables = constraint("kind = \"requires_feature\"\nrequires_feature = \"side\"\n"
                                  "requires_option = \"on\"\nrequires_value = \"yes\"\n")}
             .text(),
         "requires_feature references invalid option value"},
        {"unknown constraint kind", Doc{.tables = constraint("kind = \"exclusive\"\n")}.text(),
         "unknown constraint kind"},
        // Accepted edge cases of the same tables.
        {"disabled_by a boolean declared later",
         Doc{.tables = option("type = \"integer\"\nmin = 0\nmax = 1\ndefault = 0\ndisabled_by = \"later\"\n") +
                       "[[option]]\nfeature = \"main\"\nid = \"later\"\nlabel = \"L\"\ntype = \"boolean\"\n"}
             .text(),
         ""},
        {"option ids shared by two features", Doc{.tables = kMain + "[[option]]\nfeature = \"side\"\nid = \"speed\"\n"
                                                                    "label = \"S\"\ntype = \"boolean\"\n"}
                                                  .text(),
         ""},
        {"integer grid with a negative minimum",
         Doc{.tables = option("type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\n"
                              "step = 9223372036854775807\ndefault = 9223372036854775806\n")}
             .text(),
         ""},
        {"requires a feature's own option",
         Doc{.tables = constraint("kind = \"requires_feature\"\nrequires_feature = \"main\"\n"
                                  "requires_option = \"speed\"\nrequires_value = \"10\"\n")}
             .text(),
         ""},
    });
}

// `count` copies of `entry`, each with "#" replaced by its number.
std::string numbered(const std::string& entry, int count, int first = 0) {
    // Copies are numbered first, first + 1, and so on. For example, numbered("o#", 2, 9000) gives
    // "o9000o9001".
    std::string text;
    for (int n = first; n < first + count; n++) {
        std::string one = entry;
        // Only the first '#' of each copy is replaced. An entry without '#' makes find return
        // npos, and replace then throws std::out_of_range.
        one.replace(one.find('#'), 1, std::to_string(n));
        text += one;
    }
    return text;
}

// A manifest of 200,000 features took 90 s to refuse, each feature compared
// with all before it. Every list (features, options, patches, choices,
// conditions, conflicts, ...) now stops at 4,096 entries through one check,
// and duplicates are found through sets.
TEST(ModManifest, ListsStopAt4096Entries) {
    // Ids f0, f1, and so on stay distinct, so only the count can refuse these rows.
    const std::string feature = "[[feature]]\nid = \"f#\"\nname = \"F\"\n";
    const std::string option_entry = "[[option]]\nfeature = \"main\"\nid = \"o#\"\nlabel = \"O\"\ntype = \"boolean\"\n";
    // The row adds one more entry numbered 9000, so its id o9000 clashes with none of o0..o4092
    // and the only fault is the 4,097th entry.
    const std::string options = numbered(option_entry, 4093); // kMain declares three
    // One entry a line: thousands on one line cost the TOML library seconds
    // and are refused before it parses them.
    const std::string when = numbered("o# = \"true\"\n", 4096);
    // 4,096 numbered entries plus the "last" entry make 4,097 conflicts, one line each.
    const std::string conflicts = numbered("\"c#\",\n", 4096);
    // The when table lists o0..o4095 plus fast, 4,097 keys. kMain declares none of the o ids, so a
    // lookup before counting would give an unknown-option fault instead of the count message
    // expected here.
    expect_rows({
        {"4,096 features", Doc{.tables = numbered(feature, 4096)}.text(), ""},
        {"4,097 features", Doc{.tables = numbered(feature, 4097)}.text(), "more than 4,096 \"feature\" entries"},
        {"4,097 options", Doc{.tables = kMain + options + numbered(option_entry, 1, 9000)}.text(),
         "more than 4,096 \"option\" entries"},
        {"a condition on 4,097 options, counted before they are looked up",
         Doc{.tables = kMain + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n"
                               "expected = \"00\"\nreplace = \"11\"\n[patch.when]\n" + when + "fast = \"true\"\n"}
             .text(),
         "more than 4,096 \"when\" entries"},
        {"4,097 conflicts", Doc{.top = "conflicts = [\n" + conflicts + "\"last\"]\n"}.text(),
         "more than 4,096 \"conflicts\" entries"},
    });
}

// Defaults 5 and 3 break low <= top under nondecreasing, and the message names the options by
// their labels Low and Top, not by id. Under nonincreasing the same defaults satisfy 5 >= 3 and
// the manifest is accepted.
TEST(ModManifest, OrderedIntegerDefaultsMustHold) {
    const std::string options = kMain + R"([[option]]
feature = "main"
id = "low"
label = "Low"
type = "integer"
min = 0
max = 9
default = 5

[[option]]
feature = "main"
id = "top"
label = "Top"
type = "integer"
min = 0
max = 9
default = 3

[[constraint]]
feature = "main"
kind = "ordered_integer"
options = ["low", "top"]
)";
    expect_rows({
        {"defaults 5, 3 rising", Doc{.tables = options + "direction = \"nondecreasing\"\n"}.text(),
         "constraint defaults are invalid: Low must be less than or equal to Top"},
        {"defaults 5, 3 falling", Doc{.tables = options + "direction = \"nonincreasing\"\n"}.text(), ""},
    });
}

// A message that names a key or a value of the manifest quotes a piece of
// it, escaped, however long it is: a key of line separators to the size cap
// made a message of 4 MB.
TEST(ModManifest, MessagesQuoteAPieceOfALongText) {
    // line_separators(4000) is the long text put in keys and labels. `piece` is the exact quoted
    // form each message must carry for it, independent of the input's length.
    const std::string text = test_support::line_separators(4000), piece = test_support::quoted_line_separators();
    // low gets the long text as its label and top the label Top, with defaults 5 and 3. A
    // nondecreasing rule on them then fails and must quote the label.
    const std::string low_label = kMain + "[[option]]\nfeature = \"main\"\nid = \"low\"\nlabel = \"" + text +
                                  "\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n" +
                                  "[[option]]\nfeature = \"main\"\nid = \"top\"\nlabel = \"Top\"\n"
                                  "type = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n";
    // In the conflicting-conditions row the long text names no declared option, yet the conflict
    // message is expected. Conditions on the same name are therefore compared before that name is
    // looked up.
    expect_rows({
        {"an unknown key in replace_from",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", \"" +
                                 text + "\" = 1 }\n")}
             .text(),
         "replace_from has unknown field: " + piece},
        {"an unknown key in a field",
         Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ replace = \"11\", \"" + text + "\" = 1 }]\n")}.text(),
         "sparse patch field has unknown field: " + piece},
        {"conditions on one option that disagree",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen_option = \"" + text +
                                 "\"\nwhen_value = \"2\"\nwhen = { \"" + text + "\" = \"3\" }\n")}
             .text(),
         "patch has conflicting conditions for " + piece},
        {"defaults that break a rule, by the options' labels",
         Doc{.tables = low_label + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"
                                   "options = [\"low\", \"top\"]\ndirection = \"nondecreasing\"\n"}
             .text(),
         "constraint defaults are invalid: " + piece + " must be less than or equal to Top"},
    });
}

// Each row refuses one patch key over kMain and a main_exe or disc target. The rows follow the
// reader's checks from feature reference through address, guard, form, replace_from, fields and
// conditions.
TEST(ModManifest, EveryPatchMessage) {
    // A two-byte guard and a two-byte replace, so rows using them stay inside the length rules and
    // fail only on the key they change.
    const std::string bytes2 = "expected = \"0000\"\nreplace = \"1111\"\n";
    // The guard rows show expected must be an even count of bare hex digits, with no 0x and no
    // sign. "replace and fields" is refused though both are empty, so presence counts, not
    // content. omit_when_default = false passes in format 2, so only true needs format 3. An
    // offset written as a string is taken as 0 rather than refused.
    expect_rows({
        {"patch of an undeclared feature",
         Doc{.tables = kMain + "[[patch]]\nfeature = \"nope\"\ntarget = \"main_exe\"\n"}.text(),
         "patch references unknown feature"},
        {"negative address", Doc{.tables = patch("target = \"main_exe\"\naddress = -4\n" + bytes2)}.text(),
         "patch address is negative"},
        {"negative offset", Doc{.tables = patch("target = \"disc_user\"\noffset = -1\n" + bytes2)}.text(),
         "patch offset is negative"},
        {"target in upper case", Doc{.tables = patch("target = \"DISC_RAW\"\noffset = 0\n" + bytes2)}.text(),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"empty guard", Doc{.tables = exe_patch("expected = \"\"\nreplace = \"\"\n")}.text(),
         "patch expected must be non-empty hex"},
        {"guard of an odd count", Doc{.tables = exe_patch("expected = \"3C0\"\nreplace = \"00\"\n")}.text(),
         "patch expected must be non-empty hex"},
        {"guard with 0x", Doc{.tables = exe_patch("expected = \"0x3C08\"\nreplace = \"0000\"\n")}.text(),
         "patch expected must be non-empty hex"},
        {"guard with a sign", Doc{.tables = exe_patch("expected = \"-1\"\nreplace = \"00\"\n")}.text(),
         "patch expected must be non-empty hex"},
        {"no form", Doc{.tables = exe_patch("expected = \"00\"\n")}.text(),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace and fields", Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"\"\nfields = []\n")}.text(),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace shorter than the guard", Doc{.tables = exe_patch("expected = \"0000\"\nreplace = \"11\"\n")}.text(),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace_from in format 1",
         Doc{.format = "1", .tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\" }\n")}.text(),
         "replace_from requires format_version 2"},
        {"unknown key in replace_from",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", "
                                 "comment = \"no\" }\n")}
             .text(),
         "replace_from has unknown field: comment"},
        {"negative replace_from offset",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = \"u8\", "
                                 "offset = -1 }\n")}
             .text(),
         "replace_from offset must not be negative"},
        {"encoding U8", Doc{.tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\", "
                                                "encoding = \"U8\" }\n")}
                            .text(),
         "replace_from encoding is unsupported"},
        {"omit_when_default in format 2",
         Doc{.format = "2", .tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = "
                                                "\"u8\", omit_when_default = true }\n")}
             .text(),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"LUI/ORI in format 2",
         Doc{.format = "2", .tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = "
                                                "\"mips_lui_ori_u32\" }\n")}
             .text(),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"replace_from a boolean", Doc{.tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"fast\", "
                                                           "encoding = \"u8\" }\n")}
                                       .text(),
         "replace_from must reference a same-feature integer option"},
        {"replace_from another feature's option",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"on\", encoding = \"u8\" }\n")}.text(),
         "replace_from must reference a same-feature integer option"},
        {"u16le at the last byte", Doc{.tables = exe_patch("expected = \"0000\"\nreplace_from = { option = \"speed\", "
                                                           "encoding = \"u16le\", offset = 1 }\n")}
                                       .text(),
         "replace_from value exceeds expected byte range"},
        {"addend past u8", Doc{.tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\", "
                                                   "encoding = \"u8\", addend = 250 }\n")}
                               .text(),
         "replace_from option range/addend does not fit encoding"},
        {"LUI/ORI on a disc", Doc{.tables = patch("target = \"disc_raw\"\noffset = 0\nexpected = \"108008"
                                                  "3C34120835\"\nreplace_from = { option = \"speed\", "
                                                  "encoding = \"mips_lui_ori_u32\" }\n")}
                                  .text(),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
         "an addend"},
        {"fields in format 3", Doc{.format = "3", .tables = exe_patch("expected = \"00\"\nfields = []\n")}.text(),
         "sparse patch fields require format_version 4"},
        {"no fields", Doc{.tables = exe_patch("expected = \"00\"\nfields = []\n")}.text(),
         "sparse patch fields must not be empty"},
        {"unknown key in a field", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ replace = \"11\", "
                                                           "comment = \"no\" }]\n")}
                                       .text(),
         "sparse patch field has unknown field: comment"},
        {"negative field offset", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ offset = -1, "
                                                          "replace = \"11\" }]\n")}
                                      .text(),
         "sparse patch field offset must not be negative"},
        {"field with replace and addend", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ replace = \"11\", "
                                                                  "addend = 1 }]\n")}
                                              .text(),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"field with neither", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ offset = 0 }]\n")}.text(),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"empty literal field", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ replace = \"\" }]\n")}.text(),
         "sparse patch literal field must be non-empty hex"},
        {"field with only an addend", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ addend = 1 }]\n")}.text(),
         "sparse dynamic field requires option and encoding"},
        {"field encoding u24", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ option = \"speed\", "
                                                       "encoding = \"u24\" }]\n")}
                                   .text(),
         "sparse dynamic field encoding is unsupported"},
        {"field of a boolean option", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ option = \"fast\", "
                                                              "encoding = \"u8\" }]\n")}
                                          .text(),
         "sparse dynamic field must reference a same-feature integer option"},
        {"field addend below zero", Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ option = \"speed\", "
                                                            "encoding = \"u8\", addend = -1 }]\n")}
                                        .text(),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"LUI/ORI field with an addend",
         Doc{.tables = exe_patch("expected = \"1080083C34120835\"\nfields = [{ option = \"speed\", "
                                 "encoding = \"mips_lui_ori_u32\", addend = 1 }]\n")}
             .text(),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"LUI/ORI field with 4 bytes left", Doc{.tables = exe_patch("expected = \"1080083C34120835\"\nfields = "
                                                                    "[{ offset = 4, option = \"speed\", "
                                                                    "encoding = \"mips_lui_ori_u32\" }]\n")}
                                                .text(),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"when_integer in format 3",
         Doc{.format = "3", .tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen_integer = {}\n")}.text(),
         "when_integer requires format_version 4"},
        {"unknown key in when_integer",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen_integer = { option = \"speed\", "
                                 "op = \"eq\", value = 2, x = 1 }\n")}
             .text(),
         "when_integer has unknown field: x"},
        {"when_integer op ==", Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen_integer = { "
                                                       "option = \"speed\", op = \"==\", value = 2 }\n")}
                                   .text(),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"when_integer on a boolean", Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen_integer = "
                                                              "{ option = \"fast\", op = \"eq\", value = 1 }\n")}
                                          .text(),
         "when_integer must reference a same-feature integer option"},
        {"when_option without when_value",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen_option = \"fast\"\n")}.text(),
         "patch condition requires both when_option and when_value"},
        {"when_option and when disagree",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen_option = \"speed\"\nwhen_value = \"2\"\n"
                                 "when = { speed = \"3\" }\n")}
             .text(),
         "patch has conflicting conditions for speed"},
        {"condition on another feature's option",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen = { on = \"true\" }\n")}.text(),
         "patch references unknown option"},
        {"condition value off the grid",
         Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen = { speed = \"02\" }\n")}.text(),
         "patch condition has invalid option value"},
        // Keys no patch knows are left alone; inside its sub-tables they are faults.
        {"comment directly in a patch", Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\n"
                                                                "comment = \"ignored\"\n")}
                                            .text(),
         ""},
        {"omit_when_default false in format 2",
         Doc{.format = "2", .tables = exe_patch("expected = \"00\"\nreplace_from = { option = \"speed\", encoding = "
                                                "\"u8\", omit_when_default = false }\n")}
             .text(),
         ""},
        {"field offset written as a string is 0",
         Doc{.tables = exe_patch("expected = \"00\"\nfields = [{ offset = \"7\", replace = \"11\" }]\n")}.text(), ""},
    });
}

// Rows refuse one overlay, plugin or derived-disc entry at a time. Legacy rows have no [[feature]]
// tables, and feature-style rows build on kMain. Four accepted edge cases follow.
TEST(ModManifest, EveryOverlayPluginAndDerivedDiscMessage) {
    // An option without a feature key. Packages with no [[feature]] accept it, as the last row
    // shows, while a feature-style package fails it as a TOML fault in TomlFaultsCarryThePath.
    const std::string legacy_head = "[[option]]\nid = \"hard\"\nlabel = \"Hard\"\ntype = \"boolean\"\n";
    // 1073741824 is 2^30, exactly 1 GiB, and is accepted. One byte more is refused, and INT64_MAX
    // gets the same message. The missing-payload row runs under kAnyTarget yet reports the open
    // failure with the package folder in place of <dir>. Legacy packages refuse even an empty
    // overlay list, while a feature-style one accepts it under a target open to any disc.
    expect_rows({
        {"legacy package with an empty overlay list", Doc{.top = "overlay = []\n", .tables = ""}.text(),
         "disc overlays require explicit [[feature]] ownership"},
        {"overlay of an undeclared feature", Doc{.tables = kMain + "[[overlay]]\nfeature = \"nope\"\n"}.text(),
         "overlay references unknown feature"},
        {"overlay target disc", Doc{.tables = overlay("target = \"disc\"\n")}.text(),
         "overlay target must be disc_raw or disc_user"},
        {"overlay target main_exe", Doc{.tables = overlay("target = \"main_exe\"\n")}.text(),
         "overlay target must be disc_raw or disc_user"},
        {"negative overlay offset", Doc{.tables = overlay("target = \"disc_raw\"\noffset = -1\n")}.text(),
         "overlay offset is negative"},
        {"overlay file with a drive letter",
         Doc{.tables = overlay("target = \"disc_raw\"\noffset = 0\nfile = \"c:payload.bin\"\n")}.text(),
         "overlay file path is unsafe"},
        {"expected_sha256 of 63 digits",
         Doc{.tables = overlay(kOverlay + "expected_sha256 = \"" + std::string(63, 'a') + "\"\n")}.text(),
         "overlay hashes must be lowercase SHA-256"},
        {"overlay payload missing", Doc{.tables = overlay("target = \"disc_raw\"\noffset = 0\nfile = \"data/none\"\n"
                                                          "sha256 = \"" + mods_test::kOtherSha256 + "\"\n")}
                                        .text(),
         "cannot open <dir>/data/none"},
        {"overlay when_feature in format 3",
         Doc{.format = "3", .targets = kDiscTarget, .tables = overlay(kOverlay + "when_feature = {}\n")}.text(),
         "overlay when_feature requires format_version 4"},
        {"overlay when_feature naming a version",
         Doc{.targets = kDiscTarget, .tables = overlay(kOverlay + "when_feature = { package = \"demo\", feature = "
                                                                  "\"main\", enabled = true, version = \"1\" }\n")}
             .text(),
         "overlay when_feature has unknown field: version"},
        {"overlay when_feature package upper case",
         Doc{.targets = kDiscTarget, .tables = overlay(kOverlay + "when_feature = { package = \"Demo\", feature = "
                                                                  "\"main\", enabled = true }\n")}
             .text(),
         "overlay when_feature references an invalid id"},
        {"overlay condition without when_value",
         Doc{.targets = kDiscTarget, .tables = overlay(kOverlay + "when_option = \"fast\"\n")}.text(),
         "overlay condition requires both when_option and when_value"},
        {"overlay with a target open to any disc",
         Doc{.targets = kDiscTarget + "[[target]]\ngame_id = \"other\"\ndisc_sha256 = \"\"\n",
             .tables = overlay(kOverlay)}
             .text(),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"plugin in a legacy package, format 1", Doc{.format = "1", .top = "plugin = []\n", .tables = ""}.text(),
         "plugins require explicit [[feature]] ownership"},
        {"plugin in format 4", Doc{.format = "4", .tables = kMain + "[[plugin]]\nfeature = \"main\"\n"}.text(),
         "plugins require format_version 5"},
        {"plugin of an undeclared feature", Doc{.tables = kMain + "[[plugin]]\nfeature = \"nope\"\nid = \"p\"\n"}.text(),
         "plugin references unknown feature"},
        {"plugin id upper case", Doc{.tables = kMain + "[[plugin]]\nfeature = \"main\"\nid = \"Upper\"\n"}.text(),
         "invalid plugin id"},
        {"plugin id of 97 bytes",
         Doc{.tables = kMain + "[[plugin]]\nfeature = \"main\"\nid = \"" + std::string(97, 'p') + "\"\n"}.text(),
         "invalid plugin id"},
        {"plugin condition on an undeclared option",
         Doc{.tables = kMain + "[[plugin]]\nfeature = \"main\"\nid = \"p\"\nwhen = { nope = \"1\" }\n"}.text(),
         "plugin references unknown option"},
        {"derived disc in a feature-style package", Doc{.tables = kMain + derived(kDerivedPatch)}.text(),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"derived disc kind xdelta", Doc{.tables = derived("kind = \"xdelta\"\n" + kDerivedPatch)}.text(),
         "derived_disc kind must be vcdiff"},
        {"derived disc patch outside the package",
         Doc{.tables = derived("patch = \"../p.bin\"\npatch_sha256 = \"\"\noutput_size = 1\noutput_sha256 = \"\"\n")}
             .text(),
         "derived_disc patch path is unsafe"},
        {"derived disc output hash upper case",
         Doc{.tables = derived("patch = \"data/p.bin\"\npatch_sha256 = \"" + mods_test::kPayloadSha256 +
                               "\"\noutput_size = 1\noutput_sha256 = \"" + std::string(64, 'A') + "\"\n")}
             .text(),
         "derived_disc hashes must be lowercase SHA-256"},
        {"derived disc of size 0",
         Doc{.tables = derived("patch = \"data/p.bin\"\npatch_sha256 = \"" + mods_test::kPayloadSha256 +
                               "\"\noutput_size = 0\noutput_sha256 = \"" + mods_test::kOtherSha256 + "\"\n")}
             .text(),
         "derived_disc output_size must be positive"},
        {"derived disc one byte past 1 GiB",
         Doc{.tables = derived_of_size("1073741825")}.text(),
         "derived_disc output_size is larger than 1 GiB"},
        {"derived disc of the largest size there is",
         Doc{.tables = derived_of_size("9223372036854775807")}.text(),
         "derived_disc output_size is larger than 1 GiB"},
        {"derived disc patch missing",
         Doc{.tables = derived("patch = \"data/q.bin\"\npatch_sha256 = \"" + mods_test::kPayloadSha256 +
                               "\"\noutput_size = 1\noutput_sha256 = \"" + mods_test::kOtherSha256 + "\"\n")}
             .text(),
         "derived_disc patch asset is missing: data/q.bin"},
        {"derived disc condition checked against legacy options",
         Doc{.tables = legacy_head + derived(kDerivedPatch + "when = { hard = \"1\" }\n")}.text(),
         "derived_disc condition has invalid option value"},
        // Accepted edge cases.
        {"derived disc of exactly 1 GiB",
         Doc{.tables = derived_of_size("1073741824")}.text(),
         ""},
        {"feature-style empty overlay list with a target open to any disc", Doc{.top = "overlay = []\n"}.text(), ""},
        {"plugin ids with dots, dashes and underscores",
         Doc{.tables = kMain + "[[plugin]]\nfeature = \"main\"\nid = \"psx.cd-speed\"\n[[plugin]]\nfeature = "
                               "\"main\"\nid = \"a_b-9\"\n"}
             .text(),
         ""},
        {"derived disc without kind", Doc{.tables = legacy_head + derived(kDerivedPatch)}.text(), ""},
    });
}

// The first fault in reading order wins, wherever it sits in the file.
TEST(ModManifest, ReadingOrderDecidesBetweenFaults) {
    // Type float is an unknown option type. In a format 4 manifest this fault wins over a resource
    // written after it.
    const std::string bad_option = "[[option]]\nfeature = \"main\"\nid = \"bad\"\nlabel = \"B\"\ntype = \"float\"\n";
    // A well-formed resource, refused only because format 4 predates resources. Rows place it
    // before or after another fault to see which one is reported.
    const std::string resource = "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"A\"\n";
    // A format 6 manifest with a bad author link gets the link message, so links are read before
    // format_version. A second link that both repeats name a and uses ftp gets the name message. A
    // format 3 requires_feature naming an unknown feature gets the unknown-feature message, not
    // the format gate. Patches precede overlays, and overlays precede plugins.
    expect_rows({
        {"bad author link before format 6",
         Doc{.format = "6", .tables = "[[author_link]]\nname = \"a\"\nurl = \"ftp://a\"\n"}.text(),
         "author link URL must use http or https"},
        {"repeated link name before its bad URL",
         Doc{.tables = "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n"
                       "[[author_link]]\nname = \"a\"\nurl = \"ftp://a\"\n"}
             .text(),
         "empty or duplicate author link name"},
        {"format 3 requires_feature of an unknown feature",
         Doc{.format = "3", .tables = kMain + "[[constraint]]\nfeature = \"nope\"\nkind = \"requires_feature\"\n"}
             .text(),
         "constraint references unknown feature"},
        {"format 4 resource after a bad option", Doc{.format = "4", .tables = kMain + bad_option + resource}.text(),
         "unknown option type"},
        {"format 4 resource before a bad constraint",
         Doc{.format = "4", .tables = kMain + resource + "[[constraint]]\nfeature = \"nope\"\nkind = \"x\"\n"}.text(),
         "resources require format_version 5"},
        {"patch faults before overlay faults",
         Doc{.tables = exe_patch("expected = \"\"\n") + "[[overlay]]\nfeature = \"nope\"\n"}.text(),
         "patch expected must be non-empty hex"},
        {"overlay faults before plugin faults",
         Doc{.format = "4", .tables = overlay("target = \"disc\"\n") + "[[plugin]]\nfeature = \"main\"\n"}.text(),
         "overlay target must be disc_raw or disc_user"},
    });
}

// The library's own faults: false and the path, its wording not pinned.
TEST(ModManifest, TomlFaultsCarryThePath) {
    // These rows carry no expected message. The reader passes on the TOML library's own wording,
    // so only the prefix with the manifest path is checked.
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"bad syntax", "format_version = = 5\n"},
        {"no format_version and everything else wrong too", "id = 5\n"},
        {"format_version as a string", Doc{.format = "\"5\""}.text()},
        {"format_version as a float", Doc{.format = "5.0"}.text()},
        {"conflicts as a string", Doc{.top = "conflicts = \"a\"\n"}.text()},
        {"target without game_id", Doc{.targets = "[[target]]\nexe_sha256 = \"\"\n"}.text()},
        {"target entries not tables", Doc{.top = "target = [1, 2]\n", .targets = ""}.text()},
        {"option without feature in a feature-style package",
         Doc{.tables = kMain + "[[option]]\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"}.text()},
        {"integer default written as a string", Doc{.tables = option("type = \"integer\"\nmin = 0\nmax = 9\n"
                                                                     "default = \"3\"\n")}
                                                    .text()},
        {"when_feature without enabled",
         Doc{.targets = kDiscTarget,
             .tables = overlay(kOverlay + "when_feature = { package = \"demo\", feature = \"main\" }\n")}
             .text()},
        {"when with a number", Doc{.tables = exe_patch("expected = \"00\"\nreplace = \"11\"\nwhen = { speed = 2 }\n")}
                                   .text()},
        {"replace_from a string", Doc{.tables = exe_patch("expected = \"00\"\nreplace_from = \"speed\"\n")}.text()},
        {"fields holding a number", Doc{.tables = exe_patch("expected = \"00\"\nfields = [1]\n")}.text()},
        {"feature not an array", Doc{.top = "feature = 1\n", .tables = ""}.text()},
    };
    for (const auto& row : rows) {
        const PackageDir package;
        const PackageDir::Result result = package.read(row.text);
        EXPECT_FALSE(result.ok) << row.what;
        // The message must begin with the manifest path and ": ". Without the prefix a caller
        // could not tell which package failed.
        EXPECT_TRUE(result.error.starts_with(package.manifest + ": ")) << row.what << ": " << result.error;
        // More than the prefix must follow, so an empty library message after ": " fails the row.
        EXPECT_GT(result.error.size(), package.manifest.size() + 2) << row.what;
    }
}

// Three files are refused before any field is read: no file at all, a FIFO, and text that is not
// UTF-8.
TEST(ModManifest, UnreadableFilesAreRefusedAtOnce) {
    // A fresh PackageDir has nothing at its manifest path. The mkfifo below, which fails on an
    // existing path, bears this out.
    const PackageDir missing;
    const PackageDir::Result none = missing.read_existing();
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(none.error.starts_with(missing.manifest + ": ")) << none.error;

    // A FIFO would block a plain open until a writer came.
    const PackageDir fifo;
    // Mode 0600 gives read and write to the owner only. ASSERT ends the test if the FIFO cannot be
    // made, since the next read would then test nothing.
    ASSERT_EQ(mkfifo(fifo.manifest.c_str(), 0600), 0);
    // read_existing must return with an error instead of waiting for a writer. A hang here would
    // stall the whole run, not fail one check.
    const PackageDir::Result blocked = fifo.read_existing();
    EXPECT_FALSE(blocked.ok);
    EXPECT_TRUE(blocked.error.starts_with(fifo.manifest + ": ")) << blocked.error;

    // The library reads past its buffer on bytes that are not UTF-8.
    const PackageDir bad_utf8;
    // 0xFF can never occur in UTF-8, so the name "De\xFFmo" is invalid. The rest of the manifest
    // is ASCII.
    const std::string text = Doc{.name = "De\xFFmo"}.text();
    const PackageDir::Result refused = bad_utf8.read(text);
    EXPECT_FALSE(refused.ok);
    // The offset counts bytes from the start of the file. text.find gives the index of 0xFF in the
    // whole manifest, after the format, id and version lines and the opening of the name value.
    EXPECT_EQ(refused.error, bad_utf8.fault("not valid UTF-8 at byte offset " + std::to_string(text.find('\xFF'))));

    // Calls the manager directly with nullptr as its third argument. Both the bad-UTF-8 path and
    // the missing path must give false by this route too.
    TarnisV4::ModPackage out;
    EXPECT_FALSE(TarnisV4::ModPackageManager::read_manifest(bad_utf8.manifest, out, nullptr));
    EXPECT_FALSE(TarnisV4::ModPackageManager::read_manifest(missing.manifest, out, nullptr));
}

// Spacing, case and separators in a guard must not change its bytes.
TEST(ModManifest, GuardTextsDecodeAlike) {
    // Blanks, lower case, underscores and TOML escapes for tab, line feed and carriage return all
    // decode to 3C 08 80 1F. The escapes are doubled in C++, so TOML turns them into real control
    // characters before the hex decoder sees them.
    for (const char* text : {"3C 08 80 1F", "3c08801f", "3c_08_80_1f", "3C\\t08\\n80\\r1F"}) {
        const PackageDir package;
        const PackageDir::Result result =
            package.read(Doc{.tables = exe_patch("expected = \"" + std::string(text) + "\"\nreplace = \"00000000\"\n")}
                             .text());
        // ASSERT stops the test on the first refused spelling, so at(0) below is never reached on
        // a failed read.
        ASSERT_TRUE(result.ok) << text << ": " << result.error;
        EXPECT_EQ(result.package.patches.at(0).expected, (std::vector<uint8_t>{0x3C, 0x08, 0x80, 0x1F})) << text;
    }
}

// Every byte a patch writes lies in one sector of the disc or below 2^32.
TEST(ModManifest, PatchPlacementBounds) {
    // Each row places a guard of `bytes` zero bytes at `at`. disc_raw sectors here are 2352 bytes,
    // so 2350 + 2 ends at 2351 while 3 bytes reach 2352. disc_user sectors are 2048 bytes, so 2046
    // + 3 crosses 2048 and 4094 + 3 crosses 4096.
    const struct {
        const char* target;
        int64_t at;
        int bytes;
        const char* message;
    } rows[] = {
        {"disc_raw", 2350, 2, ""},
        {"disc_raw", 2350, 3, "disc patch may not cross a sector boundary"},
        {"disc_user", 2046, 2, ""},
        {"disc_user", 2046, 3, "disc patch may not cross a sector boundary"},
        {"disc_user", 2048 + 2046, 3, "disc patch may not cross a sector boundary"},
        {"main_exe", 4294967292, 4, ""},
        {"main_exe", 4294967292, 5, "main_exe patch exceeds 32-bit guest address space"},
        {"main_exe", 4294967296, 1, "main_exe patch exceeds 32-bit guest address space"},
        {"main_exe", INT64_MAX, 1, "main_exe patch exceeds 32-bit guest address space"},
        {"disc_raw", 2352 * (int64_t(1) << 32), 1, "disc patch LBA exceeds runtime index range"},
        {"disc_raw", 2352 * ((int64_t(1) << 32) - 1), 1, ""},
        {"disc_user", 2048 * (int64_t(1) << 32) + 5, 1, "disc patch LBA exceeds runtime index range"},
    };
    // main_exe: 4294967292 + 4 ends at 2^32 - 1, while 5 bytes, or a start at 2^32, reach past 32
    // bits, and INT64_MAX + 1 would leave int64. 2352 x 2^32 is the first byte of sector 2^32,
    // beyond a 32-bit sector index, while 2352 x (2^32 - 1) starts the last indexable sector.
    for (const auto& row : rows) {
        // main_exe patches are placed by address and disc targets by offset, so the key follows
        // the target.
        const std::string key = std::string(row.target) == "main_exe" ? "address" : "offset";
        std::string guard;
        // Two hex digits per byte, so guard and replace are both `bytes` long and equal in length.
        for (int i = 0; i < row.bytes; i++)
            guard += "00";
        const PackageDir package;
        const PackageDir::Result result =
            package.read(Doc{.tables = patch("target = \"" + std::string(row.target) + "\"\n" + key + " = " +
                                             std::to_string(row.at) + "\nexpected = \"" + guard + "\"\nreplace = \"" +
                                             guard + "\"\n")}
                             .text());
        const std::string what = std::string(row.target) + " at " + std::to_string(row.at) + " with " +
                                 std::to_string(row.bytes);
        // An empty message accepts the row. Otherwise only the error text is compared.
        if (*row.message == '\0') {
            EXPECT_TRUE(result.ok) << what << ": " << result.error;
        } else {
            EXPECT_EQ(result.error, package.fault(row.message)) << what;
        }
    }
}

// The value written must fit every byte the guard lets it touch, and a
// LUI/ORI value must land on the immediates of one linked pair.
TEST(ModManifest, ValueFieldsStayInsideTheirGuard) {
    // Eight bytes: two four-byte instructions, both immediates decoding to the same option value.
    // Each kNotPair row changes bytes of this pair as its label describes.
    const std::string pair = "10 80 08 3C 34 12 08 35";
    // A typed value from speed with no offset and no addend, the only replace_from form the
    // linked-pair rows accept.
    const std::string lui_ori = "replace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }\n";
    const std::string kTypedAlign = "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction "
                                    "pair at offset zero without an addend";
    const std::string kNotPair = "typed MIPS encoding guard is not a linked LUI/ORI register pair";
    // Builds a main_exe patch at `address`, pasted unquoted so hex works, with guard `guard` and
    // the rest of the patch from `body`.
    const auto at = [](const char* address, const std::string& guard, const std::string& body) {
        return Doc{.tables = patch("target = \"main_exe\"\naddress = " + std::string(address) + "\nexpected = \"" +
                                   guard + "\"\n" + body)}
            .text();
    };
    // The typed field at 0 leaves byte 2 free but claims byte 4, so a u8 at 4 overlaps. A typed
    // field at offset 2 of a guard at 0x80010000 sits at 0x80010002 and is refused; with the guard
    // at 0x80010002 it sits at 0x80010004 and passes. u16le fields at 0 and 1 share byte 1, while
    // at 0 and 2 they abut. A 3-byte literal at 6 of 8 reaches byte 8. Offsets of INT64_MAX leave
    // int64 once a width is added.
    expect_rows({
        {"linked pair, aligned", at("0x80010000", pair, lui_ori), ""},
        {"ORI reading register 9", at("0x80010000", "10 80 08 3C 34 12 28 35", lui_ori), kNotPair},
        {"ORI writing register 9", at("0x80010000", "10 80 08 3C 34 12 09 35", lui_ori), kNotPair},
        {"LUI into $zero", at("0x80010000", "10 80 00 3C 34 12 00 34", lui_ori), kNotPair},
        {"ADDIU in place of ORI", at("0x80010000", "10 80 08 3C 34 12 08 25", lui_ori), kNotPair},
        {"pair at remainder 2", at("0x80010002", pair, lui_ori), kTypedAlign},
        {"pair with an addend",
         at("0x80010000", pair, "replace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\", addend = 1 }\n"),
         kTypedAlign},
        {"pair in a longer guard", at("0x80010000", pair + " 00 00 00 00", lui_ori), kTypedAlign},
        {"LUI/ORI field at 0 and u8 field at 2",
         at("0x80010000", pair, "fields = [{ option = \"speed\", encoding = \"mips_lui_ori_u32\" }, "
                                "{ offset = 2, option = \"speed\", encoding = \"u8\" }]\n"),
         ""},
        {"LUI/ORI field and u8 field at 4",
         at("0x80010000", pair, "fields = [{ option = \"speed\", encoding = \"mips_lui_ori_u32\" }, "
                                "{ offset = 4, option = \"speed\", encoding = \"u8\" }]\n"),
         "sparse patch fields overlap"},
        {"LUI/ORI field misaligned by the field offset",
         at("0x80010000", "0000" + pair, "fields = [{ offset = 2, option = \"speed\", encoding = \"mips_lui_ori_u32\" }]\n"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"LUI/ORI field aligned by the field offset",
         at("0x80010002", "0000" + pair, "fields = [{ offset = 2, option = \"speed\", encoding = \"mips_lui_ori_u32\" }]\n"),
         ""},
        {"u16le fields at 0 and 1",
         at("0x80010000", "00000000", "fields = [{ option = \"speed\", encoding = \"u16le\" }, "
                                      "{ offset = 1, option = \"speed\", encoding = \"u16le\" }]\n"),
         "sparse patch fields overlap"},
        {"u16le fields at 0 and 2",
         at("0x80010000", "00000000", "fields = [{ option = \"speed\", encoding = \"u16le\" }, "
                                      "{ offset = 2, option = \"speed\", encoding = \"u16le\" }]\n"),
         ""},
        {"3-byte literal at 6 of 8", at("0x80010000", "0000000000000000", "fields = [{ offset = 6, replace = \"112233\" }]\n"),
         "sparse patch field exceeds expected guard"},
        {"2-byte literal at 6 of 8", at("0x80010000", "0000000000000000", "fields = [{ offset = 6, replace = \"1122\" }]\n"),
         ""},
        {"u32le field past the guard's end",
         at("0x80010000", "0000", "fields = [{ offset = 9223372036854775807, option = \"speed\", encoding = \"u32le\" }]\n"),
         "sparse patch field exceeds expected guard"},
        {"u32le value at offset 1 of 4",
         at("0x80010000", "00000000", "replace_from = { option = \"speed\", encoding = \"u32le\", offset = 1 }\n"),
         "replace_from value exceeds expected byte range"},
        {"u32le value past the guard by far",
         at("0x80010000", "00000000",
            "replace_from = { option = \"speed\", encoding = \"u32le\", offset = 9223372036854775807 }\n"),
         "replace_from value exceeds expected byte range"},
    });
}

// Every value the option can take, plus the addend, must fit the encoding.
TEST(ModManifest, ValueRangesFitTheirEncoding) {
    // The default is `min`, so the option itself is valid whenever min <= max and only the
    // encoding check can refuse the patch.
    const auto with_range = [](int64_t min, int64_t max, const std::string& patch_body) {
        return Doc{.tables = kMain + "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = "
                                     "\"integer\"\nmin = " +
                             std::to_string(min) + "\nmax = " + std::to_string(max) + "\ndefault = " +
                             std::to_string(min) +
                             "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0\n" + patch_body}
            .text();
    };
    // A u8 value from the level option over a one-byte guard, shifted by `addend`.
    const auto from = [&](int64_t min, int64_t max, int64_t addend) {
        return with_range(min, max, "expected = \"00\"\nreplace_from = { option = \"level\", encoding = \"u8\", "
                                    "addend = " + std::to_string(addend) + " }\n");
    };
    // A u32le dynamic field over a four-byte guard, shifted by `addend`.
    const auto field = [&](int64_t min, int64_t max, int64_t addend) {
        return with_range(min, max, "expected = \"00000000\"\nfields = [{ option = \"level\", encoding = \"u32le\", "
                                    "addend = " + std::to_string(addend) + " }]\n");
    };
    const std::string kFrom = "replace_from option range/addend does not fit encoding";
    const std::string kField = "sparse dynamic field option range/addend does not fit encoding";
    // -1..254 plus 1 gives 0..255, which u8 holds. 0..255 plus 1 reaches 256, and -1..254 plus 0
    // starts at -1, so both are refused. max 1 plus INT64_MAX and INT64_MIN plus -1 leave int64
    // and must be refused too. 0..4294967295 fills u32le exactly; plus 1 reaches 2^32.
    expect_rows({
        {"u8: -1..254 plus 1", from(-1, 254, 1), ""},
        {"u8: 0..255 plus 1", from(0, 255, 1), kFrom},
        {"u8: -1..254 plus 0", from(-1, 254, 0), kFrom},
        {"u8: addend overflowing", from(0, 1, INT64_MAX), kFrom},
        {"u8: minimum underflowing", from(INT64_MIN, 0, -1), kFrom},
        {"u32le field: 0..4294967295", field(0, 4294967295, 0), ""},
        {"u32le field: 0..4294967295 plus 1", field(0, 4294967295, 1), kField},
    });
}

// An equality test must name a value the option can hold; an order test
// only a value inside its bounds.
TEST(ModManifest, WhenIntegerValuesMustBeReachable) {
    // The option runs from 0 to `max` in steps of 5 with default 0. The patch is gated by one
    // when_integer test of `op` against `value`.
    const auto when = [](int64_t max, const char* op, int64_t value) {
        return Doc{.tables = kMain + "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = "
                                     "\"integer\"\nmin = 0\nmax = " +
                             std::to_string(max) +
                             "\nstep = 5\ndefault = 0\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\n"
                             "address = 0\nexpected = \"00\"\nreplace = \"11\"\nwhen_integer = { option = \"level\", "
                             "op = \"" +
                             op + "\", value = " + std::to_string(value) + " }\n"}
            .text();
    };
    // With max 10 the selectable values are 0, 5 and 10. eq and ne 7 are refused, eq 5 passes, and
    // lt 7 passes because an order test only needs 7 inside 0..10.
    std::vector<Row> rows = {
        {"eq 7 on a step of 5", when(10, "eq", 7), "when_integer equality value is not selectable"},
        {"ne 7 on a step of 5", when(10, "ne", 7), "when_integer equality value is not selectable"},
        {"eq 5 on a step of 5", when(10, "eq", 5), ""},
        {"lt 7 on a step of 5", when(10, "lt", 7), ""},
    };
    // With max 6 the value 7 lies above the bound, so each of the six ops gets the bounds message,
    // equality ops included.
    for (const char* op : {"eq", "ne", "lt", "le", "gt", "ge"})
        rows.push_back({op, when(6, op, 7), "when_integer value is outside option bounds"});
    expect_rows(rows);
}

// Payloads are files inside the package folder whose digest the manifest states.
TEST(ModManifest, OverlayPayloadsAreCheckedFiles) {
    // Before each read the row's kind either leaves the payload data/p.bin as it is (abc) or
    // rewrites it, empties it, removes it, or replaces it with a FIFO.
    enum class Payload { abc, changed, missing, fifo, empty };
    const struct {
        const char* what;
        Payload payload;
        std::string file;
        std::string sha256;
        std::string message; // "<dir>" stands for the package folder
    } rows[] = {
        {"abc", Payload::abc, "data/p.bin", mods_test::kPayloadSha256, ""},
        {"one byte changed", Payload::changed, "data/p.bin", mods_test::kPayloadSha256,
         "overlay payload checksum failed"},
        {"upper-case digest", Payload::abc, "data/p.bin",
         "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "overlay hashes must be lowercase SHA-256"},
        {"digest of 63 digits", Payload::abc, "data/p.bin", mods_test::kPayloadSha256.substr(1),
         "overlay hashes must be lowercase SHA-256"},
        {"parent folder", Payload::abc, "../payload.bin", mods_test::kPayloadSha256, "overlay file path is unsafe"},
        {"absolute", Payload::abc, "/payload.bin", mods_test::kPayloadSha256, "overlay file path is unsafe"},
        {"drive letter", Payload::abc, "c:payload.bin", mods_test::kPayloadSha256, "overlay file path is unsafe"},
        {"NUL in the name", Payload::abc, "data/p.bin\\u0000.txt", mods_test::kPayloadSha256,
         "overlay file path is unsafe"},
        {"missing", Payload::missing, "data/p.bin", mods_test::kPayloadSha256, "cannot open <dir>/data/p.bin"},
        {"FIFO", Payload::fifo, "data/p.bin", mods_test::kPayloadSha256,
         "<dir>/data/p.bin: not a regular file"},
        {"the folder itself", Payload::abc, "data", mods_test::kPayloadSha256, "<dir>/data: not a regular file"},
        {"empty", Payload::empty, "data/p.bin", mods_test::kPayloadSha256, "overlay payload is empty"},
    };
    for (const auto& row : rows) {
        const PackageDir package;
        // Full path of the payload. The accepted row expects the overlay to point here.
        const std::string payload = package.dir + "/data/p.bin";
        if (row.payload == Payload::changed)
            package.write("data/p.bin", "abd");
        if (row.payload == Payload::empty)
            package.write("data/p.bin", "");
        // The FIFO kind also removes the file first, since mkfifo fails on an existing path.
        if (row.payload == Payload::missing || row.payload == Payload::fifo)
            std::filesystem::remove(payload);
        if (row.payload == Payload::fifo) {
            // ASSERT ends the whole test, not only this row, if the FIFO cannot be made.
            ASSERT_EQ(mkfifo(payload.c_str(), 0600), 0);
        }
        // kDiscTarget meets the exact-disc rule for overlays, so only the file path, its contents
        // and the digest decide.
        const PackageDir::Result result = package.read(
            Doc{.targets = kDiscTarget,
                .tables = overlay("target = \"disc_raw\"\noffset = 0\nfile = \"" + row.file + "\"\nsha256 = \"" +
                                  row.sha256 + "\"\n")}
                .text());
        if (row.message.empty()) {
            ASSERT_TRUE(result.ok) << row.what << ": " << result.error;
            // size is the payload's byte count, 3 for the unchanged file. path is the folder
            // joined with the file, not the manifest's relative text.
            EXPECT_EQ(result.package.overlays.at(0).size, 3u);
            EXPECT_EQ(result.package.overlays.at(0).path, std::filesystem::path(payload));
            // Accepted rows end here. The rest compare the full refusal text with <dir> filled in.
            continue;
        }
        EXPECT_EQ(result.error, package.fault(in_folder(row.message, package))) << row.what;
    }
}

// The runtime indexes sectors with 32 bits and offsets with signed 64.
TEST(ModManifest, OverlayRangesStayAddressable) {
    const int64_t user_end = 2048 * (int64_t(1) << 32); // first byte of sector 2^32
    // Rows place the three-byte payload at `offset`. From user_end - 3 its last byte is user_end -
    // 1, still in sector 2^32 - 1; from user_end - 2 it reaches sector 2^32. disc_raw works the
    // same with 2352-byte sectors, and INT64_MAX - 1 plus 3 leaves int64.
    const struct {
        const char* target;
        int64_t offset;
        const char* message;
    } rows[] = {
        {"disc_user", user_end - 3, ""},
        {"disc_user", user_end - 2, "overlay range overflows"},
        {"disc_raw", 2352 * (int64_t(1) << 32) - 3, ""},
        {"disc_raw", 2352 * (int64_t(1) << 32) - 1, "overlay range overflows"},
        {"disc_raw", INT64_MAX - 1, "overlay range overflows"},
    };
    for (const auto& row : rows) {
        const PackageDir package;
        const PackageDir::Result result = package.read(
            Doc{.targets = kDiscTarget,
                .tables = overlay("target = \"" + std::string(row.target) + "\"\noffset = " + std::to_string(row.offset) +
                                  "\nfile = \"data/p.bin\"\nsha256 = \"" + mods_test::kPayloadSha256 + "\"\n")}
                .text());
        // An empty message accepts the row. Otherwise the whole error text must match.
        if (*row.message == '\0') {
            EXPECT_TRUE(result.ok) << row.target << " " << row.offset << ": " << result.error;
        } else {
            EXPECT_EQ(result.error, package.fault(row.message)) << row.target << " " << row.offset;
        }
    }
}

// The patch names data, the folder that holds p.bin, rather than a file. The reader reports it as
// a missing asset, quoting the path as written.
TEST(ModManifest, DerivedDiscPatchMustBeAFile) {
    const PackageDir package;
    const PackageDir::Result result = package.read(
        Doc{.tables = derived("patch = \"data\"\npatch_sha256 = \"" + mods_test::kPayloadSha256 +
                              "\"\noutput_size = 1\noutput_sha256 = \"" + mods_test::kOtherSha256 + "\"\n")}
            .text());
    // Only the text is compared. A successful read would leave the error different from this
    // message, so the row would still fail.
    EXPECT_EQ(result.error, package.fault("derived_disc patch asset is missing: data"));
}

} // namespace
