// The profiling commands over the phase sampler fed by a test source and
// clock, and the BIOS, HLE and idle commands over the BIOS-call ring, the
// guest TTY and the machine core's switches.
#include "core/bios.h"
#include "core/bus.h"
#include "core/cycles.h"
#include "core/guest_tty.h"
#include "core/vsync_query.h"
#include "debug/debug_hooks.h"
#include "debug/phase_sampler.h"
#include "tests/debug/family_fixture.h"

namespace {

using namespace debug_family;

// ---- the phase sampler -------------------------------------------------------------

uint64_t s_ms = 0;
// Fake readings that kSource hands to the sampler. Each lambda reads its global at the moment of
// sampling, so a change affects only later samples. As the replies below show, phase 1 counts as
// interp, 2 as native, 3 as static, 4 as gpu and 7 as other.
int s_phase = 0;
// A nonzero value marks a sample as taken in an exception: six such samples give exc_samples 6,
// counted in addition to their phase.
int s_exception = 0;
uint32_t s_native = 0, s_static = 0;

// Captureless lambdas convert to the plain function pointers the source holds: time, phase,
// exception, native function, static function.
const PhaseSampleSource kSource = {
    [] { return s_ms; },     [] { return s_phase; },  [] { return s_exception; },
    [] { return s_native; }, [] { return s_static; },
};

// Sets the native and static function alike, so the phase alone decides which hot table gains:
// phase 2 feeds native and phase 3 feeds static.
void sample(int times, int phase, uint32_t function = 0) {
    s_phase = phase;
    s_native = s_static = function;
    for (int i = 0; i < times; i++)
        phase_sampler_sample(&kSource);
}

// Resets the sampler and points its clock at s_ms, so commands judge seconds on the same time base
// as the samples; each test sets s_ms itself. TearDown clears the clock so no later test reads
// this file's clock.
class Profiler : public Family {
  protected:
    void SetUp() override {
        Family::SetUp();
        phase_sampler_reset();
        phase_sampler_set_clock([] { return s_ms; });
        s_exception = 0;
    }
    void TearDown() override {
        phase_sampler_set_clock(nullptr);
        phase_sampler_reset();
        Family::TearDown();
    }
};

TEST_F(Profiler, HotTableProbesSixteenSlotsAndRanksTiesBySlot) {
    // Addresses 0x4000 apart share their home slot (0 for these), so they
    // take slots 0, 1, 2 ... in the order they first come.
    PhaseHotTable* table = phase_sampler_native_table();
    // k = 0 to 15 fill the sixteen probe slots from home slot 0. k = 16 (0x80040000) finds them
    // all taken and is dropped, which is the single hash_drops; address 0 is not counted as a
    // drop.
    for (uint32_t k = 0; k < 17; k++)
        phot_add_to(table, 0x80000000u + k * 0x4000u);
    phot_add_to(table, 0); // ignored
    // 0x80014000 is k = 5, already in slot 5, so two more adds bring it to 3. 0x80024000 (k = 9)
    // and 0x8000C000 (k = 3) each reach 2.
    phot_add_to(table, 0x80014000u);
    phot_add_to(table, 0x80014000u);
    phot_add_to(table, 0x80024000u); // slot 9 gains before slot 3
    phot_add_to(table, 0x8000C000u);
    // Ties rank by slot: slot 3 comes before slot 9 although slot 9 reached 2 first, and among the
    // count-1 entries slot 0 wins. Shares are 0 because direct adds leave phase_samples_total at
    // 0.
    EXPECT_EQ(run(R"j({"cmd":"phase_hot","id":4,"top":4})j"),
              "{\"id\":4,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":0,\"hash_drops\":1,\"top\":["
              "{\"addr\":\"0x80014000\",\"samples\":3,\"share\":0.0000},"
              "{\"addr\":\"0x8000C000\",\"samples\":2,\"share\":0.0000},"
              "{\"addr\":\"0x80024000\",\"samples\":2,\"share\":0.0000},"
              "{\"addr\":\"0x80000000\",\"samples\":1,\"share\":0.0000}]}\n");
    // A top of 100 is cut to the sixteen filled slots.
    EXPECT_EQ(query(run(R"j({"cmd":"phase_hot","top":100})j"), "len(doc['top'])"), "16");
    // top 0 still returns one entry, the leader.
    const std::string one = run(R"j({"cmd":"phase_hot","top":0})j");
    EXPECT_EQ(one.substr(one.find("\"top\":")), "\"top\":[{\"addr\":\"0x80014000\",\"samples\":3,\"share\":0.0000}]}\n");
}

TEST_F(Profiler, SetChoosesTheTable) {
    s_ms = 5000;
    // Three phase-2 samples land in the native table and one phase-3 sample in the static table.
    // Each set's phase_samples_total counts only its own phase, so both shares are 1.0000. With no
    // id in the request, the reply carries id 0.
    sample(3, 2, 0x80030000u);
    sample(1, 3, 0x80040000u);
    const std::string native = "{\"id\":0,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":3,\"hash_drops\":0,"
                               "\"top\":[{\"addr\":\"0x80030000\",\"samples\":3,\"share\":1.0000}]}\n";
    const std::string translated = "{\"id\":0,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":1,"
                                   "\"hash_drops\":0,\"top\":[{\"addr\":\"0x80040000\",\"samples\":1,"
                                   "\"share\":1.0000}]}\n";
    struct Case {
        const char* request;
        const std::string& reply;
    };
    // An absent or unknown set falls back to native; "static" and "s" both pick the static table.
    // Each reply is a reference to one of the two strings above, which outlive the array.
    const Case cases[] = {
        {R"j({"cmd":"phase_hot"})j", native},
        {R"j({"cmd":"phase_hot","set":"native"})j", native},
        {R"j({"cmd":"phase_hot","set":"other"})j", native},
        {R"j({"cmd":"phase_hot","set":"static"})j", translated},
        {R"j({"cmd":"phase_hot","set":"s"})j", translated},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), c.reply) << c.request;
}

TEST_F(Profiler, WindowsCountOnlyCompletedSecondsStillInTheirBuckets) {
    // 100,500 ms is halfway through second 100.
    s_ms = 100500;
    s_exception = 1;
    // Six exception samples in phase 1, then 2 gpu, 1 other and 1 native: ten samples in second
    // 100.
    sample(6, 1);
    s_exception = 0;
    sample(2, 4);
    sample(1, 7);
    sample(1, 2, 0x80050000u);
    // The current second is not complete yet.
    EXPECT_EQ(fields(run(R"j({"cmd":"phase_profile"})j"), {"window_s", "samples", "samples_total"}), "10 0 10");

    // At 101,000 ms second 100 is complete, so a one-second window sees all ten. Each share is its
    // count over 10: interp 6 / 10 = 0.6000.
    s_ms = 101000;
    EXPECT_EQ(run(R"j({"cmd":"phase_profile","id":2,"window":1})j"),
              "{\"id\":2,\"ok\":true,\"window_s\":1,\"samples\":10,\"interp_samples\":6,\"interp_share\":0.6000,"
              "\"native_samples\":1,\"native_share\":0.1000,\"static_samples\":0,\"static_share\":0.0000,"
              "\"gpu_samples\":2,\"gpu_share\":0.2000,\"other_samples\":1,\"other_share\":0.1000,\"exc_samples\":6,"
              "\"exc_share\":0.6000,\"samples_total\":10,\"interp_total\":6}\n");
    struct Case {
        const char* request;
        const char* window_and_samples;
    };
    // Windows below 1 become 1, windows above 62 become 62, and a numeric string is read as its
    // number.
    const Case cases[] = {
        {R"j({"cmd":"phase_profile","window":0})j", "1 10"},
        {R"j({"cmd":"phase_profile","window":-4})j", "1 10"},
        {R"j({"cmd":"phase_profile","window":100})j", "62 10"},
        {R"j({"cmd":"phase_profile","window":"2"})j", "2 10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fields(run(c.request), {"window_s", "samples"}), c.window_and_samples) << c.request;

    // 64 seconds on, second 164 shares the bucket of second 100, which
    // still holds that older second: it adds nothing.
    s_ms = 165000;
    EXPECT_EQ(fields(run(R"j({"cmd":"phase_profile","window":62})j"), {"samples", "interp_share"}), "0 0.0000");
}

TEST_F(Profiler, CallEntryProfileIsFixed) {
    // With no call-entry activity the reply is constant: cur_frame is the all-ones 32-bit value,
    // the trip record is zeroed and frames is empty.
    EXPECT_EQ(run(R"j({"cmd":"ce_profile","id":3})j"),
              "{\"id\":3,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,"
              "\"trip\":{\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}}\n");
    // stack_profile reports stride 128 with nothing counted.
    EXPECT_EQ(fields(run(R"j({"cmd":"stack_profile"})j"), {"stride", "count"}), "128 0");
}

// ---- BIOS, HLE and idle ---------------------------------------------------------------

class BiosCommands : public Family {
  protected:
    // The BIOS-call ring is shared state, so it is reset both before and after each test.
    void SetUp() override {
        Family::SetUp();
        psx_bioscall_reset();
    }
    void TearDown() override {
        psx_bioscall_reset();
        Family::TearDown();
    }
};

TEST_F(BiosCommands, EmptyRingAnswersItsFixedForms) {
    // Without tail the dump answers with per-pair counts; with tail it answers with entries, even
    // when both are empty. These replies end in a blank line.
    EXPECT_EQ(run(R"j({"cmd":"bioscall_dump","id":1})j"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"unique\":0,\"counts\":[]}\n\n");
    EXPECT_EQ(run(R"j({"cmd":"bioscall_dump","id":1,"tail":5})j"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"tail\":0,\"entries\":[]}\n\n");
}

TEST_F(BiosCommands, TableAndIndexFilters) {
    cpu.gpr[0] = 0;
    // Four calls: B0 index 0x3D twice, A0 0x3D once and table 0 index 7 once, giving total 4 and
    // unique 3 distinct table and index pairs. Only the first call carries function, arguments and
    // return address, which the last check reads back.
    psx_bioscall_record(0xB0, 0x3D, 0xBFC00100u, 1, 2, 3, 4, 0x80010040u);
    psx_bioscall_record(0xA0, 0x3D, 0, 0, 0, 0, 0, 0);
    psx_bioscall_record(0xB0, 0x3D, 0, 0, 0, 0, 0, 0);
    psx_bioscall_record(0, 7, 0, 0, 0, 0, 0, 0);
    const std::string b0 = "{\"id\":0,\"ok\":true,\"total\":4,\"unique\":3,\"counts\":[{\"table\":\"0x000000B0\","
                           "\"index\":61,\"count\":2}]}\n\n";
    const std::string zero = "{\"id\":0,\"ok\":true,\"total\":4,\"unique\":3,\"counts\":[{\"table\":\"0x00000000\","
                             "\"index\":7,\"count\":1}]}\n\n";
    struct Case {
        const char* request;
        const std::string& reply;
    };
    // table takes a hex string or a number (176 is 0xB0); index alone filters across tables.
    const Case cases[] = {
        {R"j({"cmd":"bioscall_dump","table":"0xB0"})j", b0},
        {R"j({"cmd":"bioscall_dump","table":176})j", b0},
        // Base 0 reads B0 without its prefix as nothing: table 0.
        {R"j({"cmd":"bioscall_dump","table":"B0"})j", zero},
        {R"j({"cmd":"bioscall_dump","index":7})j", zero},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), c.reply) << c.request;
    // tail takes the last three records, seq 1 to 3, before filtering, so only seq 2 of table B0
    // remains; seq 3 is table 0.
    const std::string tail = run(R"j({"cmd":"bioscall_dump","tail":3,"table":"0xB0"})j");
    EXPECT_EQ(fields(tail, {"total", "tail", "seq"}), "4 3 2");
    EXPECT_EQ(tail.find("\"seq\":3"), std::string::npos) << tail;
    // Both B0 records match (seq 0 and 2). The prefix up to the first "},{" is the first entry, so
    // at least two entries must come back.
    const std::string first = run(R"j({"cmd":"bioscall_dump","id":9,"tail":4,"index":61,"table":"0xB0"})j");
    EXPECT_EQ(first.substr(0, first.find("},{") + 1),
              "{\"id\":9,\"ok\":true,\"total\":4,\"tail\":4,\"entries\":[{\"seq\":0,\"table\":\"0x000000B0\",\"index\":61,"
              "\"func\":\"0xBFC00100\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\",\"a2\":\"0x00000003\",\"a3\":"
              "\"0x00000004\",\"ra\":\"0x80010040\",\"current_func\":\"0x00000000\",\"in_exc\":0,\"frame\":0}");
}

TEST_F(BiosCommands, PairTableHoldsTwoThousandFortyEight) {
    // 2,049 distinct indices in table C0 overflow the 2,048-pair count table. total still counts
    // every call, but the last pair is not added and no earlier pair is evicted.
    for (uint32_t i = 0; i < 2049; i++)
        psx_bioscall_record(0xC0, i, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(query(run(R"j({"cmd":"bioscall_dump"})j"),
                    "[doc['total'], doc['unique'], len(doc['counts']), sum(e['count'] for e in doc['counts']), "
                    "2048 in [e['index'] for e in doc['counts']]]"),
              "[2049, 2048, 2048, 2048, false]");
}

TEST_F(BiosCommands, TtyImageAndHleRing) {
    // The TTY buffer is shared, so it is cleared first; an empty buffer dumps as an empty hex
    // string.
    psx_guest_tty_reset();
    EXPECT_EQ(run(R"j({"cmd":"guest_tty_dump","id":1})j"), "{\"id\":1,\"ok\":true,\"total\":0,\"tail\":0,\"hex\":\"\"}\n\n");
    for (const char* p = "hello\n"; *p; p++)
        psx_guest_tty_putchar(*p);
    // tail 3 takes the last three bytes of "hello\n" ("lo\n") as lowercase hex.
    EXPECT_EQ(run(R"j({"cmd":"guest_tty_dump","id":1,"tail":3})j"),
              "{\"id\":1,\"ok\":true,\"total\":6,\"tail\":3,\"hex\":\"6c6f0a\"}\n\n");
    EXPECT_EQ(fields(run(R"j({"cmd":"guest_tty_dump","tail":0})j"), {"tail", "hex"}), "0 \"\"");

    // The header is global, so it is saved here and restored after the check. The quote and
    // backslash in the string fields test JSON escaping. The reply maps the fields in order:
    // kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret, size,
    // crc32, image_wordsum, sha256, image_id and bundled.
    const BiosImageHeader saved = psx_bios_image;
    psx_bios_image = BiosImageHeader{0x1000, 0x2000, 0x30, 0xBFC06FF0u, 0, 524288, 0x0000ABCD, 0x12,
                                     "ab\"c",  "TEST\\ID", 1};
    // crc32 and the word sums print as eight uppercase hex digits without 0x, the addresses with
    // 0x and no padding. loaded_wordsum comes from live BIOS memory, so the expected text is built
    // from the same getter.
    EXPECT_EQ(run(R"j({"cmd":"bios_info","id":2})j"),
              "{\"id\":2,\"ok\":true,\"image_id\":\"TEST\\\\ID\",\"sha256\":\"ab\\\"c\",\"crc32\":\"0000ABCD\","
              "\"size\":524288,\"bundled\":1,\"kbless_ram_lo\":\"0x1000\",\"kbless_ram_hi\":\"0x2000\","
              "\"kbless_rom_off\":\"0x30\",\"shell_entry_phys\":\"0xBFC06FF0\",\"deliver_event_ret\":\"0x0\","
              "\"image_wordsum\":\"00000012\",\"loaded_wordsum\":\"" +
                  [] {
                      char s[9];
                      snprintf(s, sizeof s, "%08X", memory_get_bios_checksum());
                      return std::string(s);
                  }() +
                  "\",\"match\":0}\n\n");
    psx_bios_image = saved;

    // A since past the recorded total returns no entries, echoes since as start and truncates
    // nothing.
    const uint64_t total = psx_hle_ring_seq();
    const std::string since = std::to_string(total + 5);
    EXPECT_EQ(run(R"j({"cmd":"hle_dump","id":3,"tail":10,"since":)j" + since + "}"),
              "{\"id\":3,\"ok\":true,\"total\":" + std::to_string(total) + ",\"start\":" + since +
                  ",\"entries\":[],\"truncated\":0}\n\n");
    // Without tail the HLE dump answers a status form whose values come from live getters, so the
    // test reads them the same way.
    EXPECT_EQ(run(R"j({"cmd":"hle_dump"})j"),
              "{\"id\":0,\"ok\":true,\"backend\":\"" + std::string(psx_bios_hle_backend_name()) +
                  "\",\"boot_skip\":" + std::to_string(psx_bios_hle_boot_skip_enabled()) + ",\"boot_turbo_active\":" +
                  std::to_string(psx_bios_hle_boot_turbo_active()) + ",\"total\":" + std::to_string(total) + "}\n\n");
}

TEST_F(BiosCommands, SwitchesTakeOnlyZeroOrOne) {
    // The switch is global, so it starts off and is turned off again at the end.
    psx_vsync_query_hle_set_enabled(0);
    // enable 2 is neither 0 nor 1 and leaves the switch off.
    EXPECT_EQ(field(run(R"j({"cmd":"vsync_query_hle","enable":2,"horizon":-1})j"), "enabled"), "0");
    const std::string stats = run(R"j({"cmd":"vsync_query_hle","id":6,"enable":1})j");
    // rfind at position 0 is a starts-with check; the full stats object has 17 top-level keys.
    EXPECT_EQ(stats.rfind("{\"id\":6,\"ok\":true,\"enabled\":1,\"horizon_enabled\":", 0), 0u) << stats;
    EXPECT_EQ(query(stats, "len(doc)"), "17");
    psx_vsync_query_hle_set_enabled(0);

    // The idle-skip switch is global: its value is saved here and put back at the end.
    const int32_t saved = g_idle_skip_enabled;
    g_idle_skip_enabled = 0;
    EXPECT_EQ(field(run(R"j({"cmd":"idle_skip","enable":2})j"), "enabled"), "0");
    EXPECT_EQ(run(R"j({"cmd":"idle_skip","id":5,"enable":1})j").rfind("{\"id\":5,\"ok\":true,\"enabled\":1,\"skips\":", 0),
              0u);
    EXPECT_EQ(g_idle_skip_enabled, 1);
    // With no enable the command only reports. The counters come from the globals at the moment of
    // the call, and this reply ends in a single newline.
    EXPECT_EQ(run(R"j({"cmd":"idle_skip","id":5})j"),
              "{\"id\":5,\"ok\":true,\"enabled\":1,\"skips\":" + std::to_string(g_idle_skip_count) +
                  ",\"cycles_skipped\":" + std::to_string(g_idle_skip_cycles) + ",\"last_pc\":\"" + [] {
                      char s[16];
                      snprintf(s, sizeof s, "0x%08X", g_idle_skip_last_pc);
                      return std::string(s);
                  }() + "\",\"last_quantum\":" + std::to_string(g_idle_skip_last_quantum) + "}\n");
    g_idle_skip_enabled = saved;
}

} // namespace
