// Cycle watch, dirty-RAM break and freeze check: diagnostics for guest code
// that runs from RAM and for a guest that seems frozen. The cycle watch
// measures guest cycles at an anchor address, or between an anchor and an
// end address; the dirty-RAM break captures the registers of the first
// dispatch into an address range and disarms itself. Both are fed by one
// hook that generated code calls on every dispatch, so while neither is
// armed the hook is a single test of one flag word.
#include "debug/debug_commands.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/dirty_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/precise.h"
#include "debug/command_support.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"
#include "host/present.h"
#include "input/sio.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

namespace {

// Drops the top three address bits, so 0x80030000 and 0x00030000 match the same anchor.
constexpr uint32_t kPhysical = 0x1FFFFFFF;
// Size of the hit ring and also the upper clamp for n, so a hit index never runs past the ring.
constexpr uint32_t kRingSize = 1024;
// Sentinel values put back on arming, so the first dispatch after arming never looks like a
// repeat.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr uint64_t kNoCycle = ~uint64_t(0);

// In single-point mode, cycles is the cycle count at the hit. In region mode, it is the number of
// cycles spent between anchor and end.
struct CycleHit {
    uint32_t hit_index;
    uint32_t pc; // physical
    uint64_t cycles;
};

// One flag word for the hook's fast path: bit 0 cycle watch, bit 1 break.
enum : uint32_t { kCycleWatchArmed = 1, kBreakActive = 2 };
// Zero means neither feature is armed, which is all the hook tests on its fast path.
uint32_t s_hook_armed = 0;

// Cycle watch.
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_end_raw = 0;
uint32_t s_cyc_watch_anchor_phys = 0, s_cyc_watch_end_phys = 0; // end 0: single-point mode
// Set at the anchor and cleared at the end; only region mode uses it.
uint8_t s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
// Recording stops at this count, which handle_cyc_watch sets from n within 1..kRingSize.
uint32_t s_cyc_watch_max_hits = 16;
uint32_t s_cyc_watch_hits = 0;
// The last dispatch seen, kept so that repeated hook calls for one dispatch are counted once.
uint32_t s_cyc_watch_last_phys = kNoAddress;
uint64_t s_cyc_watch_last_cycle = kNoCycle;
CycleHit s_cyc_watch_ring[kRingSize];

// Dirty-RAM break, over the raw range [lo, hi).
uint32_t s_dirty_break_lo = 0, s_dirty_break_hi = 0;
// Counts captures across every arming; nothing in this file resets it.
uint64_t s_dirty_break_hits = 0;
// Registers captured at the dispatch: ra, a0..a3 and sp come from gpr 31, 4..7 and 29.
uint32_t s_dirty_break_target = 0, s_dirty_break_ra = 0, s_dirty_break_a0 = 0, s_dirty_break_a1 = 0,
         s_dirty_break_a2 = 0, s_dirty_break_a3 = 0, s_dirty_break_sp = 0, s_dirty_break_frame = 0;

// Stores at index hits and disarms the watch once hits reaches max_hits. hits stays below max_hits
// on entry, because single-point mode checks it and region mode runs only while armed, and this
// function disarms at the limit.
void cycle_watch_record(uint32_t phys, uint64_t cycles) {
    s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, phys, cycles};
    s_cyc_watch_hits++;
    if (s_cyc_watch_hits >= s_cyc_watch_max_hits)
        s_hook_armed &= ~kCycleWatchArmed;
}

void cycle_watch_observe(uint32_t target) {
    // Called only while the cycle watch is armed. Addresses are compared in physical form.
    const uint32_t p = target & kPhysical;
    const uint64_t c = psx_get_cycle_count();
    // Several hook calls for one dispatch count once.
    if (p == s_cyc_watch_last_phys && c == s_cyc_watch_last_cycle)
        return;
    s_cyc_watch_last_phys = p;
    s_cyc_watch_last_cycle = c;
    // Single-point mode: each pass of the anchor records the absolute cycle count.
    if (s_cyc_watch_end_phys == 0) {
        if (p == s_cyc_watch_anchor_phys && s_cyc_watch_hits < s_cyc_watch_max_hits)
            cycle_watch_record(p, c);
        return;
    }
    // While the region is closed, only the anchor opens it, stamping the start cycle; other
    // addresses are ignored.
    if (!s_cyc_watch_in_region) {
        if (p == s_cyc_watch_anchor_phys) {
            s_cyc_watch_in_region = 1;
            s_cyc_watch_region_start = c;
        }
        return;
    }
    // With the anchor equal to the end, one pass opens a region and the
    // next closes it: the hit is the cycles between two passes.
    if (p == s_cyc_watch_end_phys) {
        s_cyc_watch_in_region = 0;
        // Records the elapsed cycles: a region opened at cycle 1000 and closed at 1450 gives 450.
        // While the region is open and the anchor differs from the end, further anchor passes
        // neither restart the region nor record a hit.
        cycle_watch_record(p, c - s_cyc_watch_region_start);
    }
}

int dirty_break_observe(uint32_t target, const CPUState* cpu) {
    // The bounds are raw and unmasked, so a range set in one segment misses dispatches at a
    // mirror. For example, lo 0x80010000 and hi 0x80020000 never catch 0x00015000.
    if (target < s_dirty_break_lo || target >= s_dirty_break_hi)
        return 0;
    // Disarms before recording, so only the first dispatch into the range is captured.
    s_hook_armed &= ~kBreakActive;
    s_dirty_break_hits++;
    s_dirty_break_target = target;
    // With a null cpu, the registers are recorded as zeros.
    s_dirty_break_ra = cpu ? cpu->gpr[31] : 0;
    s_dirty_break_a0 = cpu ? cpu->gpr[4] : 0;
    s_dirty_break_a1 = cpu ? cpu->gpr[5] : 0;
    s_dirty_break_a2 = cpu ? cpu->gpr[6] : 0;
    s_dirty_break_a3 = cpu ? cpu->gpr[7] : 0;
    s_dirty_break_sp = cpu ? cpu->gpr[29] : 0;
    s_dirty_break_frame = uint32_t(s_frame_count);
    return 1;
}

// Kept out of line so that the fast hook stays a single flag test. The cycle watch sees each
// dispatch before the break does, and the return value is the break's answer: 1 only on a capture.
__attribute__((noinline)) int dirty_break_slow(uint32_t target, CPUState* cpu) {
    if (s_hook_armed & kCycleWatchArmed)
        cycle_watch_observe(target);
    return (s_hook_armed & kBreakActive) ? dirty_break_observe(target, cpu) : 0;
}

// With with_state false, the object is closed after max_hits, which is the reply to arming. With
// true, an open entries array is left for handle_cyc_watch_dump to fill and close.
void cycle_watch_send_head(int id, bool with_state) {
    char piece[512];
    size_t len = 0;
    piece[0] = '\0';
    text_appendf(piece, sizeof piece, &len,
                 "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                 "\"end_phys\":\"0x%08X\",\"region\":%d,",
                 id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
                 s_cyc_watch_end_phys != 0 ? 1 : 0);
    if (with_state)
        text_appendf(piece, sizeof piece, &len, "\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                     (s_hook_armed & kCycleWatchArmed) ? 1 : 0, s_cyc_watch_max_hits, s_cyc_watch_hits);
    else
        text_appendf(piece, sizeof piece, &len, "\"max_hits\":%u}", s_cyc_watch_max_hits);
    debug_server_send_line(piece);
}

} // namespace

extern "C" {

int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
    // The zero flag word is hinted as the likely case; any armed bit takes the slow path.
    if (__builtin_expect(s_hook_armed == 0, 1))
        return 0;
    return dirty_break_slow(target, cpu);
}

// ---- cycle watch ----------------------------------------------------------------

void handle_cyc_watch(int id, const char* line) {
    uint32_t pc = 0;
    // pc is required and becomes the anchor.
    if (!json_get_addr(line, "pc", &pc)) {
        send_error(id, "cyc_watch requires pc");
        return;
    }
    s_cyc_watch_anchor_raw = pc;
    s_cyc_watch_anchor_phys = pc & kPhysical;
    // end defaults to 0, which selects single-point mode. An end whose physical form is 0 also
    // gives single-point mode.
    s_cyc_watch_end_raw = debug_arg_addr(line, "end", 0);
    s_cyc_watch_end_phys = s_cyc_watch_end_raw & kPhysical;
    // n is clamped to 1..1024 (kRingSize), with 16 by default.
    s_cyc_watch_max_hits = uint32_t(debug_arg_clamped(line, "n", 16, 1, int32_t(kRingSize)));
    s_cyc_watch_hits = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    // The repeat filter is reset as well. Otherwise a first dispatch at the same pc and cycle as
    // the last one seen would be dropped.
    s_cyc_watch_last_phys = kNoAddress;
    s_cyc_watch_last_cycle = kNoCycle;
    memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    // The watch is armed only after all of its state has been reset.
    s_hook_armed |= kCycleWatchArmed;
    cycle_watch_send_head(id, false);
}

void handle_cyc_watch_dump(int id, const char*) {
    // The head carries the live armed bit and hit count, so a dump taken while recording shows the
    // hits so far.
    cycle_watch_send_head(id, true);
    char piece[128];
    // Sends one line per hit, each led by a comma after the first. The closing brackets follow on
    // their own line.
    for (uint32_t i = 0; i < s_cyc_watch_hits; i++) {
        const CycleHit& h = s_cyc_watch_ring[i];
        snprintf(piece, sizeof piece, "%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%" PRIu64 "}", i ? "," : "",
                 h.hit_index, h.pc, h.cycles);
        debug_server_send_line(piece);
    }
    debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char*) {
    // Disarms first. max_hits and the repeat filter are left as they are, since arming resets them
    // anyway.
    s_hook_armed &= ~kCycleWatchArmed;
    s_cyc_watch_hits = 0;
    s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = 0;
    s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    send_ok(id);
}

// ---- dirty-RAM break ---------------------------------------------------------------

void handle_dirty_break_range(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    if (!json_get_addr(line, "lo", &lo)) {
        send_error(id, "missing lo");
        return;
    }
    if (!json_get_addr(line, "hi", &hi)) {
        send_error(id, "missing hi");
        return;
    }
    // Equal ends are rejected too. The bounds are kept unmasked, so they are compared against raw
    // dispatch targets.
    if (hi <= lo) {
        send_error(id, "invalid range");
        return;
    }
    s_dirty_break_lo = lo;
    s_dirty_break_hi = hi;
    // Clears the last capture but keeps the hit count.
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = 0;
    s_dirty_break_a2 = s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
    // Setting the bit replaces any earlier range and re-arms the break after a capture.
    s_hook_armed |= kBreakActive;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_dirty_break_clear(int id, const char*) {
    // Disarms only; the last capture stays readable through the state command.
    s_hook_armed &= ~kBreakActive;
    send_ok(id);
}

void handle_dirty_break_state(int id, const char*) {
    // active is the live bit, which turns false again once a capture has happened. paused is
    // always false.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%" PRIu64
                          ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, (s_hook_armed & kBreakActive) ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi,
                          s_dirty_break_hits, s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0,
                          s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame);
}

// ---- freeze check --------------------------------------------------------------------

void handle_freeze_check(int id, const char* line) {
    // window is clamped to 1..65536, 256 by default, and is only echoed in the reply.
    const int32_t window = debug_arg_clamped(line, "window", 256, 1, 65536);
    uint64_t total_checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatches = 0, in_exception = 0;
    // The getters fill these values through their pointers; any value a getter leaves untouched
    // stays at the zero set above.
    psx_get_freeze_diag(&total_checks, &dispatches, &in_exception, &cooldown, &entries, &reentry);
    uint32_t sio_pending = 0, sio_countdown = 0, card_active = 0;
    uint16_t joy_stat = 0, joy_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &joy_stat, &joy_ctrl, &card_active);
    // The whole reply is built in one 8192-byte buffer and sent as a single line.
    char text[8192];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len,
                 "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
                 "\"total_checks\":%" PRIu64 ",\"dispatch_count\":%u,\"in_exception\":%u,"
                 "\"post_exception_cooldown\":%" PRIu64 ",\"exception_entries\":%" PRIu64
                 ",\"exception_reentry_blocks\":%" PRIu64 ",",
                 id, g_debug_current_func_addr, g_debug_last_store_pc, total_checks, dispatches, in_exception, cooldown,
                 entries, reentry);
    text_appendf(text, sizeof text, &len,
                 "\"sio_irq_pending\":%u,\"sio_irq_countdown\":%u,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
                 "\"sio_card_active\":%u,",
                 sio_pending, sio_countdown, joy_stat, joy_ctrl, card_active ? 1u : 0u);
    text_appendf(text, sizeof text, &len,
                 "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\","
                 "\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%" PRIu64 ",\"async_rfe_fire\":%" PRIu64
                 ",\"reach_dirty\":%" PRIu64 ",\"reach_traps\":%" PRIu64 ",\"reach_async\":\"0x%08X\",",
                 i_stat, i_mask, g_async_rfe_resume_pc, g_dirty_safe_resume_pc, g_async_rfe_set_count,
                 g_async_rfe_fire_count, g_sentinel_reach_dirty, g_sentinel_reach_traps, g_sentinel_reach_async);
    text_appendf(text, sizeof text, &len,
                 "\"dirty_ram_blocks\":%" PRIu64 ",\"dirty_ram_insns\":%" PRIu64 ",\"dirty_ram_aborts\":%" PRIu64
                 ",\"dirty_ram_guard_yields\":%" PRIu64 ",\"slice_fired\":%" PRIu64 ",\"slice_irq_taken\":%" PRIu64
                 ",\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\",\"slice_first_insn\":\"0x%08X\","
                 "\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\","
                 "\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":0,",
                 g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts, g_dirty_ram_guard_yields,
                 g_slice_fired, g_slice_irq_taken, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
                 g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr,
                 g_slice_entry_deliverable);
    // paused, step_count, run_to, client_connected and the recent_* keys are fixed values, as are
    // fn_entry_total above and hist below.
    text_appendf(text, sizeof text, &len,
                 "\"sio_irq_total\":%u,\"sio_byte_seq\":%d,\"mc_max_state\":%u,\"mc_aborts\":%u,\"mc_read_done\":%u,"
                 "\"tx_writes\":%u,\"psx_cycle_count\":%" PRIu64 ",\"frame_count\":%" PRIu64
                 ",\"paused\":0,\"step_count\":0,\"run_to\":0,\"client_connected\":0,\"window\":%d,"
                 "\"recent_func_min\":\"0x00000000\",\"recent_func_max\":\"0x00000000\",\"recent_total\":0,",
                 sio_get_irq_ring(nullptr, nullptr), sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(),
                 sio_get_mc_read_done(), sio_get_tx_writes(), psx_get_cycle_count(), s_frame_count, window);
    // The last piece closes the object, ending with an empty hist list.
    text_appendf(text, sizeof text, &len,
                 "\"pczero_count\":%" PRIu64
                 ",\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
                 "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%" PRIu64
                 ",\"nestgate_rfepend\":%" PRIu64 ",\"nestgate_escreason\":%" PRIu64 ",\"nestgate_iec\":%" PRIu64
                 ",\"hist\":[]}",
                 g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe,
                 g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec);
    debug_server_send_line(text);
}

} // extern "C"
