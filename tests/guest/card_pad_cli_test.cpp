// A guest program polls the pad and writes, reads and identifies memory
// card 1 through guest-run --cards --pad; the card file must hold the write.
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using guest_cli::TempDir;
using guest_cli::dumped;

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

TEST(CardPadCli, PadPollAndCardWriteReadThroughTheRunner) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const guest_cli::CliRun run =
        guest_cli::run_cli({std::string(TARNIS_GUEST_DIR) + "/card_pad.exe", "--cards", dir.path, "--pad", "0xBFFF",
                            "--vblanks", "10", "--dump", "0x80100000:256"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<uint8_t> page = dumped(run.out, 0x80100000u, 256);
    ASSERT_EQ(page.size(), 256u) << run.out;
    EXPECT_EQ(page[4] | page[5] << 8 | page[6] << 16 | uint32_t(page[7]) << 24, 0xC0DEF00Du) << "program finished";
    EXPECT_EQ(hex(&page[0x10], 5), "FF 41 5A FF BF");
    EXPECT_EQ(hex(&page[0x20], 8), "FF 08 5A 5D 04 00 00 80");
    EXPECT_EQ(page[0x32], 0x47) << "write end status";
    std::vector<uint8_t> pattern(128);
    uint8_t sum = 0x40;
    for (int i = 0; i < 128; i++) {
        pattern[i] = uint8_t(i * 3 + 1);
        sum ^= pattern[i];
    }
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), page.begin() + 0x40));
    EXPECT_EQ(page[0xC0], sum);
    EXPECT_EQ(page[0xC1], 0x47);
    EXPECT_EQ(hex(&page[0xD0], 8), "FF 00 5A 5D 04 00 00 80");

    std::ifstream in(dir.path + "/card1.mcd", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 131072u);
    EXPECT_EQ(hex(file.data(), 2), "4D 43");
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), file.begin() + 0x2000));
    EXPECT_NE(run.out.find("tarnis: card slot=1 path=\"" + dir.path +
                           "/card1.mcd\" bytes=131072 outcome=created_blank magic=4D43 occupied_blocks=0\n"),
              std::string::npos);
}

} // namespace
