// state.toml: the exact text the writer produces, a golden file that
// survives load and save byte for byte, every load error, and saves that
// fail without losing the earlier file.
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace TarnisV4;
using mods_test::feature;
using mods_test::ModsRoot;
using mods_test::slurp;

// A legacy package with values, a feature-style one with values and a
// resource, a selection whose package is gone, a key that must be quoted,
// and values holding a line feed, '"' and '\'.
const std::string kGolden = R"(format_version = 2

[[package]]
id = "fs"
version = "1.0.0"

[[package]]
id = "gone"
version = "3.1.4"

[[package]]
id = "old"
enabled = true
[package.values]
"a.b" = "line\nfeed"
lives = "q\"uote\\back"

[[feature]]
package_id = "fs"
id = "main"
enabled = true
[feature.values]
mode = "fast"
[feature.resources]
art = "/tmp/pic.png"

[[feature]]
package_id = "gone"
id = "x"
enabled = false
)";

// Each test gets a fresh mods folder with two scanned packages: "old", which has no features, and
// "fs", which has feature main (off by default), feature side (on by default) and side's integer
// option level from 0 to 3. The expected texts below depend on exactly these manifests.
class StateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        mods.add_package("old", "1.0.0");
        mods.add_package("fs", "1.0.0", feature("main", "Main") + feature("side", "Side", true) +
                                            "[[option]]\nfeature = \"side\"\nid = \"level\"\nlabel = \"Level\"\n"
                                            "type = \"integer\"\nmin = 0\nmax = 3\ndefault = 0\n");
        // The scan comes after the manifests are written so that later calls such as
        // set_feature_option on fs and set_enabled on old find these packages installed.
        mods.scan();
    }

    // Loads `text` as state.toml; the error text, empty on success.
    std::string load(const std::string& text) {
        // The text stays on disk after the load, so a following save() overwrites it and slurps
        // the new bytes back.
        mods_test::put(mods.state(), text);
        std::string error;
        // Only load_state's result decides success; on failure the error it filled in is returned,
        // so tests compare against "" to mean success.
        return mods.store.load_state(&error) ? std::string() : error;
    }

    // A failed save is recorded through EXPECT_TRUE, but the file is still read back, so the
    // caller's comparison shows whatever text is left on disk.
    std::string save() {
        std::string error;
        EXPECT_TRUE(mods.store.save_state(&error)) << error;
        return slurp(mods.state());
    }

    ModsRoot mods;
};

// A fresh root has no state.toml, and loading that succeeds with no selections; the save then
// writes only the format line.
TEST_F(StateFile, EmptySelection) {
    std::string error;
    EXPECT_TRUE(mods.store.load_state(&error)) << "no state file: " << error;
    EXPECT_TRUE(mods.store.selections().empty());
    EXPECT_EQ(save(), "format_version = 2\n");
}

// Escaped values must come back decoded (\n, \" and \\), and two full round trips must both
// reproduce kGolden byte for byte. The second round trip starts from the saved file, not from the
// literal, so writing must be stable when repeated.
TEST_F(StateFile, GoldenFileRoundTrip) {
    ASSERT_EQ(load(kGolden), "");
    const ModSelections& selections = mods.store.selections();
    EXPECT_EQ(selections.at("old").values.at("a.b"), "line\nfeed");
    EXPECT_EQ(selections.at("old").values.at("lives"), "q\"uote\\back");
    EXPECT_EQ(selections.at("fs").features.at("main").resources.at("art"), "/tmp/pic.png");
    EXPECT_EQ(selections.at("gone").version, "3.1.4");
    // The selections of "gone", whose package is not installed, are written back with their
    // version and their switched-off feature.
    EXPECT_EQ(save(), kGolden);
    ASSERT_EQ(load(slurp(mods.state())), "");
    EXPECT_EQ(save(), kGolden);
}

// A format 1 file is loaded, so its feature table is ignored. Then side's level is set to 2 and
// old is switched off. The save drops fs's package-level switch and its value x. It writes side
// with enabled = true because side was never switched and defaults on, stores level as the string
// "2", and leaves main out.
TEST_F(StateFile, WhatASaveDropsAndFixes) {
    // A feature-style package's package-level values and switch are not
    // its own, and a feature never switched is saved at its default.
    ASSERT_EQ(load("format_version = 1\n\n[[package]]\nid = \"fs\"\nenabled = true\n[package.values]\nx = 1\n"
                   "\n[[feature]]\npackage_id = \"fs\"\nid = \"main\"\nenabled = true\n"),
              "");
    EXPECT_TRUE(mods.store.selections().at("fs").features.empty()) << "format 1 has no feature tables";
    std::string error;
    ASSERT_TRUE(mods.store.set_feature_option("fs", "side", "level", "2", &error)) << error;
    ASSERT_TRUE(mods.store.set_enabled("old", false, &error)) << error;
    EXPECT_EQ(save(), "format_version = 2\n\n[[package]]\nid = \"fs\"\n\n[[package]]\nid = \"old\"\nenabled = false\n"
                      "\n[[feature]]\npackage_id = \"fs\"\nid = \"side\"\nenabled = true\n[feature.values]\nlevel = \"2\"\n");
}

// The first text has two tables for "old" and a feature table for a package that is not installed.
// Wrongly typed fields and non-string scalar values do not make the load fail.
TEST_F(StateFile, LoadedValues) {
    ASSERT_EQ(load(R"(format_version = 2

[[package]]
id = "old"
enabled = "yes"
version = 7
[package.values]
flag = true
count = -5
text = "t"

[[package]]
id = "old"
version = "1.0.0"

[[feature]]
package_id = "nopkg"
id = "f"
enabled = true
[feature.values]
off = false
)"),
              "");
    const ModSelections& selections = mods.store.selections();
    // A later table of the same id replaces the earlier one whole.
    EXPECT_EQ(selections.at("old"), (ModSelection{.version = "1.0.0"}));
    // A feature table naming an unknown package still creates a selection for it: switched off,
    // with no version, and holding that feature.
    const ModSelection& created = selections.at("nopkg");
    EXPECT_FALSE(created.enabled);
    EXPECT_EQ(created.version, "");
    EXPECT_TRUE(created.features.at("f").enabled_set);
    // The boolean false is kept as its TOML text, "false".
    EXPECT_EQ(created.features.at("f").values.at("off"), "false");

    // The same wrongly typed fields are loaded again on their own. This shows that enabled = "yes"
    // and version = 7 are dropped rather than rejected, while boolean and integer values become
    // the texts "true" and "-5".
    ASSERT_EQ(load("format_version = 2\n[[package]]\nid = \"old\"\nenabled = \"yes\"\nversion = 7\n"
                   "[package.values]\nflag = true\ncount = -5\n"),
              "");
    const ModSelection& old = mods.store.selections().at("old");
    EXPECT_FALSE(old.enabled) << "a string is not a boolean";
    EXPECT_EQ(old.version, "") << "an integer is not a version";
    EXPECT_EQ(old.values.at("flag"), "true");
    EXPECT_EQ(old.values.at("count"), "-5");
}

// Every row must fail with "<path>: " and then either exactly the row's message or, when prefix is
// set, a message starting with it. An empty prefix accepts any message but still checks the path
// framing. id97 is 97 bytes long, and the store rejects it both as a package id and as a resource
// id.
TEST_F(StateFile, LoadErrors) {
    const std::string path = mods.state().string();
    const std::string id97(97, 'a');
    const struct {
        const char* what;
        std::string text;
        std::string message; // after "<path>: "; a prefix when `prefix`
        bool prefix;
    } rows[] = {
        {"format 3", "format_version = 3\n", "unsupported state format_version", false},
        {"format 0", "format_version = 0\n", "unsupported state format_version", false},
        {"format as a string", "format_version = \"2\"\n", "", true},
        {"no format", "[[package]]\nid = \"a\"\n", "", true},
        {"syntax", "format_version = \n", "", true},
        {"package id of 97 bytes", "format_version = 2\n[[package]]\nid = \"" + id97 + "\"\n",
         "invalid state package id", false},
        {"package id .a", "format_version = 2\n[[package]]\nid = \".a\"\n", "invalid state package id", false},
        {"package id in upper case", "format_version = 2\n[[package]]\nid = \"Ab\"\n", "invalid state package id",
         false},
        {"package without id", "format_version = 2\n[[package]]\nversion = \"1\"\n", "", true},
        {"package not an array", "format_version = 2\npackage = 1\n", "", true},
        {"float value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n",
         "state option values must be scalar", false},
        {"array value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = [1]\n",
         "state option values must be scalar", false},
        {"feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", "", true},
        {"feature package id", "format_version = 2\n[[feature]]\npackage_id = \"A\"\nid = \"f\"\nenabled = true\n",
         "invalid state feature identity", false},
        {"feature id", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f.\"\nenabled = true\n",
         "invalid state feature identity", false},
        {"feature value a date",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\n"
         "x = 1979-05-27\n",
         "state feature option values must be scalar", false},
        {"resource id",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\n"
         "\"" + id97 + "\" = \"p\"\n",
         "invalid state feature resource id", false},
        {"resource path a number",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\n"
         "art = 1\n",
         "state feature resource paths must be strings", false},
        {"byte 0xFF", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = \"\xFF\"\n",
         "not valid UTF-8", true},
    };
    for (const auto& row : rows) {
        const std::string error = load(row.text);
        // rfind with position 0 matches only at the start, so this checks for a prefix.
        ASSERT_EQ(error.rfind(path + ": ", 0), 0u) << row.what << ": " << error;
        // The search starts at position 1, past the leading path, so only a second copy of the
        // path is found.
        EXPECT_EQ(error.find(path, 1), std::string::npos) << row.what << ": the path once: " << error;
        // What follows the path and the two characters ": ".
        const std::string message = error.substr(path.size() + 2);
        if (row.prefix)
            EXPECT_EQ(message.rfind(row.message, 0), 0u) << row.what << ": " << error;
        else
            EXPECT_EQ(message, row.message) << row.what;
    }
    // What was read before the fault stays.
    load("format_version = 2\n[[package]]\nid = \"a\"\n[[package]]\nid = \"B\"\n");
    // The id "B" is invalid, so the load fails, yet the package "a" from the table before it
    // remains in the selections.
    EXPECT_EQ(mods.store.selections().count("a"), 1u);
}

TEST_F(StateFile, TextsTomlCannotHoldRaw) {
    const fs::path odd = fs::path(mods.outside()) / "tab\there\x01 caf\xC3\xA9.png";
    mods_test::put(odd, "png");
    mods.add_package("art", "1.0.0", feature("f", "F") +
                                         "[[resource]]\nfeature = \"f\"\nid = \"image\"\nlabel = \"Image\"\n");
    mods.scan();
    std::string error;
    ASSERT_TRUE(mods.store.set_feature_resource_path("art", "f", "image", odd, &error)) << error;
    const std::string text = save();
    EXPECT_NE(text.find("tab\there\\u0001 caf\xC3\xA9.png"), std::string::npos) << text;
    ASSERT_EQ(load(text), "");
    EXPECT_EQ(mods.store.feature_resource_path("art", "f", "image"), odd);
    EXPECT_EQ(save(), text);
}

// The store reads back whatever it writes up to the reader's 1 MiB cap, and
// refuses to write past it: the earlier file stays, and the message says
// why.
TEST_F(StateFile, ASelectionPastTheReadersCapIsNotSaved) {
    // Selections of a package no longer installed, 4,000 values a feature,
    // up to 100 bytes below 1 MiB in the store's own layout.
    constexpr size_t kCap = 1u << 20;
    // The text is built in the store's own layout, so a save of the loaded selections must
    // reproduce it exactly.
    std::string text = "format_version = 2\n\n[[package]]\nid = \"gone\"\nversion = \"1.0.0\"\n";
    // Feature numbers start at 100 and option numbers at 1000, so every id has the same digit
    // count and the order of appending is also the byte-wise order of the ids. Each value line is
    // 31 bytes, so a full feature of 4,000 lines adds about 124,000 bytes.
    for (int f = 100; text.size() < kCap - 200; f++) {
        text += "\n[[feature]]\npackage_id = \"gone\"\nid = \"x" + std::to_string(f) + "\"\nenabled = true\n"
                "[feature.values]\n";
        for (int o = 1000; o < 5000; o++) {
            const std::string line = "o" + std::to_string(o) + " = \"" + std::string(20, 'v') + "\"\n";
            // A line is skipped once it would pass kCap - 100, so the loop ends with the text
            // between kCap - 131 and kCap - 100 bytes long. The outer condition then stops because
            // kCap - 200 has been passed.
            if (text.size() + line.size() > kCap - 100)
                break;
            text += line;
        }
    }
    ASSERT_EQ(load(text), "");
    EXPECT_EQ(save(), text) << "read back and written again as it was";

    // A choice more takes it past the cap.
    std::string error;
    // Setting level on the installed fs package and switching on main add a feature table of their
    // own, and that takes the saved text past the cap.
    ASSERT_TRUE(mods.store.set_feature_option("fs", "side", "level", "3", &error)) << error;
    ASSERT_TRUE(mods.store.set_feature_enabled("fs", "main", true, &error)) << error;
    EXPECT_FALSE(mods.store.save_state(&error));
    EXPECT_EQ(error, "cannot save state: state.toml would be refused when read back: larger than 1 MiB");
    // Besides the unchanged state.toml, only the packages folder may remain in the root; no
    // temporary or partial file is left beside them.
    EXPECT_EQ(slurp(mods.state()), text) << "the earlier file is kept";
    for (const auto& entry : fs::directory_iterator(mods.root))
        EXPECT_TRUE(entry.path().filename() == "state.toml" || entry.path().filename() == "packages")
            << entry.path();
}

// Turning state.toml into a non-empty folder makes publishing the new file fail. The error must
// start with "cannot publish state: ", and the folder with its content must survive.
TEST_F(StateFile, FailedSavesKeepTheEarlierFile) {
    // A folder in the way of the rename: the earlier "file" stays, and no
    // temporary is left beside it.
    fs::create_directories(mods.state() / "inside");
    std::string error;
    EXPECT_FALSE(mods.store.save_state(&error));
    EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(mods.state() / "inside"));
    for (const auto& entry : fs::directory_iterator(mods.root))
        EXPECT_TRUE(entry.path().filename() == "state.toml" || entry.path().filename() == "packages")
            << entry.path();

    // A file where the mods folder should be.
    ModPackageManager blocked(mods.root / "packages" / "old" / "1.0.0" / "manifest.toml" / "mods");
    // This store is rooted under manifest.toml, which is a regular file, so creating its mods
    // folder fails and the save reports that first.
    EXPECT_FALSE(blocked.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

} // namespace
