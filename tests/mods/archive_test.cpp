// Installing packages from ZIP archives: archives made by Debian's zip as
// users make them, hostile archives from our own writer with every field
// set by hand, bombs, and installations that meet leftovers on disk.
#include "package_fixture.h"
#include "store_fixture.h"
#include "tests/support/source_text.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace TarnisV4;
using Bytes = std::vector<uint8_t>;
using mods_test::kCompleteManifest;
using mods_test::kPayload;
using mods_test::ModsRoot;
using mods_test::slurp;
using test_support::ZipWriter;

// The demo package of the fixtures: its manifest names data/p.bin.
ZipWriter demo_zip() {
    // records[0] is the deflated manifest and records[1] the stored payload; tests below patch
    // these two by index.
    ZipWriter zip;
    zip.deflated("manifest.toml", kCompleteManifest);
    zip.stored("data/p.bin", kPayload);
    return zip;
}

// "a/a/.../a" with `levels` elements.
std::string deep_name(int levels) {
    // deep_name(3) is "a/a/a": one element plus levels - 1 more.
    std::string name = "a";
    for (int i = 1; i < levels; i++)
        name += "/a";
    return name;
}

// Each test gets a fresh ModsRoot, and archives are written outside its root, so staging and
// packages hold only what an install makes.
class Install : public ::testing::Test {
  protected:
    fs::path archive() const { return mods.outside() / "package.zip"; }

    void write(const Bytes& bytes) const { mods_test::put(archive(), std::string(bytes.begin(), bytes.end())); }

    // Installs `bytes` into `target`; the error, empty on success.
    std::string install(const Bytes& bytes) { return install_into(mods, bytes); }
    // Writes the bytes to the one archive path, then installs. A failure with an empty message
    // still returns non-empty text, so it cannot pass for success; id and version are kept only on
    // success.
    std::string install_into(ModsRoot& target, const Bytes& bytes) {
        write(bytes);
        std::string id, version, error;
        if (!target.store.install_archive(archive(), &id, &version, &error))
            return error.empty() ? "(no message)" : error;
        installed_id = id;
        installed_version = version;
        return "";
    }

    // The folder is install- followed by the decimal CRC-32 of the archive bytes. The leftover
    // tests rely on the store using the same name, so one archive maps to one staging folder.
    std::string staging_of(const Bytes& bytes) const {
        return (mods.root / ".staging" / ("install-" + std::to_string(crc32(0, bytes.data(), uInt(bytes.size())))))
            .string();
    }

    // After a refusal: no package, and nothing in the staging area.
    void expect_nothing_left(const std::string& what) const {
        // Staging and packages may each be missing or empty; either counts as nothing left.
        EXPECT_TRUE(mods.store.installed().empty()) << what;
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(mods.root / ".staging") || fs::is_empty(mods.root / ".staging")) << what;
        EXPECT_TRUE(!fs::exists(mods.root / "packages") || fs::is_empty(mods.root / "packages")) << what;
    }

    fs::path destination() const { return mods.root / "packages" / "demo" / "1.2.0"; }

    ModsRoot mods;
    std::string installed_id, installed_version;
};

// Packs a folder with the system zip in three ways and installs each into a fresh root; every
// source file and folder must come back byte for byte. 300000 bytes of source text give -9
// something to deflate and are stored as-is under -0.
TEST_F(Install, ArchivesMadeByZip) {
    // A package folder with subfolders, an empty file and text that deflates.
    const fs::path source = mods.outside() / "source";
    mods_test::put(source / "manifest.toml", kCompleteManifest);
    mods_test::put(source / "data" / "p.bin", kPayload);
    mods_test::put(source / "docs" / "deep" / "notes.txt", "notes\n");
    mods_test::put(source / "docs" / "empty.txt", "");
    const Bytes text = test_support::source_text(TARNIS_SOURCE_DIR, 300000);
    mods_test::put(source / "docs" / "sources.txt", std::string(text.begin(), text.end()));

    const struct {
        const char* what;
        const char* command; // run in the package folder, %s the archive
        bool descriptors;
    } rows[] = {
        {"zip -r -9", "zip -q -r -9 '%s' .", false},
        {"zip -r -0", "zip -q -r -0 '%s' .", false},
        {"into a pipe, with data descriptors", "zip -q -r - . | cat > '%s'", true},
    };
    for (const auto& row : rows) {
        ModsRoot target;
        const fs::path zip_path = target.outside() / "made.zip";
        char command[1024];
        std::snprintf(command, sizeof command, row.command, zip_path.c_str());
        ASSERT_EQ(std::system(("cd '" + source.string() + "' && " + command).c_str()), 0) << row.what;
        const std::string made = slurp(zip_path);
        ASSERT_GT(made.size(), 8u);
        // Byte 6 of the first local header is the low byte of its flags. Bit 3 means the sizes
        // follow in a data descriptor, which zip writes when its output is a pipe, as in the third
        // row.
        EXPECT_EQ((made[6] & 8) != 0, row.descriptors) << row.what << ": flag bit 3 of the first entry";

        std::string id, version, error;
        ASSERT_TRUE(target.store.install_archive(zip_path, &id, &version, &error)) << row.what << ": " << error;
        EXPECT_EQ(id + " " + version, "demo 1.2.0") << row.what;
        // Scanning and selecting the installed version must also succeed.
        ASSERT_TRUE(target.store.scan(&error)) << error;
        ASSERT_TRUE(target.store.select_version("demo", "1.2.0", &error)) << error;
        const fs::path installed = target.root / "packages" / "demo" / "1.2.0";
        // Walks the source tree and expects each entry at the same relative path under the
        // installed version.
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            const fs::path copy = installed / fs::relative(entry.path(), source);
            if (entry.is_directory()) {
                EXPECT_TRUE(fs::is_directory(copy)) << row.what << ": " << copy;
            } else {
                ASSERT_TRUE(fs::is_regular_file(copy)) << row.what << ": " << copy;
                EXPECT_TRUE(slurp(copy) == slurp(entry.path())) << row.what << ": " << copy;
            }
        }
        EXPECT_TRUE(fs::is_empty(target.root / ".staging")) << row.what;
    }
}

// Adds to the demo entries an explicit folder, a backslashed name that becomes
// docs/deep/notes.txt, and an empty file whose sizes follow in a descriptor.
TEST_F(Install, PublishesThePackage) {
    ZipWriter zip = demo_zip();
    zip.directory("docs/");
    zip.stored("docs\\deep\\notes.txt", "notes"); // backslashes are separators
    zip.stored("empty", "");
    zip.records.back().data_descriptor = true;
    ASSERT_EQ(install(zip.bytes()), "");
    EXPECT_EQ(installed_id, "demo");
    EXPECT_EQ(installed_version, "1.2.0");

    EXPECT_EQ(slurp(destination() / "manifest.toml"), kCompleteManifest);
    EXPECT_EQ(slurp(destination() / "data" / "p.bin"), kPayload);
    EXPECT_EQ(slurp(destination() / "docs" / "deep" / "notes.txt"), "notes");
    EXPECT_TRUE(fs::is_regular_file(destination() / "empty"));
    EXPECT_EQ(fs::file_size(destination() / "empty"), 0u);
    EXPECT_TRUE(fs::is_empty(mods.root / ".staging"));

    // The store holds the package where it now lives, payload paths included.
    const ModPackage& package = mods.store.installed().at("demo").at("1.2.0");
    EXPECT_EQ(package.directory, destination());
    ASSERT_EQ(package.overlays.size(), 1u);
    EXPECT_EQ(package.overlays[0].path, destination() / "data" / "p.bin");
    EXPECT_TRUE(mods.store.selections().empty()) << "installing selects nothing";

    // Again: everything is extracted once more, then refused.
    EXPECT_EQ(install(zip.bytes()), "package version is already installed");
    EXPECT_TRUE(fs::is_empty(mods.root / ".staging"));
    EXPECT_EQ(slurp(destination() / "data" / "p.bin"), kPayload);
}

// Each row changes the demo archive in a way that must still install. Several sit exactly at a
// limit whose next step HostileArchives refuses.
TEST_F(Install, AcceptedEdges) {
    const std::string manifest_bytes = kCompleteManifest;
    // The bytes the manifest and payload already declare, subtracted so that the folder entry's
    // declared size brings the total to exactly 256 MiB.
    const uint32_t payload_sizes = uint32_t(manifest_bytes.size() + kPayload.size());
    // The end record is 22 bytes, so 65535 trailing bytes put it 65557 bytes from the end.
    // HostileArchives refuses one byte more.
    const struct {
        const char* what;
        std::function<void(ZipWriter&)> change;
    } rows[] = {
        {"a comment of 65,535 bytes", [](ZipWriter& z) { z.end.comment.assign(65535, 'c'); }},
        {"an end record 65,557 bytes before the end", [](ZipWriter& z) { z.after.assign(65535, 0); }},
        {"a comment length that is wrong", [](ZipWriter& z) { z.end.comment_length = 9; }},
        {"4,096 entries",
         [](ZipWriter& z) {
             // The demo's two entries plus 4094 make exactly 4096.
             for (int i = 0; i < 4094; i++)
                 z.stored("many/" + std::to_string(i), "");
         }},
        {"declared sizes of exactly 256 MiB",
         [&](ZipWriter& z) { z.directory("big/").uncompressed_size = (256u << 20) - payload_sizes; }},
        {"bytes before the first entry", [](ZipWriter& z) { z.before.assign(100, 'x'); }},
        {"a stored manifest with a descriptor",
         [&](ZipWriter& z) {
             // Swaps the deflated manifest for a stored one whose sizes follow in a descriptor.
             z.records[0] = ZipWriter().stored("manifest.toml", manifest_bytes);
             z.records[0].data_descriptor = true;
         }},
        {"local header extras that differ",
         [](ZipWriter& z) {
             // The local header carries 7 extra bytes while the central record has 5 plus a 3-byte
             // comment, so local and central lengths disagree.
             z.records[1].local_extra.assign(7, 'e');
             z.records[1].extra.assign(5, 'e');
             z.records[1].comment.assign(3, 'k');
         }},
        {"a folder entry beside the files in it, and names that differ in case elsewhere",
         [](ZipWriter& z) {
             // data/ repeats the folder that data/p.bin implies. Data/ and DOCS/ name existing
             // folders in another case, which is allowed, while the file names differ beyond case.
             z.directory("data/");
             z.stored("Data/P.bin.txt", "x");
             z.stored("docs/readme", "x");
             z.stored("DOCS/readme.txt", "x");
         }},
        {"a name 32 levels deep", [](ZipWriter& z) { z.stored(deep_name(32), "x"); }},
        {"exactly 4,096 folders",
         [](ZipWriter& z) {
             // 4093 d folders, x and x/y, plus the data folder from data/p.bin, make exactly 4096
             // folders.
             for (int i = 0; i < 4093; i++)
                 z.directory("d" + std::to_string(i) + "/");
             z.directory("x/y/");
         }},
    };
    for (const auto& row : rows) {
        ModsRoot fresh;
        ZipWriter zip = demo_zip();
        row.change(zip);
        // Each row installs into its own fresh root, and the payload must land intact.
        EXPECT_EQ(install_into(fresh, zip.bytes()), "") << row.what;
        EXPECT_EQ(slurp(fresh.root / "packages" / "demo" / "1.2.0" / "data" / "p.bin"), kPayload) << row.what;
    }
}

// Every row must fail with its message and leave no package and nothing in staging.
TEST_F(Install, HostileArchives) {
    std::string refused_manifest = kCompleteManifest;
    // The manifest's first line becomes format_version = 9, which the manifest reader refuses.
    refused_manifest.replace(0, refused_manifest.find('\n'), "format_version = 9");
    // 256 MiB of zeros, deflated once for the bomb row.
    const Bytes bomb_stream = test_support::zlib_deflated_zeros(256u << 20);

    const struct {
        const char* what;
        std::function<Bytes()> archive;
        std::string error;
    } rows[] = {
        {"21 bytes", [] { return Bytes(21, 0); }, "not a ZIP archive"},
        {"a bare end record", [] { return ZipWriter().bytes(); }, "archive root does not contain manifest.toml"},
        {"an end record 65,558 bytes before the end",
         [] {
             // 65536 trailing bytes put the end record one byte beyond the 65557 accepted.
             ZipWriter z = demo_zip();
             z.after.assign(65536, 0);
             return z.bytes();
         },
         "ZIP end record is missing"},
        {"4,097 entries declared",
         [] {
             ZipWriter z = demo_zip();
             z.end.total_entries = 4097;
             return z.bytes();
         },
         "ZIP archive has more than 4,096 entries"},
        {"ZIP64 entry count",
         [] {
             ZipWriter z = demo_zip();
             // 0xFFFF, the ZIP64 marker for the count, is refused as too many entries.
             z.end.total_entries = 0xFFFF;
             return z.bytes();
         },
         "ZIP archive has more than 4,096 entries"},
        {"ZIP64 directory offset",
         [] {
             ZipWriter z = demo_zip();
             // 0xFFFFFFFF, the ZIP64 marker for the offset, is refused as an invalid directory;
             // the size row below gets the same message.
             z.end.directory_offset = 0xFFFFFFFF;
             return z.bytes();
         },
         "ZIP central directory is invalid"},
        {"ZIP64 directory size",
         [] {
             ZipWriter z = demo_zip();
             z.end.directory_size = 0xFFFFFFFF;
             return z.bytes();
         },
         "ZIP central directory is invalid"},
        {"a directory offset into a local header",
         [] {
             ZipWriter z = demo_zip();
             // Offset 0 points the directory at the first local header instead of a central
             // record.
             z.end.directory_offset = 0;
             return z.bytes();
         },
         "ZIP entry record is invalid"},
        {"more entries than records",
         [] {
             ZipWriter z = demo_zip();
             // Three entries are declared over two central records.
             z.end.total_entries = 3;
             return z.bytes();
         },
         "ZIP entry record is invalid"},
        {"a name past the end",
         [] {
             ZipWriter z = demo_zip();
             // A name length of 0xFFFF runs past the end of the archive.
             z.records[1].name_length = 0xFFFF;
             return z.bytes();
         },
         "ZIP entry name is truncated"},
        {"../x",
         [] {
             ZipWriter z = demo_zip();
             z.stored("../x", "x");
             return z.bytes();
         },
         "unsafe ZIP path: ../x"},
        {"a\\..\\..\\x",
         [] {
             ZipWriter z = demo_zip();
             // Backslashes count as separators, so the message shows a/../../x, which climbs above
             // the root.
             z.stored("a\\..\\..\\x", "x");
             return z.bytes();
         },
         "unsafe ZIP path: a/../../x"},
        {"a//",
         [] {
             ZipWriter z = demo_zip();
             // The empty element between the slashes is refused.
             z.directory("a//");
             return z.bytes();
         },
         "unsafe ZIP path: a//"},
        {"an absolute name",
         [] {
             ZipWriter z = demo_zip();
             z.stored("/etc/x", "x");
             return z.bytes();
         },
         "unsafe ZIP path: /etc/x"},
        {"a drive letter",
         [] {
             ZipWriter z = demo_zip();
             // A drive-letter prefix is refused as an unsafe path.
             z.stored("C:x", "x");
             return z.bytes();
         },
         "unsafe ZIP path: C:x"},
        {"encrypted, method 12",
         [] {
             ZipWriter z = demo_zip();
             // Flag bit 0 marks encryption, and that message comes instead of the one about the
             // method.
             z.records[1].flags = 1;
             z.records[1].method = 12;
             return z.bytes();
         },
         "encrypted ZIP entries are not supported"},
        {"method 12",
         [] {
             ZipWriter z = demo_zip();
             z.records[1].method = 12;
             return z.bytes();
         },
         "ZIP compression method is not supported"},
        {"declared sizes of 256 MiB and one byte",
         [] {
             ZipWriter z = demo_zip();
             // One byte over the total that the accepted row reaches exactly.
             z.directory("big/").uncompressed_size =
                 (256u << 20) + 1 - uint32_t(kCompleteManifest.size() + kPayload.size());
             return z.bytes();
         },
         "expanded archive exceeds the size limit"},
        {"a manifest only in a top folder",
         [] {
             ZipWriter z;
             // The manifest sits one folder down, and a root folder named manifest.toml does not
             // count as the file.
             z.stored("pkg/manifest.toml", kCompleteManifest);
             z.stored("manifest.toml/", "");
             return z.bytes();
         },
         "archive root does not contain manifest.toml"},
        {"stored sizes differ",
         [] {
             ZipWriter z = demo_zip();
             // A stored entry must declare equal compressed and uncompressed sizes.
             z.records[1].uncompressed_size = 4;
             return z.bytes();
         },
         "stored ZIP entry has inconsistent size"},
        {"a payload past the end",
         [] {
             ZipWriter z = demo_zip();
             // 1 MiB of declared data runs past the end of the archive.
             z.records[1].compressed_size = 1u << 20;
             return z.bytes();
         },
         "ZIP entry payload is invalid"},
        {"a broken local header",
         [] {
             ZipWriter z = demo_zip();
             // The local signature differs in its low byte.
             z.records[1].local_signature = 0x04034B51;
             return z.bytes();
         },
         "ZIP local entry is invalid"},
        {"a local header past the end",
         [] {
             ZipWriter z = demo_zip();
             // An offset near 4 GiB puts the local header past the archive.
             z.records[1].local_header_offset = 0xFFFFFFF0;
             return z.bytes();
         },
         "ZIP local entry is invalid"},
        {"a corrupt stream",
         [] {
             ZipWriter z = demo_zip();
             z.records[0].payload[0] = 0xFF; // block type 3
             return z.bytes();
         },
         "cannot inflate ZIP entry: manifest.toml"},
        {"a cut stream",
         [] {
             ZipWriter z = demo_zip();
             // Drops the last compressed byte and lowers the declared size to match, so only
             // inflation fails.
             z.records[0].payload.pop_back();
             z.records[0].compressed_size--;
             return z.bytes();
         },
         "cannot inflate ZIP entry: manifest.toml"},
        {"fewer bytes than declared",
         [] {
             ZipWriter z = demo_zip();
             // One more byte is declared than the stream inflates to.
             z.records[0].uncompressed_size++;
             return z.bytes();
         },
         "cannot inflate ZIP entry: manifest.toml"},
        {"a bomb: 256 MiB of zeros declared as 1 MiB",
         [&] {
             // The entry declares 1 MiB but its stream holds 256 MiB of zeros; the install fails
             // while inflating, naming bomb.bin.
             ZipWriter z = demo_zip();
             test_support::ZipRecord& bomb = z.deflated("bomb.bin", Bytes());
             bomb.payload = bomb_stream;
             bomb.compressed_size = uint32_t(bomb_stream.size());
             bomb.uncompressed_size = 1u << 20;
             return z.bytes();
         },
         "cannot inflate ZIP entry: bomb.bin"},
        {"a bad CRC-32",
         [] {
             ZipWriter z = demo_zip();
             // Flips one bit of the stored payload's CRC-32.
             z.records[1].crc32 ^= 1;
             return z.bytes();
         },
         "ZIP entry checksum failed: data/p.bin"},
        {"a folder where a file goes",
         [] {
             ZipWriter z = demo_zip();
             // x/ comes before the file x, yet the message names x/ as the entry needing the
             // folder, so the conflict is reported whatever the order.
             z.directory("x/");
             z.stored("x", "x");
             return z.bytes();
         },
         "ZIP entry x/ needs a folder where the file x stands"},
        {"a file where a folder goes",
         [] {
             ZipWriter z = demo_zip();
             z.stored("x", "x");
             z.stored("x/y", "y");
             return z.bytes();
         },
         "ZIP entry x/y needs a folder where the file x stands"},
        {"a file where a folder goes, in another case",
         [] {
             ZipWriter z = demo_zip();
             // Folder conflicts ignore case: the file DATA blocks the data folder that data/p.bin
             // needs.
             z.stored("DATA", "x");
             return z.bytes();
         },
         "ZIP entry data/p.bin needs a folder where the file DATA stands"},
        {"a second entry of one name",
         [] {
             ZipWriter z = demo_zip();
             // Names compare with case ignored, backslashes read as slashes and dot elements
             // dropped; the message gives the later name with slashes but in its own case.
             z.stored("data/p.bin", "replaced");
             return z.bytes();
         },
         "duplicate ZIP entry: data/p.bin"},
        {"an impostor manifest in another case",
         [] {
             ZipWriter z = demo_zip();
             z.stored("Manifest.TOML", "format_version = 1");
             return z.bytes();
         },
         "duplicate ZIP entry: Manifest.TOML"},
        {"one name written with backslashes and another case",
         [] {
             ZipWriter z = demo_zip();
             z.stored("Data\\P.BIN", "replaced");
             return z.bytes();
         },
         "duplicate ZIP entry: Data/P.BIN"},
        {"one name written with a dot element",
         [] {
             ZipWriter z = demo_zip();
             z.stored("data/./p.bin", "replaced");
             return z.bytes();
         },
         "duplicate ZIP entry: data/./p.bin"},
        {"a folder entry twice",
         [] {
             ZipWriter z = demo_zip();
             z.directory("docs/");
             z.directory("docs/");
             return z.bytes();
         },
         "duplicate ZIP entry: docs/"},
        {"a local header that names another file",
         [] {
             ZipWriter z = demo_zip();
             // The central record and the local header must give the same name.
             z.records[1].local_name = "data/other.bin";
             return z.bytes();
         },
         "ZIP local header names another file: data/p.bin"},
        {"an entry whose data runs into the next entry's header",
         [] {
             // Its size and CRC-32 cover the bytes it takes from the header,
             // so only the overlap itself gives it away.
             ZipWriter z = demo_zip();
             // x's sizes become 13 and its CRC-32 is recomputed over those bytes, which run over
             // y's local header, so the checks on x alone pass.
             z.stored("x", "abc");
             z.stored("y", "");
             // "abc", then y's signature, version, flags and method.
             const Bytes grown = {'a', 'b', 'c', 0x50, 0x4B, 0x03, 0x04, 20, 0, 0, 0, 0, 0};
             z.records[2].compressed_size = z.records[2].uncompressed_size = uint32_t(grown.size());
             z.records[2].crc32 = uint32_t(crc32(0, grown.data(), uInt(grown.size())));
             return z.bytes();
         },
         "ZIP entries share data: x and y"},
        {"a name 33 levels deep",
         [] {
             // 33 elements, one more than the 32 accepted above; the folder row's message keeps
             // its trailing slash.
             ZipWriter z = demo_zip();
             z.stored(deep_name(33), "x");
             return z.bytes();
         },
         "ZIP path deeper than 32 levels: " + deep_name(33)},
        {"a folder 33 levels deep",
         [] {
             ZipWriter z = demo_zip();
             z.directory(deep_name(33) + "/");
             return z.bytes();
         },
         "ZIP path deeper than 32 levels: " + deep_name(33) + "/"},
        {"4,097 folders",
         [] {
             ZipWriter z = demo_zip();
             // The same 4093 folders plus x, x/y, x/y/z and data make 4097.
             for (int i = 0; i < 4093; i++)
                 z.directory("d" + std::to_string(i) + "/");
             z.directory("x/y/z/");
             return z.bytes();
         },
         "archive would create more than 4,096 folders"},
        {"control bytes and a NUL in a name",
         [] {
             ZipWriter z = demo_zip();
             // The explicit length 19 keeps the NUL inside the name; the message escapes the
             // control bytes and the NUL as \x1B, \x07 and \0.
             z.stored(std::string("\x1B]0;title\x07../a\0.txt", 19), "x");
             return z.bytes();
         },
         "unsafe ZIP path: \\x1B]0;title\\x07../a\\0.txt"},
        {"a name of 600 bytes",
         [] {
             ZipWriter z = demo_zip();
             // The message shows the first 240 bytes of a long name, then an ellipsis.
             z.stored(std::string(600, 'n'), "x");
             return z.bytes();
         },
         "unsafe ZIP path: " + std::string(240, 'n') + "\u2026"},
        {"a manifest the reader refuses",
         [&] {
             ZipWriter z = demo_zip();
             // Replaces the manifest record with one carrying the refused format_version.
             z.records[0] = ZipWriter().deflated("manifest.toml", refused_manifest);
             return z.bytes();
         },
         // The archive and its entry, not the staging copy that is gone.
         archive().string() + ": manifest.toml: unsupported format_version"},
    };
    for (const auto& row : rows) {
        const Bytes bytes = row.archive();
        const std::string error = install(bytes);
        // An expected message that ends in a space is matched as a prefix; any other must match
        // exactly.
        if (row.error.back() == ' ') {
            EXPECT_EQ(error.rfind(row.error, 0), 0u) << row.what << ": " << error;
        } else {
            EXPECT_EQ(error, row.error) << row.what;
        }
        expect_nothing_left(row.what);
    }
}

TEST_F(Install, Leftovers) {
    const Bytes bytes = demo_zip().bytes();
    // A staging folder that no running installation holds is a leftover:
    // the same archive clears it and installs.
    fs::create_directories(staging_of(bytes));
    mods_test::put(fs::path(staging_of(bytes)) / "half", "x");
    EXPECT_EQ(install(bytes), "");
    EXPECT_FALSE(fs::exists(destination() / "half"));
    EXPECT_TRUE(fs::is_empty(mods.root / ".staging"));
    // Removing the installed version lets the same archive install again below.
    fs::remove_all(mods.root / "packages");

    // One that a running installation holds is left to it.
    fs::create_directories(staging_of(bytes));
    mods_test::put(fs::path(staging_of(bytes)) / "half", "x");
    // The lock file sits beside the staging folder with .lock appended. An exclusive flock on it
    // looks like a running installation, so the store refuses and keeps the folder.
    const int held = open((staging_of(bytes) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(install(bytes), "archive is being installed by another process");
    EXPECT_TRUE(fs::exists(fs::path(staging_of(bytes)) / "half"));
    // Closing the descriptor releases the lock.
    close(held);
    fs::remove_all(mods.root / ".staging");

    // A destination that cannot even be examined: the error, and the
    // staging folder gone.
    fs::create_directories(mods.root / "packages");
    // A relative link named demo that points at demo resolves to itself, so the destination cannot
    // be examined; only the message prefix is checked.
    fs::create_symlink("demo", mods.root / "packages" / "demo");
    const std::string error = install(bytes);
    EXPECT_EQ(error.rfind("cannot install archive: ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_empty(mods.root / ".staging"));
    fs::remove(mods.root / "packages" / "demo");

    // A staging root that is a file.
    fs::remove_all(mods.root / ".staging");
    // A plain file at the staging root's path makes the root impossible to create.
    mods_test::put(mods.root / ".staging", "file");
    EXPECT_EQ(install(bytes).rfind("cannot create install staging root: ", 0), 0u);
    fs::remove(mods.root / ".staging");

    // With every obstacle gone, the archive installs.
    EXPECT_EQ(install(bytes), "");
}

TEST_F(Install, AfterAnInstallationThatCrashed) {
    // A child dies inside the installation (its file size limit kills it
    // while it writes the payload), leaving its staging folder behind.
    ZipWriter zip = demo_zip();
    // 64 KiB of payload against the child's 32 KiB file-size limit.
    zip.stored("big.bin", Bytes(64 << 10, 7));
    const Bytes bytes = zip.bytes();
    write(bytes);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the child mid-extraction by default.
    // _exit is reached only if the installation returns, and it runs no exit handlers or static
    // destructors in the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit limit = {32 << 10, 32 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        mods.store.install_archive(archive(), nullptr, nullptr, nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by SIGXFSZ shows the child stopped inside extraction, leaving its staging folder with
    // no lock held.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    ASSERT_TRUE(fs::exists(staging_of(bytes)));

    // The next installation treats that folder as a leftover, clears it and writes the full 64
    // KiB.
    EXPECT_EQ(install(bytes), "");
    EXPECT_TRUE(slurp(destination() / "big.bin") == std::string(64 << 10, 7));
    EXPECT_TRUE(fs::is_empty(mods.root / ".staging"));
}

TEST_F(Install, ReadsOnlyRegularArchives) {
    const fs::path fifo = mods.outside() / "fifo.zip";
    // A missing file, a folder and a FIFO are each refused, and the message names the path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = mods.outside() / "big.zip";
    mods_test::put(big, "");
    // A sparse file one byte over 256 MiB is refused on its size alone.
    fs::resize_file(big, (256u << 20) + 1);
    const struct {
        fs::path archive;
        std::string error;
    } rows[] = {
        {mods.outside() / "none.zip", "cannot open " + (mods.outside() / "none.zip").string()},
        {mods.outside(), mods.outside().string() + ": not a regular file"},
        {fifo, fifo.string() + ": not a regular file"},
        {big, "archive larger than 256 MiB"},
    };
    // Each row fails with its exact message and leaves nothing behind.
    for (const auto& row : rows) {
        std::string error;
        EXPECT_FALSE(mods.store.install_archive(row.archive, nullptr, nullptr, &error)) << row.archive;
        EXPECT_EQ(error, row.error);
        expect_nothing_left(row.archive.string());
    }
}

} // namespace
