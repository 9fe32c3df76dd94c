// The vblank tick: field flags, per-frame statistics, the mods' vblank
// hooks, interrupt 0 and the host's present callback. Under netplay the
// callback is deferred to gpu_vblank_flush_present, which the interrupt check
// points call where the guest is at a safe place. Also the split-screen
// detector, which ages how long ago each half of the display was drawn.
//
// The present callback may be left by a long jump (a savestate load), so the
// flush guard is a plain flag that the loader releases, and nothing on that
// path owns an object with a destructor.
#include "core/interrupts.h"
#include "gpu/gpu.h"
#include "gpu/gpu_core.h"
#include "input/sio.h"
#include "mods/mod_runtime.h"
#include "snapshot/netplay.h"

namespace {

void (*vblank_callback)(void) = nullptr;
bool s_present_pending = false;
bool s_flushing_present = false;

struct SplitTrace {
    uint8_t left_seen, right_seen;
    uint16_t display_w, display_h;
};
SplitTrace split_trace_this;
uint16_t split_recent_display_w, split_recent_display_h;
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;

// Guest PCs at which a deferred present must wait: the game is inside a
// section that a present at this point would tear.
constexpr uint32_t kHoldPresentPc1 = 0x8006CD54;
constexpr uint32_t kHoldPresentPc2 = 0x800768C8;

bool is_hold_pc(uint32_t pc) {
    return pc == kHoldPresentPc1 || pc == kHoldPresentPc2;
}

uint8_t age_one(bool seen, uint8_t age) {
    if (seen)
        return 0;
    return age < 255 ? uint8_t(age + 1) : age;
}

} // namespace

void gpu_vblank_reset_split_trace(void) {
    split_trace_this = SplitTrace{};
    split_recent_left_age = split_recent_right_age = 255;
}

void gpu_vblank_split_ages(uint8_t* left, uint8_t* right) {
    *left = split_recent_left_age;
    *right = split_recent_right_age;
}

extern "C" {

int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = int32_t(0x80000001), g_doff_cnt_this = 0;
int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;

void gpu_set_vblank_callback(void (*callback)(void)) {
    vblank_callback = callback;
}

void gpu_vblank_tick(void) {
    GpuState& s = g_gpu;
    int32_t old = s.lcf;
    s.lcf = old ^ 1;
    if (s.vertical_interlace)
        s.interlace_field = old & 1;

    if (g_doff_cnt_this != 0) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = int32_t(0x80000001);
    g_doff_cnt_this = 0;

    if (split_trace_this.display_w != 0 && (split_trace_this.display_w != split_recent_display_w ||
                                            split_trace_this.display_h != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = split_trace_this.display_w;
        split_recent_display_h = split_trace_this.display_h;
    }
    split_recent_left_age = age_one(split_trace_this.left_seen, split_recent_left_age);
    split_recent_right_age = age_one(split_trace_this.right_seen, split_recent_right_age);
    split_trace_this = SplitTrace{};

    s.gpustat_poll_count = 0;
    mod_runtime_on_vblank();
    sio_quv_card_unstick_pump();
    psx_irq_raise(0, 0);

    if (!vblank_callback)
        return;
    if (psx_netplay_active()) {
        s_present_pending = true;
        return;
    }
    vblank_callback();
}

void gpu_vblank_flush_present(void) {
    if (s_flushing_present || !s_present_pending || psx_get_in_exception())
        return;
    if (psx_netplay_active()) {
        if (sio_hold_present_for_card())
            return;
        uint32_t pc = psx_compiled_irq_resume_pc();
        if (pc == 0)
            pc = psx_last_irq_check_pc();
        if (is_hold_pc(pc))
            return;
        if (pc == 0 && is_hold_pc(psx_netplay_rb_sticky_bb_pc()))
            return;
    }
    s_flushing_present = true;
    while (s_present_pending) {
        s_present_pending = false;
        void (*callback)(void) = vblank_callback;
        if (!callback)
            break;
        callback();
    }
    s_flushing_present = false;
}

void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = false;
    s_flushing_present = false;
}

void gpu_vblank_release_present_flush_guard(void) {
    s_flushing_present = false;
}

void gpu_vblank_arm_deferred_present(void) {
    s_present_pending = true;
}

bool gpu_vblank_present_pending(void) {
    return s_present_pending;
}

void split_trace_note_draw_area(void) {
    const GpuState& s = g_gpu;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.is24 || info.disabled || info.width < 256 || (info.width & 1) || info.height <= 127 ||
        info.x + info.width > 1024 || info.y + info.height > 512)
        return;
    if (s.draw_area_right <= s.draw_area_left || s.draw_area_bottom <= s.draw_area_top)
        return;
    int32_t t = info.width < 288 ? 8 : info.width / 32;
    int32_t m = info.x + info.width / 2;
    if (split_trace_this.display_w != 0 &&
        (split_trace_this.display_w != info.width || split_trace_this.display_h != info.height)) {
        split_trace_this.left_seen = split_trace_this.right_seen = 0;
    }
    split_trace_this.display_w = uint16_t(info.width);
    split_trace_this.display_h = uint16_t(info.height);
    if (s.draw_area_left <= info.x + t && s.draw_area_right >= m - 1 - t && s.draw_area_right <= m + t - 1)
        split_trace_this.left_seen = 1;
    if (s.draw_area_left >= m - t && s.draw_area_left <= m + t && s.draw_area_right >= info.x + info.width - 1 - t)
        split_trace_this.right_seen = 1;
}

} // extern "C"
