// The watch and trace families through the dispatcher: trace-range tables
// and their parsers, watchpoints, PC probes (also armed from the environment
// at server start, in child processes), the cycle watch and dirty-RAM break
// fed through their hook, the freeze check, the function-entry trace, the
// instruction-log freeze commands, call/return, crossing-probe and lockstep
// front ends, and the dirty-RAM logs with their dump files.
#include "core/bus.h"
#include "core/clock.h"
#include "core/crossing_probe.h"
#include "core/dirty_dispatch.h"
#include "core/fntrace.h"
#include "debug/debug_commands.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/trace_ranges.h"
#include "host/present.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/debug/dispatch_support.h"
#include "tests/media/support/device_harness.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace {

using debug_dispatch::query;
using debug_dispatch::run;

// Harness callbacks: one ignores its argument, the other answers 0xFFFFFFFF to every call; the
// tests move the cycle count themselves through h.step.
void no_advance(uint32_t) {}
uint32_t nothing_due(uint32_t) {
    return 0xFFFFFFFFu;
}

// The machine the commands run over: RAM behind the bus, a cycle count the
// test moves, and the server's start-up tables.
class WatchCommands : public ::testing::Test {
  protected:
    // RAM behind the bus with those callbacks, and a zeroed CPU whose registers the dirty-break
    // and function-trace tests fill.
    device_harness::Harness h{{no_advance, nothing_due}};
    CPUState cpu{};

    // Allocates the server's rings, puts the trace tables back to their presets and clears
    // g_insn_log_frozen, so no test inherits another's tables or a frozen instruction log.
    void SetUp() override {
        debug_server_allocate_rings();
        trace_tables_reset();
        g_insn_log_frozen = 0;
    }
    // The cycle watch and the dirty-RAM break are fed through one hook that every test shares, so
    // both are cleared after each test.
    void TearDown() override {
        run(R"({"cmd":"cyc_watch_clear"})");
        run(R"({"cmd":"dirty_break_clear"})");
    }
};

// ---- trace tables ----------------------------------------------------------------

TEST_F(WatchCommands, WriteTraceTableStartsWithThePresets) {
    // A fresh write-trace table holds 22 presets in slots 0 to 21, listed in slot order with
    // physical addresses.
    const std::string ranges = run(R"({"cmd":"wtrace_ranges"})");
    EXPECT_EQ(query(ranges, "[doc['count'], [r['slot'] for r in doc['ranges']] == list(range(22)), doc['ranges'][0], "
                            "doc['ranges'][-1]]"),
              R"([22, true, {"slot": 0, "lo": "0x00079EB0", "hi": "0x00079EC0"}, )"
              R"({"slot": 21, "lo": "0x00007260", "hi": "0x00007270"}])")
        << ranges;
    // Arming masks 0x80100000 to 0x00100000 and takes the first free slot, 22.
    EXPECT_EQ(run(R"({"cmd":"wtrace_arm","id":1,"lo":"80100000","hi":"80100010"})"),
              "{\"id\":1,\"ok\":true,\"slot\":22,\"lo\":\"0x00100000\",\"hi\":\"0x00100010\"}\n");
    // Adding 41 ranges fills slots 23 to 63, so the table holds its maximum of 64 and the next arm
    // fails; an identical range is accepted each time.
    for (int i = 23; i < 64; i++)
        run(R"({"cmd":"wtrace_add","lo":"2000","hi":"2004"})");
    EXPECT_EQ(run(R"({"cmd":"wtrace_arm","id":2,"lo":"2000","hi":"2004"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"write-trace range table full (max 64)\"}\n");
    const std::string full = run(R"({"cmd":"wtrace_ranges"})");
    EXPECT_EQ(query(full, "[doc['count'], len(doc['ranges']), doc['ranges'][63]['slot']]"), "[64, 64, 63]") << full;

    // Deleting moves the later ranges down; a quoted slot reads like a number.
    EXPECT_EQ(run(R"({"cmd":"wtrace_del","id":3,"slot":"3"})"), "{\"id\":3,\"ok\":true}\n");
    // After deleting slot 3 the table holds 63 ranges, and slot 3 now holds the range that was in
    // slot 4.
    EXPECT_EQ(query(run(R"({"cmd":"wtrace_ranges"})"), "[doc['count'], doc['ranges'][3]['lo']]"),
              R"([63, "0x001B6810"])");
    // With 63 ranges the last slot is 62, so slot 63 is as invalid as a missing, negative or
    // non-numeric slot.
    for (const char* bad :
         {R"({"cmd":"wtrace_disarm","id":4})", R"({"cmd":"wtrace_disarm","id":4,"slot":-1})",
          R"({"cmd":"wtrace_disarm","id":4,"slot":63})", R"({"cmd":"wtrace_disarm","id":4,"slot":"x"})"})
        EXPECT_EQ(run(bad), "{\"id\":4,\"ok\":false,\"error\":\"invalid slot\"}\n") << bad;

    // wtrace_range replaces the whole table: lo 0x80010000 masks to 0x00010000, equal to hi, and
    // the table is left with no range at all.
    EXPECT_EQ(run(R"({"cmd":"wtrace_range","id":5,"lo":"80010000","hi":"10000"})"),
              "{\"id\":5,\"ok\":true,\"lo\":\"0x00010000\",\"hi\":\"0x00010000\"}\n");
    EXPECT_EQ(query(run(R"({"cmd":"wtrace_ranges"})"), "[doc['count'], doc['ranges']]"), "[0, []]");
    // Each end is required, and the error names the one that is missing.
    EXPECT_EQ(run(R"({"cmd":"wtrace_arm","id":6,"hi":"10"})"), "{\"id\":6,\"ok\":false,\"error\":\"missing lo\"}\n");
    EXPECT_EQ(run(R"({"cmd":"wtrace_range","id":6,"lo":"10"})"), "{\"id\":6,\"ok\":false,\"error\":\"missing hi\"}\n");
    // Disarming all leaves the statistics reporting no range.
    EXPECT_EQ(run(R"({"cmd":"wtrace_disarm_all","id":7})"), "{\"id\":7,\"ok\":true}\n");
    EXPECT_EQ(query(run(R"({"cmd":"wtrace_stats"})"), "doc['ranges']"), "0");
}

// Watchpoints take slots 0 to 7 in order and keep the address as given, with no mask; the ninth is
// refused.
TEST_F(WatchCommands, WatchpointsAndReadRanges) {
    for (int slot = 0; slot < 8; slot++)
        EXPECT_EQ(run("{\"cmd\":\"watch\",\"id\":1,\"addr\":\"8001000" + std::to_string(slot) + "\"}"),
                  "{\"id\":1,\"ok\":true,\"slot\":" + std::to_string(slot) + ",\"addr\":\"0x8001000" +
                      std::to_string(slot) + "\"}\n");
    EXPECT_EQ(run(R"({"cmd":"watch","id":2,"addr":"80020000"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n");
    // Unwatching frees slot 5; a second unwatch of the same address finds nothing, and the next
    // watch takes slot 5 as the only free one.
    EXPECT_EQ(run(R"({"cmd":"unwatch","id":3,"addr":"80010005"})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"unwatch","id":3,"addr":"80010005"})"),
              "{\"id\":3,\"ok\":false,\"error\":\"watchpoint not found\"}\n");
    EXPECT_EQ(run(R"({"cmd":"watch","id":4,"addr":"80020000"})"),
              "{\"id\":4,\"ok\":true,\"slot\":5,\"addr\":\"0x80020000\"}\n");
    EXPECT_EQ(run(R"({"cmd":"watch","id":5})"), "{\"id\":5,\"ok\":false,\"error\":\"missing addr\"}\n");

    // The read-trace table starts with two preset ranges; the reply puts each range on a line of
    // its own, with the commas between them on lines of their own.
    EXPECT_EQ(
        run(R"({"cmd":"rtrace_ranges","id":6})"),
        "{\"id\":6,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
        "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    // Identical ranges are not merged: each arm takes the next slot, 2 to 7, until all 8 are used.
    for (int slot = 2; slot < 8; slot++)
        EXPECT_EQ(query(run(R"({"cmd":"rtrace_arm","lo":"1F801040","hi":"1F801050"})"), "doc['slot']"),
                  std::to_string(slot));
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":7,"lo":"1F801040","hi":"1F801050"})"),
              "{\"id\":7,\"ok\":false,\"error\":\"max ranges reached\"}\n");
    EXPECT_EQ(query(run(R"({"cmd":"rtrace_stats"})"), "doc['ranges']"), "8");
}

// On a fresh start every ring dumps nothing, and its statistics show zero totals, its capacity and
// the ranges it watches: 22 for the write trace's presets, 2 for the read trace's.
TEST_F(WatchCommands, TraceRingsAnswerEmpty) {
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"wtrace_dump","id":1,"addr_lo":"0","count":5})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"wtrace_stats","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":22}\n"},
        {R"({"cmd":"wtrace_boot_dump","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"wtrace_boot_summary","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}\n"},
        {R"({"cmd":"wtrace_boot_stats","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":1,"
         "\"full\":false}\n"},
        {R"({"cmd":"wtrace_all_dump","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"wtrace_all_stats","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n"},
        {R"({"cmd":"wtrace_trans_dump","id":1,"seq_lo":4})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"wtrace_trans_stats","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":1}\n"},
        {R"({"cmd":"call_focus_dump","id":1,"func":"80010000"})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
         "\"emitted\":0}\n"},
        {R"({"cmd":"call_focus_stats","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n"},
        {R"({"cmd":"rtrace_dump","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"rtrace_stats","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":2}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.request), c.reply) << c.request;
    // Every reset or clear command answers plain success with the request's id.
    for (const char* reset : {"wtrace_reset", "wtrace_clear", "wtrace_boot_reset", "wtrace_all_reset",
                              "wtrace_trans_reset", "call_focus_reset", "rtrace_clear"})
        EXPECT_EQ(run(std::string("{\"cmd\":\"") + reset + "\",\"id\":2}"), "{\"id\":2,\"ok\":true}\n") << reset;
}

// Frame 50 is stored while frame 40 is current and not yet frozen; a negative frame at frame 50
// keeps the stored 50 and now reports frozen; frame 0 replaces it and reports not frozen.
TEST_F(WatchCommands, CaptureFreezeKeepsItsFrameForNegativeRequests) {
    s_frame_count = 40;
    EXPECT_EQ(run(R"({"cmd":"capture_freeze","id":1,"frame":50})"),
              "{\"id\":1,\"ok\":true,\"freeze_frame\":50,\"cur_frame\":40,\"frozen\":0}\n");
    s_frame_count = 50;
    EXPECT_EQ(run(R"({"cmd":"capture_freeze","id":2,"frame":-1})"),
              "{\"id\":2,\"ok\":true,\"freeze_frame\":50,\"cur_frame\":50,\"frozen\":1}\n");
    EXPECT_EQ(run(R"({"cmd":"capture_freeze","id":3,"frame":0})"),
              "{\"id\":3,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":50,\"frozen\":0}\n");
}

// The parser returns the number of ranges read, -1 for malformed text or a bad argument and -2
// when the ranges outnumber the capacity. Blank text yields 0; a trailing or doubled semicolon, a
// sign, a missing comma, lo above hi, lo equal to hi once masked (0x80000010 becomes 0x10) and a
// value past 32 bits are all malformed.
TEST(TraceRangeParser, Table) {
    const struct {
        const char* text;
        int capacity;
        int result;
    } cases[] = {
        {"", 4, 0},
        {"  ", 4, 0},
        {" 1 , 2 ; 3,4", 4, 2},
        {"0x10,0x20;0x30,0x40", 2, 2},
        {"1,2;", 4, -1},
        {"1,2;;3,4", 4, -1},
        {"-1,2", 4, -1},
        {"1,-2", 4, -1},
        {"1 2", 4, -1},
        {"2,1", 4, -1},
        {"0x80000010,0x10", 4, -1}, // equal once masked
        {"1,0x100000000", 4, -1},
        {"1,2;3,4", 1, -2},
        {"1,2", 0, -2},
        {"1,2", -1, -1},
    };
    // Each row gets a zeroed four-entry array, enough for every capacity in the table.
    for (const auto& c : cases) {
        DebugTraceRange out[4] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.capacity), c.result) << "\"" << c.text << "\"";
    }
    DebugTraceRange out[2];
    // Bounds are masked to physical addresses, 0x80001000 to 0x1000 and 0xA0002000 to 0x2000, and
    // spaces around the numbers are allowed.
    ASSERT_EQ(psx_debug_parse_trace_ranges(" 0x80001000 , 0xA0002000 ; 3,4", out, 2), 2);
    EXPECT_EQ(out[0].lo, 0x1000u);
    EXPECT_EQ(out[0].hi, 0x2000u);
    EXPECT_EQ(out[1].hi, 4u);
    // A null text or a null output array is rejected with -1.
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, out, 2), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 2), -1);

    // fn_dump_parse raises a count of 0 to 1 and cuts 5000 to 2048, reads a quoted hex seq_lo as
    // 16, flags which sequence bounds were given, and keeps addr_hi unmasked.
    FnDumpRequest request;
    fn_dump_parse(R"({"count":0})", &request);
    EXPECT_EQ(request.count, 1);
    fn_dump_parse(R"({"count":5000,"seq_lo":"0x10","addr_hi":"80010000"})", &request);
    EXPECT_EQ(request.count, 2048);
    EXPECT_EQ(request.seq_lo, 16u);
    EXPECT_EQ(request.seq_lo_given, 1);
    EXPECT_EQ(request.seq_hi_given, 0);
    EXPECT_EQ(request.addr_lo, 0u);
    EXPECT_EQ(request.addr_hi, 0x80010000u);
}

// ---- PC probes ---------------------------------------------------------------------

TEST_F(WatchCommands, PcProbePresetsAndLists) {
    // n_pcs counts distinct probe addresses, at most 16; sample_max comes from n, 32 when it is
    // absent, with 0 raised to 1 and 500 cut to 64. Presets 1 and 9 give 9 addresses and preset 2
    // gives 8; a listed address already in the preset, such as 0x80044580 masked to 0x00044580,
    // adds nothing, and repeats and 0 in a list are dropped.
    const struct {
        const char* request;
        const char* expected; // n_pcs, sample_max, vorn_intro
    } cases[] = {
        {R"({"cmd":"pc_probe_arm","vorn_intro":1})", "[9, 32, 1]"},
        {R"({"cmd":"pc_probe_arm","vorn_intro":9})", "[9, 32, 9]"},
        {R"({"cmd":"pc_probe_arm","vorn_intro":4,"n":0})", "[9, 1, 4]"},
        {R"({"cmd":"pc_probe_arm","vorn_intro":2,"n":500})", "[8, 64, 2]"},
        {R"({"cmd":"pc_probe_arm","vorn_intro":1,"pcs":"0x80044580"})", "[9, 32, 1]"},
        {R"({"cmd":"pc_probe_arm","vorn_intro":1,"pcs":"1 2,3\t4 5 6 7 8"})", "[16, 32, 1]"},
        {R"({"cmd":"pc_probe_arm","pcs":"0x1000 0x1000 0"})", "[1, 32, 0]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query(run(c.request), "[doc['n_pcs'], doc['sample_max'], doc['vorn_intro']]"), c.expected)
            << c.request;

    // The preset fills slots 0 to 8, the list's 1 to 7 fill slots 9 to 15, and its 8 finds no
    // slot.
    run(R"({"cmd":"pc_probe_arm","vorn_intro":1,"pcs":"1 2,3\t4 5 6 7 8"})");
    const std::string dump = run(R"({"cmd":"pc_probe_dump"})");
    EXPECT_EQ(query(dump, "[doc['armed'], doc['samples_n'], doc['slots'][0]['pc'], doc['slots'][9]['pc'], "
                          "doc['slots'][15]['pc'], doc['samples']]"),
              R"([1, 0, "0x00044580", "0x00000001", "0x00000007", []])")
        << "the eighth new address is dropped\n"
        << dump;

    // An arm with neither a list nor a preset fails, and leaves the probe disarmed with no
    // addresses.
    EXPECT_EQ(run(R"({"cmd":"pc_probe_arm","id":3,"n":4})"),
              "{\"id\":3,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or vorn_intro=1..5\"}\n");
    EXPECT_EQ(query(run(R"({"cmd":"pc_probe_dump"})"), "[doc['armed'], doc['n_pcs'], doc['slots']]"), "[0, 0, []]");
    EXPECT_EQ(run(R"({"cmd":"pc_probe_clear","id":4})"), "{\"id\":4,\"ok\":true}\n");
}

// The server start reads the probe and filter variables; each child is a
// process of its own with its own environment.
struct StartResult {
    // What a child leaves behind: its standard output and the probe and filter replies it wrote to
    // files.
    std::string stdout_text, probes, filter;
};

// Sets the variables before debug_server_init reads them, sends standard output to a file, saves
// both replies as files the parent reads after the child ends, and exits with 3 or 4 to tell which
// setup step failed.
StartResult start_server_with(const std::vector<std::pair<const char*, const char*>>& env) {
    const int port = debug_socket::free_port();
    const child::Result r = child::run([&] {
        for (const auto& e : env)
            setenv(e.first, e.second, 1);
        if (!freopen("stdout.txt", "w", stdout))
            _exit(3);
        if (!debug_server_init(port))
            _exit(4);
        fflush(stdout);
        std::ofstream("probes.json") << run(R"({"cmd":"pc_probe_dump"})");
        std::ofstream("filter.json") << run(R"({"cmd":"fn_stats"})");
        debug_server_shutdown();
        // Without the parent's exit handlers, which own files the parent
        // still uses.
        _exit(0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.stderr_text;
    return {child::read_file(r.directory + "/stdout.txt"), child::read_file(r.directory + "/probes.json"),
            child::read_file(r.directory + "/filter.json")};
}

// Preset 2 arms 8 addresses with a sample_max of 48, and the filter text may have spaces around
// its dash.
TEST(ServerStart, ArmsProbesAndTheFunctionFilterFromTheEnvironment) {
    StartResult preset = start_server_with({{"PSX_VORN_INTRO_PROBE", "2"}, {"PSX_FN_FILTER", "0x100 - 0x200"}});
    EXPECT_NE(preset.stdout_text.find("tarnis: pc_probe armed (8 pcs)\n"), std::string::npos) << preset.stdout_text;
    EXPECT_EQ(query(preset.probes, "[doc['armed'], doc['n_pcs'], doc['sample_max'], doc['slots'][1]['pc']]"),
              R"([1, 8, 48, "0x000440A0"])")
        << preset.probes;
    EXPECT_EQ(query(preset.filter, "[doc['filter_lo'], doc['filter_hi'], doc['active']]"),
              R"(["0x00000100", "0x00000200", 1])");

    // A list of two arms 2 addresses; a filter written as 5,3 is not taken, so the filter keeps
    // its full range and stays inactive.
    StartResult list = start_server_with({{"PSX_PC_PROBE", "0x1000 0x2000"}, {"PSX_FN_FILTER", "5,3"}});
    EXPECT_NE(list.stdout_text.find("tarnis: pc_probe armed (2 pcs)\n"), std::string::npos) << list.stdout_text;
    EXPECT_EQ(query(list.probes, "[doc['n_pcs'], doc['sample_max']]"), "[2, 48]") << list.probes;
    EXPECT_EQ(query(list.filter, "[doc['filter_lo'], doc['filter_hi'], doc['active']]"),
              R"(["0x00000000", "0xFFFFFFFF", 0])");

    StartResult off = start_server_with({{"PSX_VORN_INTRO_PROBE", "0"}});
    EXPECT_EQ(off.stdout_text.find("pc_probe"), std::string::npos) << "a preset of \"0\" arms nothing\n"
                                                                   << off.stdout_text;
}

// ---- cycle watch, dirty-RAM break, freeze check ----------------------------------------

TEST_F(WatchCommands, SinglePointWatchRecordsUpToItsCount) {
    // Without an end the watch counts single points, region 0; the anchor is reported both as
    // given and masked.
    EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":1,"pc":"80010000","n":3})"),
              "{\"id\":1,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":3}\n");
    // Each pass moves 100 cycles, then sends the anchor twice and another pc once. With the start
    // at T and now at T + 500, hits fall at T + 100, T + 200 and T + 300, that is now - 400, now -
    // 300 and now - 200; the repeat within a pass and passes 4 and 5 add nothing, and after its 3
    // hits the watch disarms.
    for (int pass = 0; pass < 5; pass++) {
        h.step(100);
        debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
        debug_server_dirty_break_maybe_pause(0x80010000u, nullptr); // the same dispatch again
        debug_server_dirty_break_maybe_pause(0x80020000u, nullptr);
    }
    const std::string dump = run(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(
        query(dump, "[doc['armed'], doc['hits'], [[e['hit_index'], e['pc'], e['cycles']] for e in doc['entries']]]"),
        "[0, 3, [[0, \"0x00010000\", " + std::to_string(h.now() - 400) + "], [1, \"0x00010000\", " +
            std::to_string(h.now() - 300) + "], [2, \"0x00010000\", " + std::to_string(h.now() - 200) + "]]]")
        << dump;
    // A cyc_watch without a pc is refused.
    EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":2})"), "{\"id\":2,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n");
}

// With an end given, the watch times each span from anchor to end; an end seen before any anchor
// opens nothing.
TEST_F(WatchCommands, RegionWatchMeasuresFromAnchorToEnd) {
    run(R"({"cmd":"cyc_watch","pc":"80010000","end":"80010100","n":2})");
    h.step(10);
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr); // an end before any anchor
    h.step(10);
    debug_server_dirty_break_maybe_pause(0x00010000u, nullptr); // the anchor, by its physical address
    h.step(250);
    // 250 cycles later the end closes the span, one of its 2 hits, so the watch stays armed.
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
    EXPECT_EQ(query(run(R"({"cmd":"cyc_watch_dump"})"),
                    "[doc['region'], doc['armed'], [e['cycles'] for e in doc['entries']]]"),
              "[1, 1, [250]]");

    // An anchor equal to the end: one pass opens, the next closes.
    run(R"({"cmd":"cyc_watch","pc":"80030000","end":"80030000","n":2})");
    // Gaps of 70, 30, 500 and 45: the first pass opens, the second closes after 30, the third
    // opens again after 500 and the fourth closes after 45, which fills n = 2 and disarms.
    for (uint32_t gap : {70u, 30u, 500u, 45u}) {
        h.step(gap);
        debug_server_dirty_break_maybe_pause(0x80030000u, nullptr);
    }
    EXPECT_EQ(query(run(R"({"cmd":"cyc_watch_dump"})"), "[doc['armed'], [e['cycles'] for e in doc['entries']]]"),
              "[0, [30, 45]]");
    // Clearing zeroes the anchor and the hits but leaves max_hits at 2.
    EXPECT_EQ(run(R"({"cmd":"cyc_watch_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(query(run(R"({"cmd":"cyc_watch_dump"})"), "[doc['anchor'], doc['hits'], doc['max_hits']]"),
              R"(["0x00000000", 0, 2])");
}

// A range with lo equal to hi is empty and refused.
TEST_F(WatchCommands, DirtyBreakFiresOnceInsideItsRange) {
    EXPECT_EQ(run(R"({"cmd":"dirty_break_range","id":1,"lo":"80010000","hi":"80010000"})"),
              "{\"id\":1,\"ok\":false,\"error\":\"invalid range\"}\n");
    EXPECT_EQ(run(R"({"cmd":"dirty_break_range","id":2,"lo":"80010000","hi":"80010100"})"),
              "{\"id\":2,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}\n");
    // Register r holds 0x1000 + r, so the state shows ra (r31) as 0x101F, sp (r29) as 0x101D and
    // a0 to a3 (r4 to r7) as 0x1004 to 0x1007.
    for (int r = 0; r < 32; r++)
        cpu.gpr[r] = 0x1000u + uint32_t(r);
    s_frame_count = 77;
    // The range takes lo but not hi and compares the raw target, so 0x00010010 misses although its
    // KSEG0 form lies inside. The first hit fires and disarms, so a second one returns 0.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100u, &cpu), 0) << "hi itself is outside";
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x00010010u, &cpu), 0) << "raw addresses, not masked";
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x800100FCu, &cpu), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x800100FCu, &cpu), 0) << "once per arming";
    // The hit count is taken from the reply itself; the rest pins the captured target, the
    // registers and frame 77.
    const std::string state = run(R"({"cmd":"dirty_break_state","id":3})");
    EXPECT_EQ(state, "{\"id\":3,\"ok\":true,\"active\":false,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\",\"hits\":" +
                         query(state, "doc['hits']") +
                         ",\"target\":\"0x800100FC\",\"ra\":\"0x0000101F\",\"a0\":\"0x00001004\","
                         "\"a1\":\"0x00001005\",\"a2\":\"0x00001006\",\"a3\":\"0x00001007\",\"sp\":\"0x0000101D\","
                         "\"frame\":77,\"paused\":false}\n");
    EXPECT_EQ(run(R"({"cmd":"dirty_break_range","id":4,"hi":"10"})"),
              "{\"id\":4,\"ok\":false,\"error\":\"missing lo\"}\n");
}

// The reply's keys are checked in order. A window of 0 is raised to 1, 100000 is cut to 65536, and
// 256 is the default.
TEST_F(WatchCommands, FreezeCheckKeysAndWindow) {
    const std::string reply = run(R"({"cmd":"freeze_check","window":0})");
    EXPECT_EQ(query(reply, "list(doc)"),
              R"(["id", "ok", "current_func", "last_store_pc", "total_checks", "dispatch_count", "in_exception", )"
              R"("post_exception_cooldown", "exception_entries", "exception_reentry_blocks", "sio_irq_pending", )"
              R"("sio_irq_countdown", "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", )"
              R"("async_rfe_resume_pc", "dirty_safe_resume_pc", "async_rfe_set", "async_rfe_fire", "reach_dirty", )"
              R"("reach_traps", "reach_async", "dirty_ram_blocks", "dirty_ram_insns", "dirty_ram_aborts", )"
              R"("dirty_ram_guard_yields", "slice_fired", "slice_irq_taken", "slice_block", "slice_first_pc", )"
              R"("slice_first_insn", "slice_committed", "slice_istat", "slice_imask", "slice_sr", )"
              R"("slice_entry_deliverable", "fn_entry_total", "sio_irq_total", "sio_byte_seq", "mc_max_state", )"
              R"("mc_aborts", "mc_read_done", "tx_writes", "psx_cycle_count", "frame_count", "paused", "step_count", )"
              R"("run_to", "client_connected", "window", "recent_func_min", "recent_func_max", "recent_total", )"
              R"("pczero_count", "pczero_addr", "pczero_ra", "pczero_in_exc", "pczero_async_rfe", )"
              R"("pczero_dirty_safe", "nestgate_depth", "nestgate_rfepend", "nestgate_escreason", "nestgate_iec", )"
              R"("hist"])")
        << reply;
    EXPECT_EQ(query(reply, "[doc['window'], doc['hist'], doc['async_rfe_set']]"), "[1, [], 0]");
    EXPECT_EQ(query(run(R"({"cmd":"freeze_check","window":100000})"), "doc['window']"), "65536");
    EXPECT_EQ(query(run(R"({"cmd":"freeze_check"})"), "doc['window']"), "256");
}

// ---- function-entry trace -------------------------------------------------------------

class FnTrace : public WatchCommands {
  protected:
    // Starts and ends with no armed target and an empty ring, and gives the CPU the bus word
    // reader.
    void SetUp() override {
        WatchCommands::SetUp();
        fntrace_arm_clear();
        fntrace_clear();
        cpu.read_word = psx_read_word;
    }
    void TearDown() override {
        fntrace_arm_clear();
        fntrace_clear();
        WatchCommands::TearDown();
    }
    // Puts a0 in register 4 and a stack pointer in register 29, then records a call to target.
    void dispatch(uint32_t target, uint32_t a0) {
        cpu.gpr[4] = a0;
        cpu.gpr[29] = 0x801FFF00u;
        fntrace_record(&cpu, target);
    }
};

// 33 distinct targets 16 bytes apart: the 33rd is ignored, arming the first again adds nothing,
// and the 32nd is 0x80010000 + 16 * 31 = 0x800101F0. Arming target 0 clears the list.
TEST_F(FnTrace, ArmingListsAndClears) {
    for (uint32_t i = 0; i < 33; i++) {
        char request[64];
        snprintf(request, sizeof request, "{\"cmd\":\"fntrace_arm\",\"target\":\"%08X\"}", 0x80010000u + 16 * i);
        run(request);
    }
    EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":1,"target":"80010000"})"),
              "{\"id\":1,\"ok\":true,\"target\":\"0x80010000\",\"armed\":32}\n")
        << "duplicates and a 33rd target are ignored";
    const std::string armed = run(R"({"cmd":"fntrace_armed"})");
    EXPECT_EQ(query(armed, "[doc['count'], len(doc['targets']), doc['targets'][31]]"), R"([32, 32, "0x800101F0"])")
        << armed;
    EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":2,"target":"0"})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"fntrace_armed","id":3})"), "{\"id\":3,\"ok\":true,\"count\":0,\"targets\":[]}\n");
    EXPECT_EQ(run(R"({"cmd":"fntrace_arm","id":4})"), "{\"id\":4,\"ok\":false,\"error\":\"missing target\"}\n");
}

// Ten calls to two armed targets with a0 = i, the fifth going to 0x80012380; the call to an
// unarmed target is dropped. A plain dump lists newest first, so entry 0 is seq 9 with a0 9.
TEST_F(FnTrace, DumpNewestFirstOrBySequenceRange) {
    run(R"({"cmd":"fntrace_arm","target":"80012340"})");
    run(R"({"cmd":"fntrace_arm","target":"80012380"})");
    for (uint32_t i = 0; i < 10; i++)
        dispatch(i == 4 ? 0x80012380u : 0x80012340u, i);
    dispatch(0x80099990u, 99); // not armed
    EXPECT_EQ(query(run(R"({"cmd":"fntrace_dump"})"),
                    "[doc['total'], doc['available'], doc['seq_lo'], doc['seq_hi'], doc['armed'], doc['emitted'], "
                    "[e['seq'] for e in doc['entries']], doc['entries'][0]['a0']]"),
              R"([10, 10, 0, 0, 2, 10, [9, 8, 7, 6, 5, 4, 3, 2, 1, 0], "0x00000009"])");
    // A sequence range lists oldest first and leaves seq_hi out: 2 to 5 gives 2, 3 and 4.
    EXPECT_EQ(query(run(R"({"cmd":"fntrace_dump","seq_lo":2,"seq_hi":5})"),
                    "[doc['seq_lo'], doc['seq_hi'], [e['seq'] for e in doc['entries']]]"),
              "[2, 5, [2, 3, 4]]");
    // A one-word window: targets compare as dispatched, so the physical twin
    // of a KSEG0 target selects nothing.
    EXPECT_EQ(query(run(R"({"cmd":"fntrace_dump","target_lo":"80012380","target_hi":"80012384"})"),
                    "[e['seq'] for e in doc['entries']]"),
              "[4]");
    EXPECT_EQ(query(run(R"({"cmd":"fntrace_dump","target_lo":"12380","target_hi":"12384"})"), "doc['emitted']"), "0");
    // count 3 keeps the newest three.
    EXPECT_EQ(query(run(R"({"cmd":"fntrace_dump","count":3})"), "[e['seq'] for e in doc['entries']]"), "[9, 8, 7]");

    // Past the ring's size the oldest record held is total - 4,194,304.
    g_fntrace_seq = FNTRACE_RING_SIZE + 1;
    // With the sequence at 4,194,305 the oldest held is 1, so seq_lo 0 is raised to 1, seq_hi
    // reports the total and count 2 returns seq 1 and 2.
    EXPECT_EQ(query(run(R"({"cmd":"fntrace_dump","seq_lo":0,"count":2})"),
                    "[doc['seq_lo'], doc['seq_hi'], [e['seq'] for e in doc['entries']]]"),
              "[1, 4194305, [1, 2]]");
    // Clearing empties the ring and its total.
    EXPECT_EQ(run(R"({"cmd":"fntrace_clear","id":5})"), "{\"id\":5,\"ok\":true}\n");
    EXPECT_EQ(query(run(R"({"cmd":"fntrace_dump"})"), "[doc['total'], doc['entries']]"), "[0, []]");
}

// Each fn_filter sets only the bound it is given and keeps the other; fn_disable clears active but
// leaves both bounds, as fn_stats shows.
TEST_F(FnTrace, FilterFamilyKeepsOnlyItsBounds) {
    EXPECT_EQ(run(R"({"cmd":"fn_filter","id":1,"hi":"80020000"})"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x00000000\",\"hi\":\"0x80020000\",\"active\":1}\n");
    EXPECT_EQ(run(R"({"cmd":"fn_filter","id":2,"lo":"80010000"})"),
              "{\"id\":2,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n");
    EXPECT_EQ(run(R"({"cmd":"fn_disable","id":3})"), "{\"id\":3,\"ok\":true,\"active\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"fn_stats","id":4})"),
              "{\"id\":4,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
              "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
              "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":0,\"direct_seen\":0,"
              "\"direct_no_cpu\":0,\"direct_filtered\":0}\n");
    // Empty rings still echo the sequence bounds they were asked for.
    EXPECT_EQ(
        run(R"({"cmd":"fn_entry_dump","id":5,"seq_lo":7})"),
        "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":7,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(
        run(R"({"cmd":"fn_exit_dump","id":6})"),
        "{\"id\":6,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"fn_entry_tail","id":7,"count":9})"),
              "{\"id\":7,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"fn_clear","id":8})"), "{\"id\":8,\"ok\":true}\n");
}

// ---- instruction-log freeze and call/return ---------------------------------------------

TEST_F(WatchCommands, InsnFreezeKeepsItsAddressWhenNoneIsGiven) {
    // insn_freeze masks the address to physical. Without an address it keeps 0x00012340, nth falls
    // back to 1, and the count and frozen flag set by hand are cleared.
    EXPECT_EQ(run(R"({"cmd":"insn_freeze","id":1,"addr":"80012340","nth":2})"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":2}\n");
    g_insn_freeze_count = 5;
    g_insn_log_frozen = 1;
    EXPECT_EQ(run(R"({"cmd":"insn_freeze","id":2})"),
              "{\"id\":2,\"ok\":true,\"freeze_addr\":\"0x00012340\",\"nth\":1}\n");
    EXPECT_EQ(query(run(R"({"cmd":"insn_freeze_status"})"), "[doc['freeze_addr'], doc['count'], doc['frozen']]"),
              R"(["0x00012340", 0, 0])");
    g_insn_log_frozen = 1;
    // A freeze target keeps its KSEG0 form and unfreezes the log; no snapshot is taken yet, and
    // the register names start with zero.
    EXPECT_EQ(run(R"({"cmd":"insn_freeze_target","id":3,"target":"80045678"})"),
              "{\"id\":3,\"ok\":true,\"freeze_on_target\":\"0x80045678\"}\n");
    EXPECT_EQ(g_insn_log_frozen, 0);
    EXPECT_EQ(query(run(R"({"cmd":"insn_freeze_snapshot"})"), "[doc['valid'], doc['target'], list(doc['regs'])[0]]"),
              R"([0, "0x80045678", "zero"])");
    // Sets the freeze address back to 0 before the test ends.
    run(R"({"cmd":"insn_freeze","addr":"0"})");
}

// ra_load_watch reports its value, no valid capture yet, and the 32 registers by name in register
// order.
TEST_F(WatchCommands, CapturesReportTheirWatchesAndRegisterNames) {
    const std::string ra = run(R"({"cmd":"ra_load_watch","value":"8001ABCD"})");
    EXPECT_EQ(
        query(ra, "[doc['watch'], doc['valid'], list(doc['regs'])]"),
        R"(["0x8001ABCD", 0, ["zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", )"
        R"("t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", )"
        R"("fp", "ra"]])")
        << ra;
    // s3_smear_watch arms with lo and hi, reports its state unchanged when given neither, and
    // disarms when given lo alone; dirty_insn_gate given only hi keeps lo at 0.
    EXPECT_EQ(query(run(R"({"cmd":"s3_smear_watch","lo":"80010000","hi":"80020000"})"), "[doc['armed'], doc['hi']]"),
              R"([true, "0x80020000"])");
    EXPECT_EQ(query(run(R"({"cmd":"s3_smear_watch"})"), "[doc['armed'], doc['lo']]"), R"([true, "0x80010000"])");
    EXPECT_EQ(query(run(R"({"cmd":"s3_smear_watch","lo":"80030000"})"), "doc['armed']"), "false");
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_gate","id":1,"hi":"9"})"),
              "{\"id\":1,\"ok\":true,\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x00000009\"}\n");
}

// Arming with lo and hi records; lo without hi is an error that leaves the window as it was and
// reports it.
TEST_F(WatchCommands, CallReturnWatchArmsDisarmsAndLists) {
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":1,"lo":"80010000","hi":"80020000"})"),
              "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"armed\":true}\n");
    // g_callret_seq set to 3 shows as a total of 3 with 3 entries.
    g_callret_seq = 3;
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":2,"lo":"80030000"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\","
              "\"hi\":\"0x80020000\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window "
              "left unchanged\"}\n");
    EXPECT_EQ(query(run(R"({"cmd":"callret_watch"})"), "[doc['armed'], doc['total'], len(doc['entries'])]"),
              "[true, 3, 3]");
    // Arming again, even with the same window, restarts the ring at 0.
    EXPECT_EQ(query(run(R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})"), "doc['armed']"), "true");
    EXPECT_EQ(query(run(R"({"cmd":"callret_watch"})"), "[doc['total'], doc['entries']]"), "[0, []]")
        << "arming restarts the ring";
    // hi not above lo is accepted but does not record; a numeric lo of 0, or disarm true, disarms
    // and zeroes the window.
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":3,"lo":"80020000","hi":"80010000"})"),
              "{\"id\":3,\"ok\":true,\"lo\":\"0x80020000\",\"hi\":\"0x80010000\",\"armed\":false,"
              "\"note\":\"empty window (hi <= lo) - NOT recording\"}\n");
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":4,"lo":0})"),
              "{\"id\":4,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
              "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n");
    run(R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})");
    EXPECT_EQ(run(R"({"cmd":"callret_watch","id":5,"disarm":true})"),
              "{\"id\":5,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n");
}

// ---- crossing probe and lockstep ---------------------------------------------------------

TEST_F(WatchCommands, CrossingProbeAndLockstepFrontEnds) {
    // xprobe_arm without fields reports all three settings at 0. Watch targets are masked to
    // physical; without targets the command only reports, and an empty list clears them.
    EXPECT_EQ(run(R"({"cmd":"xprobe_arm","id":1})"),
              "{\"id\":1,\"ok\":true,\"frame_trip\":0,\"stk_kb\":0,\"warmup\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"xprobe_watch","id":2,"targets":"0x80012340,0x80012350"})"),
              "{\"id\":2,\"ok\":true,\"count\":2,\"watching\":[\"0x00012340\",\"0x00012350\"]}\n");
    EXPECT_EQ(run(R"({"cmd":"xprobe_watch","id":3})"),
              "{\"id\":3,\"ok\":true,\"count\":2,\"watching\":[\"0x00012340\",\"0x00012350\"]}\n")
        << "without targets it only reports";
    EXPECT_EQ(
        run(R"({"cmd":"xprobe_watch","id":4,"targets":""})"),
        "{\"id\":4,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched dump "
        "will be empty regardless of what the game calls; pass targets=0x... to watch\"}\n");
    // xprobe reports an object, and probe_trace on an empty ring lists no entry.
    EXPECT_EQ(query(run(R"({"cmd":"xprobe"})"), "type(doc['xprobe']).__name__"), "dict");
    EXPECT_EQ(run(R"({"cmd":"probe_trace","id":5,"count":3})"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n");
    EXPECT_EQ(run(R"({"cmd":"probe_clear","id":6})"), "{\"id\":6,\"ok\":true}\n");

    // A lockstep window needs both ends and record_only -1 changes nothing, so both later requests
    // return the same reply as the setting.
    const std::string set = run(R"({"cmd":"lockstep","lo":5,"hi":9,"record_only":1})");
    EXPECT_EQ(query(set, "doc['lockstep']['window']"), "[5, 9]") << set;
    EXPECT_EQ(run(R"({"cmd":"lockstep","lo":7})"), set) << "a window needs both ends";
    EXPECT_EQ(run(R"({"cmd":"lockstep","record_only":-1})"), set);
    EXPECT_EQ(query(run(R"({"cmd":"lockstep_func","lo":2,"hi":3})"), "doc['lockstep_func']['window']"), "[2, 3]");
    // Both lockstep windows go to 0 to 0 and record_only to 0 before the test ends.
    run(R"({"cmd":"lockstep","lo":0,"hi":0,"record_only":0})");
    run(R"({"cmd":"lockstep_func","lo":0,"hi":0})");
}

// ---- dirty-RAM logs and statistics ----------------------------------------------------------

TEST_F(WatchCommands, LogsListTheirOneRecordWhenSelected) {
    // The marker writes one instruction-log record. With changed_only it is counted as available
    // but not listed, since its before_s0 and after_s0 are equal.
    g_insn_log_frozen = 0;
    dirty_ram_log_marker(0x80012340u, 0x80056780u, 9);
    const std::string insn_keys = "list(doc['entries'][0]) if doc['entries'] else []";
    EXPECT_EQ(query(run(R"({"cmd":"dirty_insn_log","changed_only":1})"), "[doc['available'], doc['emitted']]"),
              "[1, 0]")
        << "before_s0 equals after_s0";
    // Setting after_s0 makes the record a change; the pc window 0x80012340 to 0x80012344 includes
    // it, and it lists 27 fields, while a pc_lo of 0x80012344 leaves it out.
    g_dirty_ram_insn_log.after_s0 = 1;
    const std::string listed =
        run(R"({"cmd":"dirty_insn_log","changed_only":1,"pc_lo":"80012340","pc_hi":"80012344"})");
    EXPECT_EQ(query(listed, "[doc['emitted'], doc['changed_only'], doc['entries'][0]['pc'], len(doc['entries'][0])]"),
              R"([1, 1, "0x80012340", 27])")
        << listed;
    EXPECT_EQ(query(run(R"({"cmd":"dirty_insn_log","pc_lo":"80012344"})"), "doc['emitted']"), "0");

    // The block-log sequence is global, so it is saved and put back at the end. The one entry
    // targets 0x80010000, below target_lo 0x80020000, so it is available but not listed; with no
    // target bounds it is listed with these fields.
    const uint64_t saved_seq = g_dirty_ram_block_log_seq;
    g_dirty_ram_block_log_seq = 1;
    g_dirty_ram_block_log[0] = DirtyBlockLogEntry{0, 0x80010000u, 1, 2, 3, 4, 5, 6, 7, 8, 0x801FFF00u, 12};
    EXPECT_EQ(
        run(R"({"cmd":"dirty_block_log","id":1,"target_lo":"80020000"})"),
        "{\"id\":1,\"ok\":true,\"total\":1,\"available\":1,\"target_lo\":\"0x80020000\",\"target_hi\":\"0xFFFFFFFF\","
        "\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(query(run(R"({"cmd":"dirty_block_log"})"), "list(doc['entries'][0])"),
              R"(["seq", "target", "ra", "a0", "a1", "a2", "a3", "sp", "t0", "t1", "t2", "frame"])");
    g_dirty_ram_block_log_seq = saved_seq;
    // The flow log defaults its target bounds to 0 and 0xFFFFFFFF.
    EXPECT_EQ(
        run(R"({"cmd":"dirty_flow_log","id":2})"),
        "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\","
        "\"entries\":[],\"emitted\":0}\n");
}

// Earlier tests may already have recorded unknown dispatches, so the counters are read first:
// three records of one target raise the total by 3 and the unique count by 1.
TEST_F(WatchCommands, DispatchStatisticsCountUnknownTargets) {
    const int unique = unknown_dispatch_unique_count();
    const uint64_t total = crash_trace_unknown_seq_get();
    for (int i = 0; i < 3; i++)
        psx_unknown_dispatch_record(0x80123450u, 0x00123450u, 0, 0, 0);
    EXPECT_EQ(run(R"({"cmd":"dispatch_stats","id":1})"),
              "{\"id\":1,\"ok\":true,\"static_hits\":0,\"miss_total\":" + std::to_string(total + 3) +
                  ",\"miss_unique\":" + std::to_string(unique + 1) + "}\n");
    // An address given with or without 0x is found or missed the same way, and dispatch_tail takes
    // a quoted count.
    for (const char* address : {"0", "80010000"})
        EXPECT_EQ(query(run(std::string(R"({"cmd":"dispatch_check","addr":")") + address + "\"}"),
                        "[doc['found'], doc['total']]"),
                  "[false, 0]");
    EXPECT_EQ(run(R"({"cmd":"dispatch_check","id":2,"addr":"0x80010000"})"),
              "{\"id\":2,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"dispatch_tail","id":3,"count":"5"})"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n");
    // Each RAM bitmap in the statistics is 16 words long.
    const std::string stats = run(R"({"cmd":"dirty_ram_stats"})");
    EXPECT_EQ(query(stats, "[len(doc['dirty_bitmap_words']), len(doc['text_modified_bitmap_words']), "
                           "len(doc['text_diverged_bitmap_words']), type(doc['per_pc']).__name__]"),
              R"([16, 16, 16, "list"])")
        << stats;
    EXPECT_EQ(query(run(R"({"cmd":"kernel_bless"})"), "list(doc)[2:]"),
              R"(["entries", "clean", "mismatch", "native_hits", "verifies", "invalidations"])");
    EXPECT_EQ(query(run(R"({"cmd":"dirty_ram_unsupported"})"), "list(doc)[-1]"), "reason");
}

// Dumps go into a temporary debug folder; the marker gives the instruction log one record, which
// the file lists with these fields.
TEST_F(WatchCommands, DumpFilesStayInTheDebugFolder) {
    test_support::TempDir dir("tarnis-dump");
    debug_server_set_debug_dir(dir.path.c_str());
    g_insn_log_frozen = 0;
    dirty_ram_log_marker(0x80012340u, 0x80056780u, 60);
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":1})"),
              "{\"id\":1,\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":1}\n");
    EXPECT_EQ(child::json(dir.path + "/dirty_insn_log.json", "[list(doc[0]), doc[0]['pc'], doc[0]['transferred']]"),
              R"([["seq", "pc", "insn", "next_pc", "target", "before_s0", "after_s0", "sp", "ra", "v0", "v1", "a0", )"
              R"("a1", "a2", "a3", "t0", "t1", "t2", "frame", "transferred"], "0x80012340", 4])");
    // A path climbing through .. to the folder's parent is refused and nothing is written there; a
    // path into a folder that does not exist fails to open.
    const std::string escape = std::filesystem::path(dir.path).filename().string() + ".escape";
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":2,"path":"../)" + escape + "\"}"),
              "{\"id\":2,\"ok\":false,\"error\":\"path outside debug folder\"}\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path).parent_path() / escape));
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":3,"path":"missing/d.json"})"),
              "{\"id\":3,\"ok\":false,\"error\":\"open failed\"}\n");

    const uint64_t saved_seq = g_dirty_ram_block_log_seq;
    g_dirty_ram_block_log_seq = 0;
    // Quotes in a file name come back escaped in the reply, and an empty log writes [] and a line
    // break.
    EXPECT_EQ(run(R"({"cmd":"dirty_block_dump_file","id":4,"path":"b \"1\".json"})"),
              "{\"id\":4,\"ok\":true,\"file\":\"b \\\"1\\\".json\",\"entries\":0}\n");
    EXPECT_EQ(child::read_file(dir.path + "/b \"1\".json"), "[]\n");
    g_dirty_ram_block_log_seq = 1;
    // With one block entry and no path the dump goes to dirty_block_log.json, its fields in this
    // order.
    g_dirty_ram_block_log[0] = DirtyBlockLogEntry{0, 0x80010000u, 1, 2, 3, 4, 5, 6, 7, 8, 0x801FFF00u, 12};
    run(R"({"cmd":"dirty_block_dump_file"})");
    EXPECT_EQ(child::json(dir.path + "/dirty_block_log.json", "list(doc[0])"),
              R"(["seq", "target", "ra", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "sp", "frame"])");

    // A write that fails part-way leaves the earlier file whole.
    std::string failed;
    // Under an 8-byte file size limit a dump of one entry cannot be written, so the command fails
    // with open failed while the 3-byte file from before stays as it was.
    ASSERT_TRUE(test_support::with_file_size_limit(
        8, [&] { failed = run(R"({"cmd":"dirty_block_dump_file","id":5,"path":"b \"1\".json"})"); }));
    EXPECT_EQ(failed, "{\"id\":5,\"ok\":false,\"error\":\"open failed\"}\n");
    EXPECT_EQ(child::read_file(dir.path + "/b \"1\".json"), "[]\n");
    // Restores the block-log sequence and unsets the debug folder for later tests.
    g_dirty_ram_block_log_seq = saved_seq;
    debug_server_set_debug_dir(nullptr);
}

} // namespace
