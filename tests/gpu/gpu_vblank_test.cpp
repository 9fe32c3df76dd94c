// The vblank tick's order of effects, the deferred present under netplay,
// and the split-screen ages. This binary substitutes the neighbours the tick
// calls with recording fakes.
#include "core/interrupts.h"
#include "gpu/gpu.h"
#include "gpu/widescreen/ws_state.h"
#include "input/sio.h"
#include "mods/mod_runtime.h"
#include "snapshot/netplay.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <string>
#include <vector>

namespace {

// Each fake appends to g_events, so tests compare the order of effects as well as their count.
std::vector<std::string> g_events;
int g_netplay = 0;
bool g_in_exception = false;
bool g_hold_for_card = false;
// Values returned by the PC fakes; the tests set them to decide whether a deferred present may
// run.
uint32_t g_resume_pc = 0, g_last_check_pc = 0, g_sticky_pc = 0;

} // namespace

extern "C" {
// These C-linkage definitions stand in for the neighbours the tick calls, each recording the call
// or returning what the test set.
void mod_runtime_on_vblank(void) {
    g_events.push_back("mods");
}
void psx_irq_raise(int line, int detail) {
    g_events.push_back("irq" + std::to_string(line) + "," + std::to_string(detail));
}
int psx_netplay_active(void) {
    return g_netplay;
}
int psx_get_in_exception(void) {
    return g_in_exception;
}
bool sio_hold_present_for_card(void) {
    return g_hold_for_card;
}
uint32_t psx_compiled_irq_resume_pc(void) {
    return g_resume_pc;
}
uint32_t psx_last_irq_check_pc(void) {
    return g_last_check_pc;
}
uint32_t psx_netplay_rb_sticky_bb_pc(void) {
    return g_sticky_pc;
}
}

namespace {

int g_presents = 0;
// Installed as the vblank callback; counts presents and logs them in order with the other effects.
void present() {
    g_presents++;
    g_events.push_back("present");
}

class Vblank : public ::testing::Test {
  protected:
    void SetUp() override {
        gpu_init();
        gpu_set_vblank_callback(present);
        // Any pending deferred present is cleared as well, so one left armed by an earlier test
        // cannot run in the next.
        gpu_vblank_clear_deferred_present();
        g_events.clear();
        g_presents = 0;
        g_netplay = 0;
        g_in_exception = g_hold_for_card = false;
        g_resume_pc = g_last_check_pc = g_sticky_pc = 0;
    }
};

TEST_F(Vblank, EachTickTogglesTheFieldRunsModsRaisesIrqZeroThenPresents) {
    // GPUSTAT bit 31 must flip on every tick.
    uint32_t lcf = gpu_read_gpustat() >> 31;
    for (int i = 0; i < 10; i++) {
        gpu_vblank_tick();
        uint32_t now = gpu_read_gpustat() >> 31;
        EXPECT_NE(now, lcf) << "tick " << i;
        lcf = now;
    }
    EXPECT_EQ(g_presents, 10);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; i++)
        expected.insert(expected.end(), {"mods", "irq0,0", "present"});
    EXPECT_EQ(g_events, expected);

    // Outside netplay each tick presents at once, so a flush finds nothing to run.
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 10) << "outside netplay nothing is ever pending";
}

TEST_F(Vblank, InterlaceFieldFollowsTheFieldOnlyWhileInterlaced) {
    // After two ticks the field has gone 0 then 1, so GPUSTAT bit 13 is set; once interlace is off
    // it is cleared and stays clear over further ticks.
    gpu_write_gp1(0x08000020); // interlaced
    gpu_vblank_tick();         // lcf 0 -> 1, field = 0
    gpu_vblank_tick();         // lcf 1 -> 0, field = 1
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 13));
    gpu_write_gp1(0x08000000); // not interlaced: field cleared and kept
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 13));
}

TEST_F(Vblank, UnderNetplayTheTickDefersAndTheFlushPresentsOnce) {
    g_netplay = 1;
    gpu_vblank_tick();
    gpu_vblank_tick();
    // Two deferred ticks leave one pending present rather than two.
    EXPECT_EQ(g_presents, 0);
    EXPECT_TRUE(gpu_vblank_present_pending());

    // Each blocking condition is set, checked and reset on its own, so every hold is tested alone.
    g_in_exception = true;
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 0) << "not inside a guest exception handler";
    g_in_exception = false;

    g_hold_for_card = true;
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 0) << "not while a memory-card transfer holds presents";
    g_hold_for_card = false;

    // Each of these values, as the last IRQ-check PC, holds the flush.
    for (uint32_t pc : {0x8006CD54u, 0x800768C8u}) {
        g_last_check_pc = pc;
        gpu_vblank_flush_present();
        EXPECT_EQ(g_presents, 0) << std::hex << "held at 0x" << pc;
    }
    g_last_check_pc = 0;
    g_sticky_pc = 0x8006CD54u;
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 0) << "held at the rollback's sticky PC";
    // With a resume PC set, the sticky PC no longer holds the flush, and the single present runs.
    g_resume_pc = 0x80010000u; // a resume PC outranks the sticky one
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 1);
    EXPECT_FALSE(gpu_vblank_present_pending());
    // Pending was cleared by the flush, so a second flush presents nothing.
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 1);
}

int g_reentries = 0;
// On its first call it arms and flushes again from inside the present; the guard makes that inner
// flush return without presenting, and the armed present runs after the outer callback returns.
void present_and_reenter() {
    g_presents++;
    if (g_reentries++ == 0) {
        gpu_vblank_arm_deferred_present();
        gpu_vblank_flush_present(); // the guard keeps this from nesting
        EXPECT_EQ(g_presents, 1);
    }
}

TEST_F(Vblank, TheFlushGuardStopsNestingAndARepeatedPendingPresentRunsAgain) {
    g_netplay = 1;
    g_reentries = 0;
    gpu_set_vblank_callback(present_and_reenter);
    gpu_vblank_tick();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 2) << "the present armed inside the callback ran after it";
}

jmp_buf g_escape;
// Leaves the flush by longjmp, so the flush never reaches the point where it drops its guard.
void present_then_jump() {
    g_presents++;
    longjmp(g_escape, 1);
}

TEST_F(Vblank, AFlushLeftByALongJumpStaysGuardedUntilReleased) {
    g_netplay = 1;
    gpu_set_vblank_callback(present_then_jump);
    gpu_vblank_tick();
    if (setjmp(g_escape) == 0)
        gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 1);
    // Arming again does not help while the guard is still set.
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 1) << "the guard is still set";
    // The callback is swapped before release because g_escape's setjmp frame has returned, and
    // jumping to it again would be undefined.
    gpu_set_vblank_callback(present);
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_presents, 2);
}

// A 320x240 display at VRAM origin, then draw areas over its halves.
void show_display() {
    // Both GP1 words are what the note above means by a 320x240 display at the VRAM origin.
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x08000001);
}
// E3 and E4 pack the row above the column, top or bottom shifted left by 10 bits.
void draw_area(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
    gpu_write_gp0(0xE3000000 | top << 10 | left);
    gpu_write_gp0(0xE4000000 | bottom << 10 | right);
}

TEST_F(Vblank, SplitScreenAgesCountFramesSinceEachHalfWasDrawn) {
    show_display();
    int32_t split, left, right;
    for (int frame = 0; frame < 8; frame++) {
        draw_area(0, 0, 159, 239);
        gpu_vblank_tick();
    }
    // Ages count frames since a half was drawn; 255 marks a half never drawn.
    gpu_vertical_split_debug(&split, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 255) << "the right half was never drawn";
    EXPECT_EQ(split, 0);

    // One frame draws the right half, then eight frames draw only the left, so the right age
    // reaches 8 while the split still counts as recent.
    draw_area(160, 0, 319, 239);
    gpu_vblank_tick();
    for (int frame = 0; frame < 8; frame++) {
        draw_area(0, 0, 159, 239);
        gpu_vblank_tick();
    }
    gpu_vertical_split_debug(&split, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 8);
    EXPECT_EQ(split, 1);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);

    // A ninth frame without the right half ends the split.
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "nine frames is no longer recent";
}

TEST_F(Vblank, ADisplaySizeChangeResetsBothAgesBeforeTheFrameCounts) {
    show_display();
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    // Two ticks after the draws give both halves age 1, since the second tick saw no drawing.
    gpu_vblank_tick();
    gpu_vblank_tick();
    int32_t left, right;
    gpu_vertical_split_debug(nullptr, &left, &right);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);

    // Widening the display resets both ages before the tick counts this frame, so the draw over
    // 0-319, now the left half, gives age 0 and the right half is never drawn.
    gpu_write_gp1(0x08000003); // 640 wide
    draw_area(0, 0, 319, 239);
    gpu_vblank_tick();
    gpu_vertical_split_debug(nullptr, &left, &right);
    EXPECT_EQ(left, 0) << "this frame's left half still counts";
    EXPECT_EQ(right, 255);
}

TEST_F(Vblank, DrawOffsetStatisticsRollOverAtVblank) {
    gpu_write_gp0(0xE5000000 | 5u << 11);
    // The E5 y field sits in bits 11 and up as 11-bit two's complement, so -3 is masked to 0x7FD
    // before shifting.
    gpu_write_gp0(0xE5000000 | (0x7FFu & uint32_t(-3)) << 11);
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_min_last, -3);
    EXPECT_EQ(g_doff_max_last, 5);
    EXPECT_EQ(g_doff_cnt_last, 2);
    gpu_vblank_tick();
    // The statistics roll over only after a frame that had E5 commands; an empty frame keeps the
    // previous ones.
    EXPECT_EQ(g_doff_cnt_last, 2) << "a frame without GP0(E5) keeps the last statistics";
}

} // namespace
