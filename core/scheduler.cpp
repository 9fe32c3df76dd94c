// Guest-thread scheduler and TCB save/restore.
//
// Control comes back to the loop by longjmp from deep inside translated code,
// so the loop holds only trivially destructible state, and everything it must
// know after a jump lives in file-level or exported words, never in locals.
#include "core/scheduler.h"

#include "core/bios.h"
#include "core/clock.h"
#include "core/dirty_dispatch.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "core/precise.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "host/present.h"
#include "loader/overlay_loader.h"
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// Read by the run loop after every setjmp return: code picks what the loop does next, and
// resume_pc is used only with a restart.
SchedEscape g_sched_escape = {0, 0, 0};
// Valid only while psx_scheduler_run is on the stack; g_in_scheduler_run guards the jumps in
// psx_scheduler_snapshot_at and psx_request_return_to_lobby.
jmp_buf g_scheduler_jmpbuf;
int g_in_scheduler_run = 0;
// TCB the loop switches to when psx_dispatch returns, if it is valid and not already current; it
// is the only word the snapshot section stores.
uint32_t g_sched_return_tcb = 0;
int g_sched_snapshot_boundary = 0;
int g_sched_top_level_resume = 0;
int g_return_to_lobby_req = 0;
SchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
uint64_t g_sched_escape_seq = 0;
SchedEscapeRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
uint64_t g_thread_ctx_ring_seq = 0;

} // extern "C"

namespace {

// Guest kernel layout: the word at 0x108 points to the PCB, whose first word is the current TCB.
// 0x110 holds the TCB array base and 0x114 its size in bytes; the remaining offsets lie inside one
// TCB.
constexpr uint32_t kPcbPointer = 0x108;
constexpr uint32_t kTcbArray = 0x110;
constexpr uint32_t kTcbArraySize = 0x114;
constexpr uint32_t kTcbRegisters = 0x0C; // r1 here, r31 at +0x84
constexpr uint32_t kTcbResumePc = 0x88;
constexpr uint32_t kTcbHi = 0x8C;
constexpr uint32_t kTcbLo = 0x90;
constexpr uint32_t kTcbSr = 0x94;
constexpr uint32_t kTcbCause = 0x98;

// The default applies only while psx_hle_scheduler_enabled has not yet cached a value.
int s_hle_sched_default = 1;
int s_hle_sched_cached = -1;

void ring_append(SchedEscapeRecord* ring, uint64_t* seq, uint32_t kind, const uint32_t words[6]) {
    // The mask works because the ring size is a power of two: sequence 257 lands in slot 1 and
    // overwrites entry 1.
    SchedEscapeRecord* r = &ring[*seq & (PSX_SCHED_RING_SIZE - 1)];
    r->seq = (uint32_t)*seq;
    r->frame = (uint32_t)s_frame_count;
    r->kind = kind;
    memcpy(r->words, words, sizeof r->words);
    (*seq)++;
}

void note_context(uint32_t kind, CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    uint32_t words[6] = {tcb, resume_pc, cpu->gpr[29], cpu->gpr[31], cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_EPC]};
    ring_append(g_thread_ctx_ring, &g_thread_ctx_ring_seq, kind & 0xFF, words);
}

__attribute__((noreturn)) void sentinel_crash(uint32_t tcb, const char* where) {
    char message[160];
    snprintf(message, sizeof message, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
             PSX_EXCEPTION_SENTINEL, tcb, where);
    trap_crash(message);
}

// Called when control re-enters the loop by a jump: whatever the abandoned
// frames left half-done is dropped.
void reset_after_escape() {
    overlay_loader_shadow_scheduler_escape_fixup();
    g_sched_snapshot_boundary = 0;
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
    // A handler taken inside a precise slice or an interpreted run may
    // switch threads: the words those frames would have restored.
    g_precise_mode = 0;
    g_dirty_interp_active = 0;
    g_exec_phase = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    // The counter it points at is zeroed before the pointer is dropped, so no cycles from the
    // abandoned frames stay in it.
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
}

} // namespace

extern "C" {

int psx_is_dispatchable(uint32_t pc) {
    return pc != 0 && pc != PSX_EXCEPTION_SENTINEL;
}

uint32_t psx_sched_current_tcb(CPUState* cpu) {
    uint32_t pcb = cpu->read_word(kPcbPointer);
    // Two reads: the PCB pointer, then the PCB's first word; the result is 0 when no PCB is set.
    return pcb ? cpu->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
    uint32_t pcb = cpu->read_word(kPcbPointer);
    if (pcb)
        cpu->write_word(pcb, tcb);
}

int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
    uint32_t array = cpu->read_word(kTcbArray);
    uint32_t size = cpu->read_word(kTcbArraySize);
    if (!array || !size)
        return 0;
    // Unsigned subtraction, so a TCB below the array wraps to a huge offset and fails the range
    // test. Example: array 0x1000 with size 0x300 accepts 0x10C0 but not 0x10C4 (off a slot) or
    // 0x1300 (past the end).
    uint32_t offset = tcb - array;
    return offset < size && offset % PSX_TCB_SIZE == 0;
}

void psx_sched_note_switch(uint32_t from, uint32_t to, uint32_t pc, uint32_t ra, uint32_t sp) {
    uint32_t words[6] = {from, to, 0, pc, ra, sp};
    ring_append(g_sched_escape_ring, &g_sched_escape_seq, 1, words);
}

uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    // r0 is never loaded and r26 is skipped; register i sits at 0x0C + 4 * (i - 1), so r29 is at
    // 0x7C.
    for (uint32_t i = 1; i < 32; i++)
        if (i != 26)
            cpu->gpr[i] = cpu->read_word(tcb + kTcbRegisters + 4 * (i - 1));
    cpu->hi = cpu->read_word(tcb + kTcbHi);
    cpu->lo = cpu->read_word(tcb + kTcbLo);
    uint32_t sr = cpu->read_word(tcb + kTcbSr);
    // The saved SR's bits 2..5 move down to bits 0..3, and bits 4..5 end up clear. Example: 0x40C
    // becomes 0x403, and psx_save_context_to_tcb maps 0x403 back to 0x40C.
    cpu->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
    cpu->cop0[PSX_COP0_CAUSE] = cpu->read_word(tcb + kTcbCause);
    psx_irq_refresh_cause_ip2();
    // k0 carries the resume PC; the TCB's r26 slot is never used.
    uint32_t resume_pc = cpu->read_word(tcb + kTcbResumePc);
    cpu->gpr[26] = resume_pc;
    // Checked after every register has been loaded, so on a crash the CPU already holds the
    // thread's state.
    if (resume_pc == PSX_EXCEPTION_SENTINEL)
        sentinel_crash(tcb, "restore_context_from_tcb");
    note_context(1, cpu, tcb, resume_pc);
    debug_server_log_thread_event(2, cpu, psx_sched_current_tcb(cpu), tcb, resume_pc);
    return resume_pc;
}

void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == PSX_EXCEPTION_SENTINEL)
        sentinel_crash(tcb, "save_context_to_tcb");
    for (uint32_t i = 1; i < 32; i++)
        if (i != 26)
            cpu->write_word(tcb + kTcbRegisters + 4 * (i - 1), cpu->gpr[i]);
    cpu->write_word(tcb + kTcbResumePc, resume_pc);
    cpu->write_word(tcb + kTcbHi, cpu->hi);
    cpu->write_word(tcb + kTcbLo, cpu->lo);
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    // Inverse of the restore mapping: bits 0..3 go up to bits 2..5.
    cpu->write_word(tcb + kTcbSr, (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2));
    cpu->write_word(tcb + kTcbCause, cpu->cop0[PSX_COP0_CAUSE]);
    note_context(0, cpu, tcb, resume_pc);
    debug_server_log_thread_event(1, cpu, tcb, psx_sched_current_tcb(cpu), resume_pc);
}

void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

void psx_scheduler_run(CPUState* cpu) {
    g_in_scheduler_run = 1;
    g_sched_escape.code = PSX_SCHED_ESCAPE_NONE;
    for (;;) {
        // setjmp sits at the top of every pass, so a longjmp from translated code starts a fresh
        // pass. That pass decides from g_sched_escape and cpu alone, since locals of the abandoned
        // pass are not kept.
        if (setjmp(g_scheduler_jmpbuf) != 0)
            reset_after_escape();

        int32_t code = g_sched_escape.code;
        if (code == PSX_SCHED_ESCAPE_END || code == PSX_SCHED_ESCAPE_LOBBY) {
            g_in_scheduler_run = 0;
            return;
        }
        if (code == PSX_SCHED_ESCAPE_FATAL) {
            g_in_scheduler_run = 0;
            trap_crash("scheduler: structured FATAL escape");
        }

        uint32_t pc = cpu->pc;
        // A restart with no resume PC, a switch and a plain start all take the TCB path; if the
        // current TCB is not valid, cpu->pc is dispatched as it stands.
        if (code == PSX_SCHED_ESCAPE_RESTART && g_sched_escape.resume_pc != 0) {
            pc = g_sched_escape.resume_pc;
            psx_irq_arm_compiled_resume_pc(pc);
        } else {
            uint32_t tcb = psx_sched_current_tcb(cpu);
            if (psx_sched_tcb_valid(cpu, tcb)) {
                pc = psx_restore_context_from_tcb(cpu, tcb);
                if (!psx_is_dispatchable(pc)) {
                    char message[96];
                    snprintf(message, sizeof message, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X",
                             tcb, pc);
                    trap_crash(message);
                }
            }
        }
        cpu->pc = pc;
        g_sched_escape.code = PSX_SCHED_ESCAPE_NONE;

        // A snapshot is taken only at a dispatchable PC. The boundary flag makes
        // psx_scheduler_snapshot_at refuse to jump while savestate_poll runs.
        if (savestate_pending() && psx_is_dispatchable(pc)) {
            g_sched_snapshot_boundary = 1;
            savestate_poll(cpu, pc);
            g_sched_snapshot_boundary = 0;
        }
        psx_soft_exit_poll();

        psx_dispatch(cpu, pc);

        uint32_t return_tcb = g_sched_return_tcb;
        uint32_t current = psx_sched_current_tcb(cpu);
        // Reached when psx_dispatch returns normally. A valid return TCB other than the current
        // one becomes current, and the next pass restores its context through the TCB path; the
        // ring entry names it as both from and to.
        if (psx_sched_tcb_valid(cpu, return_tcb) && return_tcb != current) {
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(cpu, return_tcb);
            g_sched_escape.code = PSX_SCHED_ESCAPE_SWITCH;
            g_sched_escape.target_tcb = return_tcb;
            psx_sched_note_switch(return_tcb, return_tcb, cpu->pc, cpu->gpr[31], cpu->gpr[29]);
            continue;
        }
        uint32_t recovered = 0;
        // A recovered null PC restarts the loop at the recovered PC; a recovered 0 ends the run
        // instead.
        if (psx_netplay_rb_recover_null_pc(cpu, &recovered) && recovered != 0) {
            g_sched_escape.code = PSX_SCHED_ESCAPE_RESTART;
            g_sched_escape.resume_pc = recovered;
            continue;
        }
        g_sched_escape.code = PSX_SCHED_ESCAPE_END;
        g_in_scheduler_run = 0;
        return;
    }
}

void psx_hle_scheduler_set_default(int on) {
    s_hle_sched_default = on ? 1 : 0;
}

int psx_hle_scheduler_enabled(void) {
    // Read once: unset or empty uses the default, a value starting with '0' turns the scheduler
    // off, and anything else turns it on.
    if (s_hle_sched_cached < 0) {
        const char* v = getenv("PSX_HLE_SCHEDULER");
        if (!v || !v[0])
            s_hle_sched_cached = s_hle_sched_default;
        else
            s_hle_sched_cached = v[0] == '0' ? 0 : 1;
    }
    return s_hle_sched_cached;
}

void psx_scheduler_resume_at(uint32_t pc) {
    // Crashes on 0 or the sentinel; otherwise it never returns, jumping back to the loop with a
    // restart.
    if (!psx_is_dispatchable(pc)) {
        char message[80];
        snprintf(message, sizeof message, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(message);
    }
    g_sched_escape.code = PSX_SCHED_ESCAPE_RESTART;
    g_sched_escape.resume_pc = pc;
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    longjmp(g_scheduler_jmpbuf, 1);
}

int psx_scheduler_snapshot_at(uint32_t pc) {
    // Returns 0 outside the loop, while a snapshot is being taken, or at a non-dispatchable PC;
    // otherwise it never returns.
    if (!g_in_scheduler_run || g_sched_snapshot_boundary || !psx_is_dispatchable(pc))
        return 0;
    g_sched_escape.code = PSX_SCHED_ESCAPE_RESTART;
    g_sched_escape.resume_pc = pc;
    psx_irq_arm_compiled_resume_pc(pc);
    longjmp(g_scheduler_jmpbuf, 1);
}

int psx_scheduler_snapshot_boundary_active(void) {
    return g_sched_snapshot_boundary;
}
uint32_t psx_scheduler_snapshot_return_tcb(void) {
    return g_sched_return_tcb;
}
int psx_scheduler_disk_snapshot_ready(void) {
    return !psx_defer_switch_pending();
}
int psx_scheduler_top_level_resume_active(void) {
    return g_sched_top_level_resume;
}
void psx_scheduler_top_level_resume_clear(void) {
    g_sched_top_level_resume = 0;
}

void psx_scheduler_snapshot_write(uint8_t* buf, int size) {
    if (!buf || size != PSX_SCHEDULER_SNAPSHOT_SIZE)
        return;
    memset(buf, 0, PSX_SCHEDULER_SNAPSHOT_SIZE);
    uint32_t tcb = g_sched_return_tcb;
    // Little-endian: TCB 0x800A1234 is written as 34 12 0A 80, and bytes 4..15 stay zero.
    for (int i = 0; i < 4; i++)
        buf[i] = (uint8_t)(tcb >> (8 * i));
}

int psx_scheduler_snapshot_read(const uint8_t* buf, int size, CPUState* cpu) {
    if (!buf || !cpu || size != PSX_SCHEDULER_SNAPSHOT_SIZE)
        return 0;
    // Any non-zero byte past the TCB rejects the section, as does a non-zero TCB that is not on a
    // slot. A TCB of 0 is accepted and means there is no return TCB.
    for (int i = 4; i < PSX_SCHEDULER_SNAPSHOT_SIZE; i++)
        if (buf[i])
            return 0;
    uint32_t tcb = (uint32_t)buf[0] | (uint32_t)buf[1] << 8 | (uint32_t)buf[2] << 16 | (uint32_t)buf[3] << 24;
    if (tcb && !psx_sched_tcb_valid(cpu, tcb))
        return 0;
    g_sched_return_tcb = tcb;
    g_sched_escape.code = PSX_SCHED_ESCAPE_NONE;
    g_sched_escape.target_tcb = 0;
    g_sched_escape.resume_pc = 0;
    g_sched_top_level_resume = 0;
    return 1;
}

void psx_request_return_to_lobby(void) {
    // The flag is set even outside the loop, so it can be polled later; inside the loop, the jump
    // makes psx_scheduler_run return.
    g_return_to_lobby_req = 1;
    if (!g_in_scheduler_run)
        return;
    g_sched_escape.code = PSX_SCHED_ESCAPE_LOBBY;
    g_sched_escape.resume_pc = 0;
    longjmp(g_scheduler_jmpbuf, 1);
}

int psx_return_to_lobby_requested(void) {
    return g_return_to_lobby_req;
}
void psx_clear_return_to_lobby(void) {
    g_return_to_lobby_req = 0;
}

} // extern "C"
