#include "media/cd_sector.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

void expect_bytes(const uint8_t* at, std::initializer_list<uint8_t> want, const char* what) {
    size_t i = 0;
    for (uint8_t b : want) {
        EXPECT_EQ(at[i], b) << what << " byte " << i;
        i++;
    }
}

} // namespace

TEST(CdSector, EdcCheckValue) {
    EXPECT_EQ(cd_sector_edc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x6EC2EDC4u);
}

// Sectors that chdman recognised as carrying correct parity.
TEST(CdSector, Mode1ParityMatchesKnownSector) {
    uint8_t s[2352] = {0};
    cd_sector_write_header(s, 0, 1);
    for (int j = 0; j < 2048; j++)
        s[16 + j] = uint8_t(j);
    cd_sector_finish_mode1(s);
    expect_bytes(s + 12, {0x00, 0x02, 0x00, 0x01}, "header");
    expect_bytes(s + 2064, {0x27, 0x97, 0x39, 0xE6}, "EDC");
    expect_bytes(s + 2076, {0x42, 0x13, 0xC7, 0x94}, "P");
    expect_bytes(s + 2162, {0x8E, 0xDC, 0xD9, 0x8A}, "P second half");
    expect_bytes(s + 2248, {0x46, 0xE9, 0x44, 0x86}, "Q");
    expect_bytes(s + 2300, {0x81, 0x2C, 0xE6, 0x25}, "Q second half");
    expect_bytes(s + 2348, {0xD0, 0x7C, 0x65, 0x23}, "tail");
}

TEST(CdSector, Mode2Form1ParityIgnoresHeader) {
    uint8_t s[2352] = {0};
    cd_sector_write_header(s, 0, 2);
    s[18] = s[22] = 0x08;
    for (int j = 0; j < 2048; j++)
        s[24 + j] = uint8_t(7 * j);
    cd_sector_finish_mode2_form1(s);
    expect_bytes(s + 2072, {0xE5, 0xC3, 0x25, 0x6A}, "EDC");
    expect_bytes(s + 2076, {0x0B, 0x58, 0xFA, 0x1B}, "P");
    expect_bytes(s + 2248, {0x74, 0xF0, 0xF4, 0xA7}, "Q");
    expect_bytes(s + 2348, {0x72, 0x04, 0xD7, 0x81}, "tail");
    EXPECT_EQ(s[15], 2) << "the header is restored after the parity pass";
}

TEST(CdSector, HeaderCarriesBcdAbsoluteTime) {
    uint8_t s[16];
    cd_sector_write_header(s, 4500 * 12 + 75 * 34 + 56 - 150, 2);
    EXPECT_EQ(memcmp(s, cd_sector_sync_pattern, 12), 0);
    expect_bytes(s + 12, {0x12, 0x34, 0x56, 0x02}, "header");
}
