// Validation against a build with one selectable backend of its own.
#include "host/bios_image.h"

#include "core/checksum.h"
#include "tests/host/bios_forge.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// This is the CRC the test backend claims. bios_forge writes a 524288-byte file with exactly this
// CRC, and a file of that size with any other CRC is refused below.
constexpr uint32_t kTestCrc = 0x5EED1234u;

// Built once at static initialisation. Its size of 524288 bytes is what bios_accepted_images shows
// as 512 KB.
const BiosImageHeader kHeader = [] {
    BiosImageHeader h{};
    h.size = 524288;
    h.crc32 = kTestCrc;
    h.image_id = "TESTBIOS";
    return h;
}();
// Only the header is set; the other pointers are null and the last field is 0.
BiosBackend g_backend = {&kHeader, nullptr, nullptr, nullptr, 0};

} // namespace

extern "C" {
// These are defined with C linkage so they are the registry symbols the BIOS code reads, which
// gives this binary exactly one backend.
BiosBackend* const psx_bios_registry[] = {&g_backend};
const uint32_t psx_bios_registry_count = 1;
}

namespace {

TEST(BiosRegistry, GeneratedRomActivatesItsBackend) {
    std::string tmpl = (fs::temp_directory_path() / "tarnis-biosreg-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir(tmpl);
    EXPECT_EQ(bios_accepted_images(), "TESTBIOS (512 KB)");

    const fs::path rom = dir / "test.bin";
    bios_forge::write(rom.string(), bios_forge::rom(524288, kTestCrc));
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(rom, &crc, &size), &g_backend);
    EXPECT_EQ(crc, kTestCrc);
    EXPECT_TRUE(validate_bios_for_launch(rom));
    // A passing validation also makes the matched backend the active one.
    EXPECT_EQ(psx_bios_active, &g_backend);

    // Same size, another CRC: refused, and the message names the accepted image.
    const fs::path other = dir / "other.bin";
    bios_forge::write(other.string(), bios_forge::rom(524288, 0x01020304));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(other));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CRC32 01020304) is not an image this build was compiled "
                                                          "from.\n\nThis build accepts: TESTBIOS (512 KB)\n\n"),
              std::string::npos);

    // With a registry, the retail search accepts what a backend was compiled from.
    const fs::path exe_dir = dir / "x";
    fs::create_directories(dir / "bios");
    fs::create_directories(exe_dir);
    // A copy of the accepted file goes under the retail name, in a bios folder one level above the
    // executable's folder. It is found by its backend's CRC.
    fs::copy_file(rom, dir / "bios" / "SCPH5552.BIN");
    // This test has no fixture, so APPIMAGE is cleared here.
    unsetenv("APPIMAGE");
    EXPECT_EQ(discover_retail_bios_near((exe_dir / "runner").c_str()), dir / "bios" / "SCPH5552.BIN");
    fs::remove_all(dir);
}

} // namespace
