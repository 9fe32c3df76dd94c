// Input injection, run-control and savestate commands through the
// dispatcher, on a whole machine with the real serial port and savestates.
#include "core/scheduler.h"
#include "debug/debug_commands.h"
#include "debug/input_override.h"
#include "host/present.h"
#include "input/sio.h"
#include "snapshot/savestate.h"
#include "tests/debug/dispatch_support.h"
#include "tests/snapshot/snapshot_fixture.h"

#include <setjmp.h>

namespace {

using debug_dispatch::run;
using namespace snapshot_test;

// Clears the input override and the route before each test, so that no held word or step carries
// over from an earlier test.
class InputCommands : public SnapMachine {
  protected:
    void SetUp() override {
        SnapMachine::SetUp();
        run(R"j({"cmd":"clear_input"})j");
        run(R"j({"cmd":"input_route_clear"})j");
    }
};

// The override as the input path reads it, `n` times.
std::vector<int> reads(int n) {
    // Each call to the getter counts as one frame's read and uses up one frame of a timed press or
    // route step, so n calls show what n frames would see.
    std::vector<int> out;
    for (int i = 0; i < n; i++)
        out.push_back(debug_server_get_input_override());
    return out;
}

TEST_F(InputCommands, OverridesAsTheInputPathReadsThem) {
    struct Case {
        const char* request;
        const char* reply;     // the whole reply, without its newline
        std::vector<int> seen; // getter reads afterwards
    };
    // A press without frames lasts two reads, a set_input word is held until cleared, and strings
    // are parsed as hex with or without 0x. Anything above 0xFFFF is refused, whichever command
    // sends it.
    const Case cases[] = {
        {R"j({"cmd":"press","id":1,"buttons":0})j", R"j({"id":1,"ok":true})j", {0, 0, -1}},
        {R"j({"cmd":"press","id":1,"buttons":"0xFFEF","frames":"3"})j",
         R"j({"id":1,"ok":true})j",
         {0xFFEF, 0xFFEF, 0xFFEF, -1}},
        {R"j({"cmd":"press","id":1})j", R"j({"id":1,"ok":false,"error":"missing buttons"})j", {-1}},
        {R"j({"cmd":"set_input","id":1,"buttons":"FFFF"})j", R"j({"id":1,"ok":true})j", {0xFFFF, 0xFFFF, 0xFFFF}},
        {R"j({"cmd":"set_input","id":1,"buttons":65535})j", R"j({"id":1,"ok":true})j", {0xFFFF, 0xFFFF}},
        {R"j({"cmd":"set_input","id":1})j", R"j({"id":1,"ok":false,"error":"missing buttons"})j", {-1}},
        {R"j({"cmd":"set_input","id":1,"buttons":"FFFFFFFF"})j",
         R"j({"id":1,"ok":false,"error":"buttons must be a 16-bit pad word"})j",
         {-1}},
        {R"j({"cmd":"set_input","id":1,"buttons":"100000000"})j",
         R"j({"id":1,"ok":false,"error":"buttons must be a 16-bit pad word"})j",
         {-1}},
        {R"j({"cmd":"press","id":1,"buttons":65536})j",
         R"j({"id":1,"ok":false,"error":"buttons must be a 16-bit pad word"})j",
         {-1}},
    };
    for (const Case& c : cases) {
        // Clearing before each case keeps a held set_input word from showing up in the next case's
        // reads.
        run(R"j({"cmd":"clear_input"})j");
        EXPECT_EQ(run(c.request), std::string(c.reply) + "\n") << c.request;
        EXPECT_EQ(reads(int(c.seen.size())), c.seen) << c.request;
    }

    // A refused press leaves an earlier override alone.
    run(R"j({"cmd":"set_input","buttons":"FFBF"})j");
    run(R"j({"cmd":"press"})j");
    EXPECT_EQ(reads(1), std::vector<int>{0xFFBF});
    run(R"j({"cmd":"clear_input"})j");
    EXPECT_EQ(reads(1), std::vector<int>{-1}) << "clear_input ends a held word";

    // The sentinel shows whether the axis getter writes its out value.
    uint32_t axes = 0x12345678u;
    run(R"j({"cmd":"set_input","buttons":"FFFF"})j");
    EXPECT_EQ(debug_server_get_axis_override(&axes), 0);
    EXPECT_EQ(axes, 0x12345678u) << "without axes the out value is left alone";
    run(R"j({"cmd":"set_input","buttons":"FFFF","lx":300})j");
    EXPECT_EQ(debug_server_get_axis_override(&axes), 1);
    // lx 300 is clamped to 255 in the low byte, and the three axes not given stay at the centre
    // value 0x80.
    EXPECT_EQ(axes, 0x808080FFu);
}

TEST_F(InputCommands, RouteStepsFrameByFrame) {
    // Starting needs at least one step; each accepted append reports the new step count.
    EXPECT_EQ(run(R"j({"cmd":"input_route_start","id":1})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"input route is empty\"}\n");
    EXPECT_EQ(run(R"j({"cmd":"input_route_append","id":1,"frames":3,"buttons":"0xFFEF"})j"),
              "{\"id\":1,\"ok\":true,\"steps\":1}\n\n");
    EXPECT_EQ(run(R"j({"cmd":"input_route_append","id":1,"frames":2,"buttons":65471})j"),
              "{\"id\":1,\"ok\":true,\"steps\":2}\n\n");
    // Starting the route drops this held word, so none of the reads below show 0x1234.
    run(R"j({"cmd":"set_input","buttons":"1234"})j"); // the start drops it
    s_frame_count = 1234;
    // The start records the current frame count; it is reset to 0 afterwards so that other tests
    // are not affected.
    EXPECT_EQ(run(R"j({"cmd":"input_route_start","id":1})j"),
              "{\"id\":1,\"ok\":true,\"steps\":2,\"start_frame\":1234}\n\n");
    s_frame_count = 0;
    EXPECT_EQ(run(R"j({"cmd":"input_route_append","id":1,"frames":1,"buttons":1})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"input route is active\"}\n");
    // Three frames of 0xFFEF, then two of 0xFFBF (65471); after the last step the route ends and
    // the getter returns -1.
    EXPECT_EQ(reads(6), (std::vector<int>{0xFFEF, 0xFFEF, 0xFFEF, 0xFFBF, 0xFFBF, -1}));
    EXPECT_EQ(run(R"j({"cmd":"input_route_status","id":1})j"),
              "{\"id\":1,\"ok\":true,\"active\":false,\"steps\":2,\"index\":2,\"remaining\":0}\n\n");

    // clear_input keeps the steps: a new start replays them.
    run(R"j({"cmd":"clear_input"})j");
    run(R"j({"cmd":"input_route_start"})j");
    EXPECT_EQ(reads(6), (std::vector<int>{0xFFEF, 0xFFEF, 0xFFEF, 0xFFBF, 0xFFBF, -1}));

    // A stop keeps the place; the plain override applies meanwhile.
    run(R"j({"cmd":"input_route_start"})j");
    // One read leaves the route inside its first three-frame step, and the stop then reports index
    // 0 with nothing remaining.
    reads(1);
    EXPECT_EQ(run(R"j({"cmd":"input_route_stop","id":2})j"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(run(R"j({"cmd":"input_route_status","id":1})j"),
              "{\"id\":1,\"ok\":true,\"active\":false,\"steps\":2,\"index\":0,\"remaining\":0}\n\n");
    // With the route stopped and no plain override set, the getter returns -1.
    EXPECT_EQ(reads(1), std::vector<int>{-1});
}

TEST_F(InputCommands, RouteAppendErrorsInOrder) {
    run(R"j({"cmd":"input_route_append","frames":1,"buttons":1})j");
    run(R"j({"cmd":"input_route_start"})j");
    // Every fault at once: the active route is named first.
    EXPECT_EQ(run(R"j({"cmd":"input_route_append","id":1,"frames":0,"buttons":-1})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"input route is active\"}\n");
    // Once the route is idle, frames is checked before buttons, a missing frames counts as not
    // positive, and a missing button word fails the 16-bit check.
    run(R"j({"cmd":"input_route_clear"})j");
    struct Case {
        const char* request;
        const char* error;
    };
    const Case idle[] = {
        {R"j({"cmd":"input_route_append","id":1,"frames":0,"buttons":-1})j", "frames must be positive"},
        {R"j({"cmd":"input_route_append","id":1,"buttons":5})j", "frames must be positive"},
        {R"j({"cmd":"input_route_append","id":1,"frames":1,"buttons":-1})j", "buttons must be a 16-bit pad word"},
        {R"j({"cmd":"input_route_append","id":1,"frames":1,"buttons":65536})j", "buttons must be a 16-bit pad word"},
        {R"j({"cmd":"input_route_append","id":1,"frames":1})j", "buttons must be a 16-bit pad word"},
    };
    for (const Case& c : idle)
        EXPECT_EQ(run(c.request), std::string("{\"id\":1,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.request;
    // The route takes 4096 steps. Without an id the reply starts with {"id":0, which is 8
    // characters, so ok:true has to come right after it.
    for (int i = 0; i < 4096; i++)
        ASSERT_EQ(run(R"j({"cmd":"input_route_append","frames":1,"buttons":7})j").find("\"ok\":true"), 8u) << i;
    EXPECT_EQ(run(R"j({"cmd":"input_route_append","id":1,"frames":1,"buttons":7})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"input route is full\"}\n");
}

TEST_F(InputCommands, ConsumerPutsTheOverrideOnThePadOncePerFrame) {
    sio_set_pad_state_slot(0, 0xFFFF);
    // With no override, the apply call returns -1 and slot 0 keeps the word the host set.
    EXPECT_EQ(debug_server_apply_input_override(), -1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF) << "no override leaves the host's word";

    run(R"j({"cmd":"press","buttons":"0xFFEF","frames":2,"lx":0,"ry":255})j");
    // Applying uses one frame of the press and writes both the buttons and the sticks to pad slot
    // 0.
    EXPECT_EQ(debug_server_apply_input_override(), 0xFFEF);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFEF);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    // lx is the first stick byte and ry the last; sticks that were not given stay at 128.
    EXPECT_EQ(std::vector<int>(sticks, sticks + 4), (std::vector<int>{0, 128, 128, 255}));

    // The late re-sample puts the frame's word back without using a read.
    sio_set_pad_state_slot(0, 0xFFFF);
    // The re-apply writes the same word again without using a frame, so the next apply is still
    // the press's second frame.
    EXPECT_EQ(debug_server_reapply_input_override(), 0xFFEF);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFEF);
    EXPECT_EQ(debug_server_apply_input_override(), 0xFFEF) << "the second frame of the press";
    EXPECT_EQ(debug_server_apply_input_override(), -1);
}

TEST_F(InputCommands, PadStatusShowsBothPortsAndTheOverride) {
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_state_slot(0, 0xFFBF);
    run(R"j({"cmd":"set_input","buttons":"FFEF","lx":300})j");
    // pad reports slot 0's own word, not the override. The held set_input has 0 frames left, its
    // axes show the clamped lx, and the unconnected slot 1 reads 0xFFFF with centred sticks.
    EXPECT_EQ(run(R"j({"cmd":"pad_status","id":3})j"),
              "{\"id\":3,\"ok\":true,\"pad\":\"0xFFBF\",\"slot0\":{\"buttons\":\"0xFFBF\",\"connected\":true,"
              "\"analog\":false,\"sticks\":[128,128,128,128]},\"slot1\":{\"buttons\":\"0xFFFF\",\"connected\":false,"
              "\"analog\":false,\"sticks\":[128,128,128,128]},\"override\":65519,\"override_frames\":0,"
              "\"override_axes\":[255,128,128,128],\"override_axes_valid\":true}\n\n");
}

TEST_F(InputCommands, TurboAndRetiredRunControl) {
    struct Case {
        const char* request;
        const char* reply;
    };
    // enabled wins over on unless it is negative; on "7" means on, and a request with neither
    // field is refused. The run-control commands that were taken out each answer with a fixed
    // error.
    const Case cases[] = {
        {R"j({"cmd":"turbo","id":1,"enabled":-1,"on":1})j", R"j({"id":1,"ok":true,"enabled":1})j"},
        {R"j({"cmd":"turbo_state","id":1})j", R"j({"id":1,"ok":true,"enabled":1})j"},
        {R"j({"cmd":"turbo","id":1,"enabled":0,"on":1})j", R"j({"id":1,"ok":true,"enabled":0})j"},
        {R"j({"cmd":"turbo","id":1,"on":"7"})j", R"j({"id":1,"ok":true,"enabled":1})j"},
        {R"j({"cmd":"turbo","id":1})j", R"j({"id":1,"ok":false,"error":"missing enabled"})j"},
        {R"j({"cmd":"pause","id":2,"frames":3})j",
         R"j({"id":2,"ok":false,"error":"pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of synthesizing a snapshot"})j"},
        {R"j({"cmd":"continue","id":2})j",
         R"j({"id":2,"ok":false,"error":"continue is removed (pause is removed; nothing to resume)"})j"},
        {R"j({"cmd":"step","id":2,"n":10})j",
         R"j({"id":2,"ok":false,"error":"step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously"})j"},
        {R"j({"cmd":"run_to_frame","id":2,"frame":99})j",
         R"j({"id":2,"ok":false,"error":"run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"})j"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), std::string(c.reply) + "\n") << c.request;
    // The last accepted request left turbo on.
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
}

// The poll at the scheduler boundary, entered as the scheduler loop does.
bool poll_at_boundary(CPUState* cpu) {
    // If the poll jumps back to the scheduler's jump buffer, setjmp returns nonzero and this
    // returns true; the boundary flag is cleared on both paths.
    if (setjmp(g_scheduler_jmpbuf) != 0) {
        g_sched_snapshot_boundary = 0;
        return true;
    }
    // The flag marks the scheduler boundary while the poll runs, as the scheduler loop does.
    g_sched_snapshot_boundary = 1;
    savestate_poll(cpu, cpu->pc);
    g_sched_snapshot_boundary = 0;
    return false;
}

TEST_F(InputCommands, SavestateRequestsReachTheSafePoint) {
    const std::string refused = "savestate request refused (LLE run cannot load states; check slot / configuration / "
                                "netplay host)";
    struct Case {
        const char* request;
        std::string error;
    };
    // A missing, negative or non-numeric slot all read as a missing slot, and op is matched
    // case-sensitively. A valid save is refused until savestates are configured.
    const Case before[] = {
        {R"j({"cmd":"savestate","id":1,"op":"save"})j", "missing slot"},
        {R"j({"cmd":"savestate","id":1,"slot":-1,"op":"save"})j", "missing slot"},
        {R"j({"cmd":"savestate","id":1,"slot":"x","op":"save"})j", "missing slot"},
        {R"j({"cmd":"savestate","id":1,"slot":3})j", "missing op"},
        {R"j({"cmd":"savestate","id":1,"slot":3,"op":"Save"})j", "op must be save|load"},
        {R"j({"cmd":"savestate","id":1,"slot":3,"op":"save"})j", refused}, // not configured yet
    };
    // Holds stderr while the save runs, so that it can be shown if the slot file is missing.
    testing::internal::CaptureStderr();
    for (const Case& c : before)
        EXPECT_EQ(run(c.request), "{\"id\":1,\"ok\":false,\"error\":\"" + c.error + "\"}\n") << c.request;
    EXPECT_EQ(run(R"j({"cmd":"savestate_status","id":4})j"),
              "{\"id\":4,\"ok\":true,\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\","
              "\"last_slot\":-1}\n");

    TempDir dir;
    savestate_set_disc_scope(0);
    savestate_configure((dir.path + "/states").c_str(), kBios, kEntry, "scph1001", 0);
    // Once savestates are configured, slot 12 is still refused while slot 3 is accepted.
    EXPECT_EQ(run(R"j({"cmd":"savestate","id":1,"slot":12,"op":"save"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"" + refused + "\"}\n");
    EXPECT_EQ(run(R"j({"cmd":"savestate","id":3,"slot":3,"op":"save"})j"),
              "{\"id\":3,\"ok\":true,\"op\":\"save\",\"slot\":3}\n");
    EXPECT_EQ(savestate_slot_exists(3), 0) << "a request only stages the save";
    // The staged save is written at the boundary poll, which returns normally without jumping
    // back.
    EXPECT_FALSE(poll_at_boundary(&cpu));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_slot_exists(3), 1) << err;
    // The finished save raises the generation to 1 and records its op, its slot and that it
    // succeeded.
    EXPECT_EQ(run(R"j({"cmd":"savestate_status","id":4})j"),
              "{\"id\":4,\"ok\":true,\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\","
              "\"last_slot\":3}\n");
}

} // namespace
