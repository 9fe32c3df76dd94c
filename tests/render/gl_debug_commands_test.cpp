// The OpenGL renderer's debug commands over a real loopback socket: a client
// thread asks, the test's own thread (which holds the context, as the
// emulation thread does) polls the server, and the replies are read with
// python3's json module, as a tool would.
#include "gl_fixture.h"

#include "debug/debug_server.h"
#include "render/gl/gl_renderer.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/debug/dispatch_support.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace gl_test;
using debug_dispatch::query;

// SetUp starts the debug server on a free loopback port. Only tests that call start() bring up GL,
// so without it every GL command finds no pipeline. TearDown stops the server and the renderer and
// returns to the software backend.
class GlDebugCommands : public testing::Test {
  protected:
    void SetUp() override {
        port_ = debug_socket::free_port();
        ASSERT_GT(port_, 0);
        // Whatever debug_server_init prints is captured and attached to the failure message only
        // if it did not start.
        testing::internal::CaptureStdout();
        const int started = debug_server_init(port_);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, 1) << out;
    }
    void TearDown() override {
        debug_server_shutdown();
        gl_renderer_shutdown();
        if (window_)
            SDL_DestroyWindow(window_);
        gr_set_backend(0);
    }

    void start(int scale = 1) {
        ASSERT_TRUE(start_gl(&window_, scale)) << SDL_GetError();
        reset_drawing();
        gl_renderer_flush_cpu_uploads();
    }

    // One request through the socket while this thread serves it.
    std::string ask(const std::string& request) {
        std::string reply;
        std::atomic<bool> done{false};
        // The client blocks in the exchange on its own thread, while this thread keeps calling
        // debug_server_poll. The replies are produced here, on the thread that holds the GL
        // context.
        std::thread client([&] {
            reply = debug_socket::exchange(port_, request + "\n");
            done = true;
        });
        // done is atomic because the client writes it while this loop reads it. reply is read only
        // after join(), which orders the client's write before it.
        while (!done.load()) {
            debug_server_poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        client.join();
        return reply;
    }

    int port_ = -1;
    SDL_Window* window_ = nullptr;
};

// No start() is called, so each command is refused with ok false and its id echoed.
TEST_F(GlDebugCommands, PeekAndDiffAreRefusedWithoutAPipeline) {
    EXPECT_EQ(ask(R"j({"cmd":"gl_fbo_peek","id":3,"x":0,"y":0})j"),
              "{\"id\":3,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n");
    EXPECT_EQ(ask(R"j({"cmd":"gl_vram_diff","id":4})j"),
              "{\"id\":4,\"ok\":false,\"error\":\"GL pipeline inactive\"}\n");
    EXPECT_EQ(ask(R"j({"cmd":"frame_perf","id":5})j"),
              "{\"id\":5,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL "
              "frames yet)\"}\n");
}

TEST_F(GlDebugCommands, PeekReadsTheGpuWordsAndLeavesTheCpuCopy) {
    start();
    gp0({0x02FF0000, xy(100, 100), xy(16, 2)});            // blue fill, 0x7C00
    gp0({0xE6000001, 0x60FFFFFF, xy(100, 100), xy(2, 1)}); // white, mask bit set
    const uint16_t before = gpu_get_vram()[100 * 1024 + 100];

    // A 4 x 2 peek returns eight words in row-major order, four hex digits each. The first two are
    // 0xFFFF (white 0x7FFF with the mask bit); the other six are the blue 0x7C00.
    const std::string reply = ask(R"j({"cmd":"gl_fbo_peek","id":9,"x":100,"y":100,"w":4,"h":2})j");
    EXPECT_EQ(query(reply, "[doc['ok'], doc['x'], doc['y'], doc['w'], doc['h'], doc['hex']]"),
              "[true, 100, 100, 4, 2, \"ffffffff7c007c007c007c007c007c00\"]")
        << reply;
    EXPECT_EQ(query(reply, "[doc['gpu_dirty'], doc['pending'], doc['pack'][0]]"), "[1, [0, 0, 0, 0, 0], 0]") << reply;
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], before) << "a peek does not read VRAM back";

    // Width and height clamp to 1..128; a rectangle leaving VRAM is refused.
    EXPECT_EQ(query(ask(R"j({"cmd":"gl_fbo_peek","x":0,"y":0,"w":500,"h":0})j"), "[doc['w'], doc['h'], "
                                                                                 "len(doc['hex'])]"),
              "[128, 1, 512]");
    // Corners far out of range must not wrap back into it.
    const char* const refused[] = {
        R"j({"cmd":"gl_fbo_peek","id":2,"x":1020,"y":0,"w":8})j",
        R"j({"cmd":"gl_fbo_peek","id":2,"x":-1,"y":0})j",
        R"j({"cmd":"gl_fbo_peek","id":2,"x":2147483647,"y":0,"w":8})j",
        R"j({"cmd":"gl_fbo_peek","id":2,"x":0,"y":2147483647,"w":1,"h":8})j",
        R"j({"cmd":"gl_fbo_peek","id":2,"x":2147483600,"y":2147483600,"w":128,"h":128})j",
        R"j({"cmd":"gl_fbo_peek","id":2,"x":-2147483648,"y":0,"w":128})j",
    };
    for (const char* request : refused)
        EXPECT_EQ(ask(request), "{\"id\":2,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n")
            << request;
}

TEST_F(GlDebugCommands, DiffComparesTheGpuImageWithTheCpuCopy) {
    start();
    gp0({0x0200FF00, xy(0, 0), xy(64, 64)});
    gl_renderer_sync_cpu();
    // With no mismatches the box stays inverted, [1024, 512, -1, -1]: the minimums start past VRAM
    // and the maximums at -1.
    EXPECT_EQ(ask(R"j({"cmd":"gl_vram_diff","id":1})j"),
              "{\"id\":1,\"ok\":true,\"mismatches\":0,\"bbox\":[1024,512,-1,-1],\"gpu_dirty\":0,"
              "\"samples_xy_fbo_cpu\":[]}\n");

    uint16_t* vram = gpu_get_vram();
    for (int y = 100; y < 102; y++)
        for (int x = 0; x < 1000; x++)
            vram[y * 1024 + x] = 0x1234;
    const std::string reply = ask(R"j({"cmd":"gl_vram_diff","id":1})j");
    // The 2 x 1000 altered words give 2000 mismatches. The samples are mismatches 0, 977 and 1954
    // in scan order, and 1954 − 1000 places the last at x 954 of row 101.
    EXPECT_EQ(query(reply, "[doc['mismatches'], doc['bbox'], doc['samples_xy_fbo_cpu']]"),
              R"([2000, [0, 100, 999, 101], [[0, 100, "0x0000", "0x1234"], [977, 100, "0x0000", "0x1234"], )"
              R"([954, 101, "0x0000", "0x1234"]]])")
        << reply;
    EXPECT_EQ(vram[100 * 1024 + 5], 0x1234) << "the CPU copy is left as it is";
}

TEST_F(GlDebugCommands, CoherenceRingListsTheNewestEventsByName) {
    start();
    gp0({0x02001F00, xy(16, 8), xy(16, 4)});
    uint16_t word = 0;
    // The direct peek and diff calls add the "peek" and "diff" events the ring query expects. The
    // diff's whole-VRAM "pack" is recorded just before its own event.
    ASSERT_EQ(gl_renderer_fbo_peek(16, 8, 1, 1, &word), 1);
    uint32_t count = 0;
    int32_t bbox[4];
    int32_t xy_samples[16];
    uint16_t values[16];
    ASSERT_GE(gl_renderer_vram_diff(&count, bbox, xy_samples, values), 1);
    const uint64_t total = gl_renderer_coh_total();

    const std::string reply = ask(R"j({"cmd":"gl_coh_ring","id":6,"n":3})j");
    EXPECT_EQ(query(reply, "[doc['total'], [e[0] for e in doc['events']]]"),
              "[" + std::to_string(total) + ", [" + std::to_string(total - 3) + ", " + std::to_string(total - 2) +
                  ", " + std::to_string(total - 1) + "]]")
        << reply;
    EXPECT_EQ(query(reply, "[e[2:] for e in doc['events']]"),
              R"([["peek", 16, 8, 16, 8], ["pack", 0, 0, 1023, 511], ["diff", 0, 0, 1023, 511]])")
        << reply;
    // No event is that recent, so frame_min filters out all of them and leaves total unchanged.
    EXPECT_EQ(ask(R"j({"cmd":"gl_coh_ring","id":6,"frame_min":1000000})j"),
              "{\"id\":6,\"ok\":true,\"total\":" + std::to_string(total) + ",\"events\":[]}\n");
    // n clamps to 1..8,192: one event, or 8,192 of the many more held.
    EXPECT_EQ(query(ask(R"j({"cmd":"gl_coh_ring","n":0})j"), "[e[0] for e in doc['events']]"),
              "[" + std::to_string(total - 1) + "]");
    // The 9,000 fills push the ring past 8,192 events, so the capped request is full and ends with
    // a fill.
    for (int i = 0; i < 9000; i++)
        gr_fill_rect(i & 1023, 300, 1, 1, 0x1234);
    EXPECT_EQ(query(ask(R"j({"cmd":"gl_coh_ring","n":100000})j"), "[len(doc['events']), doc['events'][-1][2]]"),
              R"([8192, "fill"])");
}

TEST_F(GlDebugCommands, PresentRingListsThePresents) {
    start();
    gp0({0x02FFFFFF, xy(0, 0), xy(320, 240)});
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_blank();
    const uint64_t total = gl_renderer_pres_total();
    const std::string reply = ask(R"j({"cmd":"gl_present_ring","id":8,"n":2})j");
    EXPECT_EQ(query(reply, "[doc['total'], [e[0] for e in doc['events']], [e[2] for e in doc['events']]]"),
              "[" + std::to_string(total) + ", [" + std::to_string(total - 2) + ", " + std::to_string(total - 1) +
                  "], [\"vram\", \"blank\"]]")
        << reply;
    // A 64x64 window: the 4:3 box is 64x48, 8 rows up from the bottom.
    EXPECT_EQ(query(reply, "[doc['events'][0][4], doc['events'][0][5], doc['events'][0][6], doc['events'][0][8]]"),
              "[[0, 0, 320, 240], [0, 8, 64, 48], [0, 0, 0], [0, 0, 0, 0]]")
        << reply;
    // Entry 3 of an event is its time, so the newest present cannot be later than the server's
    // now_ms.
    EXPECT_EQ(query(reply, "doc['now_ms'] >= doc['events'][1][3]"), "true") << reply;
}

TEST_F(GlDebugCommands, SwitchesAndBlendingState) {
    start();
    struct Case {
        const char* request;
        const char* reply;
    };
    // The cases run in order and each depends on the one before. A mode of -1 or "x", or a missing
    // "on", leaves the previous value; mode 7 gives 0 and on 5 gives 1.
    const Case cases[] = {
        {R"j({"cmd":"gl_ws_ablate","id":1,"mode":2})j", "{\"id\":1,\"ok\":true,\"mode\":2}\n"},
        {R"j({"cmd":"gl_ws_ablate","id":1,"mode":-1})j", "{\"id\":1,\"ok\":true,\"mode\":2}\n"},
        {R"j({"cmd":"gl_ws_ablate","id":1,"mode":"x"})j", "{\"id\":1,\"ok\":true,\"mode\":2}\n"},
        {R"j({"cmd":"gl_ws_ablate","id":1,"mode":7})j", "{\"id\":1,\"ok\":true,\"mode\":0}\n"},
        {R"j({"cmd":"gl_wide_fast","id":1,"on":0})j", "{\"id\":1,\"ok\":true,\"on\":0}\n"},
        {R"j({"cmd":"gl_wide_fast","id":1})j", "{\"id\":1,\"ok\":true,\"on\":0}\n"},
        {R"j({"cmd":"gl_wide_fast","id":1,"on":5})j", "{\"id\":1,\"ok\":true,\"on\":1}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;

    // stdout is captured to swallow what the interpolation setter prints.
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 0, 60, 0, 59.94);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ask(R"j({"cmd":"gl_interp","id":2})j"),
              "{\"id\":2,\"ok\":true,\"enabled\":1,\"suspended\":0,\"history\":0,\"host_hz\":60.000,"
              "\"target_hz\":60.000,\"swaps\":0}\n");
    testing::internal::CaptureStdout();
    // Interpolation is turned off again so later tests do not inherit it.
    gl_renderer_set_interpolation(0, 0, 60, 0, 59.94);
    testing::internal::GetCapturedStdout();
}

} // namespace
