// The frame recorder called directly, and the frame commands over what it
// kept: the history window, stale slots, ranges, memory windows,
// fingerprints, the display ring's capture and the read watch. The cases
// named FrameEnv run only under the variables their ctest entries set.
#include "core/bus.h"
#include "core/clock.h"
#include "gpu/gpu.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/debug/family_fixture.h"

#include <stdlib.h>

namespace {

using namespace debug_family;

// Adds frame-history storage to the powered-on machine; the reset after allocation starts each
// case with an empty history.
class Frames : public Family {
  protected:
    void SetUp() override {
        Family::SetUp();
        frame_history_allocate();
        frame_history_reset_for_test();
    }
    // The display ring costs 1.3 MB of copies a frame; long runs go without.
    static void record(int frames) {
        // Each call records one frame and advances the frame counter that the commands report.
        for (int i = 0; i < frames; i++)
            debug_server_record_frame();
    }
    // PSX_DISPLAY_RING=0 is set before the history reset; TearDown unsets it, so the switch lasts
    // only for the case that asked for it.
    static void without_display_ring() {
        setenv("PSX_DISPLAY_RING", "0", 1);
        frame_history_reset_for_test();
    }
    void TearDown() override {
        unsetenv("PSX_DISPLAY_RING");
        Family::TearDown();
    }
};

// A display of `range` dots at 640 per line (x1 0x260), GP1(08) mode and
// vertical lines 16..16+lines.
void show_display(uint32_t range, uint32_t mode, uint32_t lines) {
    // GP1(08) sets the display mode, GP1(05) starts the display area at VRAM 0,0, GP1(06) packs x1
    // in bits 0-11 and x1+range from bit 12, GP1(07) packs y1 16 in bits 0-9 and 16+lines from bit
    // 10, and GP1(03) with bit 0 clear turns the display on.
    gpu_write_gp1(0x08000000u | mode);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + range) << 12));
    gpu_write_gp1(0x07000000u | 16u | ((16u + lines) << 10));
    gpu_write_gp1(0x03000000u);
}

TEST_F(Frames, HistoryWindowAndStaleSlots) {
    without_display_ring();
    // An empty history reports count, oldest and newest all as 0.
    EXPECT_EQ(run(R"j({"cmd":"history","id":1})j"), "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
    // Register 8 is set before recording, so it shows as the ninth gpr entry of each kept frame.
    cpu.gpr[8] = 0x12345678;
    record(2);
    debug_server_set_fmv_quiet(1);
    record(1); // counted, not recorded: frame 2's slot stays stale
    debug_server_set_fmv_quiet(0);
    record(1);
    // Four records make the counter 4, the quiet one included.
    EXPECT_EQ(run(R"j({"cmd":"frame","id":1})j"), "{\"id\":1,\"ok\":true,\"frame\":4}\n");
    // Frame 2's slot was skipped, so get_frame refuses it, frame_range shows it as available
    // false, and frame_timeseries gives null.
    EXPECT_EQ(run(R"j({"cmd":"get_frame","id":1,"frame":2})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"frame record mismatch\"}\n");
    EXPECT_EQ(run(R"j({"cmd":"frame_range","id":1,"start":1,"end":3})j"),
              "{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":1,\"verify\":-1,\"sr\":\"0x00000401\",\"i_stat\":"
              "\"0x00000000\",\"pad\":\"0xFFFF\"},{\"frame\":2,\"available\":false},{\"frame\":3,\"verify\":-1,\"sr\":"
              "\"0x00000401\",\"i_stat\":\"0x00000000\",\"pad\":\"0xFFFF\"}]}\n");
    EXPECT_EQ(run(R"j({"cmd":"frame_timeseries","id":1,"start":2,"end":2})j"), "{\"id\":1,\"ok\":true,\"ts\":[null]}\n");
    const std::string entry = run(R"j({"cmd":"get_frame","id":1,"frame":3})j");
    // The stored frame keeps verify_pass -1 and "(no tracking)" as its last function, with
    // total_dispatches 3.
    EXPECT_EQ(fields(entry, {"frame", "verify_pass", "last_func", "total_dispatches"}), "3 -1 \"(no tracking)\" 3");
    EXPECT_NE(entry.find("\"gpr\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\","
                         "\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x12345678\""),
              std::string::npos)
        << entry;
    // With no failing verify, first_failure answers frame -1 with a message rather than an error.
    EXPECT_EQ(run(R"j({"cmd":"first_failure","id":1})j"),
              "{\"id\":1,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n");

    // One past the ring's capacity, frame 0 has left the window.
    record(36001 - 4);
    // 36001 frames were recorded in all: count reports every one of them, while the window keeps
    // 36000, frames 1 to 36000.
    EXPECT_EQ(run(R"j({"cmd":"history","id":1})j"),
              "{\"id\":1,\"ok\":true,\"count\":36001,\"oldest\":1,\"newest\":36000}\n");
    EXPECT_EQ(run(R"j({"cmd":"get_frame","id":1,"frame":0})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
    // Frame 36001 has not been recorded yet and gets the same refusal as a frame that left the
    // window.
    EXPECT_EQ(run(R"j({"cmd":"get_frame","id":1,"frame":36001})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"frame not in buffer\"}\n");
    // A request without an id is still answered.
    EXPECT_EQ(field(run(R"j({"cmd":"get_frame","frame":1})j"), "frame"), "1");
}

TEST_F(Frames, RangeRequestsAndTheirLimits) {
    without_display_ring();
    record(300);
    struct Case {
        const char* request;
        const char* reply; // whole, or the head up to the first frame
    };
    // 10..210 is 201 frames, one over the limit; an end below the start gives an empty list; a
    // missing end and a negative start both read as missing start/end; a non-numeric frame reads
    // as missing. Requests without an id are answered with id 0.
    const Case cases[] = {
        {R"j({"cmd":"frame_range","start":10,"end":210})j",
         R"j({"id":0,"ok":false,"error":"max 200 frames per request"})j"},
        {R"j({"cmd":"frame_range","start":10,"end":5})j", R"j({"id":0,"ok":true,"frames":[]})j"},
        {R"j({"cmd":"frame_range","start":10})j", R"j({"id":0,"ok":false,"error":"missing start/end"})j"},
        {R"j({"cmd":"frame_timeseries","start":-1,"end":5})j", R"j({"id":0,"ok":false,"error":"missing start/end"})j"},
        {R"j({"cmd":"get_frame"})j", R"j({"id":0,"ok":false,"error":"missing frame"})j"},
        {R"j({"cmd":"get_frame","frame":"x"})j", R"j({"id":0,"ok":false,"error":"missing frame"})j"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), std::string(c.reply) + "\n") << c.request;
    // 10..209 is exactly 200 frames and comes back whole and in order.
    const std::string full = run(R"j({"cmd":"frame_range","start":10,"end":209})j");
    EXPECT_EQ(query(full, "[len(doc['frames']), doc['frames'][0]['frame'], doc['frames'][-1]['frame']]"),
              "[200, 10, 209]");
    // Timeseries entries name their frame "f"; a one-frame range at the newest frame is accepted.
    EXPECT_EQ(field(run(R"j({"cmd":"frame_timeseries","start":299,"end":299})j"), "f"), "299");
}

TEST_F(Frames, MemoryWindowsAsRecorded) {
    without_display_ring();
    // RAM 0x2000..0x20FF holds the low byte of each offset, so a window's hex shows which bytes it
    // copied.
    uint8_t* ram = memory_get_ram_ptr();
    for (int i = 0; i < 256; i++)
        ram[0x2000 + i] = uint8_t(i);
    ram[0x7E] = 0x12;
    ram[0x7F] = 0x34;
    struct Case {
        const char* request;
        const char* reply;
    };
    // Slots run 0 to 3, and a missing slot counts as invalid. A numeric addr of 0 is accepted, and
    // such a slot then shows as inactive.
    const Case refusals[] = {
        {R"j({"cmd":"set_snapshot","slot":4,"addr":"80002000"})j", R"j({"id":0,"ok":false,"error":"invalid slot (0-3)"})j"},
        {R"j({"cmd":"set_snapshot","slot":-1,"addr":"80002000"})j", R"j({"id":0,"ok":false,"error":"invalid slot (0-3)"})j"},
        {R"j({"cmd":"set_snapshot","addr":"80002000"})j", R"j({"id":0,"ok":false,"error":"invalid slot (0-3)"})j"},
        {R"j({"cmd":"set_snapshot","slot":1})j", R"j({"id":0,"ok":false,"error":"missing addr"})j"},
        {R"j({"cmd":"set_snapshot","slot":2,"addr":"80002080"})j", R"j({"id":0,"ok":true,"slot":2,"addr":"0x80002080"})j"},
        {R"j({"cmd":"set_snapshot","slot":3,"addr":"80002000"})j", R"j({"id":0,"ok":true,"slot":3,"addr":"0x80002000"})j"},
        {R"j({"cmd":"set_snapshot","slot":3,"addr":0})j", R"j({"id":0,"ok":true,"slot":3,"addr":"0x00000000"})j"},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(run(c.request), std::string(c.reply) + "\n") << c.request;
    // Only slot 2 is active: slot 3 was set back to 0, and slots 0 and 1 were never set.
    EXPECT_EQ(run(R"j({"cmd":"get_snapshots"})j"),
              "{\"id\":0,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x00000000\",\"active\":0},{\"slot\":1,"
              "\"addr\":\"0x00000000\",\"active\":0},{\"slot\":2,\"addr\":\"0x80002080\",\"active\":1},{\"slot\":3,"
              "\"addr\":\"0x00000000\",\"active\":0}]}\n");
    // A window at the start of RAM, under addresses whose end wraps past 2^32.
    EXPECT_EQ(run(R"j({"cmd":"set_snapshot","slot":0,"addr":"80000000"})j"),
              "{\"id\":0,\"ok\":true,\"slot\":0,\"addr\":\"0x80000000\"}\n");
    // The windows are copied when the frame is recorded, so the byte changed afterwards still
    // reads as f8.
    record(1);
    ram[0x2080 + 120] = 0xEE; // after recording: the window keeps the old byte
    // From 0x800020F8, 8 bytes fit in the slot-2 window and 9 do not. A read whose end wraps past
    // 2^32, or one that straddles the start of the RAM window, is refused, and so is any frame
    // except the recorded frame 0.
    const Case reads[] = {
        {R"j({"cmd":"read_frame_ram","frame":0,"addr":"800020F8","len":8})j",
         R"j({"id":0,"ok":true,"frame":0,"addr":"0x800020F8","len":8,"hex":"f8f9fafbfcfdfeff"})j"},
        {R"j({"cmd":"read_frame_ram","frame":0,"addr":"800020F8","len":9})j",
         R"j({"id":0,"ok":false,"error":"address not in any snapshot region for this frame"})j"},
        {R"j({"cmd":"read_frame_ram","frame":0,"addr":"80002000"})j",
         R"j({"id":0,"ok":false,"error":"address not in any snapshot region for this frame"})j"},
        {R"j({"cmd":"read_frame_ram","frame":0,"addr":"FFFFFF90","len":128})j",
         R"j({"id":0,"ok":false,"error":"address not in any snapshot region for this frame"})j"},
        {R"j({"cmd":"read_frame_ram","frame":0,"addr":"FFFFFFFF"})j",
         R"j({"id":0,"ok":false,"error":"address not in any snapshot region for this frame"})j"},
        {R"j({"cmd":"read_frame_ram","frame":0,"addr":"7FFFFFF8","len":16})j",
         R"j({"id":0,"ok":false,"error":"address not in any snapshot region for this frame"})j"},
        {R"j({"cmd":"read_frame_ram","frame":0,"addr":"8000007E","len":2})j",
         R"j({"id":0,"ok":true,"frame":0,"addr":"0x8000007E","len":2,"hex":"1234"})j"},
        {R"j({"cmd":"read_frame_ram","frame":1,"addr":"80002080"})j",
         R"j({"id":0,"ok":false,"error":"frame not in buffer"})j"},
        {R"j({"cmd":"read_frame_ram","frame":0})j", R"j({"id":0,"ok":false,"error":"missing addr"})j"},
        {R"j({"cmd":"read_frame_ram","addr":"80002080"})j", R"j({"id":0,"ok":false,"error":"missing frame"})j"},
    };
    for (const Case& c : reads)
        EXPECT_EQ(run(c.request), std::string(c.reply) + "\n") << c.request;
    // A length past the window, read from the window's own start, is cut to 128 bytes.
    EXPECT_EQ(field(run(R"j({"cmd":"read_frame_ram","frame":0,"addr":"80002080","len":500})j"), "len"), "128");
}

TEST_F(Frames, FingerprintsAndRecordArming) {
    without_display_ring();
    // The write hash and count set here appear as wr and wc in each record; the pc, mmio and sp
    // hashes show the value that wr is set back to below, with their counts at 0.
    g_fp_wr_hash = 0xABCDEF0123456789ull;
    g_fp_write_count = 7;
    record(3);
    // frame_lo 3 leaves only the frame-3 entry out of three available; cyc is the current cycle
    // count, and the reply ends with an extra blank line.
    EXPECT_EQ(run(R"j({"cmd":"frame_fingerprint","id":2,"frame_lo":3})j"),
              "{\"id\":2,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[{\"frame\":3,\"wr\":\"0xabcdef0123456789\","
              "\"pc\":\"0x14650fb0739d0383\",\"wc\":7,\"mmio\":\"0x14650fb0739d0383\",\"mc\":0,\"sp\":"
              "\"0x14650fb0739d0383\",\"sc\":0,\"cyc\":" +
                  std::to_string(psx_get_cycle_count()) + "}]}\n\n");
    // The record written with history entry F carries F + 1.
    EXPECT_EQ(field(run(R"j({"cmd":"frame_fingerprint","count":1})j"), "frame"), "1");
    // frame_hi 0 lies below the first entry, frame 1, so no entries come back.
    EXPECT_EQ(field(run(R"j({"cmd":"frame_fingerprint","frame_hi":0})j"), "entries"), "[]");
    g_fp_wr_hash = 0x14650FB0739D0383ull;
    g_fp_write_count = 0;

    // A negative frame arms nothing and shows as -1; cur_frame is the frame counter, 3 after three
    // records.
    EXPECT_EQ(run(R"j({"cmd":"record_frame","id":1,"frame":-5})j"),
              "{\"id\":1,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":3}\n");
    EXPECT_EQ(run(R"j({"cmd":"record_frame","id":1,"frame":9})j"),
              "{\"id\":1,\"ok\":true,\"armed_frame\":9,\"cur_frame\":3}\n");
    // Nothing was recorded for frame 9, so both dumps are empty, and a negative offset reads as 0.
    EXPECT_EQ(run(R"j({"cmd":"record_frame_dump","id":1})j"),
              "{\"id\":1,\"ok\":true,\"frame\":9,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n");
    EXPECT_EQ(run(R"j({"cmd":"record_reads_dump","id":1,"offset":-2})j"),
              "{\"id\":1,\"ok\":true,\"frame\":9,\"total\":0,\"offset\":0,\"entries\":[]}\n\n");
}

TEST_F(Frames, DisplayRingCapturesTheTopLeftOf640By256) {
    // 704 dots of a 640 mode, 480 interlaced lines.
    show_display(2816, 0x27, 240);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Mode 0x27 is 640 wide and interlaced, so 240 lines give a height above the 256 that the ring
    // captures.
    ASSERT_GT(info.height, 256);
    EXPECT_EQ(run(R"j({"cmd":"display_ring_stats","id":1})j"),
              "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
    uint16_t* vram = gpu_get_vram();
    // Each pixel gets x XOR (y << 5) in 15 bits, so a misplaced row or column shows up as a
    // different value.
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++)
            vram[y * 1024 + x] = uint16_t((x ^ (y << 5)) & 0x7FFF);
    record(1);
    // The slot holds the top-left 640 by 256 area with a 640-wide stride, next to a whole copy of
    // the 1024 by 512 VRAM.
    const DisplayRingSlot* slot = display_ring_slots();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot[0].valid, 1);
    EXPECT_EQ(slot[0].width, 640);
    EXPECT_EQ(slot[0].height, 256);
    // The captured pixel at row 255, column 639 must match VRAM at the same place, where the
    // stride is 1024.
    EXPECT_EQ(slot[0].pixels[255 * 640 + 639], vram[255 * 1024 + 639]);
    EXPECT_EQ(memcmp(slot[0].vram, vram, 1024 * 512 * 2), 0);
    EXPECT_EQ(run(R"j({"cmd":"display_ring_stats","id":1})j"),
              "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":1,\"oldest_frame\":0,\"newest_frame\":0}\n");
}

// ---- own processes: the switches read once at server start ----------------------------------

class FrameEnv : public Frames {
  protected:
    // The server's start reads the switches.
    static void start() {
        // Init on a free port must return 1; shutting down straight away still leaves what the
        // start set, which the cases then check.
        ASSERT_EQ(debug_server_init(debug_socket::free_port()), 1);
        debug_server_shutdown();
    }
};

TEST_F(FrameEnv, ReadWatchRecordsTheArmedFrame) {
    if (!getenv("PSX_READ_WATCH"))
        GTEST_SKIP() << "runs under PSX_RECORD_FRAME=3 PSX_READ_WATCH=0x1000,0x2000";
    start();
    EXPECT_EQ(g_ram_read_watch_active, 1);
    s_frame_count = 2;
    // At frame 2 the armed frame 3 has not come yet, so this read is not kept.
    psx_read_word(0x80001000u); // a frame too early
    s_frame_count = 3;
    memory_get_ram_ptr()[0x1004] = 0x5A;
    // 0x80002000 lies past the watched range and 0x80000FFC below it, so neither read is kept.
    psx_read_word(0x80002000u); // past the window
    psx_read_word(0x80000FFCu);
    // After 400001 watched reads, the record keeps 400000 and sets overflow to 1.
    for (int i = 0; i < 400001; i++)
        psx_read_word(0x80001004u);
    // Kind 4 with count 2 gives the first two entries; the address shows without the 0x80000000
    // bit, and val is the 0x5A byte written into RAM above.
    EXPECT_EQ(run(R"j({"cmd":"record_frame_dump","id":1,"kind":4,"count":2})j"),
              "{\"id\":1,\"ok\":true,\"frame\":3,\"total\":400000,\"overflow\":1,\"offset\":0,\"entries\":["
              "{\"i\":0,\"kind\":\"ramr\",\"addr\":\"0x00001004\",\"val\":\"0x0000005A\",\"pc\":\"0x00000000\","
              "\"ra\":\"0x00000000\",\"cyc\":" +
                  std::to_string(frame_record_entries()[0].cyc) +
                  "},{\"i\":1,\"kind\":\"ramr\",\"addr\":\"0x00001004\",\"val\":\"0x0000005A\",\"pc\":\"0x00000000\","
                  "\"ra\":\"0x00000000\",\"cyc\":" +
                  std::to_string(frame_record_entries()[1].cyc) + "}]}\n\n");
    // Kind 3 matches none of the reads.
    EXPECT_EQ(field(run(R"j({"cmd":"record_frame_dump","kind":3})j"), "entries"), "[]");
    // record_reads_dump reports the same total but lists no entries.
    EXPECT_EQ(run(R"j({"cmd":"record_reads_dump","id":1})j"),
              "{\"id\":1,\"ok\":true,\"frame\":3,\"total\":400000,\"offset\":0,\"entries\":[]}\n\n");
}

TEST_F(FrameEnv, WithoutAWatchAnArmedFrameRecordsNothing) {
    // Runs only with PSX_RECORD_FRAME set and PSX_READ_WATCH unset.
    if (!getenv("PSX_RECORD_FRAME") || getenv("PSX_READ_WATCH"))
        GTEST_SKIP() << "runs under PSX_RECORD_FRAME=3 alone";
    start();
    EXPECT_EQ(g_ram_read_watch_active, 0);
    // The frame is armed but no watch is active, so reads in that frame add nothing.
    EXPECT_EQ(frame_record_armed(), 3);
    s_frame_count = 3;
    for (int i = 0; i < 100; i++)
        psx_read_word(0x80001004u);
    EXPECT_EQ(fields(run(R"j({"cmd":"record_frame_dump"})j"), {"frame", "total", "overflow"}), "3 0 0");
}

TEST_F(FrameEnv, DisplayRingSwitchedOff) {
    const char* ring = getenv("PSX_DISPLAY_RING");
    if (!ring || ring[0] != '0')
        GTEST_SKIP() << "runs under PSX_DISPLAY_RING=0";
    // 2560 dots in mode 0x01 over 240 lines.
    show_display(2560, 0x01, 240);
    record(5);
    // With the switch at 0 no slots exist even after five frames; stats still report capacity 64,
    // and display_ring_get is refused.
    EXPECT_EQ(display_ring_slots(), nullptr);
    EXPECT_EQ(run(R"j({"cmd":"display_ring_stats","id":1})j"),
              "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
    EXPECT_EQ(run(R"j({"cmd":"display_ring_get","id":1,"frame":4,"path":"x.png"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"display ring not started\"}\n");
}

} // namespace
