// Precise slices. Translated code checks interrupts only at its check points,
// so an interrupt that falls due inside a long block would be taken late.
// Before a block runs, generated code may ask psx_slice_block_impl whether
// the next device event lies within the block's cost; if so the block runs
// here in the interpreter, one instruction at a time, and the interrupt is
// taken at the instruction at which it becomes deliverable. A slice covers
// at most one basic block: it ends after the first control transfer (with
// its delay slot) or at the first interrupt, so the caller dispatches the
// next PC as usual.
//
// The common answer is "run natively": a flag test and one query of the
// event schedule. Slices do not nest, and while one runs the interpreter
// never calls native code (g_precise_mode).
//
// An interrupt handler may leave by longjmp (an RFE escape returns inside
// the check; a thread switch goes to the scheduler loop, which clears the
// words saved here): these frames hold only trivially destructible locals.
#include "core/precise.h"

#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "core/interrupts.h"

#include <stdlib.h>

extern "C" {

int32_t g_precise_mode = 0;
int32_t g_psx_precise_slice = 0;

uint64_t g_slice_fired;
uint64_t g_slice_irq_taken;
uint32_t g_slice_entry_deliverable;
uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
uint32_t g_slice_last_committed;
uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text, g_slice_exit_want;

} // extern "C"

namespace {

constexpr uint32_t kPumpSiteSlice = 7;

bool s_settings_read;
bool s_always_slice;
uint32_t s_margin;

bool env_begins_with_1(const char* name) {
    const char* v = getenv(name);
    return v && v[0] == '1';
}

void read_settings() {
    s_always_slice = env_begins_with_1("PSX_PRECISE_ALWAYS");
    const char* v = getenv("PSX_PRECISE_MARGIN");
    const int margin = v && v[0] ? atoi(v) : 0;
    s_margin = margin > 0 ? uint32_t(margin) : 0;
    s_settings_read = true;
}

inline bool ram_code(uint32_t pc) {
    return (pc & 0x1FFFFFFFu) < 0x800000u;
}

// Dirty-page test of a PC; code outside RAM is never dirty.
uint32_t pc_is_dirty(uint32_t pc) {
    return ram_code(pc) && dirty_ram_is_dirty(pc & 0x1FFFFFu) ? 1u : 0u;
}

bool interrupt_deliverable(const CPUState* cpu) {
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t soft = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    if (!((i_stat & i_mask) | soft) || psx_get_in_exception() || !(sr & 1u))
        return false;
    return (sr & 0x400u) || soft;
}

// Takes the deliverable interrupt with the interrupted code resuming at x;
// afterwards `pc` is where execution goes on.
void take_interrupt(CPUState* cpu, uint32_t x) {
    g_slice_last_committed = x;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = cpu->cop0[PSX_COP0_SR];
    cpu->pc = x;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_cosim_dirty_pump_site = kPumpSiteSlice;
    g_dirty_safe_resume_pc = x;
    dirty_ram_note_irq_pump();
    psx_check_interrupts(cpu);
    g_cosim_dirty_pump_site = saved_site;
    g_dirty_safe_resume_pc = 0;
    g_slice_irq_taken++;
    if (cpu->pc == 0 && x != 0) {
        // An asynchronous return from exception consumed the resume PC.
        cpu->pc = x;
        g_async_rfe_fire_count++;
    }
}

// Steps the block from block_pc until it ends; sets the exit words and
// leaves `pc` at the next PC.
void run_slice(CPUState* cpu, uint32_t block_pc) {
    uint32_t x = block_pc;
    for (uint32_t i = 0;; i++) {
        if (interrupt_deliverable(cpu)) {
            take_interrupt(cpu, x);
            g_slice_exit_reason = PSX_SLICE_EXIT_TRANSFER;
            g_slice_exit_iter = i;
            g_slice_exit_want = 1;
            return;
        }

        g_unsupported_seen = false;
        uint32_t insn = 0;
        uint32_t next = x + 4;
        int r = 1;
        if (interp_fetch(x, &insn))
            r = exec_one_fetched(cpu, x, insn, &next);
        g_dirty_ram_insns_run++;

        if (g_unsupported_seen) {
            // The caller dispatches the instruction (or, for an unsupported
            // delay slot, its branch) natively: the slice ends in front of it.
            g_unsupported_seen = false;
            cpu->pc = x;
            g_slice_exit_reason = PSX_SLICE_EXIT_UNSUPPORTED;
            g_slice_exit_iter = i;
            g_slice_exit_want = 0;
            return;
        }

        uint32_t y = r ? cpu->pc : next;
        bool taken = false;
        if (interrupt_deliverable(cpu)) {
            take_interrupt(cpu, y);
            y = cpu->pc;
            taken = true;
        }
        cpu->pc = y;
        g_slice_exit_iter = i + 1;
        if (g_psx_call_bail) {
            g_slice_exit_reason = PSX_SLICE_EXIT_CALL_BAIL;
            return;
        }
        if (r || taken) {
            g_slice_exit_reason = PSX_SLICE_EXIT_TRANSFER;
            g_slice_exit_want = 1;
            return;
        }
        if (i + 1 == PSX_SLICE_STEP_CAP) {
            g_slice_exit_reason = PSX_SLICE_EXIT_STEP_CAP;
            return;
        }
        x = y;
    }
}

} // namespace

extern "C" {

void psx_precise_slice_init_from_env(void) {
    g_psx_precise_slice = env_begins_with_1("PSX_PRECISE_SLICE") ? 1 : 0;
}

int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception())
        return 0;
    // Generated code covers ROM and scratchpad too, but the interpreter runs
    // only RAM: such blocks always run natively.
    if (!ram_code(block_pc))
        return 0;
    if (!s_settings_read)
        read_settings();

    const bool deliverable = interrupt_deliverable(cpu);
    if (!s_always_slice && !deliverable && !force) {
        const uint32_t distance = cycles_to_next_event();
        uint32_t budget;
        if (__builtin_add_overflow(block_cycles, s_margin, &budget))
            budget = 0xFFFFFFFFu;
        if (distance > budget)
            return 0;
    }

    g_slice_entry_deliverable = deliverable ? 1 : 0;
    g_slice_fired++;
    cpu->pc = block_pc;
    const int32_t saved_precise = g_precise_mode;
    const int32_t saved_active = g_dirty_interp_active;
    const int32_t saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_block = block_pc;
    g_slice_last_first_pc = block_pc;
    g_slice_last_first_insn = fetch_word(block_pc);
    g_slice_exit_pc = block_pc;
    g_slice_exit_dirty = pc_is_dirty(block_pc);
    g_slice_exit_reason = PSX_SLICE_EXIT_NONE;
    g_slice_exit_iter = 0;
    g_slice_exit_dispatchable = 0;
    g_slice_exit_in_text = 0;
    g_slice_exit_want = 0;

    run_slice(cpu, block_pc);

    g_slice_exit_pc = cpu->pc;
    g_slice_exit_dispatchable = 1;
    g_slice_exit_dirty = pc_is_dirty(cpu->pc);
    g_slice_exit_in_text = 0;
    g_precise_mode = saved_precise;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

} // extern "C"
