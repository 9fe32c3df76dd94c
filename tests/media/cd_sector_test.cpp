#include "media/cd_sector.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>

namespace {

void expect_bytes(const uint8_t* at, std::initializer_list<uint8_t> want, const char* what) {
    size_t i = 0;
    for (uint8_t b : want) {
        EXPECT_EQ(at[i], b) << what << " byte " << i;
        i++;
    }
}

// The parity computed pair by pair, byte by byte, straight from the
// definition: P pairs down the 86 columns, Q pairs along the 52 diagonals.
void reference_parity(uint8_t* sector) {
    auto gf_double = [](uint8_t v) { return uint8_t(v & 0x80 ? (v << 1) ^ 0x11D : v << 1); };
    uint8_t view[2236];
    memcpy(view, sector + 12, sizeof view);
    if (sector[15] == 2)
        memset(view, 0, 4);
    auto pair = [&](size_t start, size_t step, size_t count, uint8_t* first, uint8_t* second) {
        uint8_t a = 0, b = 0;
        for (size_t k = 0, p = start; k < count; k++, p = (p + step) % sizeof view) {
            a = gf_double(uint8_t(a ^ view[p]));
            b ^= view[p];
        }
        uint8_t t = 0; // t / 3 solved by search: t ^ 2t = 2a ^ b
        while (uint8_t(t ^ gf_double(t)) != uint8_t(gf_double(a) ^ b))
            t++;
        *first = t;
        *second = t ^ b;
        // P lies inside what Q covers.
        for (uint8_t* out : {first, second})
            if (size_t(out - sector - 12) < sizeof view)
                view[out - sector - 12] = *out;
    };
    for (size_t m = 0; m < 86; m++)
        pair(m, 86, 24, &sector[2076 + m], &sector[2162 + m]);
    for (size_t m = 0; m < 52; m++)
        pair(86 * (m / 2) + (m % 2), 88, 43, &sector[2248 + m], &sector[2300 + m]);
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

// Random sectors of both modes (Mode 2 with a random subheader), and the
// extremes, against the bytewise parity; the bytes outside the parity and
// the header stay as they were.
TEST(CdSector, ParityMatchesTheBytewiseDefinition) {
    std::mt19937 rng(2352);
    for (int round = 0; round < 64; round++) {
        uint8_t s[2352];
        for (uint8_t& b : s)
            b = round == 0 ? 0 : round == 1 ? 0xFF : uint8_t(rng());
        s[15] = uint8_t(1 + round % 2);
        uint8_t want[2352];
        memcpy(want, s, sizeof s);
        reference_parity(want);
        cd_sector_write_parity(s);
        ASSERT_EQ(memcmp(s, want, sizeof s), 0) << "round " << round << ", mode " << int(s[15]);
    }
}
