// Data shards over the real bus, the entry points called as translated code
// calls them: a recorded call and its ".dss" file, replays of equal calls
// with their restored memory, registers and credited cycles, the inputs that
// prevent a replay and the accesses that poison a recording. The interrupt
// check is substituted (this binary) so that the credited slices are seen.
#include "loader/data_shard.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "loader/overlay_loader.h"
#include "tests/loader/library_builder.h"
#include "tests/support/power_on.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Records when the substituted interrupt check ran and where execution would resume.
struct Check {
    uint64_t cycle;
    uint32_t resume_pc;
};
// Cleared in SetUp, so each case sees only its own checks.
std::vector<Check> g_checks;

} // namespace

// This binary defines the interrupt check, so every credited slice leaves a visible record.
extern "C" void psx_check_interrupts_at(CPUState*, uint32_t resume_pc) {
    g_checks.push_back({psx_get_cycle_count(), resume_pc});
}

namespace {

using loader_test::TempDir;

// kKey names the marked function and prefixes its shard files. kRa is where a replay leaves pc.
// kSp with kRa identifies the return that ends a recording.
constexpr uint32_t kKey = 0x80041230u;
constexpr uint32_t kRa = 0x80010040u;
constexpr uint32_t kSp = 0x801FFF00u;

// The counters are short enough for a 1024-byte buffer. The "fresh counters" case shows that text
// in full.
std::string stats() {
    char buffer[1024];
    ds_stats_json(buffer, sizeof buffer);
    return buffer;
}

// One numeric field of the counters.
unsigned long long stat(const std::string& name) {
    const std::string text = stats();
    const size_t at = text.find("\"" + name + "\":");
    if (at == std::string::npos)
        return ~0ull;
    size_t value = at + name.size() + 3;
    if (text[value] == '"')
        value++;
    return strtoull(text.c_str() + value, nullptr, 0);
}

// The top byte is widened to uint32_t before shifting by 24, so a byte of 0x80 or more does not
// shift into the sign of an int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

struct ShardFile {
    bool ok = false;
    uint32_t key = 0, read_count = 0, write_count = 0, read_total = 0, write_total = 0;
    uint64_t cycles = 0;
    uint32_t args[4] = {}, regs[19] = {};
    std::vector<std::pair<uint32_t, uint32_t>> reads, writes;
    std::vector<uint8_t> read_bytes, write_bytes;
};

// Reads a ".dss" file; ok only when the header's counts account for every byte.
ShardFile parse(const std::string& path) {
    ShardFile s;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
    if (b.size() < 124 || memcmp(b.data(), "PDS1", 4) != 0)
        return s;
    s.key = le32(b, 4);
    s.cycles = le32(b, 8) | uint64_t(le32(b, 12)) << 32;
    s.read_count = le32(b, 16);
    s.write_count = le32(b, 20);
    s.read_total = le32(b, 24);
    s.write_total = le32(b, 28);
    for (int i = 0; i < 4; i++)
        s.args[i] = le32(b, 32 + 4 * i);
    for (int i = 0; i < 19; i++)
        s.regs[i] = le32(b, 48 + 4 * i);
    const uint64_t size = 124 + 8ull * s.read_count + s.read_total + 8ull * s.write_count + s.write_total;
    if (size != b.size())
        return s;
    size_t at = 124;
    for (uint32_t i = 0; i < s.read_count; i++, at += 8)
        s.reads.push_back({le32(b, at), le32(b, at + 4)});
    s.read_bytes.assign(b.begin() + at, b.begin() + at + s.read_total);
    at += s.read_total;
    for (uint32_t i = 0; i < s.write_count; i++, at += 8)
        s.writes.push_back({le32(b, at), le32(b, at + 4)});
    s.write_bytes.assign(b.begin() + at, b.begin() + at + s.write_total);
    s.ok = true;
    return s;
}

// SetUp powers on with an all-zero BIOS file of PSX_BIOS_SIZE bytes. ds_init with "KIT-1" places
// shards under dir/KIT-1/datashards, which is where shard_path looks.
class DataShards : public ::testing::Test {
  protected:
    CPUState cpu{};
    TempDir dir;

    void SetUp() override {
        const std::string bios = dir.path() + "/bios.bin";
        std::ofstream(bios, std::ios::binary) << std::string(PSX_BIOS_SIZE, '\0');
        test_support::power_on(bios.c_str(), &cpu);
        ds_init(dir.path().c_str(), "KIT-1");
        ds_set_enabled(1);
        g_checks.clear();
    }
    void TearDown() override { ds_set_enabled(0); }

    // The marked function's entry with a0-a3, sp and ra as its caller left them.
    int enter(uint32_t key = kKey, uint32_t a0 = 7) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = 0x55;
        cpu.gpr[6] = 0x66;
        cpu.gpr[7] = 0x77;
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = kRa;
        cpu.pc = 0;
        return psx_datashard_enter(&cpu, key);
    }
    // Resets sp and ra to their entry values. A return with a different sp or ra does not end the
    // recording.
    void ret() {
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = kRa;
        psx_datashard_ret(&cpu);
    }

    // The body: reads a word of input and a byte of scratchpad, writes a RAM
    // word and a scratchpad halfword, leaves registers and takes 5,000 cycles.
    void body() {
        const uint32_t input = psx_read_word(0x80050000) + psx_read_byte(0x1F800020);
        psx_write_word(0x80060000, input + cpu.gpr[4]);
        psx_write_half(0x1F800010, 0xBEEF);
        for (int r = 1; r < 32; r++)
            if (r != 29 && r != 31)
                cpu.gpr[r] = 0x1000u + uint32_t(r);
        cpu.gpr[2] = input;
        cpu.hi = 0xAAAA0001u;
        cpu.lo = 0xBBBB0002u;
        overlay_advance_cycles(5000);
    }

    // The file name is the key and the crc32 of the read bytes, each in 8 upper-case hex digits.
    std::string shard_path(const std::vector<uint8_t>& read_bytes) {
        char name[32];
        snprintf(name, sizeof name, "/%08X_%08X.dss", kKey, uint32_t(crc32(0, read_bytes.data(), read_bytes.size())));
        return dir.path() + "/KIT-1/datashards" + name;
    }
};

// While disabled, entering returns 0, starts no recording and counts no entry.
TEST_F(DataShards, FreshCountersAreTheDocumentedText) {
    ds_set_enabled(0);
    EXPECT_EQ(stats(), "\"enabled\":0,\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,"
                       "\"captures_poisoned\":0,\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,"
                       "\"cyc_credited\":0,\"recording\":0,\"last_key\":\"0x00000000\",\"last_poison_key\":"
                       "\"0x00000000\",\"poison_mmio\":0,\"poison_dma\":0,\"poison_thread\":0,\"poison_budget\":0,"
                       "\"poison_stale\":0");
    EXPECT_EQ(enter(), 0) << "disabled: the body runs";
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(stat("enters"), 0u);
}

TEST_F(DataShards, RecordedCallIsFiledAndAnEqualCallReplays) {
    psx_write_word(0x80050000, 0x11223344);
    psx_write_byte(0x1F800020, 0x05);
    ASSERT_EQ(enter(), 0);
    EXPECT_EQ(g_ds_recording, 1);
    body();
    ret();
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(stat("captures_ok"), 1u);

    const std::vector<uint8_t> inputs = {0x44, 0x33, 0x22, 0x11, 0x05};
    const ShardFile file = parse(shard_path(inputs));
    ASSERT_TRUE(file.ok) << "missing or malformed " << shard_path(inputs);
    EXPECT_EQ(file.key, kKey);
    EXPECT_EQ(file.cycles, 5000u);
    EXPECT_EQ(file.args[0], 7u);
    EXPECT_EQ(file.args[3], 0x77u);
    // Reads are filed by physical address. RAM 0x80050000 becomes 0x50000, and scratchpad
    // 0x1F800020 becomes 0x200020.
    EXPECT_EQ(file.reads, (std::vector<std::pair<uint32_t, uint32_t>>{{0x50000, 4}, {0x200020, 1}}));
    EXPECT_EQ(file.read_bytes, inputs);
    EXPECT_EQ(file.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x60000, 4}, {0x200010, 2}}));
    // The bytes are 0x11223350 and 0xBEEF in little-endian order.
    EXPECT_EQ(file.write_bytes, (std::vector<uint8_t>{0x50, 0x33, 0x22, 0x11, 0xEF, 0xBE}));
    EXPECT_EQ(file.regs[1], 0x11223349u) << "v0";
    EXPECT_EQ(file.regs[15], 0x1018u) << "r24";
    EXPECT_EQ(file.regs[17], 0xAAAA0001u) << "hi";
    EXPECT_EQ(file.regs[18], 0xBBBB0002u) << "lo";

    // Outputs wiped, registers clobbered: the equal call puts them back.
    psx_write_word(0x80060000, 0);
    psx_write_half(0x1F800010, 0);
    psx_write_half(0x80000010, 0x1234); // the scratchpad's offset in RAM
    // a0 to a3 are left alone because the arguments must match for a replay.
    for (int r = 1; r < 32; r++)
        if (r < 4 || r > 7)
            cpu.gpr[r] = 0xDEAD0000u;
    cpu.gpr[16] = 0x5151;
    cpu.hi = cpu.lo = 0;
    const uint64_t start = psx_get_cycle_count();
    ASSERT_EQ(enter(), 1) << stats();
    EXPECT_EQ(psx_read_word(0x80060000), 0x11223350u);
    EXPECT_EQ(psx_read_half(0x1F800010), 0xBEEFu);
    EXPECT_EQ(psx_read_half(0x80000010), 0x1234u) << "scratchpad bytes replay into the scratchpad, not RAM";
    for (int r : {1, 2, 3, 8, 15, 24, 25})
        EXPECT_EQ(cpu.gpr[r], r == 2 ? 0x11223349u : 0x1000u + uint32_t(r)) << "r" << r;
    EXPECT_EQ(cpu.gpr[16], 0x5151u) << "saved registers are the callee's to keep";
    EXPECT_EQ(cpu.hi, 0xAAAA0001u);
    EXPECT_EQ(cpu.lo, 0xBBBB0002u);
    EXPECT_EQ(cpu.pc, kRa);
    // 5,000 credited cycles arrive in slices of 2048: checks fall at 2048 and 4096, then at 5000
    // for the remaining 904. Each check resumes at kRa.
    ASSERT_EQ(g_checks.size(), 3u);
    const uint64_t expected[] = {2048, 4096, 5000};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(g_checks[i].cycle - start, expected[i]) << "slice " << i;
        EXPECT_EQ(g_checks[i].resume_pc, kRa);
    }
    EXPECT_EQ(stat("replays"), 1u);
    EXPECT_EQ(stat("cyc_credited"), 5000u);
    // Six bytes were replayed: the 4-byte word plus the 2-byte halfword.
    EXPECT_EQ(stat("bytes_replayed"), 6u);
    // A recording made with a0 = 7 does not serve a call with a0 = 8.
    EXPECT_EQ(enter(kKey, 8), 0) << "other arguments do not match";
}

// The body reads a single byte at 0x80050002 and returns it times 3. Changing that byte makes the
// stored shard fail verification and leads to a fresh recording, so each input set gets its own
// file. Replay tries the newer shard first. With the byte back at 0 that shard fails and the older
// one serves, which is why verify_fail reaches 2.
TEST_F(DataShards, ChangedInputsPreventReplayAndTheNewestMatchWins) {
    auto record = [&] {
        ASSERT_EQ(enter(), 0);
        cpu.gpr[2] = psx_read_byte(0x80050002) * 3u;
        ret();
    };
    psx_write_word(0x80050000, 0x00000000);
    record();
    psx_write_byte(0x80050003, 0x99); // not an input: the byte load read only one byte
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);

    psx_write_byte(0x80050002, 0x10);
    record(); // no replay over the changed byte: recorded anew
    EXPECT_EQ(stat("verify_fail"), 1u);
    EXPECT_EQ(stat("shards"), 2u);
    EXPECT_TRUE(parse(shard_path({0x00})).ok);
    EXPECT_TRUE(parse(shard_path({0x10})).ok);

    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(cpu.gpr[2], 0x30u) << "the newer shard matches first";
    psx_write_byte(0x80050002, 0x00);
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(cpu.gpr[2], 0u) << "the older shard still serves its inputs";
    EXPECT_EQ(stat("verify_fail"), 2u);
}

// A read of a word this call wrote itself, and a read of BIOS ROM, add no input. The shard is
// therefore named by the crc32 of no bytes. Replaying it restores the written word.
TEST_F(DataShards, WriteThenReadIsOnlyAnOutput) {
    ASSERT_EQ(enter(), 0);
    psx_write_word(0x80070000, 0xCAFEF00D);
    cpu.gpr[2] = psx_read_word(0x80070000);
    psx_read_word(0xBFC00000); // the BIOS ROM is no input
    ret();
    const ShardFile file = parse(shard_path({}));
    ASSERT_TRUE(file.ok);
    EXPECT_TRUE(file.reads.empty());
    EXPECT_EQ(file.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x70000, 4}}));
    psx_write_word(0x80070000, 0);
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(psx_read_word(0x80070000), 0xCAFEF00Du);
}

// The four cases cover an MMIO read, re-entering the key being recorded, a DMA note and a thread
// switch. Each one raises its own counter by 1, raises captures_poisoned, and files no shard.
// Entering with a different key inside the recording returns 0 and keeps it going.
TEST_F(DataShards, PoisonedRecordingsLeaveNoShard) {
    struct Case {
        const char* counter;
        void (*action)(CPUState*);
    };
    const Case cases[] = {
        {"poison_mmio", [](CPUState*) { psx_read_word(0x1F801070); }},
        {"poison_stale", [](CPUState* c) { psx_datashard_enter(c, kKey); }},
        {"poison_dma", [](CPUState*) { ds_note_dma_write(); }},
        {"poison_thread", [](CPUState*) { ds_note_thread_switch(); }},
    };
    uint64_t poisoned = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(enter(), 0) << c.counter;
        psx_read_word(0x80050000);
        c.action(&cpu);
        // An inner marked function with another key neither poisons nor ends it.
        EXPECT_EQ(psx_datashard_enter(&cpu, 0x80099990u), 0);
        EXPECT_EQ(g_ds_recording, 1) << c.counter;
        ret();
        EXPECT_EQ(stat(c.counter), 1u) << c.counter;
        EXPECT_EQ(stat("captures_poisoned"), ++poisoned) << c.counter;
        EXPECT_EQ(stat("shards"), 0u) << c.counter;
    }
    // stat parses the quoted hex, so the counter compares directly with kKey.
    EXPECT_EQ(stat("last_poison_key"), kKey);
    // Poisoned runs never create the shard folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/KIT-1/datashards"));

    // The recorder starts clean after a poisoned run.
    ASSERT_EQ(enter(), 0);
    psx_read_word(0x80050000);
    ret();
    EXPECT_EQ(stat("shards"), 1u);
}

// A return with sp 32 bytes lower, or with a different ra, is treated as inner and keeps
// recording. Disabling mid-call still lets the matching return file the shard.
TEST_F(DataShards, InnerReturnsDoNotEndTheRecording) {
    ASSERT_EQ(enter(), 0);
    cpu.gpr[29] = kSp - 32;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 1);
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = 0x80012345u;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 1);
    ds_set_enabled(0);
    ret();
    EXPECT_EQ(g_ds_recording, 0) << "disabling does not abandon a recording in progress";
    EXPECT_EQ(stat("shards"), 1u);
}

} // namespace
