// Range manifests: the strict line and record rules, the strict structural
// rules, the CRC over ranges in record order and the delay-slot rule.
#include "loader/overlay_manifest.h"

#include "tests/loader/library_builder.h"

#include <zlib.h>

#include <fstream>
#include <string>

namespace {

using loader_test::TempDir;

// One table row: the manifest text, whether parse_manifest returns records, and the provenance it
// reports on acceptance. In these rows that is 0 with no provenance line, 1 for hosted-v1, 2 for
// orphan-v1, and -1 for a malformed or repeated line.
struct ParseCase {
    const char* name;
    std::string text;
    bool accepted;
    int32_t provenance;
};

// Builds a comment line of exactly `length` characters before its newline: '#' then length-1 'x'.
// For example, line_of(140) is 141 bytes. length must be at least 1, or length-1 wraps around.
// cr_at must be below length.
std::string line_of(size_t length, size_t cr_at = std::string::npos) {
    std::string s = "#" + std::string(length - 1, 'x');
    if (cr_at != std::string::npos)
        s[cr_at] = '\r';
    return s + "\n";
}

// A minimal well-formed record: entry 0x80010000, CRC 0x1234, and one 0x40-byte range that starts
// at the entry. It is appended after the line under test so that only that line decides the
// outcome.
const std::string kRecord = "F 80010000 1234\nR 80010000 40\n";

// A 140-character comment is refused, yet the same 140 bytes with a CR at index 100 pass. A
// physical R start is refused only in the last record. R lines before any F, and keys glued to a
// word, are skipped rather than rejected.
TEST(Manifest, LinesAndRecordsTable) {
    const ParseCase cases[] = {
        {"comments only", "# one\n\n# two\n", false, 0},
        {"physical F, KSEG0 R", "F 00010000 1234\nR 80010000 40\n", true, 0},
        {"one entry twice", "F 00010000 1\nR 80010000 40\nF 80010000 2\nR 80010000 40\n", false, 0},
        {"140-character comment", line_of(140) + kRecord, false, 0},
        {"140 characters, CR at 100", line_of(140, 100) + kRecord, true, 0},
        {"provenance hosted", "# tarnis overlay provenance hosted-v1\n" + kRecord, true, 1},
        {"provenance orphan", "# tarnis overlay provenance orphan-v1\r\n" + kRecord, true, 2},
        {"provenance trailing space", "# tarnis overlay provenance hosted-v1 \n" + kRecord, true, -1},
        {"two provenance lines",
         "# tarnis overlay provenance hosted-v1\n# tarnis overlay provenance hosted-v1\n" + kRecord, true, -1},
        {"P of 16 digits", "P 0123456789abcdef\n" + kRecord, true, 0},
        {"P of 17 digits", "P 0123456789abcdef0\n" + kRecord, false, 0},
        {"two P lines", "P 1\nP 2\n" + kRecord, false, 0},
        {"F with 9 digits", "F 080010000 1\nR 80010000 40\n", false, 0},
        {"F without CRC", "F 80010000\nR 80010000 40\n", false, 0},
        {"F with a further token", "F 80010000 1 2\nR 80010000 40\n", false, 0},
        {"R length 0", "F 80010000 1\nR 80010000 0\n", false, 0},
        {"R before any F is ignored", "R 1 2\n" + kRecord, true, 0},
        {"key glued to a word is no record", "Fx 1 2\n" + kRecord, true, 0},
        {"function without ranges", "F 80010000 1\n", false, 0},
        {"entry outside its ranges", "F 80010100 1\nR 80010000 40\n", false, 0},
        {"physical R in the last record", "F 80010000 1\nR 00010000 40\n", false, 0},
        {"physical R in an earlier record",
         "F 80010000 1\nR 00010000 40\n" + std::string("F 80020000 1\nR 80020000 8\n"), true, 0},
        {"byte above 0x7F", "# caf\xc3\xa9\n" + kRecord, false, 0},
        {"last line without newline", "F 80010000 1\nR 80010000 40", true, 0},
    };
    // Every case rewrites the same m.ranges, so no row sees an earlier row's file.
    TempDir dir;
    for (const ParseCase& c : cases) {
        const std::string path = dir.path() + "/m.ranges";
        // Binary mode keeps "\r\n" and lone CR bytes as written. The temporary stream is closed at
        // the end of the statement, so the file is complete before parsing.
        std::ofstream(path, std::ios::binary) << c.text;
        // The sentinels prove that parse_manifest writes count (0 on rejection) and provenance in
        // every case. pair and has_pair are not checked here.
        int32_t count = -1, has_pair = -1, provenance = 9;
        uint64_t pair = 1;
        ManifestFunction* records = parse_manifest(path.c_str(), &count, &pair, &has_pair, &provenance);
        EXPECT_EQ(records != nullptr, c.accepted) << c.name;
        if (records) {
            EXPECT_EQ(provenance, c.provenance) << c.name;
            EXPECT_GT(count, 0) << c.name;
        } else {
            EXPECT_EQ(count, 0) << c.name;
        }
        // free(nullptr) does nothing, so rejected rows need no branch.
        free(records);
    }
}

TEST(Manifest, StoredFieldsAndMissingFile) {
    TempDir dir;
    const std::string path = dir.path() + "/m.ranges";
    // The F entry is written in physical form (00010000). The CRC "abcd" is hex, giving 0xABCD.
    // The 16-digit P gives pair 0xDEADBEEF, and the two R lines give range_count 2.
    std::ofstream(path) << "P 00000000deadbeef\nF 00010000 abcd\nR 80010000 40\nR 80010100 8\n";
    int32_t count = 0, has_pair = 0, provenance = 0;
    uint64_t pair = 0;
    ManifestFunction* records = parse_manifest(path.c_str(), &count, &pair, &has_pair, &provenance);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(records[0].entry, 0x80010000u) << "the entry is stored in KSEG0 form";
    EXPECT_EQ(records[0].expected_crc, 0xABCDu);
    EXPECT_EQ(records[0].range_count, 2);
    EXPECT_EQ(pair, 0xDEADBEEFull);
    EXPECT_EQ(has_pair, 1);
    free(records);
    // A missing file yields nullptr even with nullptr passed for the pair, has-pair and provenance
    // outputs.
    EXPECT_EQ(parse_manifest((dir.path() + "/none.ranges").c_str(), &count, nullptr, nullptr, nullptr), nullptr);
}

// man_structurally_valid is checked on hand-built records, with no parsing involved.
TEST(Manifest, StrictRulesTable) {
    struct Case {
        const char* name;
        uint32_t entry;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        bool valid;
    };
    // The worked bounds are these. 0x80010000+0x40 ends at 0x80010040, so a range from 0x80010020
    // overlaps it. Entry 0x8001003C is the last word inside that range, while 0x80010040 lies just
    // past it. 0x801FFFF0+0x20 reaches 0x80200010, beyond 0x80200000.
    const Case cases[] = {
        {"plain", 0x80010000, {{0x80010000, 0x40}}, true},
        {"physical range start", 0x80010000, {{0x00010000, 0x40}}, false},
        {"entry not aligned", 0x80010002, {{0x80010000, 0x40}}, false},
        {"length not a multiple of 4", 0x80010000, {{0x80010000, 0x42}}, false},
        {"overlapping ranges", 0x80010000, {{0x80010000, 0x40}, {0x80010020, 0x40}}, false},
        {"entry is the range's last word", 0x8001003C, {{0x80010000, 0x40}}, true},
        {"entry word sticks out", 0x80010040, {{0x80010000, 0x40}}, false},
        {"range past 2 MB", 0x801FFFF0, {{0x801FFFF0, 0x20}}, false},
    };
    for (const Case& c : cases) {
        // The zero-initialisation starts range_count at 0. Each row adds at most two ranges.
        ManifestFunction f{};
        f.entry = c.entry;
        f.valid = 1;
        for (auto [start, length] : c.ranges) {
            f.range_start[f.range_count] = start;
            f.range_length[f.range_count] = length;
            f.range_count++;
        }
        EXPECT_EQ(man_structurally_valid(&f), c.valid ? 1 : 0) << c.name;
    }
    // A null record is reported as invalid, not dereferenced.
    EXPECT_EQ(man_structurally_valid(nullptr), 0);
}

class ManifestRam : public loader_test::RamFixture {
  protected:
    // Stores the word little-endian at a physical RAM offset; for example, 0x24420000 becomes
    // bytes 00 00 42 24.
    void put(uint32_t phys, uint32_t word) {
        uint8_t* ram = memory_get_ram_ptr();
        for (int i = 0; i < 4; i++)
            ram[phys + i] = uint8_t(word >> (8 * i));
    }
};

TEST_F(ManifestRam, CrcFollowsRecordOrderLikeZlib) {
    // Word i at physical 0x10000+4i is 0x01010101*i + 0x24420000; for example, i=3 gives
    // 0x27450303.
    for (uint32_t i = 0; i < 16; i++)
        put(0x10000 + i * 4, 0x01010101u * i + 0x24420000u);
    const uint32_t starts[2] = {0x80010020, 0x80010000};
    const uint32_t lengths[2] = {0x20, 0x20};
    const uint8_t* ram = memory_get_ram_ptr();
    // The reference chains zlib's crc32 from 0 over 0x10020 and then 0x10000. The KSEG0 starts map
    // to those offsets, and the order is the listed one, not address order.
    uLong reference = crc32(0, ram + 0x10020, 0x20);
    reference = crc32(reference, ram + 0x10000, 0x20);
    EXPECT_EQ(overlay_ranges_crc(starts, lengths, 2), uint32_t(reference)) << "ranges high to low, in record order";
    // With zero ranges the result is 0, which is also crc32 from 0 over no bytes.
    EXPECT_EQ(overlay_ranges_crc(starts, lengths, 0), 0u);
}

TEST_F(ManifestRam, DelaySlotRuleTable) {
    const uint32_t jr_ra = 0x03E00008, nop = 0, beq = 0x10000003, addiu = 0x24820001;
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        std::vector<std::pair<uint32_t, uint32_t>> ranges; // offsets from 0x80010000
        bool holds;
    };
    // "ends on a branch" covers words 0 and 4, but the slot after jr_ra lies at offset 8, outside.
    // Adding the range {8,4} makes the same code pass.
    const Case cases[] = {
        {"leaf with its slot", {jr_ra, addiu}, {{0, 8}}, true},
        {"ends on a branch", {addiu, jr_ra, addiu}, {{0, 8}}, false},
        {"slot added as its own range", {addiu, jr_ra, addiu}, {{0, 8}, {8, 4}}, true},
        {"opcode 20", {0x50000000, nop}, {{0, 8}}, false},
        {"opcode 23", {0x5C000000, nop}, {{0, 8}}, false},
        {"branch in a delay slot", {beq, jr_ra, nop}, {{0, 12}}, false},
        {"coprocessor branch", {0x45000001, nop}, {{0, 8}}, false},
        {"REGIMM with another rt", {0x04020001, nop}, {{0, 8}}, false},
        {"BLTZAL with its slot", {0x04100001, nop, jr_ra, nop}, {{0, 16}}, true},
    };
    for (const Case& c : cases) {
        // All eight words are rewritten, padding with nop, so no earlier row's words linger in the
        // first 32 bytes.
        for (size_t i = 0; i < 8; i++)
            put(0x10000 + uint32_t(i * 4), i < c.words.size() ? c.words[i] : nop);
        uint32_t starts[4], lengths[4];
        int32_t n = 0;
        for (auto [offset, length] : c.ranges) {
            starts[n] = 0x80010000 + offset;
            lengths[n++] = length;
        }
        EXPECT_EQ(ranges_delay_slots_hashed(starts, lengths, n), c.holds ? 1 : 0) << c.name;
    }
}

} // namespace
