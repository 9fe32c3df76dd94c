// The display colour table for each screen model: its fixed points (black,
// white, the raw expansion), how strength and gamut change it, and the name
// parser the configuration uses.
#include "gpu/color/color_lut.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>

namespace {

// Lets a unique_ptr free each table through color_lut_destroy, so tables are released when they
// leave scope, even when an ASSERT ends a test early.
struct TableDeleter {
    void operator()(uint8_t* t) const { color_lut_destroy(t); }
};
using Table = std::unique_ptr<uint8_t, TableDeleter>;

// Builds a table for one screen kind; strength -1.0 and gamut 0 are the defaults the tests compare
// other settings against, and a null result is left for the caller to check.
Table make(int kind, double strength = -1.0, int gamut = 0) {
    ColorLutParams p{kind, strength, gamut};
    return Table(color_lut_create(&p));
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The result starts zeroed, so the comparison never reads indeterminate channel bytes.
Rgb lookup(const Table& t, uint32_t color) {
    Rgb c{};
    color_lut_map555(t.get(), color, &c.r, &c.g, &c.b);
    return c;
}

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

// Two tables count as the same only when every one of their COLOR_LUT_BYTES bytes matches.
bool same_table(const Table& a, const Table& b) {
    return memcmp(a.get(), b.get(), COLOR_LUT_BYTES) == 0;
}

} // namespace

TEST(ColorLut, RawTableIsPlainBitExpansion) {
    // A raw kind and a null parameter pointer must both give the pass-through table.
    Table tables[] = {make(SCREEN_KIND_RAW), Table(color_lut_create(nullptr))};
    for (const Table& t : tables) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t.get()), 1);
        EXPECT_EQ(lookup(t, 0x7FFF), (Rgb{255, 255, 255}));
        // 0x0421 puts level 1 of 31 in every channel: shifted up three bits, with its top two bits
        // repeated below, it gives 8, while level 31 gives 255.
        EXPECT_EQ(lookup(t, 0x0421), (Rgb{8, 8, 8}));
        EXPECT_EQ(lookup(t, 0x0000), (Rgb{0, 0, 0}));
        EXPECT_EQ(lookup(t, 0x001F), (Rgb{255, 0, 0})) << "red is in bits 0-4";
        EXPECT_EQ(lookup(t, 0x7C00), (Rgb{0, 0, 255})) << "blue is in bits 10-14";
    }
}

TEST(ColorLut, ScreenModelsLiftBlackAndDimWhite) {
    struct {
        int kind;
        uint8_t black, white;
    } cases[] = {{SCREEN_KIND_CRT, 13, 246}, {SCREEN_KIND_COMPOSITE, 29, 244}, {SCREEN_KIND_TRINITRON, 7, 249}};
    // Each model must raise pure black above 0 and hold white below 255 by its own amounts, and
    // must not be pass-through.
    for (auto c : cases) {
        Table t = make(c.kind);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t.get()), 0) << "kind " << c.kind;
        EXPECT_EQ(lookup(t, 0x0000), (Rgb{c.black, c.black, c.black})) << "kind " << c.kind;
        EXPECT_EQ(lookup(t, 0x7FFF), (Rgb{c.white, c.white, c.white})) << "kind " << c.kind;
        // c5 * 0x421 puts one 5-bit level in all three channels (level 10 is 0x294A); only red is
        // checked for never falling as the level rises.
        for (uint32_t c5 = 1; c5 < 32; c5++) {
            uint8_t prev = lookup(t, (c5 - 1) * 0x421).r, cur = lookup(t, c5 * 0x421).r;
            EXPECT_LE(prev, cur) << "greys rise with the level, kind " << c.kind << " level " << c5;
        }
    }
}

TEST(ColorLut, StrengthIsCappedAndNegativeMeansDefault) {
    // Strengths above 1.0 are clipped to 1.0, and any negative strength takes the kind's default.
    EXPECT_TRUE(same_table(make(SCREEN_KIND_CRT, 5.0), make(SCREEN_KIND_CRT, 1.0)));
    EXPECT_TRUE(same_table(make(SCREEN_KIND_CRT, -0.5), make(SCREEN_KIND_CRT, -1.0)));
    EXPECT_TRUE(same_table(make(SCREEN_KIND_CRT, 0.0), make(SCREEN_KIND_CRT, -1.0))) << "crt defaults to 0";
    EXPECT_FALSE(same_table(make(SCREEN_KIND_CRT, 1.0), make(SCREEN_KIND_CRT, 0.0))) << "strength moves gamma";
    EXPECT_TRUE(same_table(make(SCREEN_KIND_COMPOSITE, 0.25), make(SCREEN_KIND_COMPOSITE, -1.0)));
    EXPECT_TRUE(same_table(make(SCREEN_KIND_TRINITRON, 1.0), make(SCREEN_KIND_TRINITRON, 0.0)))
        << "trinitron ignores strength";
}

TEST(ColorLut, WideGamutKeepsGreysAndMovesSaturatedColours) {
    Table srgb = make(SCREEN_KIND_CRT, -1.0, 0), wide = make(SCREEN_KIND_CRT, -1.0, 1);
    for (uint32_t c5 : {0u, 10u, 31u})
        EXPECT_EQ(lookup(srgb, c5 * 0x421), lookup(wide, c5 * 0x421)) << "both outputs share the D65 white";
    // 0x001F is full red with no green or blue, a saturated colour the wide gamut must move.
    EXPECT_NE(lookup(srgb, 0x001F), lookup(wide, 0x001F));
    // Gamut 7 must give the same red as gamut 0.
    EXPECT_EQ(lookup(make(SCREEN_KIND_CRT, -1.0, 7), 0x001F), lookup(srgb, 0x001F)) << "only 1 selects wide gamut";
}

TEST(ColorLut, Map555IgnoresTheMaskBit) {
    Table t = make(SCREEN_KIND_COMPOSITE);
    // Bit 15 (0x8000) is the mask bit; each colour must map alike with and without it.
    for (uint32_t c : {0x0000u, 0x1234u, 0x7FFFu, 0x03E0u})
        EXPECT_EQ(lookup(t, 0x8000 | c), lookup(t, c)) << std::hex << c;
}

TEST(ColorLut, NullTableAndUnknownKinds) {
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    color_lut_destroy(nullptr);
    // Kind 9 lies outside the known kinds yet must still give a table, identical to raw.
    Table odd = make(9);
    ASSERT_NE(odd, nullptr);
    EXPECT_TRUE(same_table(odd, make(SCREEN_KIND_RAW))) << "a kind outside 0..3 is raw";
}

TEST(ColorLut, ScreenKindNames) {
    struct {
        const char* name;
        int ok, kind;
    } cases[] = {{"raw", 1, 0},  {"crt", 1, 1},   {"composite", 1, 2}, {"trinitron", 1, 3},
                 {"CRT", 0, -7}, {"crt ", 0, -7}, {"", 0, -7},         {nullptr, 0, -7}};
    for (auto c : cases) {
        // -7 matches no kind, so finding it unchanged shows that a failed parse wrote nothing.
        int kind = -7;
        EXPECT_EQ(screen_kind_from_name(c.name, &kind), c.ok) << (c.name ? c.name : "(null)");
        EXPECT_EQ(kind, c.kind) << "a failed parse leaves the kind alone: " << (c.name ? c.name : "(null)");
    }
    // A null output pointer makes even a valid name fail.
    EXPECT_EQ(screen_kind_from_name("crt", nullptr), 0);
}
