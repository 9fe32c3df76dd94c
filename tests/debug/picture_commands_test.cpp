// Screenshots, VRAM peeks, the display-ring exports and the present ring on
// the software renderer, the pictures decoded with stb_image; every file in
// the test's own debug folder.
#include "gpu/gpu.h"
#include "host/frame.h"
#include "host/host_services.h"
#include "host/present_ring.h"
#include "tests/debug/family_fixture.h"

#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace debug_family;
namespace fs = std::filesystem;

// RGB of four 160 x 120 quadrants on a 320 x 240 display: red, green,
// blue, white.
const uint32_t kQuadrant[4] = {0xF80000, 0x00F800, 0x0000F8, 0xF8F8F8};

// Each test starts from a 320 x 240 display at VRAM (0, 0), filled as four solid 160 x 120
// quadrants.
class Pictures : public Family {
  protected:
    void SetUp() override {
        Family::SetUp();
        show_320x240();
        fill(0x0000FFu, 0, 0);
        fill(0x00FF00u, 160, 0);
        fill(0xFF0000u, 0, 120);
        fill(0xFFFFFFu, 160, 120);
    }
    static void show_320x240() {
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x05000000u);
        // The horizontal range 0x260 to 0xC60 spans 2560 GPU clocks, which is 320 dots at 8 clocks
        // per dot.
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));
        gpu_write_gp1(0x03000000u);
    }
    // GP0 0x02 fills a 160 x 120 rectangle at (x, y) with a 24-bit BGR colour. 0x0000FF is full
    // red, which is stored as 5 bits and so reads back as 0xF80000 in the native screenshot.
    static void fill(uint32_t bgr, uint32_t x, uint32_t y) {
        gpu_write_gp0(0x02000000u | bgr);
        gpu_write_gp0(y << 16 | x);
        gpu_write_gp0(120u << 16 | 160u);
    }
};

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// Decodes to three channels and packs each pixel as 0xRRGGBB. A file that cannot be decoded gives
// a 0 x 0 image, which the width asserts catch.
Image load_png(const std::string& path) {
    Image image;
    int channels = 0;
    uint8_t* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (!data)
        return image;
    image.rgb.resize(size_t(image.width) * size_t(image.height));
    for (size_t i = 0; i < image.rgb.size(); i++)
        image.rgb[i] = uint32_t(data[3 * i]) << 16 | uint32_t(data[3 * i + 1]) << 8 | data[3 * i + 2];
    stbi_image_free(data);
    return image;
}

TEST_F(Pictures, VramPeekClampsAndReadsZeroOutsideVram) {
    // Columns 1020 to 1023 come from VRAM, four hex digits each. The four requested columns past
    // 1023 read as zero.
    const std::string edge = run(R"j({"cmd":"vram_peek","id":1,"x":1020,"w":8,"y":3})j");
    char head[128];
    snprintf(head, sizeof head, "%04x%04x%04x%04x", gpu_get_vram()[3 * 1024 + 1020], gpu_get_vram()[3 * 1024 + 1021],
             gpu_get_vram()[3 * 1024 + 1022], gpu_get_vram()[3 * 1024 + 1023]);
    EXPECT_EQ(edge, std::string("{\"id\":1,\"ok\":true,\"x\":1020,\"y\":3,\"w\":8,\"h\":1,\"hex\":\"") + head +
                        "0000000000000000\"}\n");
    // A zero width and height are raised to 1 x 1. Pixel (0, 0) is the red fill, which is 0x001f
    // as a 5-bit-per-channel halfword with red in the low bits.
    EXPECT_EQ(run(R"j({"cmd":"vram_peek","id":1,"w":0,"h":0})j"),
              "{\"id\":1,\"ok\":true,\"x\":0,\"y\":0,\"w\":1,\"h\":1,\"hex\":\"001f\"}\n");
    const std::string wide = run(R"j({"cmd":"vram_peek","w":1000,"h":2})j");
    // The width is capped at 128, so the hex string holds 128 * 2 pixels of four digits plus its
    // two quotes: 1026 characters.
    EXPECT_EQ(fields(wide, {"w", "h"}), "128 2");
    EXPECT_EQ(field(wide, "hex").size(), size_t(128 * 2 * 4 + 2));
    // Columns past INT32_MAX stay outside VRAM instead of overflowing.
    EXPECT_EQ(field(run(R"j({"cmd":"vram_peek","x":2147483647,"y":2147483647,"w":2,"h":2})j"), "hex"),
              "\"0000000000000000\"");
}

TEST_F(Pictures, ScreenshotsAtNativeAndInternalScale) {
    EXPECT_EQ(run(R"j({"cmd":"screenshot_file","id":1,"path":"s.png"})j"),
              "{\"id\":1,\"ok\":true,\"path\":\"s.png\",\"width\":320,\"height\":240}\n");
    const Image shot = load_png(debug + "/s.png");
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 240);
    EXPECT_EQ(shot.at(80, 60), kQuadrant[0]);
    EXPECT_EQ(shot.at(240, 60), kQuadrant[1]);
    EXPECT_EQ(shot.at(80, 180), kQuadrant[2]);
    EXPECT_EQ(shot.at(240, 180), kQuadrant[3]);

    EXPECT_EQ(run(R"j({"cmd":"screenshot_hires","id":1,"path":"h.png"})j"),
              "{\"id\":1,\"ok\":true,\"path\":\"h.png\",\"width\":320,\"height\":240,\"scale\":1}\n");
    const Image hires = load_png(debug + "/h.png");
    EXPECT_EQ(hires.width, 320);
    EXPECT_EQ(hires.height, 240);
    // The renderer's read-out widens 5-bit channels to full range.
    EXPECT_EQ(hires.at(80, 60), 0xFF0000u);
    EXPECT_EQ(hires.at(240, 180), 0xFFFFFFu);

    // No native-wide frame: the plain screenshot under its default name.
    EXPECT_EQ(run(R"j({"cmd":"screenshot","id":1})j"),
              "{\"id\":1,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}\n");
    EXPECT_TRUE(fs::exists(debug + "/psx_screenshot.png"));
    EXPECT_EQ(run(R"j({"cmd":"wide_shot","id":1})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"native-wide not engaged (extra=0; need a wide game frame)\"}\n");
    EXPECT_EQ(run(R"j({"cmd":"wide_full","id":1})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"no wide surface (SW backend? native-wide engaged?)\"}\n");

    // The buffer dump is 512 wide and 240 tall, starting at VRAM row 120. Its row 10 is VRAM row
    // 130, in the lower quadrants, and its row 130 is VRAM row 250, past the filled area.
    EXPECT_EQ(run(R"j({"cmd":"dump_buffer","id":1,"y":120,"path":"b.png"})j"),
              "{\"id\":1,\"ok\":true,\"path\":\"b.png\",\"y\":120}\n");
    const Image buffer = load_png(debug + "/b.png");
    ASSERT_EQ(buffer.width, 512);
    ASSERT_EQ(buffer.height, 240);
    EXPECT_EQ(buffer.at(10, 10), kQuadrant[2]);
    EXPECT_EQ(buffer.at(170, 10), kQuadrant[3]);
    EXPECT_EQ(buffer.at(10, 130), 0u) << "rows past the drawn ones are black";
}

TEST_F(Pictures, WideAndTallDisplaysAreCut) {
    // 704 dots in 640 mode, 480 interlaced lines.
    gpu_write_gp1(0x08000027u);
    // 2816 clocks at 4 clocks per dot in 640 mode give 704 dots, which the screenshot cuts to 640.
    // Mode 0x27 selects 640 dots with 480 interlaced lines.
    gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 2816u) << 12));
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_EQ(info.height, 480);
    EXPECT_EQ(fields(run(R"j({"cmd":"screenshot_file","path":"big.png"})j"), {"width", "height"}), "640 480");
    const Image big = load_png(debug + "/big.png");
    EXPECT_EQ(big.width, 640);
    EXPECT_EQ(big.height, 480);
    // GP1 0x03 with 1 turns the display off, and both screenshot kinds then refuse.
    gpu_write_gp1(0x03000001u);
    EXPECT_EQ(run(R"j({"cmd":"screenshot_file","id":2})j"), "{\"id\":2,\"ok\":false,\"error\":\"display disabled\"}\n");
    EXPECT_EQ(run(R"j({"cmd":"screenshot_hires","id":2})j"), "{\"id\":2,\"ok\":false,\"error\":\"display disabled\"}\n");
}

TEST_F(Pictures, PathsStayInTheDebugFolder) {
    struct Case {
        const char* request;
        const char* error;
    };
    const Case cases[] = {
        {R"j({"cmd":"screenshot_file","path":"../s.png"})j", "path outside debug folder"},
        {R"j({"cmd":"screenshot_hires","path":"/tmp/s.png"})j", "path outside debug folder"},
        {R"j({"cmd":"dump_buffer","path":"a/../../s.png"})j", "path outside debug folder"},
        {R"j({"cmd":"screenshot_file","path":""})j", "missing path"},
        {R"j({"cmd":"screenshot_file","path":"nosuch/s.png"})j", "cannot open file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), std::string("{\"id\":0,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.request;
    // None of the refused paths left a file in the folder above the debug folder.
    EXPECT_FALSE(fs::exists(dir.path + "/s.png"));
}

TEST_F(Pictures, DisplayRingExports) {
    // Missing arguments are reported before the display ring has even been allocated.
    EXPECT_EQ(run(R"j({"cmd":"display_ring_get","id":1,"frame":3})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"missing path\"}\n");
    EXPECT_EQ(run(R"j({"cmd":"display_ring_aux","id":1,"path":"v.bin"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"missing frame\"}\n");
    frame_history_allocate();
    frame_history_reset_for_test();
    // Seventy frames go into a 64-slot ring, so frames 6 to 69 remain; 5 is overwritten and 70 was
    // never recorded.
    for (int i = 0; i < 70; i++) {
        // A mark that differs from frame to frame.
        gpu_get_vram()[511 * 1024 + 1023] = uint16_t(i);
        debug_server_record_frame();
    }
    EXPECT_EQ(run(R"j({"cmd":"display_ring_stats","id":1})j"),
              "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":64,\"oldest_frame\":6,\"newest_frame\":69}\n");
    EXPECT_EQ(run(R"j({"cmd":"display_ring_get","id":1,"frame":5,"path":"old.png"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"frame not in display ring\"}\n");
    EXPECT_EQ(run(R"j({"cmd":"display_ring_get","id":1,"frame":70,"path":"new.png"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"frame not in display ring\"}\n");
    EXPECT_EQ(run(R"j({"cmd":"display_ring_get","id":1,"frame":66,"path":"f.png"})j"),
              "{\"id\":1,\"ok\":true,\"frame\":66,\"path\":\"f.png\",\"width\":320,\"height\":240}\n");
    const Image frame = load_png(debug + "/f.png");
    ASSERT_EQ(frame.width, 320);
    EXPECT_EQ(frame.at(240, 180), kQuadrant[3]);

    EXPECT_EQ(run(R"j({"cmd":"display_ring_aux","id":1,"frame":66,"path":"v.bin"})j"),
              "{\"id\":1,\"ok\":true,\"frame\":66,\"path\":\"v.bin\",\"vram_words\":524288}\n");
    std::ifstream in(debug + "/v.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1048576u);
    // Frame 66 lives in slot 66 % 64 = 2.
    const DisplayRingSlot& slot = display_ring_slots()[66 % 64];
    EXPECT_EQ(memcmp(bytes.data(), slot.vram, bytes.size()), 0);
    EXPECT_EQ(uint8_t(bytes[1048574]), 66) << "the VRAM of frame 66, not of the newest";
}

TEST_F(Pictures, PresentRingAndStagedShots) {
    present_ring_reset_for_test();
    EXPECT_EQ(run(R"j({"cmd":"present_ring","id":1})j"), "{\"id\":1,\"ok\":true,\"total\":0,\"events\":[]}\n");
    // 5000 commits into a ring that keeps 4096, so the oldest event kept is 5000 - 4096 = 904. The
    // third field of each event follows the kind argument: 4999 % 5 = 4 shows as "?" and 4998 % 5
    // = 3 as "canonical".
    for (int i = 0; i < 5000; i++) {
        PresentRingEntry* e = present_ring_commit(uint8_t(i % 5), 320, 240, 384);
        e->frames_since_tag = -3;
    }
    const std::string all = run(R"j({"cmd":"present_ring","n":5000})j");
    EXPECT_EQ(query(all, "[doc['total'], len(doc['events']), doc['events'][0][0], doc['events'][-1]]"),
              "[5000, 4096, 904, [4999, 0, \"?\", 384, 320, 240, 0, 0, 0, -3, 0, 0, 0]]");
    EXPECT_EQ(field(run(R"j({"cmd":"present_ring","n":1})j"), "events"), "[[4999,0,\"?\",384,320,240,0,0,0,-3,0,0,0]]");
    EXPECT_EQ(field(run(R"j({"cmd":"present_ring","n":2})j"), "events").substr(0, 21), "[[4998,0,\"canonical\",");
    present_ring_reset_for_test();

    // Headless: nothing presents, so no shot can be staged.
    g_headless = true;
    const std::string unavailable = "{\"id\":1,\"ok\":false,\"error\":\"present_shot unavailable (headless, or the "
                                    "Vulkan backend which has no present readback)\"}\n";
    EXPECT_EQ(run(R"j({"cmd":"present_shot","id":1,"path":""})j"), unavailable);
    EXPECT_EQ(run(R"j({"cmd":"present_shot","id":1})j"), unavailable);
    EXPECT_EQ(run(R"j({"cmd":"present_shot","id":1,"path":"../p.png"})j"),
              "{\"id\":1,\"ok\":false,\"error\":\"path outside debug folder\"}\n");
    // In headless mode nothing was staged, so the shot sequence is still 0.
    EXPECT_EQ(run(R"j({"cmd":"present_shot_seq","id":1})j"), "{\"id\":1,\"ok\":true,\"seq\":0,\"wrote\":0}\n");
    g_headless = false;
    // Outside headless mode the request only stages the shot, with sequence 0; no file exists yet.
    EXPECT_EQ(run(R"j({"cmd":"present_shot","id":1,"path":"p.png"})j"),
              "{\"id\":1,\"ok\":true,\"path\":\"p.png\",\"staged\":true,\"seq\":0}\n");
    // The presenter writes the file begun in the debug folder; it appears
    // there once the present is done with it.
    FILE* staged = present_shot_take();
    ASSERT_NE(staged, nullptr);
    // The staged file is not at its final name until the presenter reports it finished.
    EXPECT_FALSE(fs::exists(debug + "/p.png"));
    fputs("png", staged);
    present_shot_done(true);
    // After present_shot_done(true) the three bytes written appear under p.png.
    EXPECT_EQ(fs::file_size(debug + "/p.png"), 3u);
}

} // namespace
