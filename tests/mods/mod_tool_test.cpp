// mod-tool as a package author runs it: the verdict on standard output or
// the error on standard error, and the exit status.
#include "package_fixture.h"
#include "runtime_fixture.h"
#include "mods/package_manager.h"
#include "tests/support/toml_shapes.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using mods_test::PackageDir;

// mod-tool with its output collected beside the package folder.
mods_test::Spawned mod_tool(const PackageDir& where, std::vector<std::string> args) {
    // The tool's path goes in front as the first argument. The package folder's parent is passed
    // to spawn, the same folder where demo_archive writes demo.zip and where the install tests put
    // their mods root.
    args.insert(args.begin(), TARNIS_MOD_TOOL);
    return mods_test::spawn(args, where.dir + "/..");
}

// The exit statuses this test pins: 0 with a verdict on standard output, 1 for a refused manifest
// with only standard error, and 2 for a bad command line.
TEST(ModTool, ReadManifest) {
    const PackageDir good;
    good.write("manifest.toml", mods_test::kCompleteManifest);
    const mods_test::Spawned ok = mod_tool(good, {"read-manifest", good.manifest});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "ok demo 1.2.0\n");
    EXPECT_EQ(ok.err, "");

    // The same package with its payload named outside its folder.
    const PackageDir unsafe;
    std::string text = mods_test::kCompleteManifest;
    // The 19 bytes replaced are exactly `file = "data/p.bin"`. If that text were absent, find
    // would give npos and std::string::replace would throw, so kCompleteManifest must keep the key
    // in that form.
    text.replace(text.find("file = \"data/p.bin\""), 19, "file = \"../p.bin\"");
    unsafe.write("manifest.toml", text);
    const mods_test::Spawned refused = mod_tool(unsafe, {"read-manifest", unsafe.manifest});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // fault() prefixes the manifest's full path, so the refusal names the file before the reason.
    EXPECT_EQ(refused.err, unsafe.fault("overlay file path is unsafe") + "\n");

    // A byte order mark opens a text only: one before a later header is not TOML.
    const PackageDir marked;
    text = mods_test::kCompleteManifest;
    // The three bytes go in mid-document, right before the `[[target]]` header, so the first line
    // of the file stays valid.
    text.insert(text.find("[[target]]"), "\xEF\xBB\xBF");
    marked.write("manifest.toml", text);
    const mods_test::Spawned not_toml = mod_tool(marked, {"read-manifest", marked.manifest});
    EXPECT_EQ(not_toml.status, 1);
    EXPECT_EQ(not_toml.out, "");
    // Only a fragment of the parser's message is matched, since the full text also carries a
    // position that depends on the manifest's layout.
    EXPECT_NE(not_toml.err.find("expected space or tab"), std::string::npos) << not_toml.err;

    // With no arguments at all, the tool exits 2 and its standard error mentions usage.
    const mods_test::Spawned usage = mod_tool(good, {});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage"), std::string::npos);
    // A command without its path is a usage error too, as is an unknown command with a valid path.
    EXPECT_EQ(mod_tool(good, {"read-manifest"}).status, 2);
    EXPECT_EQ(mod_tool(good, {"frobnicate", good.manifest}).status, 2);
}

// The demo package as a ZIP archive beside the package folder, with
// `manifest` as its manifest.
std::string demo_archive(const PackageDir& where, const std::string& manifest) {
    // The manifest is stored compressed and the payload uncompressed, so the installer has to
    // handle both storage kinds in one archive.
    test_support::ZipWriter zip;
    zip.deflated("manifest.toml", manifest);
    zip.stored("data/p.bin", mods_test::kPayload);
    // Each PackageDir is a fresh temporary folder, so two tests never share this demo.zip.
    const std::string archive = where.dir + "/../demo.zip";
    zip.write(archive);
    return archive;
}

TEST(ModTool, Install) {
    const PackageDir where;
    // The mods root is a sibling of the package folder and does not exist yet. The test expects
    // install to lay the package out under packages/<id>/<version>/ there.
    const std::string archive = demo_archive(where, mods_test::kCompleteManifest), root = where.dir + "/../mods";

    const mods_test::Spawned ok = mod_tool(where, {"install", archive, root});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "installed demo 1.2.0\n");
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(mods_test::slurp(root + "/packages/demo/1.2.0/data/p.bin"), mods_test::kPayload);

    // Installing the same id and version a second time is refused with status 1. This message
    // carries no path prefix.
    const mods_test::Spawned again = mod_tool(where, {"install", archive, root});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "package version is already installed\n");

    // Leaving out the mods root is a usage error, not a refusal.
    EXPECT_EQ(mod_tool(where, {"install", archive}).status, 2);
}

// A manifest line of terminal controls: the library quotes it in its syntax
// error, which reaches the terminal escaped, naming the archive and its
// entry rather than the staging copy that is gone by then.
TEST(ModTool, InstallShowsARefusedManifestEscapedUnderTheArchiveName) {
    const PackageDir where;
    std::string manifest = mods_test::kCompleteManifest;
    // The 7 bytes `name = ` become `name = = "...`, and the doubled `=` is what makes the line a
    // syntax error. The quoted value carries ESC and BEL bytes, and after the `#` the raw pair C2
    // 9B follows, so control bytes appear both inside the string and in the comment tail.
    manifest.replace(manifest.find("name = "), 7, "name = = \"\x1B]0;title\x07\x1B[2J\" # \xC2\x9B" "2J\n");
    const std::string archive = demo_archive(where, manifest), root = where.dir + "/../mods";

    const mods_test::Spawned refused = mod_tool(where, {"install", archive, root});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // Every byte of standard error must be a newline, or at least 0x20 and not 0x7F. Bytes of 0x80
    // and above pass this loop, which is why the C2 9B pair gets its own check below.
    for (const unsigned char c : refused.err)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "raw control byte " << int(c) << " in\n" << refused.err;
    EXPECT_EQ(refused.err.find("\xC2\x9B"), std::string::npos) << refused.err;
    // rfind(prefix, 0) == 0 tests that the text starts with prefix. The error must name the
    // archive and its entry, not a path on disk.
    EXPECT_EQ(refused.err.rfind(archive + ": manifest.toml: ", 0), 0u) << refused.err;
    // The escaped form is `\x` plus two uppercase hex digits per byte. The escaped C2 9B runs
    // straight into the `2J` that followed it.
    EXPECT_NE(refused.err.find("\\x1B]0;title\\x07\\x1B[2J\" # \\xC2\\x9B2J"), std::string::npos) << refused.err;
    // The unpacked copy lives in a staging path that no longer exists when the error prints, so
    // that path must not appear.
    EXPECT_EQ(refused.err.find(".staging"), std::string::npos) << refused.err;
}

// ZIPs of a few KB whose manifests put 32,000 values on one line below
// 32,000 comment lines, or re-open the tables of 4,000-byte headers
// hundreds of times (1 MiB unpacked), kept `mod-tool install` busy for half
// a minute to minutes; the install now takes them at once, as the package
// they are (keys no manifest reads are passed over).
TEST(ModTool, InstallTakesManifestsOfCostlyShapesAtOnce) {
    // The array opens on this line, then 32,000 comment lines and a single line of 32,000 `1,`
    // values with a trailing comma close it. Placed before the complete manifest, `x` is a
    // top-level key that no manifest field reads.
    std::string values_below_comments = "x = [\n";
    for (int i = 0; i < 32000; i++)
        values_below_comments += "#\n";
    for (int i = 0; i < 32000; i++)
        values_below_comments += "1,";
    values_below_comments += "]\n";
    // Each case pairs a label, printed with any failed expectation, with the full manifest text.
    const struct {
        const char* what;
        std::string manifest;
    } cases[] = {
        {"values below comment lines", values_below_comments + mods_test::kCompleteManifest},
        {"re-opened headers", mods_test::kCompleteManifest + test_support::reopened_headers(180)},
    };
    for (const auto& c : cases) {
        const PackageDir where;
        const std::string archive = demo_archive(where, c.manifest), root = where.dir + "/../mods";
        // The five-second limit covers the whole run, process start and ZIP unpacking included.
        const auto start = std::chrono::steady_clock::now();
        const mods_test::Spawned installed = mod_tool(where, {"install", archive, root});
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0) << c.what;
        EXPECT_EQ(installed.status, 0) << c.what << ": " << installed.err;
        EXPECT_EQ(installed.out, "installed demo 1.2.0\n") << c.what;
        EXPECT_EQ(mods_test::slurp(root + "/packages/demo/1.2.0/data/p.bin"), mods_test::kPayload) << c.what;
    }
}

// A package at its list limit: 4,096 patches in a manifest of just under
// 1 MiB read whole.
TEST(ModTool, ReadsAManifestOfFourThousandPatches) {
    // A format 5 manifest with one target and the single feature `main` that every patch names.
    std::string manifest = "format_version = 5\nid = \"big\"\nversion = \"1.0.0\"\nname = \"Big\"\n\n"
                           "[[target]]\ngame_id = \"moonvale\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    // Each formatted patch is 238 bytes, well inside this buffer.
    char patch[512];
    // 24 hex bytes written as 71 characters, used both as the expected and as the replacement
    // bytes.
    const std::string bytes = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33 44 55 66 77";
    // Each patch takes 11+17+20+21+85+84 = 238 bytes, so 4,096 of them make 974,848 bytes. With
    // the 133-byte header that gives 974,981, between the two bounds checked below.
    for (unsigned i = 0; i < 4096; i++) {
        std::snprintf(patch, sizeof patch,
                      "\n[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x%08X\n"
                      "expected = \"%s\"\nreplace = \"%s\"\n",
                      0x80010000u + i * 32, bytes.c_str(), bytes.c_str());
        manifest += patch;
    }
    ASSERT_GT(manifest.size(), 900000u);
    ASSERT_LT(manifest.size(), 1u << 20);
    const PackageDir where;
    where.write("manifest.toml", manifest);
    const mods_test::Spawned ok = mod_tool(where, {"read-manifest", where.manifest});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "ok big 1.0.0\n");

    // The same file is also read in-process, to confirm that all 4,096 patches were kept and not
    // just accepted.
    TarnisV4::ModPackage package;
    std::string error;
    ASSERT_TRUE(TarnisV4::ModPackageManager::read_manifest(where.manifest, package, &error)) << error;
    EXPECT_EQ(package.patches.size(), 4096u);
}

// A manifest with two long lists whose keys come out of order (which
// crashed mod-tool as it parsed them) reads, and the same lists in the
// store's state.toml resolve.
TEST(ModTool, ReadsTwoLongListsOutOfTheOrderOfTheirKeys) {
    // Two 2,000-entry lists, `conflicts` and `breaks_note`, each ending in a trailing comma before
    // its bracket.
    std::string lists = "conflicts = [\n";
    for (int i = 0; i < 2000; i++)
        lists += "  \"" + test_support::state_id("rival", i, 10) + "\",\n";
    lists += "]\nbreaks_note = [\n";
    for (int i = 0; i < 2000; i++)
        lists += "  \"breaks saves made before version " + std::to_string(i) + "\",\n";
    lists += "]\n";
    const PackageDir where;
    where.write("manifest.toml", "format_version = 5\nid = \"big\"\nversion = \"1.0.0\"\nname = \"Big\"\n" + lists +
                                     "\n[[target]]\ngame_id = \"moonvale\"\n");
    const mods_test::Spawned read = mod_tool(where, {"read-manifest", where.manifest});
    // Standard error is cut to 400 characters so a long failure stays readable.
    EXPECT_EQ(read.status, 0) << read.err.substr(0, 400);
    EXPECT_EQ(read.out, "ok big 1.0.0\n");
    TarnisV4::ModPackage package;
    std::string error;
    ASSERT_TRUE(TarnisV4::ModPackageManager::read_manifest(where.manifest, package, &error)) << error;
    ASSERT_EQ(package.conflicts.size(), 2000u);
    EXPECT_EQ(package.conflicts.back(), test_support::state_id("rival", 1999, 10));

    mods_test::ModsRoot mods;
    mods.add_package("hud", "1.0.0", mods_test::kHudBody);
    // The same two list texts go into state.toml under format version 2, alongside a feature
    // selection for `hud`. The resolve must still succeed and print that selection's scale value.
    mods_test::put(mods.state(), "format_version = 2\n" + lists +
                                     "\n[[feature]]\npackage_id = \"hud\"\nid = \"main\"\nenabled = true\n"
                                     "[feature.values]\nscale = \"2\"\n");
    const mods_test::Spawned resolved =
        mods_test::spawn({TARNIS_MOD_TOOL, "resolve", mods.root.string(), "SLUS-99901"}, mods.outside().string());
    EXPECT_EQ(resolved.status, 0) << resolved.err.substr(0, 400);
    EXPECT_NE(resolved.out.find("feature:main:scale=2\n"), std::string::npos) << resolved.out;
}

// The selections of a large mods folder, in the store's own layout (it
// writes them back byte for byte), read back by `mod-tool resolve` with
// every value in the plan: 300 packages of 5 features with 20 options each
// (16-byte option ids, 863 KB), 20 packages of 10 features with 100 options
// (32-byte ids, 818 KB), and one feature of 4,096 options (64-byte ids).
TEST(ModTool, ResolvesTheLargestSelectionsTheStoreSaves) {
    using test_support::state_id;
    // Each shape is packages, features, options and id length in bytes, matching the three layouts
    // described above.
    const test_support::StateShape shapes[] = {{300, 5, 20, 16}, {20, 10, 100, 32}, {1, 1, 4096, 64}};
    for (const auto& shape : shapes) {
        const std::string what = std::to_string(shape.packages) + " x " + std::to_string(shape.features) + " x " +
                                 std::to_string(shape.options) + " options";
        mods_test::ModsRoot mods;
        std::string body;
        // Every package gets the same body: each feature with all its integer options in the range
        // 0 to 99.
        for (int f = 0; f < shape.features; f++) {
            body += mods_test::feature(state_id("f", f, 3), "F");
            for (int o = 0; o < shape.options; o++)
                body += "[[option]]\nfeature = \"" + state_id("f", f, 3) + "\"\nid = \"" +
                        state_id("o", o, shape.id_bytes) +
                        "\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 99\ndefault = 0\n\n";
        }
        for (int p = 0; p < shape.packages; p++)
            mods.add_package(state_id("p", p, 5), "1.0.0", body);
        // The state text is loaded and saved back through the store, then compared byte for byte.
        // A difference would mean the test is not feeding resolve the store's own layout.
        const std::string state = test_support::mod_state_text(shape);
        mods_test::put(mods.state(), state);
        mods.scan();
        std::string error;
        ASSERT_TRUE(mods.store.load_state(&error)) << what << ": " << error;
        ASSERT_TRUE(mods.store.save_state(&error)) << what << ": " << error;
        EXPECT_EQ(mods_test::slurp(mods.state()), state) << what << ": not the store's own layout";
        // The 4,096-option shape has only one package, so its state is held to the lower bound of
        // 290,000 bytes.
        EXPECT_GT(state.size(), shape.id_bytes == 64 ? 290000u : 800000u) << what;

        const mods_test::Spawned resolved =
            mods_test::spawn({TARNIS_MOD_TOOL, "resolve", mods.root.string(), "SLUS-99901"}, mods.outside().string());
        ASSERT_EQ(resolved.status, 0) << what << ": " << resolved.err.substr(0, 400);
        size_t values = 0;
        // Searching again from at + 1 counts every `=12` line. The count must equal packages ×
        // features × options, for example 300 × 5 × 20 = 30,000, so the state text must set every
        // option to 12.
        for (size_t at = resolved.out.find("=12\n"); at != std::string::npos; at = resolved.out.find("=12\n", at + 1))
            values++;
        EXPECT_EQ(values, size_t(shape.packages) * size_t(shape.features) * size_t(shape.options)) << what;
    }
}

TEST(ModTool, Resolve) {
    mods_test::ModsRoot mods;
    mods.add_package("hud", "1.0.0", mods_test::kHudBody);
    mods_test::put(mods.state(), "format_version = 2\n\n[[feature]]\npackage_id = \"hud\"\nid = \"main\"\n"
                                 "enabled = true\n[feature.values]\nscale = \"2\"\n");
    const std::string root = mods.root.string(), scratch = mods.outside().string();
    const auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), TARNIS_MOD_TOOL);
        return mods_test::spawn(args, scratch);
    };

    const mods_test::Spawned ok = tool({"resolve", root, "SLUS-99901"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The plan's lines in order: `source_disc` (empty without a disc), then package@version,
    // feature state, option values, the patch
    // (target@address:expected>replacement:package:feature) and finally the plan's fingerprint.
    EXPECT_EQ(ok.out, "source_disc=\nhud@1.0.0\nfeature:main=enabled\nfeature:main:scale=2\n"
                      "main_exe@80010000:01020304>05060708:hud:main\n"
                      "fingerprint d5f36a08d92577e610a379195e34073a5735eae406c8167db6489f56d1a33852\n");

    const std::string disc = scratch + "/disc.bin";
    mods_test::put(disc, "disc");
    const mods_test::Spawned with_disc = tool({"resolve", root, "SLUS-99901", disc});
    EXPECT_EQ(with_disc.status, 0) << with_disc.err;
    // The first 77 bytes are `source_disc=` (12), the 64-character fingerprint of the disc file's
    // contents, and the newline.
    EXPECT_EQ(with_disc.out.substr(0, 77), "source_disc=" + TarnisV4::fingerprint_text("disc") + "\n");

    // The plan's overlays are measured against the whole disc named, every
    // FILE of its cue sheet; a file the drive cannot read as a disc is none.
    const std::string two_files = mods_test::two_file_disc(scratch);
    const struct {
        std::string what, disc;
        int64_t offset;
        std::string error;
    } overlays[] = {
        {"sector 35, in the second file", two_files, 35 * 2352, ""},
        {"past the last sector", two_files, 60 * 2352 - 2, "cover/main: overlay range exceeds stock image\n"},
        {"four bytes", disc, 0, "cannot open stock image range: " + disc + "\n"},
    };
    for (const auto& row : overlays) {
        // The package targets the fingerprint of this row's disc, so only the overlay range
        // decides the outcome.
        mods.add("cover", "1.0.0",
                 mods_test::package_text("cover", mods_test::fingerprint_of(row.disc),
                                         mods_test::overlay_entry("disc_raw", row.offset, "o.bin", "abc")));
        mods_test::put(mods.root / "packages/cover/1.0.0/o.bin", "abc");
        const mods_test::Spawned resolved = tool({"resolve", root, "SLUS-99901", row.disc});
        EXPECT_EQ(resolved.status, row.error.empty() ? 0 : 1) << row.what << ": " << resolved.err;
        EXPECT_EQ(resolved.err, row.error) << row.what;
        // Removing the cover package lets the next row add its own version from scratch.
        std::filesystem::remove_all(mods.root / "packages/cover");
    }

    // A disc path that does not exist cannot be fingerprinted, so the tool exits with status 1.
    const mods_test::Spawned missing = tool({"resolve", root, "SLUS-99901", scratch + "/none.bin"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cannot fingerprint image: " + scratch + "/none.bin\n");

    mods.add_package("other", "1.0.0",
                     "[[feature]]\nid = \"main\"\nname = \"Main\"\n\n"
                     "[[plugin]]\nfeature = \"main\"\nid = \"no.such.plugin\"\n");
    // The state asks for gone 2.0.0, but only gone 1.0.0 gets installed, so the selection is
    // refused before the plugin is looked at.
    mods_test::put(mods.state(), "format_version = 2\n\n[[package]]\nid = \"gone\"\nversion = \"2.0.0\"\n\n"
                                 "[[feature]]\npackage_id = \"other\"\nid = \"main\"\nenabled = true\n");
    mods.add_package("gone", "1.0.0");
    const mods_test::Spawned refused = tool({"resolve", root, "SLUS-99901"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "selected package/version is not installed: gone\n");
    // With gone no longer selected, the unknown plugin of other/main becomes the reason for
    // refusing.
    mods_test::put(mods.state(), "format_version = 2\n\n[[feature]]\npackage_id = \"other\"\nid = \"main\"\n"
                                 "enabled = true\n");
    EXPECT_EQ(tool({"resolve", root, "SLUS-99901"}).err, "other/main: trusted plugin is unavailable: no.such.plugin\n");

    // Too few arguments and too many both give status 2.
    EXPECT_EQ(tool({"resolve", root}).status, 2);
    EXPECT_EQ(tool({"resolve", root, "SLUS-99901", disc, "more"}).status, 2);
}

// An enabled package whose manifest or payload no longer reads refuses the
// launch with its reason; not enabled, it stands in nobody's way.
TEST(ModTool, AnEnabledPackageThatNoLongerReadsRefusesTheLaunch) {
    mods_test::ModsRoot mods;
    const std::string scratch = mods.outside().string(), root = mods.root.string();
    const discgen::DiscSet disc = mods_test::small_disc(scratch, "GAME", "stock");
    const std::filesystem::path folder = mods.root / "packages/demo/1.0.0";
    const auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), TARNIS_MOD_TOOL);
        return mods_test::spawn(args, scratch);
    };
    const std::string enabled = "format_version = 2\n\n[[feature]]\npackage_id = \"demo\"\nid = \"main\"\n"
                                "enabled = true\n";

    // Each row damages an installed, working package in a different way. The lambdas capture
    // nothing, so they convert to the plain function pointer type.
    const struct {
        const char* what;
        void (*damage)(const std::filesystem::path& folder);
    } rows[] = {
        {"manifest damaged", [](const std::filesystem::path& f) { mods_test::put(f / "manifest.toml", "id = ["); }},
        {"payload deleted", [](const std::filesystem::path& f) { std::filesystem::remove(f / "o.bin"); }},
        {"payload replaced by a FIFO",
         [](const std::filesystem::path& f) {
             std::filesystem::remove(f / "o.bin");
             // A failed ASSERT returns only from this lambda, so the test itself goes on.
             ASSERT_EQ(mkfifo((f / "o.bin").c_str(), 0600), 0);
         }},
    };
    for (const auto& row : rows) {
        // The folder is cleared and rebuilt so every row starts from a package that resolves.
        std::filesystem::remove_all(folder);
        mods.add("demo", "1.0.0",
                 mods_test::package_text("demo", mods_test::fingerprint_of(disc.cue),
                                         mods_test::overlay_entry("disc_user", 0, "o.bin", "abc")));
        mods_test::put(folder / "o.bin", "abc");
        mods_test::put(mods.state(), enabled);
        // A baseline run: resolve succeeds before the damage, so any refusal afterward comes from
        // the damage alone.
        ASSERT_EQ(tool({"resolve", root, "SLUS-99901", disc.cue}).status, 0) << row.what;
        row.damage(folder);

        // The reason begins with the package id and its manifest path, even when it is the payload
        // that broke.
        const std::string reason_prefix = "demo: " + (folder / "manifest.toml").string() + ": ";
        for (const char* command : {"resolve", "commit"}) {
            const mods_test::Spawned run = tool({command, root, "SLUS-99901", disc.cue});
            EXPECT_EQ(run.status, 1) << row.what << ", " << command;
            EXPECT_EQ(run.err.rfind(reason_prefix, 0), 0u) << row.what << ", " << command << ": " << run.err;
            EXPECT_EQ(run.out, "") << row.what << ", " << command;
        }
        // With no selections left, commit hands back the stock cue sheet, so the broken package
        // blocks nothing.
        mods_test::put(mods.state(), "format_version = 2\n");
        EXPECT_EQ(tool({"commit", root, "SLUS-99901", disc.cue}).out, disc.cue + "\n") << row.what;
    }
}

TEST(ModTool, Commit) {
    mods_test::DerivedDiscFixture f;
    // The environment variable is set only for this test's scope, so the tool it spawns finds the
    // decoder there.
    mods_test::ScopedEnv decoder("TARNIS_XDELTA3", "/usr/bin/xdelta3");
    const std::string root = f.mods.root.string(), scratch = f.scripts.path;
    const auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), TARNIS_MOD_TOOL);
        return mods_test::spawn(args, scratch);
    };

    const mods_test::Spawned built = tool({"commit", root, "SLUS-99901", f.stock.cue});
    EXPECT_EQ(built.status, 0) << built.err;
    std::vector<std::string> cached;
    // Exactly one file must be in the cache after the first commit, and it is the derived disc.
    for (const auto& entry : std::filesystem::directory_iterator(f.cache_dir()))
        cached.push_back(entry.path().string());
    ASSERT_EQ(cached.size(), 1u);
    // The first commit prints two progress lines, then the disc's path alone as its last line.
    EXPECT_EQ(built.out, "tarnis: building derived disc for demo...\ntarnis: cached derived disc " + cached[0] + "\n" +
                             cached[0] + "\n");
    EXPECT_EQ(mods_test::slurp(cached[0]), f.target_bytes);
    // A second commit reuses the cached disc and prints only its path.
    EXPECT_EQ(tool({"commit", root, "SLUS-99901", f.stock.cue}).out, cached[0] + "\n");

    // Without the package the stock disc is the one to mount.
    mods_test::put(f.mods.state(), "format_version = 2\n");
    EXPECT_EQ(tool({"commit", root, "SLUS-99901", f.stock.cue}).out, f.stock.cue + "\n");

    mods_test::put(f.mods.state(), "format_version = 2\n\n[[package]]\nid = \"demo\"\nenabled = true\n");
    // A package that does not target the game id given is refused with status 1.
    const mods_test::Spawned refused = tool({"commit", root, "OTHER", f.stock.cue});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "package does not target this game/image: demo\n");
    // Leaving out the disc argument is a usage error for commit.
    EXPECT_EQ(tool({"commit", root, "SLUS-99901"}).status, 2);
}

} // namespace
