// The crossing probe, the dispatch-site records and the instruction-log
// marker: watch-list parsing, per-frame accounting, the JSON both writers
// produce (parsed back) and how they behave in buffers of every size.
//
// The probe and the site records accumulate for the life of the process;
// tests that need them empty say so and run first.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/crossing_probe.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "debug/debug_hooks.h"
#include "host/present.h"
#include "tests/core/machine_fixture.h"
#include "tests/core/support/child.h"
#include "tests/core/support/interp_backend.h"
#include "tests/core/support/mips_code.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace mips_code;

// kHot and kOther are the watched dispatch targets, matching the 8001A954 and 80046264 suffixes of
// the site-record keys. kReturn is the return address passed with every crossing.
constexpr uint32_t kHot = 0x8001A954u;
constexpr uint32_t kOther = 0x80046264u;
constexpr uint32_t kReturn = 0x80030000u;

// Reads the parsed list back index by index. Each in-range index must succeed, so a failing get
// shows as an expectation failure and a 0 in the list.
std::vector<uint32_t> watch_list() {
    std::vector<uint32_t> out;
    for (int i = 0; i < dirty_ram_xprobe_watch_count(); i++) {
        uint32_t v = 0;
        EXPECT_EQ(dirty_ram_xprobe_watch_get(i, &v), 1);
        out.push_back(v);
    }
    return out;
}

// A fresh directory under the test area for JSON files.
std::string temp_dir() {
    // The base directory is created if needed. mkdtemp then replaces the XXXXXX suffix in place,
    // which is why it gets a writable, NUL-terminated copy of the template; a null return is
    // reported as a failure.
    std::string base = TARNIS_TEST_TMP;
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/xprobe-XXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back(0);
    EXPECT_NE(mkdtemp(path.data()), nullptr);
    return path.data();
}

// Evaluates a Python expression over the JSON text.
std::string query(const std::string& text, const std::string& expression) {
    // The directory is made once per process, and each query truncates and rewrites the same
    // doc.json before passing its path and the expression to child::json.
    static const std::string dir = temp_dir();
    const std::string path = dir + "/doc.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return child::json(path, expression);
}

// Overlapping matches are counted because the search resumes one character after each hit; for
// example, "aaa" holds "aa" twice.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The site records are keys of an enclosing object.
std::string sites_object(const std::string& text) {
    // The sites writer emits bare members that end in "},\n". Wrapping them in braces with a final
    // "end" member makes the text a parseable object.
    return "{\n" + text + "  \"end\": 0\n}";
}

// The writer gets a zeroed 1 MiB buffer. A return of zero or less gives an empty string, so a
// failed write shows up as missing text rather than stale bytes.
std::string xprobe_text(int size = 1 << 20) {
    std::vector<char> buf(size_t(size), '\0');
    const int n = dirty_ram_xprobe_json(buf.data(), size);
    return std::string(buf.data(), size_t(n > 0 ? n : 0));
}

// This is the same pattern for the dispatch-site writer, with a 64 KiB buffer.
std::string sites_text(int size = 1 << 16) {
    std::vector<char> buf(size_t(size), '\0');
    const int n = dirty_ram_re954_json(buf.data(), size);
    return std::string(buf.data(), size_t(n > 0 ? n : 0));
}

// ---- Needs a process in which nothing crossed yet ----

TEST(CrossingProbeFresh, EmptyWatchListRecordsNothing) {
    // The null list clears the watch list, so five crossings of kHot record nothing. Every section
    // stays empty and trip_frame keeps the 32-bit all-ones value that the site records also use
    // for cur_frame before any frame.
    CPUState cpu{};
    dirty_ram_xprobe_watch_set(nullptr);
    s_frame_count = 3;
    for (int i = 0; i < 5; i++)
        dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, uint8_t(i & 1));
    const std::string text = xprobe_text();
    EXPECT_NE(text.find("\"watched\": []"), std::string::npos) << text;
    EXPECT_EQ(query(text, "[doc['watched'], doc['summary'], doc['detail'], doc['trip_frame']]"),
              "[[], [], [], 4294967295]");
}

// The records accumulate for the process, so this test holds only if no dispatch has happened yet.
// Each of the three records starts with a max of 0, an all-ones cur_frame, a count of 0 and an
// empty history.
TEST(CrossingProbeFresh, SitesStartEmpty) {
    const std::string text = sites_text();
    EXPECT_EQ(query(sites_object(text), "[doc[k] for k in ('reentry_interp_8001A954', 'dispatch_8001A954', "
                                        "'dispatch_80046264')]"),
              std::string("[") + R"({"max_per_frame": 0, "cur_frame": 4294967295, "cur_count": 0, "history": []}, )" +
                  R"({"max_per_frame": 0, "cur_frame": 4294967295, "cur_count": 0, "history": []}, )" +
                  R"({"max_per_frame": 0, "cur_frame": 4294967295, "cur_count": 0, "history": []}])");
}

// ---- Watch list ----

TEST(CrossingProbe, WatchListParsing) {
    // This builds "1 2;3 4;...33 " (33 numbers with alternating separators) to show that the list
    // keeps only the first 32.
    std::string thirty_three;
    for (int i = 1; i <= 33; i++)
        thirty_three += std::to_string(i) + (i % 2 ? " " : ";");
    std::vector<uint32_t> first_32;
    for (uint32_t i = 1; i <= 32; i++)
        first_32.push_back(i);
    // Entries are masked to 29 bits, so 0x8001A954 becomes 0x0001A954 and 0xFFFFFFFF becomes
    // 0x1FFFFFFF. Spaces, tabs, commas and semicolons all separate entries. Parsing stops at the
    // first non-number, so the 0x1 after "junk" is dropped and "junk 0x10" yields nothing. "010"
    // reads as octal, giving 8.
    const struct {
        const char* text;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"0x8001A954, 0x80046264;0x80000000 junk 0x1", {0x0001A954u, 0x00046264u, 0x0u}},
        {thirty_three.c_str(), first_32},
        {"\t010 ,;0x10,\t", {8, 16}},
        {"", {}},
        {"junk 0x10", {}},
        {"0xFFFFFFFF", {0x1FFFFFFFu}},
        {nullptr, {}},
    };
    // Each set replaces the previous list, which is why every case compares the whole list.
    for (const auto& c : cases) {
        dirty_ram_xprobe_watch_set(c.text);
        EXPECT_EQ(watch_list(), c.expected) << (c.text ? c.text : "(null)");
    }

    dirty_ram_xprobe_watch_set("0x8001A954");
    // 0xA001A954 and 0x8001A954 mask to the same physical address, 0x0001A954, so the KSEG1 alias
    // matches the KSEG0 entry.
    EXPECT_TRUE(g_xprobe_watch(0xA001A954u)) << "compared by physical address";
    EXPECT_FALSE(g_xprobe_watch(kOther));
    uint32_t v = 7;
    // Indices below zero or past the count return 0 and leave the output untouched. A null output
    // pointer is accepted for a valid index.
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, &v), 0);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(0, nullptr), 1);
}

// ---- Crossings and the probe's JSON ----

TEST(CrossingProbe, EachRequestClosesTheFrameSoFarAndRecordsReadBack) {
    CPUState cpu{};
    // Distinct register values let each record field be traced. The expected output shows flag 0
    // recorded as site 20 with ds from gpr[4], and flag 1 as site 21 with ds from gpr[2]; sp and
    // ra come from gpr[29] and gpr[31].
    cpu.gpr[2] = 0x22;
    cpu.gpr[4] = 0x44;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80011111u;
    dirty_ram_xprobe_watch_set("0x8001A954 0x80046264");
    // Bit 32 is set on purpose, and every record still shows f = 41.
    s_frame_count = 0x100000000ull + 41; // compared by its low 32 bits
    dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, 0);
    dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, 1);
    dirty_ram_xprobe_call_note(&cpu, kOther, kReturn, 0);
    // An unwatched target adds no watched record. The expected summary cr of 3 counts the three
    // watched crossings, and a954 counts the two to kHot.
    dirty_ram_xprobe_call_note(&cpu, 0x80050000u, kReturn, 0); // not watched

    // Each JSON request closes the frame so far into a new summary. The second request therefore
    // holds one more summary than the first, and both summaries read frame 41 with the same
    // counts.
    const std::string first = xprobe_text();
    const std::string second = xprobe_text();
    EXPECT_EQ(count(second, "\"cr\":"), count(first, "\"cr\":") + 1) << "one summary per request";
    // Summaries of the frame so far, the current frame, the watched records
    // (call, return, call) and the newest detail record.
    EXPECT_EQ(query(second, "[[[s['f'], s['cr'], s['a954']] for s in doc['summary'][-2:]], doc['trip_frame'], "
                            "[[w['op'], w['site'], w['tgt'], w['src'], w['ds'], w['sp'], w['ra'], w['f']] "
                            "for w in doc['watched'][-3:]], "
                            "[[d['op'], d['f'], 'ist' in d, 'imk' in d] for d in doc['detail'][-1:]]]"),
              "[[[41, 3, 2], [41, 3, 2]], 41, "
              "[[\"RES\", 20, \"0x8001A954\", \"0x80030000\", \"0x00000044\", \"0x801FFF00\", \"0x80011111\", 41], "
              "[\"RES\", 21, \"0x8001A954\", \"0x80030000\", \"0x00000022\", \"0x801FFF00\", \"0x80011111\", 41], "
              "[\"RES\", 20, \"0x80046264\", \"0x80030000\", \"0x00000044\", \"0x801FFF00\", \"0x80011111\", 41]], "
              "[[\"?\", 41, true, true]]]");
}

// Frame 1000 gets 40 crossings and frame 1001 gets 5. Detail keeps 24 records before the first
// record of the current frame plus the 5 current ones, which makes 29, and index 24 is the first
// record of frame 1001.
TEST(CrossingProbe, DetailBeginsTwentyFourRecordsBeforeTheCurrentFrame) {
    CPUState cpu{};
    dirty_ram_xprobe_watch_set("0x8001A954");
    s_frame_count = 1000;
    for (int i = 0; i < 40; i++)
        dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, 0);
    s_frame_count = 1001;
    for (int i = 0; i < 5; i++)
        dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, 0);
    EXPECT_EQ(query(xprobe_text(), "[len(doc['detail']), doc['detail'][0]['f'], doc['detail'][24]['f']]"),
              "[29, 1000, 1001]");
}

// A trip ends the process, so the test runs in a child. It is armed with a frame threshold of 2, a
// stack value of 64 and a warm-up of 0. The third crossing in frame 12 exceeds 2, so the child
// exits with status 1 before reaching exit(3), and the report in its directory echoes the armed
// values.
TEST(CrossingProbe, ArmedTripStopsTheRun) {
    const child::Result r = child::run([] {
        CPUState cpu{};
        dirty_ram_xprobe_watch_set("0x8001A954");
        dirty_ram_xprobe_arm(2, 64, 0);
        s_frame_count = 12;
        dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, 0);
        dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, 1);
        fprintf(stderr, "two passed\n");
        dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, 0);
        exit(3);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("two passed"), std::string::npos);
    EXPECT_EQ(child::json(r.directory + "/psx_last_run_report.json",
                          "[doc['xprobe'][k] for k in ('tripped', 'frame_trip', 'stk_kb_trip', 'warmup')]"),
              "[1, 2, 64, 0]");
}

// ---- Dispatch-site records ----

class DispatchSites : public machine_test::Machine {
  protected:
    // Each target gets a two-instruction stub, jr ra plus its delay-slot nop, written at its
    // physical RAM offset and marked executable. Dispatching therefore runs the stub through the
    // interpreter backend and comes back at kReturn. The three globals are cleared so that state
    // left by an earlier test cannot change the dispatch.
    void SetUp() override {
        Machine::SetUp();
        reset_cpu(&cpu);
        interp_backend::activate();
        g_psx_call_bail = 0;
        g_psx_dispatch_depth = 0;
        g_async_rfe_resume_pc = 0;
        for (uint32_t target : {kHot, kOther, 0x80050000u}) {
            const uint32_t stub[] = {JR_RA, NOP};
            memcpy(memory_get_ram_ptr() + (target & 0x1FFFFFu), stub, sizeof stub);
            dirty_ram_mark_executable_range(target & 0x1FFFFFu, sizeof stub);
        }
    }
    // The frame counter is set once per call. ra and sp are then seeded again before every
    // dispatch, and each dispatch must return 1 and leave pc at kReturn.
    void dispatch(uint32_t target, uint64_t frame, int times) {
        s_frame_count = frame;
        for (int i = 0; i < times; i++) {
            cpu.gpr[31] = kReturn;
            cpu.gpr[29] = 0x801FF000u;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, target, kReturn), 1);
            ASSERT_EQ(cpu.pc, kReturn);
        }
    }
};

// For kHot, frame 6's three dispatches set the maximum to 3. Frame 7 stays current with a count of
// 1, and only the closed frames 5 and 6 reach its history.
TEST_F(DispatchSites, PerFrameCountsOfTheTwoTargets) {
    dispatch(kHot, 5, 2);
    dispatch(kHot, 6, 3);
    dispatch(0x80050000u, 6, 4); // counts nowhere
    dispatch(kHot, 7, 1);
    // kOther spans 41 frames, 100 to 140. Frame 140 stays current and 40 frames close, but the
    // ring holds only the last 32, which are 108 to 139.
    for (uint64_t frame = 100; frame <= 140; frame++)
        dispatch(kOther, frame, 1);

    // The hot target's counts and closed frames; the re-entry record as it
    // started; the other target's ring, which keeps the last 32 closed
    // frames, oldest first.
    const std::string doc = sites_object(sites_text());
    // The cyc comparison checks that history entries are stored in non-decreasing cycle order.
    EXPECT_EQ(query(doc, "[[doc['dispatch_8001A954'][k] for k in ('max_per_frame', 'cur_frame', 'cur_count')], "
                         "[[h['f'], h['n']] for h in doc['dispatch_8001A954']['history']], "
                         "doc['dispatch_8001A954']['history'][0]['cyc'] <= "
                         "doc['dispatch_8001A954']['history'][1]['cyc'], "
                         "doc['reentry_interp_8001A954'], "
                         "[doc['dispatch_80046264']['cur_frame'], len(doc['dispatch_80046264']['history']), "
                         "doc['dispatch_80046264']['history'][0]['f'], doc['dispatch_80046264']['history'][-1]['f']]]"),
              "[[3, 7, 1], [[5, 2], [6, 3]], true, "
              R"({"max_per_frame": 0, "cur_frame": 4294967295, "cur_count": 0, "history": []}, )"
              "[140, 32, 108, 139]]");
}

// ---- Instruction-log marker ----

TEST(InsnLogMarker, FillsTheSlotUnlessFrozen) {
    // The slot is filled with 0xFF so that zeroing of every field the marker does not set becomes
    // visible. The marker stores the old sequence counter in the slot and then advances the
    // counter.
    memset(&g_dirty_ram_insn_log, 0xFF, sizeof g_dirty_ram_insn_log);
    const uint64_t seq = g_dirty_ram_insn_log_seq;
    s_frame_count = 77;
    g_insn_log_frozen = 0;
    dirty_ram_log_marker(0x80012340u, 0x80056780u, 7);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 1);
    EXPECT_EQ(g_dirty_ram_insn_log.seq, seq);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80012340u);
    EXPECT_EQ(g_dirty_ram_insn_log.target, 0x80056780u);
    EXPECT_EQ(g_dirty_ram_insn_log.frame, 77u);
    // transferred holds kind + 200, so 7 gives 207.
    EXPECT_EQ(g_dirty_ram_insn_log.transferred, 207);
    EXPECT_EQ(g_dirty_ram_insn_log.insn, 0u) << "the rest of the record is zeroed";
    EXPECT_EQ(g_dirty_ram_insn_log.task_submode, 0u);

    dirty_ram_log_marker(0, 0, 100);
    // 100 + 200 = 300 wraps in a byte to 300 - 256 = 44.
    EXPECT_EQ(g_dirty_ram_insn_log.transferred, 44) << "kind + 200 in a byte";

    // While frozen, the sequence counter still advances but the slot stays byte-for-byte
    // unchanged.
    g_insn_log_frozen = 1;
    const DirtyInsnLogEntry kept = g_dirty_ram_insn_log;
    dirty_ram_log_marker(0x1, 0x2, 3);
    g_insn_log_frozen = 0;
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 2);
    EXPECT_EQ(memcmp(&kept, &g_dirty_ram_insn_log, sizeof kept), 0);
}

// ---- Bounded JSON ----

struct Writer {
    const char* name;
    int (*write)(char*, int);
    // closer is the text that every nonempty output must end with, so a cut output still closes
    // its last record.
    const char* closer;
    // The shortest complete text: what must fit for anything to be written.
    size_t (*smallest)(const std::string& whole);
};

// The shortest text is the header up to the opening of the watched array, plus the tail that
// closes the empty watched, summary and detail arrays and the object.
size_t xprobe_smallest(const std::string& whole) {
    const std::string open = "    \"watched\": [";
    return whole.find(open) + open.size() + strlen("],\n    \"summary\": [],\n    \"detail\": []\n  }");
}

// The shortest text for the sites writer ends just after the first "history":[ with that record
// closed by "]},\n".
size_t sites_smallest(const std::string& whole) {
    return whole.find("\"history\":[") + strlen("\"history\":[") + strlen("]},\n");
}

TEST(BoundedJson, WritersStayInsideBuffersOfEverySize) {
    // Enough records that every section is cut in the smaller buffers.
    CPUState cpu{};
    dirty_ram_xprobe_watch_set("0x8001A954");
    // Forty frames, 2000 to 2039, each get three watched crossings and one site note per target.
    for (uint64_t frame = 2000; frame < 2040; frame++) {
        s_frame_count = frame;
        for (int i = 0; i < 3; i++)
            dirty_ram_xprobe_call_note(&cpu, kHot, kReturn, uint8_t(i & 1));
        dirty_ram_site_records_note(kHot);
        dirty_ram_site_records_note(kOther);
    }

    const Writer writers[] = {
        {"xprobe", dirty_ram_xprobe_json, "]\n  }", xprobe_smallest},
        {"re954", dirty_ram_re954_json, "]},\n", sites_smallest},
    };
    // 64 guard bytes of 0xA5 after the stated size catch any write past the limit.
    constexpr size_t kGuard = 64;
    for (const Writer& w : writers) {
        const std::string whole = w.name == std::string("xprobe") ? xprobe_text() : sites_text();
        const size_t smallest = w.smallest(whole);
        // The sizes that matter, and every size up to a few records.
        std::vector<int> sizes = {1, 16, 64, 200, 4096, 65536};
        // Every size from 2 to 1200 is tried as well as the listed ones, so cuts land inside every
        // kind of record.
        for (int size = 2; size <= 1200; size++)
            sizes.push_back(size);
        for (int size : sizes) {
            std::vector<char> buf(size_t(size) + kGuard, char(0xA5));
            const int n = w.write(buf.data(), size);
            for (size_t i = size_t(size); i < buf.size(); i++)
                ASSERT_EQ(buf[i], char(0xA5)) << w.name << " size " << size << ": guard byte " << i - size;
            // The length is bounded by size - 1 and must equal the terminated string length, so
            // one byte is always left for the NUL.
            ASSERT_GE(n, 0) << w.name << " size " << size;
            ASSERT_LE(n, size - 1) << w.name << " size " << size;
            EXPECT_EQ(strlen(buf.data()), size_t(n)) << w.name << " size " << size << ": terminated at the length";
            const std::string text(buf.data(), size_t(n));
            // Once the buffer is larger than the shortest complete text, the output must be
            // nonempty. At or below that size, returning 0 is allowed.
            if (size_t(size) > smallest) {
                EXPECT_GT(n, 0) << w.name << " size " << size << ": the header fits";
            }
            if (n > 0) {
                EXPECT_EQ(text.substr(text.size() - strlen(w.closer)), w.closer) << w.name << " size " << size;
            }
            // At 4096 bytes the text is cut in the middle of the records, and it must still parse
            // as JSON.
            if (n > 0 && size == 4096) {
                const std::string doc = w.name == std::string("xprobe") ? text : sites_object(text);
                EXPECT_EQ(query(doc, "'ok'"), "ok") << w.name << " size " << size << " parses:\n" << text;
            }
        }
        // A null buffer, a zero size or a negative size all return 0, and the byte at &one must
        // stay untouched.
        EXPECT_EQ(w.write(nullptr, 100), 0) << w.name;
        char one = 'x';
        EXPECT_EQ(w.write(&one, 0), 0) << w.name;
        EXPECT_EQ(w.write(&one, -5), 0) << w.name;
        EXPECT_EQ(one, 'x') << w.name << ": nothing written without room";
    }
}

} // namespace
