// Shadow verification over kit functions compiled by overlay_gen: a faithful
// library agrees with the interpreter until it has passed enough comparisons
// and then runs natively; a library that is wrong on purpose diverges once,
// the interpreter's result stands and the function is never run natively
// again. Also the native-call log's ring and file.
#include "tests/loader/kit_fixture.h"

#include <sys/stat.h>

#include <regex>

using namespace loader_test;

namespace {

// The kit program "overlay_patch" with one call of f, first argument 5; every test that loads it
// expects f(5) to yield 6.
const Program kPatch{"overlay_patch", {{"f", 5, 0}}};
const Program kSelfmod{"overlay_selfmod", {{"g", 5, 0}, {"r", 0, 0}}};

// Helpers shared by the shadow tests: call() runs one function through the dispatch and returns
// its result, native_count() reads one counter, and dump() turns a dump function's output into a
// string.
class Shadow : public KitFixture {
  protected:
    // f(5) through the dirty-RAM dispatch as interpreted code reaches it.
    uint32_t call(const char* symbol, uint32_t a0) {
        // The dispatch must report 1 and leave pc at kReturn; the result is taken from register 2,
        // the one the shadow detail names v0.
        const uint32_t entry = entry_of(symbol);
        prepare({symbol, a0, 0});
        EXPECT_EQ(dirty_ram_dispatch(&cpu, entry, kReturn), 1);
        EXPECT_EQ(cpu.pc, kReturn);
        return cpu.gpr[2];
    }

    // Only the fourth out-parameter is wanted; null is passed for the other ten.
    uint64_t native_count() {
        uint64_t native = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        return native;
    }

    // fn is given cap as its limit and returns the length it wrote; the string is cut to that
    // length, not at the first zero.
    std::string dump(int (*fn)(char*, int), int cap = 1 << 16) {
        std::vector<char> buffer(size_t(cap) + 1, 0);
        const int n = fn(buffer.data(), cap);
        return std::string(buffer.data(), size_t(n));
    }
};

// 40 calls against 32 comparisons: the first 32 are compared with the interpreter and the
// remaining 40 - 32 = 8 run natively.
TEST_F(Shadow, FaithfulLibraryIsComparedThirtyTwoTimesThenRunsNatively) {
    load_program(kPatch);
    // Diff mode is switched on before the first call, so the counters read below count from the
    // first call.
    overlay_loader_set_diff_mode(1);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(call("f", 5), 6u) << "call " << i;
    uint64_t calls = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
    EXPECT_EQ(calls, 32u);
    EXPECT_EQ(divergences, 0u) << dump(overlay_loader_dump_shadow);
    EXPECT_EQ(native_count(), 8u) << "the calls after the 32 comparisons";
}

TEST_F(Shadow, WrongResultDivergesOnceAndIsInterpretedFromThenOn) {
    // --bias-v0 1 makes the generated library return one more than it should: native 7 against the
    // interpreter's 6, as the record checked below shows.
    load_program(kPatch, {"--bias-v0", "1"});
    overlay_loader_set_diff_mode(1);
    EXPECT_EQ(call("f", 5), 6u) << "the interpreter's result stands";
    // Five more calls still give 6, and the summary below still counts one comparison and no
    // native runs: after the divergence f stays with the interpreter.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(call("f", 5), 6u);
    uint64_t calls = 0, divergences = 0;
    uint32_t detail_entry = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, &detail_entry);
    EXPECT_EQ(calls, 1u) << "a diverged function is never compared again";
    EXPECT_EQ(divergences, 1u);
    // The mask drops the top three address bits, so a kseg0 entry such as 0x80012000 is recorded
    // as 0x00012000.
    EXPECT_EQ(detail_entry, entry_of("f") & 0x1FFFFFFF) << "candidates are keyed physically";
    EXPECT_EQ(native_count(), 0u);
    const std::string shadow = dump(overlay_loader_dump_shadow);
    EXPECT_NE(
        shadow.find("\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00000007\",\"reg_interp\":\"0x00000006\""),
        std::string::npos)
        << shadow;
    const std::string detail = dump(overlay_loader_dump_shadow_detail);
    EXPECT_NE(detail.find("\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000007\",\"interp\":\"0x00000006\"}]"),
              std::string::npos)
        << detail;
    char candidates[512];
    // The candidate dump is asked for by f's virtual entry, though candidates are keyed
    // physically.
    overlay_loader_dump_candidates_at(entry_of("f"), candidates, sizeof candidates);
    EXPECT_NE(std::string(candidates).find("\"device_touch\":1"), std::string::npos) << candidates;
}

TEST_F(Shadow, ExtraCyclesAreAnElapsedCycleDivergence) {
    // --extra-cycles 5 makes the library charge five more guest cycles than the interpreter, while
    // v0 stays right.
    load_program(kPatch, {"--extra-cycles", "5"});
    overlay_loader_set_diff_mode(1);
    EXPECT_EQ(call("f", 5), 6u);
    const std::string shadow = dump(overlay_loader_dump_shadow);
    // Captures the native and interpreted cycle counts from the record of kind 15 so their
    // difference can be checked as exactly 5.
    const std::regex record("\"kind\":15,.*\"cycle_native\":([0-9]+),\"cycle_interp\":([0-9]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(shadow, m, record)) << shadow;
    EXPECT_EQ(std::stoull(m[1]), std::stoull(m[2]) + 5);
}

TEST_F(Shadow, AddressRestrictionLeavesOtherFunctionsUncompared) {
    // The switches are read at start-up. r sits alone on the page after g's.
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    setenv("PSX_OVERLAY_DIFF_ADDR", "0x80012000", 1);
    load_program(kSelfmod);
    unsetenv("PSX_OVERLAY_DIFF");
    unsetenv("PSX_OVERLAY_DIFF_ADDR");
    ASSERT_EQ(entry_of("r"), 0x80012000u);
    EXPECT_EQ(last_msg(), "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x00012000");
    // g is outside the restricted address: it runs natively once (native count 1) and is not
    // compared (calls 0).
    EXPECT_EQ(call("g", 5), 6u);
    uint64_t calls = 0;
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 0u) << "g is not r's function";
    EXPECT_EQ(native_count(), 1u) << "g ran natively";
    // r at 0x80012000 is the one function compared, so calls rises to 1.
    EXPECT_EQ(call("r", 0), 7u);
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 1u) << dump(overlay_loader_dump_shadow);
}

TEST_F(Shadow, DumpsFitTheirBuffers) {
    load_program(kPatch, {"--bias-v0", "1"});
    overlay_loader_set_diff_mode(1);
    call("f", 5);
    const std::string whole = dump(overlay_loader_dump_shadow);
    // header is the offset just past the opening of the records array; a limit of header + 8
    // leaves no room for a whole record.
    const size_t header = whole.find("\"records\":[") + strlen("\"records\":[");
    const std::string small = dump(overlay_loader_dump_shadow, int(header) + 8);
    // A dump that cannot fit a record closes the array and object instead of cutting a record off.
    EXPECT_EQ(small, whole.substr(0, header) + "]}") << "no room for a record";
    // python3 must be on the path; the dump goes inside single quotes, so it must hold no single
    // quote for the check to parse it.
    const std::string python = "python3 -c 'import json,sys; json.loads(sys.argv[1])' '" + whole + "'";
    EXPECT_EQ(system(python.c_str()), 0) << whole;
    const std::string detail = dump(overlay_loader_dump_shadow_detail);
    EXPECT_EQ(system(("python3 -c 'import json,sys; json.loads(sys.argv[1])' '" + detail + "'").c_str()), 0) << detail;
}

// Escapes during a comparison: an exception fix-up with an older epoch
// leaves the comparison alone; outside a comparison only the flush hook is
// consumed.
TEST_F(Shadow, EscapeFixupOutsideAComparisonOnlyFlushes) {
    load_program(kPatch);
    // Static because the hook is set from a lambda without captures, which is what lets it convert
    // to a plain function pointer.
    static int flushed;
    flushed = 0;
    g_overlay_flush_pending_cycles = [] { flushed++; };
    // Outside a comparison the fix-up calls the pending flush once and then clears the hook, so a
    // second fix-up would not flush again.
    overlay_loader_shadow_escape_fixup(0);
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_EQ(overlay_loader_shadow_native_thread_switch_bail(), 0) << "no native replay runs";
    const std::string shadow = dump(overlay_loader_dump_shadow);
    EXPECT_NE(shadow.find("\"escapes\":0,"), std::string::npos) << shadow;
}

} // namespace

namespace {

// The log keeps the last 65,536 records, oldest first, each fingerprinted by
// zlib's CRC-32 of registers 1 to 33 (hi, lo) in little-endian order.
TEST(NativeCallLog, KeepsTheLastRecordsWithTheirFingerprints) {
    // The log only records when PSX_OVERLAY_FP_LOG=1 is set for the run.
    if (!overlay_fp_enabled())
        GTEST_SKIP() << "runs with PSX_OVERLAY_FP_LOG=1";
    CPUState cpu{};
    // 70,000 records against room for 65,536: the oldest 70,000 - 65,536 = 4,464 are dropped,
    // leaving seq 4464 to 69999.
    for (uint32_t i = 0; i < 70000; i++) {
        OverlayRegsSnap before;
        for (int r = 0; r < 32; r++)
            cpu.gpr[r] = i * 2654435761u + uint32_t(r);
        cpu.hi = i;
        cpu.lo = ~i;
        overlay_regs_snap(&before, &cpu);
        // Changing register 2 after the snapshot makes the in and out fingerprints differ.
        cpu.gpr[2] += 1;
        // The address walks eight words from 0x80010000 and the native flag alternates; the script
        // expects the address with the top bit dropped, as 0x10000 + 4 * (seq & 7).
        EXPECT_EQ(uint32_t(overlay_fp_log(0x80010000u + 4 * (i & 7), &before, &cpu, int(i & 1))),
                  overlay_regs_crc(&cpu));
    }
    TempDir dir;
    const std::string path = dir.path() + "/fp.json";
    // The return value is the number of records written.
    ASSERT_EQ(overlay_loader_write_fp_file(path.c_str()), 65536);
    const std::string check = R"PY(
import json, struct, sys, zlib
records = json.load(open(sys.argv[1]))
assert len(records) == 65536, len(records)
assert [r["seq"] for r in records] == list(range(70000 - 65536, 70000)), "oldest first"
for r in records:
    for regs, crc in ((r["in_regs"], r["in"]), (r["out_regs"], r["out"])):
        words = [int(v, 16) for v in regs]
        assert len(words) == 34
        data = struct.pack("<33I", *words[1:])
        assert "0x%08X" % zlib.crc32(data) == crc, (r["seq"], crc)
    assert r["addr"] == "0x%08X" % (0x10000 + 4 * (r["seq"] & 7))
    assert r["native"] == r["seq"] & 1
)PY";
    std::ofstream(dir.path() + "/check.py") << check;
    EXPECT_EQ(system(("python3 '" + dir.path() + "/check.py' '" + path + "'").c_str()), 0);
    // A folder that does not exist makes the write fail with -1.
    EXPECT_EQ(overlay_loader_write_fp_file((dir.path() + "/missing/fp.json").c_str()), -1);
}

} // namespace
namespace {

// r calls itself 70 deep: during the replay its callees run natively too, so
// the elapsed cycles of both runs agree.
TEST_F(Shadow, FunctionThatCallsOthersAgrees) {
    // One comparison of r, with no divergence, even though r calls itself during the replay.
    load_program(kSelfmod);
    overlay_loader_set_diff_mode(1);
    EXPECT_EQ(call("r", 0), 7u);
    uint64_t calls = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divergences, 0u) << dump(overlay_loader_dump_shadow);
}

} // namespace
