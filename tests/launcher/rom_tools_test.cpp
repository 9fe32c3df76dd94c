// Digests against the standard tools, and IPS, IPS32 and BPS patches built
// here from the published formats, well-formed and hostile.
#include "launcher/rom_tools.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using Bytes = std::string;

// ---- digests -----------------------------------------------------------------------------

Bytes pattern_bytes(size_t n, uint32_t seed = 1) {
    Bytes b(n, '\0');
    for (size_t i = 0; i < n; i++) {
        // A linear congruential step. Each byte keeps bits 16 to 23 of the new state, because the
        // char conversion drops the higher bits. A given seed therefore always yields the same
        // bytes, so the files handed to the tools match the buffers hashed here.
        seed = seed * 1103515245u + 12345u;
        b[i] = char(seed >> 16);
    }
    return b;
}

// Each byte becomes two lowercase hex digits, and "%02x" keeps a leading zero. The result has the
// same form as the digest column printed by sha1sum and sha256sum, so the two can be compared as
// strings. The three-char buffer holds two digits plus the terminator.
std::string hex(const uint8_t* digest, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

// "<digest>  <path>" lines of a coreutils tool run over `paths`.
std::map<std::string, std::string> tool_digests(const char* tool, const std::vector<std::string>& paths) {
    // Each path is wrapped in single quotes, so the shell takes it as one argument. If popen
    // fails, the map comes back empty, and the size checks in the caller catch that.
    std::string command = tool;
    for (const std::string& p : paths)
        command += " '" + p + "'";
    std::map<std::string, std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text = line;
        const size_t space = text.find("  ");
        // The key is the text after the two-space separator, without the trailing newline. For
        // example, "ab  /t/0\n" has size 9 and space 2, so the path starts at 4 and runs 9 - 2 - 3
        // = 4 chars, giving "/t/0".
        if (space != std::string::npos)
            out[text.substr(space + 2, text.size() - space - 3)] = text.substr(0, space);
    }
    pclose(pipe);
    return out;
}

TEST(RomDigests, Crc32CheckValue) {
    // 0xCBF43926 is the well-known CRC-32 check value for "123456789". A null pointer with length
    // 0 is accepted and yields 0.
    EXPECT_EQ(selkaui_crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(selkaui_crc32_compute(nullptr, 0), 0u);
}

TEST(RomDigests, ShaOfEveryLengthMatchesTheStandardTools) {
    test_support::TempDir dir;
    std::vector<std::string> paths;
    std::vector<Bytes> inputs;
    // Lengths 0 to 130 cross the 64-byte block boundaries of SHA-1 and SHA-256. They include 55/56
    // and 119/120, where the padding spills into one more block. Seeding with n + 1 gives each
    // length different content.
    for (size_t n = 0; n <= 130; n++) {
        inputs.push_back(pattern_bytes(n, uint32_t(n + 1)));
        paths.push_back(dir.path + "/" + std::to_string(n));
        std::ofstream(paths.back(), std::ios::binary) << inputs.back();
    }
    const auto sha1 = tool_digests("sha1sum", paths);
    const auto sha256 = tool_digests("sha256sum", paths);
    // These asserts require one digest line per file before .at is used below. That way a missing
    // tool stops the test instead of throwing.
    ASSERT_EQ(sha1.size(), paths.size()) << "sha1sum ran";
    ASSERT_EQ(sha256.size(), paths.size()) << "sha256sum ran";
    for (size_t n = 0; n <= 130; n++) {
        uint8_t d1[20], d256[32];
        selkaui_sha1_compute(inputs[n].data(), n, d1);
        selkaui_sha256_compute(inputs[n].data(), n, d256);
        EXPECT_EQ(hex(d1, 20), sha1.at(paths[n])) << n << " bytes";
        EXPECT_EQ(hex(d256, 32), sha256.at(paths[n])) << n << " bytes";
    }
}

TEST(RomDigests, Sha1HexKeepsTheLeadingZero) {
    // Only the first two bytes are set, and aggregate initialisation zeroes the rest. The text is
    // prefilled with 'x' so an unwritten digit or a missing terminator shows up. 41 chars is 40
    // hex digits plus NUL. 0x0A must print as "0a", not "a".
    uint8_t digest[20] = {0x0A, 0xFF};
    char text[41];
    memset(text, 'x', sizeof text);
    selkaui_sha1_hex(digest, text);
    EXPECT_EQ(std::string(text), "0aff" + std::string(36, '0'));
}

// ---- patch builders ---------------------------------------------------------------------------

struct Ips {
    // The body starts with the five-byte magic, and width is the offset size: 3 bytes for "PATCH",
    // 4 for "IPS32". end() appends the matching terminator to a copy, so body alone is a patch
    // without EOF.
    Bytes body;
    int width;
    explicit Ips(bool wide = false) : body(wide ? "IPS32" : "PATCH"), width(wide ? 4 : 3) {}
    // Writes the offset big-endian in width bytes. For example, 0x1000010 at width 4 gives 01 00
    // 00 10.
    void offset(uint32_t at) {
        for (int i = width - 1; i >= 0; i--)
            body += char(at >> (8 * i));
    }
    void u16(uint32_t v) {
        body += char(v >> 8);
        body += char(v);
    }
    // A record is offset, 16-bit big-endian size, then the data. u16 keeps only the low 16 bits of
    // the size, so callers pass data shorter than 65536 bytes.
    Ips& record(uint32_t at, const Bytes& data) {
        offset(at);
        u16(uint32_t(data.size()));
        body += data;
        return *this;
    }
    // A run is offset, a size of zero, a 16-bit length and one value byte. The zero size is what
    // tells it apart from a record. Lengths up to 0xFFFF fit.
    Ips& run(uint32_t at, uint32_t length, char value) {
        offset(at);
        u16(0);
        u16(length);
        body += value;
        return *this;
    }
    // Returns a copy, so the builder can still be used through body.
    Bytes end() const { return body + (width == 3 ? "EOF" : "EEOF"); }
};

// Writes low byte first, as the BPS footer checksums need.
void le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b += char(v >> (8 * i));
}

struct Bps {
    Bytes body = "BPS1";
    // Writes 7 bits per byte and sets the high bit only on the last byte. One is subtracted after
    // each continued byte, so every value has a single encoding. 127 is FF. 128 is 00 80: x = 0, v
    // = 1 is written as 00, then v becomes 0 and ends as 80. 16511 is 7F FF, the largest two-byte
    // value, and 16512 is 00 00 80.
    void number(uint64_t v) {
        for (;;) {
            const uint8_t x = v & 0x7F;
            v >>= 7;
            if (v == 0) {
                body += char(0x80 | x);
                return;
            }
            body += char(x);
            v--;
        }
    }
    // The header after "BPS1" is source size, target size, metadata length and the metadata bytes.
    // Actions are appended after it with the methods below.
    Bps(uint64_t source_size, uint64_t target_size, const Bytes& metadata = "") {
        number(source_size);
        number(target_size);
        number(metadata.size());
        body += metadata;
    }
    // Packs length - 1 above a two-bit kind: 0 SourceRead, 1 TargetRead, 2 SourceCopy, 3
    // TargetCopy. For example, source_read(16384) writes 16383 << 2 = 65532.
    void action(int kind, uint64_t length) { number(((length - 1) << 2) | uint64_t(kind)); }
    void source_read(uint64_t length) { action(0, length); }
    void target_read(const Bytes& data) {
        action(1, data.size());
        body += data;
    }
    // The copy actions add a signed distance, with the magnitude shifted up one and the sign in
    // bit 0. So -1 is written as 3 and +40000 as 80000.
    void copy(int kind, uint64_t length, int64_t distance) {
        action(kind, length);
        number((uint64_t(distance < 0 ? -distance : distance) << 1) | (distance < 0 ? 1 : 0));
    }
    void source_copy(uint64_t length, int64_t distance) { copy(2, length, distance); }
    void target_copy(uint64_t length, int64_t distance) { copy(3, length, distance); }
    // The footer is the source CRC, the target CRC, then the CRC of everything before it. That
    // last CRC includes the two checksums just appended, so this order is required.
    Bytes finish(const Bytes& source, const Bytes& target) const {
        Bytes b = body;
        le32(b, selkaui_crc32_compute(source.data(), source.size()));
        le32(b, selkaui_crc32_compute(target.data(), target.size()));
        le32(b, selkaui_crc32_compute(b.data(), b.size()));
        return b;
    }
};

// ok holds rom_patch_apply's return. out is a copy of the produced bytes and stays empty on
// refusal.
struct Result {
    int ok = 0;
    Bytes out;
};

// A sentinel that is only compared, never dereferenced or freed. It lets apply_patch see whether a
// refused call wrote to its out pointers.
uint8_t* const kUntouched = reinterpret_cast<uint8_t*>(uintptr_t(0x5EED));
constexpr size_t kUntouchedLength = 0x5EED;

// Both outputs are preset to sentinels before the call. On success the buffer is copied and
// released with free, which the test relies on to match how rom_patch_apply allocates it.
Result apply_patch(const Bytes& source, const Bytes& patch) {
    uint8_t* out = kUntouched;
    size_t length = kUntouchedLength;
    Result r;
    r.ok = rom_patch_apply(reinterpret_cast<const uint8_t*>(source.data()), source.size(),
                           reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &out, &length);
    if (r.ok) {
        r.out.assign(reinterpret_cast<const char*>(out), length);
        free(out);
    } else {
        EXPECT_EQ(out, kUntouched) << "a refused patch leaves the out pointers alone";
        EXPECT_EQ(length, kUntouchedLength);
    }
    return r;
}

// ---- IPS ------------------------------------------------------------------------------------------

TEST(RomPatchIps, WellFormedPatches) {
    const Bytes source = pattern_bytes(64);
    // Builds the expected output: a copy of the source, zero-extended when the write reaches past
    // its end, then overwritten. For example, "xy" at 100 on 64 bytes gives 102 bytes, with bytes
    // 64 to 99 zero.
    auto with = [&](size_t at, const Bytes& data) {
        Bytes b = source;
        if (b.size() < at + data.size())
            b.resize(at + data.size(), '\0');
        return b.replace(at, data.size(), data);
    };
    // From an empty source, record "hi" at 5 and run "rrr" at 9 leave zeros at 0-4 and 7-8, 12
    // bytes in all. A zero-length run at 7 still extends the output to 7 zero bytes.
    const struct {
        const char* what;
        Bytes source, patch, want;
    } cases[] = {
        {"EOF only", source, Ips().end(), source},
        {"a record inside", source, Ips().record(4, "abc").end(), with(4, "abc")},
        {"a record past the end zero-fills", source, Ips().record(100, "xy").end(), with(100, "xy")},
        {"run length 1000 of 0xFF", source, Ips().run(10, 1000, char(0xFF)).end(), with(10, Bytes(1000, char(0xFF)))},
        {"a complete record without EOF", source, Ips().record(0, "Z").body, with(0, "Z")},
        {"bytes after EOF change nothing", source, Ips().record(1, "Q").end() + Bytes("\x00\x00\x10", 3), with(1, "Q")},
        {"an empty source", "", Ips().record(5, "hi").run(9, 3, 'r').end(),
         Bytes(5, '\0') + "hi" + Bytes(2, '\0') + "rrr"},
        {"a run of 0 still reaches its offset", "", Ips().run(7, 0, 'x').end(), Bytes(7, '\0')},
        {"IPS32 above 16 MiB", source, Ips(true).record(0x1000010, "far").end(), with(0x1000010, "far")},
    };
    // EXPECT_TRUE on == is used so a failure prints sizes rather than dumping buffers. The IPS32
    // case builds more than 16 MiB.
    for (const auto& c : cases) {
        const Result r = apply_patch(c.source, c.patch);
        EXPECT_EQ(r.ok, 1) << c.what;
        EXPECT_TRUE(r.out == c.want) << c.what << ": " << r.out.size() << " bytes, want " << c.want.size();
    }
}

TEST(RomPatchIps, HostilePatchesAreRefused) {
    const Bytes source = pattern_bytes(32);
    const Bytes record = Ips().record(3, "abcdef").body;
    // The record is laid out as magic 0-4, offset 5-7, size 8-9, data 10-15. So 9 bytes stops
    // inside the size and 12 stops inside the data. The run body is 13 bytes, and 11 stops in its
    // length. The IPS32 offset needs four bytes after the magic but gets three. The explicit
    // lengths keep the embedded NULs.
    const struct {
        const char* what;
        Bytes patch;
    } cases[] = {
        {"cut in the first offset", Bytes("PATCH\x00\x01", 7)},
        {"cut in a size", record.substr(0, 9)},
        {"cut in the data", record.substr(0, 12)},
        {"cut in a run", Ips().run(0, 4, 'x').body.substr(0, 11)},
        {"IPS32 cut in its offset", Bytes("IPS32\x00\x00\x00", 8)},
        {"no magic", Bytes("PATCX") + "EOF"},
        {"nothing", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(apply_patch(source, c.patch).ok, 0) << c.what;
    // Direct calls: a null source paired with a nonzero length is refused even with a complete
    // patch.
    uint8_t* out = nullptr;
    size_t length = 0;
    EXPECT_EQ(ips_apply(nullptr, 4, reinterpret_cast<const uint8_t*>("PATCHEOF"), 8, &out, &length), 0)
        << "a null source with a length";
    // A null patch with a nonzero length is refused as well.
    EXPECT_EQ(ips_apply(nullptr, 0, nullptr, 8, &out, &length), 0);
}

// The table maps 1 to "PATCH", 2 to "IPS32", 3 to "BPS1" and 0 to anything else. A prefix shorter
// than a magic, such as "PATC" or "BPS", is not recognised. A null pointer gives 0 whatever the
// length.
TEST(RomPatch, DetectFormat) {
    const struct {
        Bytes patch;
        int format;
    } cases[] = {{"PATC", 0}, {"BPS1", 3}, {"PATCH", 1}, {"IPS32", 2}, {"IPS3", 0}, {"BPS", 0}, {"XXXXXX", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.patch.data()), c.patch.size()), c.format)
            << c.patch;
    EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
}

// Observed steps: from 0 a need of 5000 gives 8192, a smaller need leaves the capacity alone, and
// 8193 doubles it to 16384. The buffer comes from ips_grow and is released with free.
TEST(RomPatch, GrowDoublesFromItsCapacity) {
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    ASSERT_TRUE(ips_grow(&buffer, &capacity, 5000));
    EXPECT_EQ(capacity, 8192u);
    ASSERT_TRUE(ips_grow(&buffer, &capacity, 100));
    EXPECT_EQ(capacity, 8192u);
    ASSERT_TRUE(ips_grow(&buffer, &capacity, 8193));
    EXPECT_EQ(capacity, 16384u);
    free(buffer);
}

// ---- BPS ------------------------------------------------------------------------------------------

TEST(RomPatchBps, AllFourActionsRebuildATarget) {
    const Bytes source = pattern_bytes(65536, 7);
    Bytes target = source.substr(0, 16384);      // SourceRead
    const Bytes fresh = pattern_bytes(1000, 99); // TargetRead
    target += fresh;
    target += source.substr(40000, 20000);     // SourceCopy from 40000
    const size_t rest = 65536 - target.size(); // TargetCopy from 0
    for (size_t i = 0; i < rest; i++)
        target += target[i];
    // 16384 + 1000 + 20000 = 37384 bytes come first, and the TargetCopy supplies the other 28152.
    // SourceRead takes source bytes at the output position. The SourceCopy distance is relative to
    // a source offset starting at 0, so +40000 reads from 40000.
    Bps p(source.size(), target.size(), "meta");
    p.source_read(16384);
    p.target_read(fresh);
    p.source_copy(20000, 40000);
    p.target_copy(rest, 0);
    const Result r = apply_patch(source, p.finish(source, target));
    ASSERT_EQ(r.ok, 1);
    EXPECT_TRUE(r.out == target);
}

TEST(RomPatchBps, TargetCopyOneBehindRepeatsAByte) {
    const Bytes source = "src";
    const Bytes target = "AB" + Bytes(10, 'B');
    Bps p(source.size(), target.size());
    p.target_read("AB");
    p.target_copy(10, 1); // the target offset moves to 1, one byte behind the output
    // The copy must run one byte at a time, since every byte it reads after the first was written
    // by the same copy.
    const Result r = apply_patch(source, p.finish(source, target));
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.out, target);
}

TEST(RomPatchBps, EmptyTarget) {
    const Bytes source = "abc";
    // With no actions, the patch is the header and footer alone. The empty target's CRC is 0, as
    // checked above.
    const Result r = apply_patch(source, Bps(3, 0).finish(source, ""));
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.out, "");
}

TEST(RomPatchBps, HostilePatchesAreRefused) {
    const Bytes source = pattern_bytes(16, 3);
    const Bytes target = source.substr(0, 8) + "tail";
    // The valid patch: 8 source bytes then "tail", 12 bytes matching the declared target size.
    // Each variant below changes one thing.
    auto good = [&] {
        Bps p(source.size(), target.size());
        p.source_read(8);
        p.target_read("tail");
        return p;
    };
    Bytes flipped = good().finish(source, target);
    // Byte 6 is the metadata length 0, encoded as 0x80. XOR 0x40 makes it 0xC0, which declares 64
    // bytes of metadata, and the patch checksum no longer matches either.
    flipped[6] = char(flipped[6] ^ 0x40);
    // The 0x80 byte is action number 0, a SourceRead of one byte.
    Bps extra = good();
    extra.body += char(0x80); // one more action after the target is complete

    Bps source_past(source.size(), 12);
    source_past.source_copy(12, 10); // bytes 10..21 of a 16-byte source
    // After 4 bytes, distance +4 moves the target offset to 4, which is the output position
    // itself, where nothing has been written yet.
    Bps target_past(source.size(), 12);
    target_past.target_read("abcd");
    target_past.target_copy(8, 4); // starts at the output position itself
    Bps target_negative(source.size(), 12);
    target_negative.target_read("abcd");
    target_negative.target_copy(8, -1);
    Bps into_footer(source.size(), 20);
    into_footer.action(1, 20); // TargetRead of 20 bytes, only the footer follows
    // Only these four bytes and the 12-byte footer follow, 16 in all, four short of the declared
    // 20.
    into_footer.body += "0123";
    // The body is rebuilt by hand so the metadata length can claim 100 bytes while only "short"
    // and the footer follow.
    Bps too_long_meta(source.size(), 1);
    too_long_meta.body = "BPS1";
    too_long_meta.number(source.size());
    too_long_meta.number(1);
    too_long_meta.number(100);
    too_long_meta.body += "short";
    // Ten continuation bytes then an end marker. A 64-bit value never needs more than ten bytes.
    Bps eleven_bytes(0, 0);
    eleven_bytes.body = "BPS1" + Bytes(10, '\0') + Bytes(1, char(0x80)); // an 11-byte source size
    // Nine 0x7F continuation bytes and a 0x80 end byte decode to more than 2^64 - 1. The two
    // further 0x80 bytes fill in the target size and metadata length.
    Bps ten_bytes_too_big(0, 0);
    ten_bytes_too_big.body = "BPS1" + Bytes(9, char(0x7F)) + Bytes(1, char(0x80)) + Bytes(2, char(0x80));
    // The header declares a 17-byte source, but 16 bytes are passed.
    Bps wrong_size(source.size() + 1, target.size());
    wrong_size.source_read(8);
    wrong_size.target_read("tail");

    const Bytes other_source = pattern_bytes(16, 4);
    const struct {
        const char* what;
        Bytes source, patch;
    } cases[] = {
        {"made for another source", other_source, good().finish(source, target)},
        {"one flipped byte", source, flipped},
        {"an extra action byte", source, extra.finish(source, target)},
        {"SourceCopy past the source's end", source, source_past.finish(source, Bytes(12, 'x'))},
        {"TargetCopy at the output position", source, target_past.finish(source, Bytes(12, 'x'))},
        {"TargetCopy before the output's start", source, target_negative.finish(source, Bytes(12, 'x'))},
        {"TargetRead into the footer", source, into_footer.finish(source, Bytes(20, 'x'))},
        {"metadata longer than the area", source, too_long_meta.finish(source, "x")},
        {"an 11-byte number", source, eleven_bytes.finish(source, "")},
        {"a 10-byte number past 64 bits", source, ten_bytes_too_big.finish(source, "")},
        {"a source size that differs", source, wrong_size.finish(source, target)},
        {"a wrong target checksum", source, good().finish(source, target + "!")},
        {"too short", source, Bytes("BPS1") + Bytes(14, '\0')},
    };
    // apply_patch also checks that each refusal left the out pointers alone.
    for (const auto& c : cases)
        EXPECT_EQ(apply_patch(c.source, c.patch).ok, 0) << c.what;
    // The good patch itself is accepted.
    EXPECT_EQ(apply_patch(source, good().finish(source, target)).out, target);
}

// A few bytes may declare gigabytes of output: every format is held to the
// cap before its output is allocated, and the cap itself is reachable.
TEST(RomPatch, OutputIsCappedBeforeItIsAllocated) {
    const uint64_t floor = uint64_t(64) << 20;
    // The limit has a 64 MiB floor and is otherwise 16 times the source size. 4 MiB gives 64 MiB,
    // 5 MiB gives 80 MiB, and SIZE_MAX saturates at UINT64_MAX.
    EXPECT_EQ(rom_patch_output_limit(0), floor);
    EXPECT_EQ(rom_patch_output_limit(4u << 20), floor);
    EXPECT_EQ(rom_patch_output_limit(5u << 20), uint64_t(80) << 20) << "16 times a larger source";
    EXPECT_EQ(rom_patch_output_limit(SIZE_MAX), UINT64_MAX) << "no overflow";

    const Bytes source = pattern_bytes(64);
    Bps huge_target(source.size(), uint64_t(2) << 30);
    huge_target.source_read(64);
    // With a 64-byte source the cap is the 64 MiB floor. 0xFFFF is the largest run length.
    // Starting it 0xFFFE below the cap ends one byte past it, while starting 0xFFFF below ends
    // exactly at the cap, which is accepted.
    const struct {
        const char* what;
        Bytes patch;
        uint64_t declared;
        int ok;
    } cases[] = {
        {"IPS32 record near 4 GiB", Ips(true).record(0xFFFFFFF0u, "far").end(), 0xFFFFFFF3u, 0},
        {"IPS32 run ending one past the cap", Ips(true).run(uint32_t(floor - 0xFFFE), 0xFFFF, 'x').end(),
         floor + 1, 0},
        {"IPS32 run ending at the cap", Ips(true).run(uint32_t(floor - 0xFFFF), 0xFFFF, 'x').end(), floor, 1},
        {"BPS declaring 2 GiB", huge_target.finish(source, source), uint64_t(2) << 30, 0},
    };
    // rom_patch_output_size reports the declared size even for patches the apply step refuses. A
    // refusal leaves Result.out empty, hence the expected size 0.
    for (const auto& c : cases) {
        uint64_t declared = 0;
        EXPECT_EQ(rom_patch_output_size(source.size(), reinterpret_cast<const uint8_t*>(c.patch.data()),
                                        c.patch.size(), &declared),
                  1)
            << c.what;
        EXPECT_EQ(declared, c.declared) << c.what;
        const Result r = apply_patch(source, c.patch);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.out.size(), c.ok ? c.declared : 0) << c.what;
    }
    // Two bytes of the three-byte record offset are present, so no size can be declared.
    uint64_t declared = 0;
    EXPECT_EQ(rom_patch_output_size(source.size(), reinterpret_cast<const uint8_t*>("PATCH\0\0"), 7, &declared), 0)
        << "a record cut off";
}

TEST(RomPatchBps, NumbersUpToTenBytes) {
    // 2^63 + small values need the tenth byte; it may only be the end marker.
    Bps p(0, 0);
    // Drops the "BPS1" magic and the header numbers the constructor wrote, so the body holds only
    // the encoded values.
    p.body.clear();
    // These values mark the edges of the encoding lengths: 127/128 and 16511/16512 are where one-
    // and two-byte forms end, and the last three reach the ten-byte form.
    const uint64_t values[] = {0, 127, 128, 16511, 16512, (uint64_t(1) << 63) - 1, uint64_t(1) << 63, ~uint64_t(0)};
    for (uint64_t v : values)
        p.number(v);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(p.body.data());
    const uint8_t* at = data;
    const uint8_t* end = data + p.body.size();
    for (uint64_t v : values) {
        uint64_t got = 0;
        // Each call reads at at and advances it past the number it decoded.
        ASSERT_TRUE(bps_read_number(data, end, &at, &got)) << v;
        EXPECT_EQ(got, v);
    }
    EXPECT_EQ(at, end);
    uint64_t got = 0;
    // With at already at end, the read fails.
    EXPECT_FALSE(bps_read_number(data, end, &at, &got)) << "nothing left to read";
}

} // namespace
