// The recorder commands through the dispatcher: event ring, device trace,
// audio trace, latency, parity trace and unknown dispatch, with the machine
// stamps faked. Files land in a debug folder of the test's own.
#include "debug/audio_trace.h"
#include "debug/debug_commands.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/latency_ring.h"
#include "debug/parity_trace.h"
#include "debug/unknown_dispatch.h"
#include "machine_fakes.h"
#include "tests/debug/dispatch_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using debug_dispatch::query;
using debug_dispatch::run;
namespace fs = std::filesystem;

// Each test gets its own temporary folder, with debug under it as the dump target. The event ring
// and device trace are global recorders, so both are cleared and the trace disarmed before and
// after each test. TearDown also zeroes the faked cycle and frame that stamp device-trace notes.
class Recorders : public ::testing::Test {
  protected:
    test_support::TempDir dir{"tarnis-debugcmd"};
    std::string debug;
    void SetUp() override {
        debug = dir.path + "/debug";
        debug_server_set_debug_dir(debug.c_str());
        event_ring_clear();
        device_trace_arm(0);
        device_trace_reset();
    }
    void TearDown() override {
        debug_server_set_debug_dir(nullptr);
        event_ring_clear();
        device_trace_arm(0);
        device_trace_reset();
        fakes::cycle = 0;
        fakes::frame = 0;
    }
};

// query evaluates the expression with the parsed reply as doc; this one lists the seq of each
// returned event.
std::string events_of(const std::string& reply) {
    return query(reply, "[e['seq'] for e in doc['ring']['events']]");
}

TEST_F(Recorders, EventRingDumpTailAndClear) {
    // An empty ring gives total 0 and no events. Tail replies end in one newline, dump and clear
    // replies in a blank line.
    EXPECT_EQ(run(R"j({"cmd":"event_ring_tail","id":1})j"),
              "{\"id\":1,\"ok\":true,\"ring\":{\"total\":0,\"events\":[]}}\n");
    // 65,537 records go into a ring that keeps 65,536, so the oldest (seq 0) is overwritten and
    // the dump file holds seq 1 to 65,536.
    for (int i = 0; i < 65537; i++)
        event_ring_record_aux(EVENT_RING_ENQ, 16, i);
    EXPECT_EQ(run(R"j({"cmd":"event_ring_dump","id":1})j"),
              "{\"id\":1,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":65536}\n\n");
    EXPECT_EQ(child::json(debug + "/event_ring.json", "[len(doc), doc[0]['seq'], doc[-1]['seq']]"),
              "[65536, 1, 65536]");

    struct Case {
        const char* request;
        const char* seqs;
    };
    // An n below 1 is raised to 1, the newest event.
    const Case cases[] = {
        {R"j({"cmd":"event_ring_tail","id":1,"n":3})j", "[65534, 65535, 65536]"},
        {R"j({"cmd":"event_ring_tail","id":1,"n":0})j", "[65536]"},
        {R"j({"cmd":"event_ring_tail","id":1,"n":-3})j", "[65536]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(events_of(run(c.request)), c.seqs) << c.request;
    // A large n is cut to 4,000 events, so the first seq returned is 65,537 - 4,000 = 61,537.
    // total still counts every record, overwritten or not.
    const std::string wide = run(R"j({"cmd":"event_ring_tail","id":1,"n":100000})j");
    EXPECT_EQ(query(wide, "[doc['ring']['total'], len(doc['ring']['events']), doc['ring']['events'][0]['seq']]"),
              "[65537, 4000, 61537]");

    EXPECT_EQ(run(R"j({"cmd":"event_ring_clear","id":1})j"), "{\"id\":1,\"ok\":true,\"cleared\":true}\n\n");
    EXPECT_EQ(event_ring_total(), 0u);
}

TEST_F(Recorders, DumpPathsStayInTheDebugFolder) {
    // Four stereo frames give the WAV dump something to write for every path tried.
    int16_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    audio_trace_init();
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, frames, 4);
    fs::create_directories(debug);
    fs::create_directories(dir.path + "/outside");
    // debug/out links to a folder outside debug, so a path through it must be refused even though
    // it names something under debug.
    ASSERT_EQ(symlink((dir.path + "/outside").c_str(), (debug + "/out").c_str()), 0);

    struct Case {
        std::string path;
        std::string error; // "" for a written file
    };
    // "../x" climbs out of debug, the absolute path points outside it, out/link goes through the
    // link, nosuch/x needs a missing folder, and 256 characters exceed the event-ring limit. In
    // the request JSON the doubled backslash decodes to one, and on POSIX that backslash is part
    // of an ordinary file name, not a separator.
    const std::vector<Case> cases = {
        {"../x", "path outside debug folder"},     {dir.path + "/outside/abs", "path outside debug folder"},
        {"out/link", "path outside debug folder"}, {"nosuch/x", "open failed"},
        {std::string(256, 'a'), "path too long"},  {"back\\\\slash", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both commands get the same path, with .wav appended for the WAV dump.
        const std::string ring = run(R"j({"cmd":"event_ring_dump","id":2,"path":")j" + c.path + "\"}");
        const std::string wav = run(R"j({"cmd":"audio_wav","id":2,"path":")j" + c.path + ".wav\"}");
        if (c.error.empty()) {
            EXPECT_EQ(query(ring, "doc['file']"), "back\\slash") << ring;
            EXPECT_EQ(query(wav, "doc['frames']"), "4") << wav;
            EXPECT_TRUE(fs::exists(debug + "/back\\slash"));
            EXPECT_TRUE(fs::exists(debug + "/back\\slash.wav"));
            continue;
        }
        // Open failures are worded differently per command, and the event ring reports under the
        // key error while audio_wav uses err.
        const std::string ring_error = c.error == "open failed" ? "event_ring file open failed" : c.error;
        EXPECT_EQ(ring, "{\"id\":2,\"ok\":false,\"error\":\"" + ring_error + "\"}\n");
        // 260 characters are within the WAV limit: that one is checked below.
        const std::string wav_error = c.error == "open failed" ? "dump failed (bad tap/path or empty ring)" : c.error;
        if (c.error != "path too long") {
            EXPECT_EQ(wav, "{\"id\":2,\"ok\":false,\"err\":\"" + wav_error + "\"}\n");
        }
    }
    // No refused path may leave a file behind, either in the outside folder or in the parent of
    // debug.
    EXPECT_TRUE(fs::is_empty(dir.path + "/outside"));
    EXPECT_FALSE(fs::exists(dir.path + "/x"));
    EXPECT_FALSE(fs::exists(dir.path + "/x.wav"));
    // The WAV limit is 511 characters.
    const std::string long_wav = run(R"j({"cmd":"audio_wav","id":2,"path":")j" + std::string(512, 'b') + "\"}");
    EXPECT_EQ(long_wav, "{\"id\":2,\"ok\":false,\"err\":\"path too long\"}\n");
    // 200 characters are within the WAV limit and write a file.
    const std::string fits = run(R"j({"cmd":"audio_wav","id":2,"path":")j" + std::string(200, 'b') + "\"}");
    EXPECT_EQ(query(fits, "doc['ok']"), "true") << fits;
}

TEST_F(Recorders, DeviceTraceControlAndFilters) {
    // Before arming, the dump shows total 0, armed 0 and no events.
    EXPECT_EQ(run(R"j({"cmd":"devtrace_dump","id":1})j"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"armed\":0,\"count\":0,\"events\":[],\"emitted\":0}\n\n");
    // One note is recorded; then reset drops it while arm keeps the trace on, giving total 0.
    device_trace_arm(1);
    device_trace_note(0, 0);
    EXPECT_EQ(run(R"j({"cmd":"devtrace_ctl","id":1,"reset":1,"arm":1})j"),
              "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}\n\n");
    // arm values other than 0 and 1 leave the state as it was.
    EXPECT_EQ(run(R"j({"cmd":"devtrace_ctl","id":1,"arm":2})j"), "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}\n\n");
    EXPECT_EQ(run(R"j({"cmd":"devtrace_ctl","id":1,"arm":-1})j"), "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}\n\n");
    // Ten notes at cycles 100 to 190 in steps of 10, each with frame i and detail i; odd i come
    // from source 7, even i from source 0.
    for (uint32_t i = 0; i < 10; i++) {
        fakes::cycle = 100 + 10 * i;
        fakes::frame = i;
        device_trace_note(i % 2 ? 7 : 0, i);
    }
    struct Case {
        const char* request;
        const char* cycles;
    };
    // count takes the newest events first and filters afterwards, so src 7 with count 4 scans 160
    // to 190 and keeps 170 and 190; count 0 becomes 1. cyc_lo is inclusive and cyc_hi exclusive,
    // so 120 to 140 gives 120 and 130. Either bound may be a decimal or a 0x string.
    const Case cases[] = {
        {R"j({"cmd":"devtrace_dump","src":7})j", "[110, 130, 150, 170, 190]"},
        {R"j({"cmd":"devtrace_dump","src":7,"count":4})j", "[170, 190]"},
        {R"j({"cmd":"devtrace_dump","count":0})j", "[190]"},
        {R"j({"cmd":"devtrace_dump","cyc_lo":120,"cyc_hi":140})j", "[120, 130]"},
        {R"j({"cmd":"devtrace_dump","cyc_lo":"0x64","cyc_hi":"110"})j", "[100]"},
        {R"j({"cmd":"devtrace_dump","cyc_lo":100,"cyc_hi":"0x6E"})j", "[100]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(query(run(c.request), "[e['cycle'] for e in doc['events']]"), c.cycles) << c.request;
    // count echoes the 4 events scanned, and emitted the 2 that passed the filter.
    EXPECT_EQ(query(run(R"j({"cmd":"devtrace_dump","src":7,"count":4})j"), "[doc['count'], doc['emitted']]"), "[4, 2]");
    const std::string one = run(R"j({"cmd":"devtrace_dump","id":5,"count":1})j");
    // The newest event, seq 9, comes from source 7, which the reply names sio0.
    EXPECT_EQ(one, "{\"id\":5,\"ok\":true,\"total\":10,\"armed\":1,\"count\":1,\"events\":[{\"seq\":9,\"cycle\":190,"
                   "\"frame\":9,\"srcn\":7,\"src\":\"sio0\",\"detail\":9}],\"emitted\":1}\n\n");
}

TEST_F(Recorders, AudioWavStatsAndEvents) {
    audio_trace_init();
    // Frame f holds (f & 0x7FFF, -(f & 0x7FFF)), so a sample names its frame.
    std::vector<int16_t> block(2 * 100000);
    // Fifty blocks of 100,000 frames, 5,000,000 in all, more than the tap keeps.
    for (uint32_t done = 0; done < 5000000; done += 100000) {
        for (uint32_t i = 0; i < 100000; i++) {
            block[2 * i] = int16_t((done + i) & 0x7FFF);
            block[2 * i + 1] = int16_t(-int((done + i) & 0x7FFF));
        }
        audio_trace_pcm(AUDIO_TAP_SPU_OUT, block.data(), 100000);
    }
    debug_server_set_debug_dir(debug.c_str());
    // The tap keeps the newest 4,194,304 frames, while tap_total still counts all 5,000,000.
    EXPECT_EQ(run(R"j({"cmd":"audio_wav","id":1,"path":"a.wav"})j"),
              "{\"id\":1,\"ok\":true,\"tap\":0,\"frames\":4194304,\"rate\":44100,\"tap_total\":5000000}\n");
    // Python's wave module reads the file back independently: frame count, rate, channels and the
    // two samples of the first frame.
    const std::string script = "import wave,struct,sys\n"
                               "w=wave.open(sys.argv[1])\n"
                               "l,r=struct.unpack('<hh',w.readframes(1))\n"
                               "print(w.getnframes(),w.getframerate(),w.getnchannels(),l,r)\n";
    const std::string py = dir.path + "/check.py";
    std::ofstream(py) << script;
    auto wave = [&](const std::string& file) {
        std::string out;
        // Collects the child's stdout; if popen fails, the empty string makes the comparison fail.
        if (FILE* p = popen(("python3 '" + py + "' '" + debug + "/" + file + "'").c_str(), "r")) {
            char buf[256];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            pclose(p);
        }
        return out;
    };
    // The oldest frame kept is 5,000,000 - 4,194,304 = 805,696, and its left sample is that number
    // masked to 15 bits.
    const int first = 805696 & 0x7FFF;
    EXPECT_EQ(wave("a.wav"), "4194304 44100 2 " + std::to_string(first) + " " + std::to_string(-first) + "\n");

    struct Case {
        const char* request;
        const char* reply;
    };
    // A start equal to tap_total leaves nothing to write. count as the string 0x3E8 means 1,000
    // frames. start 4,999,990 leaves the last 10 frames. tap 4 is unknown and tap 1 was never fed.
    // A missing path is its own error.
    const Case cases[] = {
        {R"j({"cmd":"audio_wav","id":1,"path":"b.wav","start":"5000000"})j",
         R"j({"id":1,"ok":false,"err":"dump failed (bad tap/path or empty ring)"})j"},
        {R"j({"cmd":"audio_wav","id":1,"path":"b.wav","count":"0x3E8"})j",
         R"j({"id":1,"ok":true,"tap":0,"frames":1000,"rate":44100,"tap_total":5000000})j"},
        {R"j({"cmd":"audio_wav","id":1,"path":"c.wav","start":4999990})j",
         R"j({"id":1,"ok":true,"tap":0,"frames":10,"rate":44100,"tap_total":5000000})j"},
        {R"j({"cmd":"audio_wav","id":1,"path":"d.wav","tap":4})j",
         R"j({"id":1,"ok":false,"err":"dump failed (bad tap/path or empty ring)"})j"},
        {R"j({"cmd":"audio_wav","id":1,"path":"d.wav","tap":1})j",
         R"j({"id":1,"ok":false,"err":"dump failed (bad tap/path or empty ring)"})j"},
        {R"j({"cmd":"audio_wav","id":1})j", R"j({"id":1,"ok":false,"err":"missing path"})j"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), std::string(c.reply) + "\n") << c.request;
    EXPECT_EQ(wave("b.wav"), "1000 44100 2 " + std::to_string(first) + " " + std::to_string(-first) + "\n")
        << "a count takes the oldest frames";
    // c.wav starts at frame 4,999,990, so its first sample is that number masked to 15 bits.
    const int late = 4999990 & 0x7FFF;
    EXPECT_EQ(wave("c.wav"), "10 44100 2 " + std::to_string(late) + " " + std::to_string(-late) + "\n");

    // Three events, seq 0 to 2.
    audio_trace_event(AUDIO_EV_REG, 0x1F801C00, 0x3FFF);
    audio_trace_event(AUDIO_EV_DMA_FROM_SPU, 0x10, 0x1000);
    audio_trace_event(AUDIO_EV_RENDER, 735, 12);
    // count 0 is raised to 1, the newest event, which is RENDER.
    EXPECT_EQ(
        query(run(R"j({"cmd":"audio_events","count":0})j"), "[doc['total'], doc['count'], doc['events'][0]['kind']]"),
        "[3, 1, \"RENDER\"]");
    const std::string events = run(R"j({"cmd":"audio_events","id":2,"count":2})j");
    // The DMA event prints its kind as "?", with a and b in hex.
    EXPECT_NE(events.find("\"kind\":\"?\",\"a\":\"0x10\",\"b\":\"0x1000\"}"), std::string::npos) << events;
    EXPECT_EQ(query(events, "[e['seq'] for e in doc['events']]"), "[1, 2]");
}

TEST_F(Recorders, AudioStatsBeforeSound) {
    audio_trace_init();
    // Stats with nothing fed list the three taps in the order spu_out, cd_in, host, and the output
    // block's keys in a fixed order.
    const std::string stats = run(R"j({"cmd":"audio_stats","id":1})j");
    EXPECT_EQ(query(stats, "[t['name'] for t in doc['taps']]"), "[\"spu_out\", \"cd_in\", \"host\"]") << stats;
    EXPECT_EQ(query(stats, "[doc['queue_lowater'], doc['pump_calls'], list(doc['out'].keys())]"),
              "[0, 0, [\"active\", \"mode\", \"host_rate\", \"fill_ms\", \"target_ms\", \"underruns\", "
              "\"overflow_drops\", \"correction\"]]");
    // Zeros keep their fixed decimals: one for the millisecond fields, five for correction.
    EXPECT_NE(stats.find("\"fill_ms\":0.0,\"target_ms\":0.0,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"correction\":0.00000}}"), std::string::npos) << stats;
    EXPECT_EQ(stats.rfind("{\"id\":1,\"ok\":true,\"taps\":[{\"name\":\"spu_out\",\"frames\":0,\"nonzero\":0,"
                          "\"audible\":0,\"peak\":0,\"rate\":44100}",
                          0),
              0u)
        << stats;
}

// A clock the test moves by hand: 1 tick per microsecond.
uint64_t s_ticks = 0;
uint64_t ticks() {
    return s_ticks;
}

TEST_F(Recorders, LatencyParityAndUnknownDispatch) {
    // 1,000,000 ticks a second makes one tick a microsecond.
    latency_ring_set_clock(ticks, 1000000);
    // Ten frames, each marked paced 1 ms after it begins and begun 16 ms after the previous mark.
    for (int f = 0; f < 10; f++) {
        s_ticks += 16000;
        latency_ring_frame_begin();
        s_ticks += 1000;
        latency_ring_mark(LATENCY_MARK_PACED);
    }
    const std::string summary = run(R"j({"cmd":"latency","id":1})j");
    // The summary counts ten frames and ten input_to_paced measurements, and it leaves out
    // per-frame data unless raw is set.
    EXPECT_EQ(query(summary, "[doc['summary']['frames'], doc['summary']['input_to_paced']['n'], 'frames' in doc]"),
              "[10, 10, false]")
        << summary;
    // window 0 gives the same reply as no window.
    EXPECT_EQ(run(R"j({"cmd":"latency","id":1,"window":0})j"), summary);
    EXPECT_EQ(query(run(R"j({"cmd":"latency","id":1,"raw":1})j"), "len(doc['frames'])"), "10");
    // 4,990 more frames with no marks bring the total to 5,000.
    for (int f = 0; f < 4990; f++) {
        s_ticks += 16000;
        latency_ring_frame_begin();
    }
    const std::string raw = run(R"j({"cmd":"latency","id":1,"raw":1,"count":5000})j");
    // A raw request for 5,000 frames must stay under 16 KiB plus 2 KiB of slack yet still list
    // more than 100 frames, the first with input 0.0.
    EXPECT_LT(raw.size(), 16384u + 2048u);
    const std::string frames = query(raw, "[len(doc['frames']) > 100, doc['frames'][0]['input']]");
    EXPECT_EQ(frames, "[true, 0.0]") << raw.substr(0, 300);
    // The clock is unset so no later test reads this file's clock.
    latency_ring_set_clock(nullptr, 0);

    // Parity: an empty trace, then dispatches folded or not, then a trigger.
    parity_trace_arm(0);
    // The trace is disarmed and reset first, so an empty dump has count 0, no entries and nothing
    // emitted.
    parity_trace_reset();
    EXPECT_EQ(query(run(R"j({"cmd":"parity_dump","count":0})j"), "[doc['count'], doc['entries'], doc['emitted']]"),
              "[0, [], 0]");
    // 0x80020000 becomes the address whose dispatch shows up as the trigger below.
    parity_trace_config(0, 0x80020000, 0x88, 0, nullptr, 0);
    EXPECT_EQ(run(R"j({"cmd":"parity_ctl","id":1,"arm":1})j"),
              "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n");
    // Every read returns 0; the captureless lambda converts to the function pointer the recorder
    // takes.
    auto read_word = [](CPUState*, uint32_t) -> uint32_t { return 0; };
    // Three dispatches to one address, two yields, then a dispatch to the trigger address.
    for (int i = 0; i < 3; i++)
        parity_trace_record(PARITY_KIND_DISPATCH, 0x80010000, 0, 0, 0x80010000, read_word, nullptr);
    for (int i = 0; i < 2; i++)
        parity_trace_record(PARITY_KIND_YIELD, 0x80010000, 0, 0, 0x8000E100, read_word, nullptr);
    parity_trace_record(PARITY_KIND_DISPATCH, 0x80020000, 0, 0, 0x80020000, read_word, nullptr);
    struct Case {
        const char* request;
        const char* result;
    };
    // transitions folds the three identical dispatches into one entry with reps 3, while the two
    // yields stay separate. A count that is not a number gives the full list, and count 0 gives
    // only the newest entry.
    const Case cases[] = {
        {R"j({"cmd":"parity_dump","transitions":1})j",
         "[[3, \"dispatch\"], [1, \"yield\"], [1, \"yield\"], [1, \"trigger\"]]"},
        {R"j({"cmd":"parity_dump"})j", "[[1, \"dispatch\"], [1, \"dispatch\"], [1, \"dispatch\"], [1, \"yield\"], "
                                       "[1, \"yield\"], [1, \"trigger\"]]"},
        {R"j({"cmd":"parity_dump","count":"abc"})j", "[[1, \"dispatch\"], [1, \"dispatch\"], [1, \"dispatch\"], "
                                                     "[1, \"yield\"], [1, \"yield\"], [1, \"trigger\"]]"},
        {R"j({"cmd":"parity_dump","count":0})j", "[[1, \"trigger\"]]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(query(run(c.request), "[[e['reps'], e['kind']] for e in doc['entries']]"), c.result) << c.request;
    // After the trigger the trace is frozen; count is the six records, and emitted is the four
    // entries left after folding.
    EXPECT_EQ(query(run(R"j({"cmd":"parity_dump","transitions":1})j"), "[doc['frozen'], doc['count'], doc['emitted']]"),
              "[1, 6, 4]");
    // reset with arm 0 leaves nothing recorded and unfreezes the trace.
    EXPECT_EQ(run(R"j({"cmd":"parity_ctl","id":1,"reset":1,"arm":0})j"),
              "{\"id\":1,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n");
    // The trigger address goes back to 0.
    parity_trace_config(0, 0, 0x88, 0, nullptr, 0);

    // Unknown dispatch: the tail is cut to what was recorded; no tail, or a
    // tail below 1, gives the summary, which then starts afresh.
    for (int i = 0; i < 3; i++)
        psx_unknown_dispatch_record(0x80050000, 0x00050000, 0x80010000 + i, 1, 2);
    // Three records of one physical target from three return addresses give unique 1, and a tail
    // of 5 is cut to 3.
    const std::string tail = run(R"j({"cmd":"unknown_dispatch_log","id":1,"tail":5})j");
    EXPECT_EQ(query(tail, "[doc['total'], doc['unique'], doc['tail'], [e['ra'] for e in doc['entries']]]"),
              "[3, 1, 3, [\"0x80010000\", \"0x80010001\", \"0x80010002\"]]");
    for (const char* request : {R"j({"cmd":"unknown_dispatch_log","id":1,"tail":0})j",
                                R"j({"cmd":"unknown_dispatch_log","id":1,"tail":-1})j"}) {
        const std::string reply = run(request);
        EXPECT_EQ(reply, "{\"id\":1,\"ok\":true,\"total\":3,\"unique\":1,\"summary\":[{\"phys\":\"0x00050000\","
                         "\"count\":3}]}\n")
            << request << "\nthe rebuilt table counts the jumps still in the ring";
    }
}

} // namespace
