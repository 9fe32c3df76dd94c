// Kit-built guest programs through the headless runner: each leaves its
// results in the result page, which the host checks against its own answer.
#include "core/checksum.h"
#include "core/dirty_dispatch.h"
#include "core/timers.h"
#include "tools/guest_run/guest_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each program writes this to one of its result words once it has finished, so each test asserts
// it first and a program that never got that far fails there rather than on stale words.
constexpr uint32_t kDoneMagic = 0xC0DEF00Du;

// The result page starts at 0x80100000 with one 32-bit word per index, so i = 2 reads 0x80100008
// from guest RAM after the run.
uint32_t result_word(uint32_t i) {
    return guest_run::read_word(0x80100000u + 4 * i);
}

// Failures are EXPECTs, not ASSERTs, so the caller still goes on to check the result page. An
// unsupported stop is reported with its pc in hex and its reason.
guest_run::Result run_program(const char* name, uint32_t vblanks = 5) {
    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/" + name + ".exe";
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.vblanks = vblanks;
    guest_run::Result result;
    std::string error;
    EXPECT_TRUE(guest_run::run(options, &result, &error)) << error;
    EXPECT_FALSE(result.unsupported) << name << ": unsupported at 0x" << std::hex << result.unsupported_pc << " ("
                                     << result.unsupported_reason << ")";
    return result;
}

} // namespace

// Result word 0 holds the guest's CRC, word 1 the guest address of its buffer and word 2 the done
// marker. Because the host rebuilds the buffer (LCG state bits 16..23 as each byte) and also reads
// the guest's bytes back, both the data and the checksum are compared.
TEST(GuestRun, Crc32OfA4KiBBufferMatchesTheHost) {
    run_program("crc32");
    ASSERT_EQ(result_word(2), kDoneMagic);
    std::vector<uint8_t> buffer(4096);
    uint32_t seed = 12345;
    for (auto& b : buffer) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    EXPECT_EQ(result_word(0), crc32_compute(buffer.data(), buffer.size()));
    EXPECT_EQ(guest_run::read_bytes(result_word(1), 4096), buffer) << "the guest buffer itself";
}

// Xorshift with shifts 13, 17 and 5 from 0xC0FFEE yields the 1000 values; after the host sort they
// must equal result words 2..1001 in order.
TEST(GuestRun, RecursiveQuicksortMatchesTheHostSort) {
    run_program("quicksort");
    ASSERT_EQ(result_word(1), kDoneMagic);
    std::vector<uint32_t> expected(1000);
    uint32_t seed = 0xC0FFEEu;
    for (auto& v : expected) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        v = seed;
    }
    std::sort(expected.begin(), expected.end());
    for (uint32_t i = 0; i < 1000; i++)
        ASSERT_EQ(result_word(2 + i), expected[i]) << "index " << i;
}

TEST(GuestRun, SwitchThroughAJumpTable) {
    run_program("switch_table");
    ASSERT_EQ(result_word(0), kDoneMagic);
    const uint32_t k = 0x1234;
    // Cases 0..9 map to words 1..10, and the last two both expect 0xEE.
    const uint32_t expected[12] = {k + 0x11, k * 3, k << 4, k ^ 0x5A5A, k >> 2, k - 0x99, ~k, k | 0xF000, k & 0x0F0F,
                                   k * k,    0xEE,  0xEE};
    for (uint32_t i = 0; i < 12; i++)
        EXPECT_EQ(result_word(1 + i), expected[i]) << "case " << i;
}

TEST(GuestRun, SixtyFourBitMultiplyAndDivide) {
    run_program("muldiv64");
    ASSERT_EQ(result_word(0), kDoneMagic);
    const unsigned long long ua = 0x123456789ABCDEFULL, ub = 0xFEDCBA987ULL;
    const long long sa = -0x123456789ALL, sb = 0x76543LL;
    const unsigned long long p = ua * ub, q = ua / 0x12345ULL, r = ua % 0x12345ULL;
    const long long sp = sa * sb, sq = sa / -77LL, sr = sa % -77LL;
    const int a32 = -123456789, b32 = 98765;
    const long long wide = (long long)a32 * b32;
    // Each 64-bit value goes out low word first. The signed ones are cast to uint64_t before the
    // shift, so the high word is the raw two's-complement bits. The last two are 32-bit quotient
    // and remainder, both truncated toward zero.
    const uint32_t expected[14] = {uint32_t(p),        uint32_t(p >> 32),  uint32_t(sp),
                                   uint32_t(uint64_t(sp) >> 32),           uint32_t(q),
                                   uint32_t(q >> 32),  uint32_t(r),        uint32_t(sq),
                                   uint32_t(uint64_t(sq) >> 32),           uint32_t(sr),
                                   uint32_t(wide),     uint32_t(uint64_t(wide) >> 32),
                                   uint32_t(a32 / b32), uint32_t(a32 % b32)};
    for (uint32_t i = 0; i < 14; i++)
        EXPECT_EQ(result_word(1 + i), expected[i]) << "result " << i + 1;
}

TEST(GuestRun, UnalignedWordCopiesAtEveryMisalignment) {
    run_program("memcpy_unaligned");
    ASSERT_EQ(result_word(0), kDoneMagic);
    uint8_t src[96], dst[4][96] = {};
    for (int i = 0; i < 96; i++)
        src[i] = uint8_t(i * 7 + 3);
    // For misalignment k, 80 bytes from src + 3 - k land at dst[k] + k. For example, k = 0 copies
    // from offset 3 to offset 0, and k = 3 copies from offset 0 to offset 3. The rest of each
    // buffer stays zero.
    for (int k = 0; k < 4; k++)
        std::copy(src + (3 - k), src + (3 - k) + 80, dst[k] + k);
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 96; i += 4) {
            // Little-endian word. The top byte is widened to uint32_t first so the shift by 24
            // cannot reach an int sign bit.
            const uint32_t w = dst[k][i] | dst[k][i + 1] << 8 | dst[k][i + 2] << 16 | uint32_t(dst[k][i + 3]) << 24;
            // Each 96-byte buffer is 24 words, so buffer k starts at result word 1 + 24k.
            ASSERT_EQ(result_word(1 + k * 24 + i / 4), w) << "misalignment " << k << " offset " << i;
        }
}

TEST(GuestRun, RunEndsAfterTheRequestedVblanks) {
    const guest_run::Result result = run_program("sum_array", 3);
    EXPECT_EQ(result.end_reason, "vblanks");
    EXPECT_EQ(result.vblanks, 3u);
    EXPECT_GT(result.cycles, 0u);
    EXPECT_EQ(result_word(0), 80u);
}

TEST(GuestRun, MissingProgramIsAnError) {
    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/no_such_program.exe";
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    guest_run::Result result;
    std::string error;
    EXPECT_FALSE(guest_run::run(options, &result, &error));
    EXPECT_NE(error.find("no_such_program.exe"), std::string::npos) << error;
}

// A handler entered through the vector at 0x80000080 counts each vblank and
// each counter-2 interrupt. The run stops as the tenth vblank is raised, so
// the handler has seen nine.
TEST(GuestRunInterrupts, HandlerCountsVblanksAndRootCounterTwo) {
    uint64_t fired_before = 0;
    // The fired count accumulates over the whole process, so only the difference across this run
    // counts.
    timers_get_debug(2, nullptr, nullptr, nullptr, &fired_before);
    const guest_run::Result result = run_program("irq_count", 10);
    uint64_t fired_after = 0;
    timers_get_debug(2, nullptr, nullptr, nullptr, &fired_after);
    ASSERT_EQ(result_word(2), kDoneMagic);
    EXPECT_EQ(result.end_reason, "vblanks");
    EXPECT_EQ(result_word(0), 9u) << "vblank interrupts handled";
    const uint64_t fired = fired_after - fired_before;
    EXPECT_GT(fired, 20u) << "the counter interrupts several times a frame";
    // This is an absolute difference taken with max minus min, which avoids unsigned wraparound.
    // It allows the handled and fired counts to differ by one either way.
    EXPECT_LE(std::max<uint64_t>(result_word(1), fired) - std::min<uint64_t>(result_word(1), fired), 1u)
        << "counter-2 interrupts handled " << result_word(1) << ", fired " << fired;
    EXPECT_GT(result_word(3), 1000u) << "main kept running between interrupts";
}

// A wait loop that never leaves RAM is cut by the instruction guard, and the
// devices still reach every vblank the program waits for.
TEST(GuestRunInterrupts, SpinningProgramYieldsAtTheInstructionGuard) {
    // The yield counter is process-wide, so the test only requires it to grow during this run.
    const uint64_t yields_before = g_dirty_ram_guard_yields;
    const guest_run::Result result = run_program("irq_poll", 10);
    ASSERT_EQ(result_word(1), kDoneMagic);
    EXPECT_EQ(result.end_reason, "vblanks");
    EXPECT_EQ(result_word(0), 9u) << "vblanks seen by polling";
    EXPECT_GT(g_dirty_ram_guard_yields, yields_before);
    ASSERT_NE(g_dirty_ram_last_unsupported_reason, nullptr);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
}
