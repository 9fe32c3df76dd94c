// BIOS resolution, the retail search and validation with this build's own
// (empty) backend table.
#include "host/bios_image.h"

#include "core/checksum.h"
#include "tests/core/support/child.h"
#include "tests/host/bios_forge.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own empty directory under the system temp folder as root, removed in
// TearDown, and runs with APPIMAGE unset. The working directory is saved because several tests
// change it into root.
class BiosTree : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable
        // buffer. It returns null if no directory could be made.
        std::string tmpl = (fs::temp_directory_path() / "tarnis-bios-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        // The canonical form resolves any symlink in the temp path, so paths built from root
        // compare equal with the absolute paths the resolver returns.
        root = fs::canonical(tmpl);
        saved_cwd = fs::current_path();
        unsetenv("APPIMAGE");
    }
    void TearDown() override {
        // The old directory comes back before root is removed, so no test leaves the process
        // inside a deleted folder.
        fs::current_path(saved_cwd);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root, ec);
    }
    // Only a file's existence matters to the name resolver, so one byte of text is enough. Missing
    // parent folders are made first.
    static void touch(const fs::path& p, const std::string& text = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    fs::path root, saved_cwd;
};

// The expectations fix these rules. A dashed name yields the digits after the dash, an undashed
// one its whole upper-cased stem, and a folder prefix is ignored. A match needs the dashed form, a
// .rom or .bin extension in any case, and a non-empty token.
TEST(BiosTokens, ModelTokenAndNameMatch) {
    EXPECT_EQ(TarnisV4::bios_model_token("SCPH-5552.BIN"), "5552");
    EXPECT_EQ(TarnisV4::bios_model_token("scph5552.bin"), "SCPH5552");
    EXPECT_EQ(TarnisV4::bios_model_token("bios/SCPH-1001.rom"), "1001");
    const struct {
        const char* file;
        const char* token;
        bool match;
    } rows[] = {
        {"x/scph-5552.rom", "5552", true}, {"x/SCPH-5552.BIN", "5552", true}, {"x/scph-5552.img", "5552", false},
        {"x/scph-5552.bin.bak", "5552", false}, {"x/scph5552.bin", "5552", false}, {"x/scph5552.bin", "", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TarnisV4::bios_name_matches(row.file, row.token), row.match) << row.file << " / " << row.token;
}

// SCPH-5552.BIN is absent, but its token 5552 finds scph-5552.rom, and the .img with the same
// token is passed over. SCPH5552.BIN has the token SCPH5552, which no file carries, so that
// request comes back as given.
TEST_F(BiosTree, ResolvesByModelToken) {
    touch(root / "bios" / "scph-5552.rom");
    touch(root / "bios" / "scph-5552.img");
    // The relative requests below are looked up from the working directory, which is now root.
    fs::current_path(root);
    const std::string exe = (root / "bin" / "runner").string();
    EXPECT_EQ(resolve_bios_path("bios/SCPH-5552.BIN", exe.c_str()), root / "bios" / "scph-5552.rom");
    EXPECT_EQ(resolve_bios_path("bios/SCPH5552.BIN", exe.c_str()), fs::path("bios/SCPH5552.BIN"));
    // An existing folder comes back as an absolute path, built from the working directory.
    EXPECT_EQ(resolve_bios_path("bios", exe.c_str()), root / "bios");
    EXPECT_EQ(resolve_bios_path("", exe.c_str()), fs::path());
    EXPECT_EQ(resolve_bios_path(nullptr, exe.c_str()), fs::path());
    // An existing file is kept; a missing absolute path comes back unchanged.
    EXPECT_EQ(TarnisV4::resolve_bios_rom(root / "bios" / "scph-5552.img"), root / "bios" / "scph-5552.img");
    EXPECT_EQ(resolve_bios_path((root / "none" / "x.bin").c_str(), exe.c_str()), root / "none" / "x.bin");
}

// The executable sits in game/bin and the BIOS in game/bios, beside the executable's folder. Root
// itself has no bios folder, so only the search from the executable can find it.
TEST_F(BiosTree, ResolvesRelativeToTheExecutable) {
    const fs::path exe_dir = root / "game" / "bin";
    fs::create_directories(exe_dir);
    touch(root / "game" / "bios" / "SCPH-1001.BIN");
    fs::current_path(root);
    const std::string exe = (exe_dir / "runner").string();
    // Found upward under its own name, then by token in a folder above.
    EXPECT_EQ(resolve_bios_path("bios/SCPH-1001.BIN", exe.c_str()), root / "game" / "bios" / "SCPH-1001.BIN");
    // The requested file is missing, but it carries the same token 1001 as SCPH-1001.BIN.
    EXPECT_EQ(resolve_bios_path("bios/scph1001-1001.rom", exe.c_str()), root / "game" / "bios" / "SCPH-1001.BIN");
}

// With no registry entries the search wants a 524288-byte file whose CRC-32 is 0xD786F0B9. Each
// decoy closer to the executable misses one of the two. The good copy sits in a firmware folder
// two levels above the executable's folder.
TEST_F(BiosTree, RetailSearchWithEmptyRegistry) {
    // The registry comes from what this binary links, and this test needs it empty.
    ASSERT_EQ(psx_bios_registry_count, 0u);
    const fs::path exe_dir = root / "a" / "b";
    fs::create_directories(exe_dir);
    const std::string exe = (exe_dir / "runner").string();
    // Tried earlier in order, but wrong: a wrong CRC, and the right CRC at another size.
    bios_forge::write((exe_dir / "bios" / "SCPH5552.BIN").string(), bios_forge::rom(524288, 0x12345678));
    bios_forge::write((exe_dir / "SCPH5552.BIN").string(), bios_forge::rom(262144, 0xD786F0B9));
    EXPECT_EQ(discover_retail_bios_near(exe.c_str()), fs::path());
    const fs::path good = root / "firmware" / "scph-5552.bin";
    fs::create_directories(good.parent_path());
    const std::vector<uint8_t> rom = bios_forge::rom(524288, 0xD786F0B9);
    // Checks that the forged ROM really has the wanted CRC before the search is judged on it.
    ASSERT_EQ(crc32_compute(rom.data(), rom.size()), 0xD786F0B9u);
    bios_forge::write(good.string(), rom);
    EXPECT_EQ(discover_retail_bios_near(exe.c_str()), good);
}

// With an empty registry, the accepted-image list is a fixed sentence, and the expected label
// still names SCPH5552.BIN.
TEST_F(BiosTree, MismatchReportWithEmptyRegistry) {
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    EXPECT_STREQ(psx_expected_bios_label(), "SCPH5552.BIN");
    const fs::path one = root / "one.bin";
    touch(one, "Z");
    const uint32_t crc = crc32_compute("Z", 1);
    uint32_t got_crc = 0;
    uint64_t got_size = 0;
    // No backend matches, yet the file's CRC and size still come back through the out-parameters.
    EXPECT_EQ(bios_backend_for_file(one, &got_crc, &got_size), nullptr);
    EXPECT_EQ(got_crc, crc);
    EXPECT_EQ(got_size, 1u);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(one));
    // The whole report is compared, so its wording, the upper-case hex CRC and the blank lines all
    // matter.
    char want[512];
    snprintf(want, sizeof want,
             "BIOS Mismatch: That BIOS (1 bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
             "This build accepts: (this build ships its own BIOS)\n\n"
             "The compiled-in code would execute against mismatched data and crash.\n",
             crc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);

    testing::internal::CaptureStderr();
    // A missing file is reported as 0 bytes with CRC 00000000.
    EXPECT_FALSE(validate_bios_for_launch(root / "missing.bin"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(0 bytes, CRC32 00000000)"), std::string::npos);
}

// ru_maxrss is the process's resident high-water mark, in kilobytes on Linux.
long peak_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Skips the six characters of "VmRSS:". atol then passes over the spaces and stops at the kB unit.
// Returns 0 when the line is absent.
long current_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return 0;
}

// ftruncate makes a file of 3 GiB (3 × 1024³ = 3221225472 bytes) without writing any data. The
// check runs in a child process, which exits 0 only if the file is refused and the peak resident
// size grew by under 64 MiB. Reading the file into memory would therefore fail the test.
TEST_F(BiosTree, HugeFileIsRefusedWithoutReadingIt) {
    const std::string path = (root / "huge.bin").string();
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(3221225472ll)), 0);
    close(fd);
    const child::Result r = child::run([&] {
        const long before = current_rss_kb();
        const bool ok = validate_bios_for_launch(path);
        // The growth the check caused, not the test binary's own footprint.
        const long grown_kb = peak_rss_kb() - before;
        // _exit ends the child at once, without running exit handlers in it. Only the exit code
        // goes back to the parent.
        _exit(!ok && grown_kb < 64 * 1024 ? 0 : 3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // The full size is reported while the CRC field stays 00000000, the same as for the missing
    // file in the test above.
    EXPECT_NE(r.stderr_text.find("BIOS Mismatch: That BIOS (3221225472 bytes, CRC32 00000000)"), std::string::npos)
        << r.stderr_text;
}

} // namespace
