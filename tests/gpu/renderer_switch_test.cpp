// The renderer switch: selection and fallback lines, and forwarding of every
// slot. OpenGL is made unavailable in this binary (as it is without a
// context-capable host); Vulkan is substituted with the recording backend.
#include "recording_backend.h"
#include "render/backends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Returned by vk_backend_get; while it is null, Vulkan looks unavailable. Each test that sets it
// puts it back to null at the end, so later tests again see no Vulkan.
const GpuBackend* g_vulkan = nullptr;
}

// Always null, so requesting renderer 1 in this binary always falls back to software.
extern "C" const GpuBackend* gl_backend_get(void) {
    return nullptr;
}

extern "C" const GpuBackend* vk_backend_get(void) {
    return g_vulkan;
}

namespace {

// Captures stdout around gr_set_backend and returns what was printed, which is empty when the
// switch is silent.
std::string select(int32_t n) {
    testing::internal::CaptureStdout();
    gr_set_backend(n);
    return testing::internal::GetCapturedStdout();
}

TEST(RendererSwitch, UnavailableRenderersFallBackToSoftwareWithOneLine) {
    EXPECT_EQ(select(1), "tarnis: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(select(2), "tarnis: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(select(3), "") << "other numbers select software silently";
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(select(0), "");
    EXPECT_TRUE(gr_wide_supported()) << "the software record offers wide surfaces";
}

TEST(RendererSwitch, AnAvailableRendererIsNamedAndBecomesCurrent) {
    g_vulkan = recording::backend();
    EXPECT_EQ(select(2), "tarnis: renderer = vulkan (recording)\n");
    EXPECT_EQ(gr_backend(), 2);
    EXPECT_EQ(select(3), "");
    EXPECT_EQ(gr_backend(), 0);
    g_vulkan = nullptr;
}

// Calls every forwarder once with arguments that identify the slot.
void call_every_slot(uint16_t* vram, int32_t* results) {
    // The recording slots never write through argb, so its four entries only supply an address.
    uint32_t argb[4];
    uint16_t px[4] = {1, 2, 3, 4};
    int32_t a, b, c, d;
    gr_init(vram);
    gr_set_scale(2);
    results[3] = gr_scale();
    gr_set_texture_filter(1);
    results[5] = gr_texture_filter();
    gr_set_semi_transparency(1, 3);
    gr_set_mask_bits(1, 0);
    gr_set_texture_window(0xFFFFF);
    gr_set_color_modulation(1, 2, 3, 1);
    gr_set_precise_triangle(1, 10, 11, 12, 13, 14, 15);
    gr_set_perspective_triangle(1, 1.0f, 2.0f, 4.0f);
    gr_fill_rect(1, 2, 3, 4, 5);
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    gr_draw_flat_triangle(1, 2, 3, 4, 5, 6, 7);
    gr_draw_gouraud_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9);
    gr_draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    gr_draw_shaded_textured_triangle(1, 2, 3, 4, 0xFFFFFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19);
    gr_draw_flat_rect(1, 2, 3, 4, 5);
    gr_draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 9);
    gr_draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    gr_draw_line(1, 2, 3, 4, 5);
    gr_draw_shaded_line(1, 2, 3, 4, 5, 6);
    results[23] = gr_render_display(argb, 16, 1, 2, 3, 4);
    results[24] = gr_render_display_hires(argb, 16, 1, 2, 3, 4);
    gr_vram_write(5, 6, 0x1234);
    results[26] = gr_vram_read(5, 6);
    gr_vram_transfer_in(1, 2, 2, 2, px);
    // Reads the 2x2 block just written back into px.
    gr_vram_transfer_out(1, 2, 2, 2, px);
    gr_set_draw_area(1, 2, 3, 4);
    gr_get_draw_area(&a, &b, &c, &d);
    // The recording get_area writes 1, 2, 3 and 4, so this sum is 10.
    results[30] = a + b + c + d;
    gr_set_draw_offset(-1, -2);
    gr_wide_configure(426, 53);
    gr_wide_set_target(320);
    gr_wide_disable_target();
    gr_wide_clear(1, 2, 3, 4);
    gr_wide_clear_margins(1, 2, 3, 4, 3);
    results[37] = gr_render_wide_display(argb, 16, 1, 2, 3);
    results[38] = gr_wide_dump_full(argb, 4, &a, &b, 320);
}

TEST(RendererSwitch, EveryForwarderReachesItsOwnSlotWithItsArguments) {
    static uint16_t vram[1024 * 512];
    g_vulkan = recording::backend();
    select(2);
    recording::clear();
    // Sized 39 so results can be indexed directly by slot number 1..38. A slot skipped because its
    // pointer is null leaves its entry at 0.
    int32_t results[39] = {};
    call_every_slot(vram, results);

    std::vector<int> slots;
    for (const RecordedCall& call : recording::calls())
        slots.push_back(call.slot);
    std::vector<int> all;
    for (int s = 1; s <= 38; s++)
        all.push_back(s);
    EXPECT_EQ(slots, all);

    const std::vector<RecordedCall>& calls = recording::calls();
    // The log holds exactly one call per slot in order 1..38, so index 9 is slot 10; in general,
    // the index is the slot minus 1.
    EXPECT_EQ(calls[9].args, (std::vector<int64_t>{1, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(calls[16].args.back(), 19);
    // Index 16 is slot 17, and its fifth argument is the 0xFFFFFF colour.
    EXPECT_EQ(calls[16].args[4], 0xFFFFFF) << "24-bit colours pass whole";
    EXPECT_EQ(calls[35].args, (std::vector<int64_t>{1, 2, 3, 4, 3}));
    EXPECT_EQ(results[3], 3);
    EXPECT_EQ(results[23], 23);
    EXPECT_EQ(results[26], 0x1234);
    EXPECT_EQ(results[30], 10);
    EXPECT_EQ(results[37], 37);
    EXPECT_EQ(results[38], 38);
    g_vulkan = nullptr;
}

TEST(RendererSwitch, OptionalSlotsLeftNullAreSkipped) {
    static uint16_t vram[1024 * 512];
    g_vulkan = recording::backend_without_optional();
    select(2);
    recording::clear();
    int32_t results[39] = {};
    call_every_slot(vram, results);
    for (const RecordedCall& call : recording::calls())
        EXPECT_TRUE(call.slot != 10 && call.slot != 11 && call.slot < 32) << "slot " << call.slot << " was called";
    // 38 slots minus the nine null optional ones leaves 29.
    EXPECT_EQ(recording::calls().size(), 29u);
    // The forwarders return 0 when the wide-render and dump slots are null.
    EXPECT_EQ(results[37], 0);
    EXPECT_EQ(results[38], 0);
    EXPECT_FALSE(gr_wide_supported());
    g_vulkan = nullptr;
}

TEST(RendererSwitch, SoftwareBackendServesVramOnTheBoundArray) {
    static uint16_t vram[1024 * 512];
    select(0);
    gr_init(vram);
    uint16_t in[6] = {1, 2, 3, 4, 5, 6};
    // A 3x2 block at (1022, 511). Row 0 puts 1, 2 and 3 at x 1022, 1023 and 0 on y 511. Row 1
    // wraps to y 0 and puts 4 at (1022, 0).
    gr_vram_transfer_in(1022, 511, 3, 2, in);
    EXPECT_EQ(vram[511 * 1024 + 1023], 2);
    EXPECT_EQ(vram[511 * 1024 + 0], 3) << "columns wrap";
    EXPECT_EQ(vram[0 * 1024 + 1022], 4) << "rows wrap";
    uint16_t out[6] = {};
    gr_vram_transfer_out(1022, 511, 3, 2, out);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 6), std::vector<uint16_t>(in, in + 6));
    // 1025 & 1023 is 1 and 513 & 511 is 1, so this writes (1, 1).
    gr_vram_write(1025, 513, 0x7FFF);
    EXPECT_EQ(gr_vram_read(1, 1), 0x7FFF);
}

} // namespace
