// The shared GTE program: the coverage it promises, the guest build carrying
// the same command words, and the host replay that an interpreter run of the
// guest program is compared against.
#include "gte_sequence_replay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

using gte_test::GteWords;

namespace {

// A file that cannot be opened yields an empty vector, which the size assertion in the image test
// then rejects.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(GteSequence, CoversEveryCommandModeAndSelector) {
    std::set<uint32_t> functions, sf, lm, mx, v, tx;
    for (uint32_t c : gte_test::gte_sequence_commands()) {
        // Fields follow GTE_OP and GTE_MVMVA: function in bits 0-5, sf in bit 19, lm in bit 10,
        // and for MVMVA (function 0x12) mx in bits 17-18, v in bits 15-16 and tx in bits 13-14.
        functions.insert(c & 0x3F);
        sf.insert((c >> 19) & 1);
        lm.insert((c >> 10) & 1);
        if ((c & 0x3F) == 0x12) {
            mx.insert((c >> 17) & 3);
            v.insert((c >> 15) & 3);
            tx.insert((c >> 13) & 3);
        }
    }
    const std::set<uint32_t> all = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                    0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
    EXPECT_EQ(functions, all);
    EXPECT_EQ(sf, (std::set<uint32_t>{0, 1}));
    EXPECT_EQ(lm, (std::set<uint32_t>{0, 1}));
    const std::set<uint32_t> four = {0, 1, 2, 3};
    EXPECT_EQ(mx, four);
    EXPECT_EQ(v, four);
    EXPECT_EQ(tx, four);
}

TEST(GteSequence, GuestProgramIssuesTheSameCommandWordsInOrder) {
    auto exe = read_file(std::string(TARNIS_GUEST_DIR) + "/gte_sequence.exe");
    ASSERT_GT(exe.size(), 2048u);
    std::vector<uint32_t> in_image;
    // Words are read little-endian from byte 2048 on; the first 2048 bytes are treated as the
    // executable header.
    for (size_t at = 2048; at + 4 <= exe.size(); at += 4) {
        // The mask keeps the top seven bits, opcode 0x12 plus bit 25. A match contributes its low
        // 25 bits, which are compared as a sequence with gte_sequence_commands().
        uint32_t w =
            uint32_t(exe[at]) | uint32_t(exe[at + 1]) << 8 | uint32_t(exe[at + 2]) << 16 | uint32_t(exe[at + 3]) << 24;
        if ((w & 0xFE000000u) == 0x4A000000u) // COP2 with the command bit
            in_image.push_back(w & 0x1FFFFFF);
    }
    EXPECT_EQ(in_image, gte_test::gte_sequence_commands());
}

TEST(GteSequence, ReplayRecordsOneSaneRecordPerCommand) {
    auto records = gte_test::gte_sequence_replay();
    auto commands = gte_test::gte_sequence_commands();
    ASSERT_EQ(records.size(), commands.size());
    uint32_t flags_seen = 0;
    for (size_t i = 0; i < records.size(); i++) {
        const GteWords& r = records[i];
        // After every command, data register 15 must read the same as 14, register 28 the same as
        // 29, and the low 12 bits of control register 31 must stay clear.
        EXPECT_EQ(r[15], r[14]) << "record " << i;
        EXPECT_EQ(r[28], r[29]) << "record " << i;
        EXPECT_EQ(r[32 + 31] & 0xFFF, 0u) << "record " << i;
        flags_seen |= r[32 + 31];
    }
    // The second half of the program exists to reach the saturating paths.
    for (int b : {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31})
        EXPECT_NE(flags_seen & (1u << b), 0u) << "no command of the program raises FLAG bit " << b;
    // A second replay from a fresh CPUState must give identical records.
    EXPECT_EQ(gte_test::gte_sequence_replay(), records) << "the replay is deterministic";
}
