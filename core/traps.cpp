// System calls and guest traps.
//
// The change-thread call (SYSCALL a0 = 3) is where guest threads meet the
// scheduler: in flat mode it saves the caller into its TCB and jumps back to
// the scheduler loop, abandoning the caller's host frames; in fiber mode it
// suspends the caller's fiber. Every fatal trap writes its one-line text to
// "psx_crash.txt" before the fatal halt, and builds it in a fixed buffer.
#include "core/traps.h"

#include "core/bios.h"
#include "core/bus.h"
#include "core/dirty_dispatch.h"
#include "core/fatal.h"
#include "core/fiber.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "host/present.h"
#include "loader/overlay_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

// Which path last set cpu->pc to 0: 1 for a change-thread to itself on the fiber path, 3 for
// SYSCALL 1 or 2, 4 for a dispatch to 0 or an unresolved dispatch that fail-fast let pass.
uint32_t g_pc0_reason = 0;
// The first bail that psx_bail_record sees, latched once and never overwritten.
uint32_t g_bail_first_site_ra = 0, g_bail_first_wild_pc = 0, g_bail_first_site_sp = 0, g_bail_first_guest_sp = 0;
uint32_t g_bail_first_frame = 0, g_bail_first_in_exc = 0;
// Snapshot taken by psx_ra_tripwire the first time $ra turns into 1; g_ra_tw_latched stops any
// later one.
uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_pc = 0, g_ra_tw_prev_ra = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;

} // extern "C"

namespace {

// A power of two, so masking with size - 1 wraps a slot index.
constexpr uint32_t kBailLedgerSize = 1024;
// Slots probed in turn from an entry's home slot before the lookup gives up.
constexpr uint32_t kBailProbe = 16;

// One distinct (site_ra, wild_pc) pair, with the stack values and frame of its first bail; `used`
// marks a filled slot in the zero-initialised table.
struct BailEntry {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t hits;
    uint32_t first_frame;
    uint8_t used;
};

BailEntry s_bail_ledger[kBailLedgerSize];
uint32_t s_bail_distinct = 0;
bool s_bail_first_latched = false;
// -1 until fail_fast_enabled first reads the environment, then 0 or 1.
int s_fail_fast_cached = -1;
// A fixed buffer, so the misaligned-dispatch report needs no allocation.
char s_dispatch_report[16384];

// Offsets in a TCB of the saved register block, which starts with $1, and of the resume PC.
constexpr uint32_t kTcbRegisters = 0x0C;
constexpr uint32_t kTcbResumePc = 0x88;

// Fail-fast stays on unless the variable is set and starts with '0'; any other value keeps it on,
// and the answer is read only once.
bool fail_fast_enabled() {
    if (s_fail_fast_cached < 0) {
        const char* v = getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        s_fail_fast_cached = (v && v[0] == '0') ? 0 : 1;
    }
    return s_fail_fast_cached;
}

void thread_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
    debug_server_log_thread_event(kind, cpu, a, b, c);
}

// SYSCALL a0 = 3 with the target TCB in $a1. Returns 0 or 1 as the syscall's result; a switch made
// under the scheduler never returns, leaving by longjmp.
int change_thread(CPUState* cpu) {
    uint32_t current = psx_sched_current_tcb(cpu);
    uint32_t target = cpu->gpr[5];
    bool in_exception = psx_get_in_exception() != 0;
    // Event kinds: 20 on entry, 24 inside an exception, 3 for a request, 4 for an invalid TCB, 5
    // for a switch to itself, 7 for a target that is not runnable, 8 for a switch taken.
    thread_event(in_exception ? 24 : 20, cpu, current, target, cpu->pc);
    // Inside an exception no switch is made: the current thread is reloaded from its TCB.
    if (in_exception)
        return psx_trap_reload_current(cpu);

    // Without the HLE scheduler the switch goes to psx_fiber_change_thread once both TCBs check
    // out.
    if (!psx_hle_scheduler_enabled()) {
        ds_note_thread_switch();
        thread_event(3, cpu, current, target, cpu->pc);
        if (!psx_sched_tcb_valid(cpu, current) || !psx_sched_tcb_valid(cpu, target)) {
            thread_event(4, cpu, current, target, cpu->pc);
            return psx_trap_reload_current(cpu);
        }
        // A switch to itself on this path ends the run of the current code at pc 0 and returns 0.
        if (target == current) {
            thread_event(5, cpu, current, target, cpu->pc);
            g_pc0_reason = 1;
            cpu->pc = 0;
            return 0;
        }
        return psx_fiber_change_thread(cpu, current, target);
    }

    thread_event(3, cpu, current, target, cpu->pc);
    if (!psx_sched_tcb_valid(cpu, current) || !psx_sched_tcb_valid(cpu, target)) {
        thread_event(4, cpu, current, target, cpu->pc);
        return psx_trap_reload_current(cpu);
    }
    // Under the scheduler a switch to itself simply returns to the caller.
    if (target == current) {
        thread_event(5, cpu, current, target, cpu->gpr[31]);
        return 0;
    }
    // A target that is not runnable is refused, and the current thread resumes from its TCB.
    if (psx_tcb_state(cpu, target) != PSX_TCB_RUNNABLE) {
        thread_event(7, cpu, current, target, cpu->pc);
        return psx_trap_reload_current(cpu);
    }
    // This bail leaves before any scheduler state changes.
    if (overlay_loader_shadow_native_thread_switch_bail())
        return 1;
    // The caller resumes where its change-thread call returns.
    if (psx_tcb_state(cpu, current) == PSX_TCB_RUNNABLE)
        psx_save_context_to_tcb(cpu, current, cpu->gpr[31]);
    // Every record the scheduler loop gets is written before the longjmp, which abandons this
    // frame and each host frame above the loop; nothing can run after it.
    psx_sched_set_current_tcb(cpu, target);
    g_sched_return_tcb = current;
    g_sched_escape.code = PSX_SCHED_ESCAPE_SWITCH;
    g_sched_escape.target_tcb = target;
    g_sched_escape.resume_pc = 0;
    psx_sched_note_switch(current, target, cpu->pc, cpu->gpr[31], cpu->gpr[29]);
    thread_event(8, cpu, current, target, cpu->pc);
    if (parity_trace_is_armed())
        parity_trace_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], target, traps_parity_rw, cpu);
    longjmp(g_scheduler_jmpbuf, 1);
}

// SPECIAL opcode with function 8 (JR) whose rs is the given register.
bool is_jr(uint32_t word, uint32_t rs) {
    return (word & 0xFC00003Fu) == 8 && ((word >> 21) & 31) == rs;
}
uint32_t op(uint32_t word) {
    return word >> 26;
}
uint32_t rs_of(uint32_t word) {
    return (word >> 21) & 31;
}
uint32_t rt_of(uint32_t word) {
    return (word >> 16) & 31;
}
uint32_t rd_of(uint32_t word) {
    return (word >> 11) & 31;
}
// Sign-extended 16-bit immediate: 0xFFFC becomes 0xFFFFFFFC.
uint32_t simm(uint32_t word) {
    return (uint32_t)(int32_t)(int16_t)(word & 0xFFFF);
}

// Resolves the trampolines the translator leaves at addresses it did not
// compile; 1 with cpu->pc set, 0 when the words are no known trampoline.
bool resolve_trampoline(CPUState* cpu, uint32_t target) {
    // Three words cover the short forms; the jump-table form reads up to four more.
    uint32_t w0 = cpu->read_word(target);
    uint32_t w1 = cpu->read_word(target + 4);
    uint32_t w2 = cpu->read_word(target + 8);
    // J keeps the top four bits of the trampoline's own address: at 0x80012340 an index field of
    // 0x4000 gives 0x80010000.
    if (op(w0) == 2) { // J
        cpu->pc = (target & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
        return true;
    }
    if ((w0 & 0xFC00003Fu) == 8) { // JR rs
        cpu->pc = cpu->gpr[rs_of(w0)];
        return true;
    }
    // The immediate, sign-extended, is the destination; a delay slot that is also ADDIU from $zero
    // is applied unless its rt is $zero.
    if (op(w0) == 9 && rs_of(w0) == 0 && is_jr(w1, rt_of(w0))) { // ADDIU rt, $zero, imm; JR rt
        cpu->pc = simm(w0);
        if (op(w2) == 9 && rs_of(w2) == 0 && rt_of(w2) != 0) // the delay slot's ADDIU
            cpu->gpr[rt_of(w2)] = simm(w2);
        return true;
    }
    // Every remaining form builds a 32-bit address with LUI rt and then ORI or ADDIU on that same
    // rt.
    if (op(w0) != 15) // LUI
        return false;
    uint32_t rt = rt_of(w0);
    uint32_t address;
    // ORI zero-extends the low half and ADDIU sign-extends it: after LUI 0x8001, ORI 0xFFF0 gives
    // 0x8001FFF0 while ADDIU 0xFFF0 gives 0x8000FFF0.
    if (op(w1) == 13 && rs_of(w1) == rt && rt_of(w1) == rt) // ORI
        address = (w0 << 16) | (w1 & 0xFFFF);
    else if (op(w1) == 9 && rs_of(w1) == rt && rt_of(w1) == rt) // ADDIU
        address = (w0 << 16) + simm(w1);
    else
        return false;
    if (is_jr(w2, rt)) {
        cpu->pc = address;
        return true;
    }
    // Jump table: SLL rd, rs2, 2; ADD(U) rt, rt, rd; LW rt, off(rt); [NOP]; JR rt.
    uint32_t w3 = cpu->read_word(target + 12);
    uint32_t w4 = cpu->read_word(target + 16);
    uint32_t w5 = cpu->read_word(target + 20);
    // Each of the four checks must match exactly, or the words are no known trampoline.
    bool sll = op(w2) == 0 && (w2 & 0x3F) == 0 && ((w2 >> 6) & 31) == 2 && rs_of(w2) == 0;
    uint32_t rd = rd_of(w2);
    uint32_t index_reg = rt_of(w2);
    bool add = op(w3) == 0 && ((w3 & 0x3F) == 0x20 || (w3 & 0x3F) == 0x21) && rd_of(w3) == rt && rs_of(w3) == rt &&
               rt_of(w3) == rd;
    bool load = op(w4) == 0x23 && rs_of(w4) == rt && rt_of(w4) == rt;
    // JR may follow the load directly or come after one all-zero word.
    bool jump = is_jr(w5, rt) || (w5 == 0 && is_jr(cpu->read_word(target + 24), rt));
    if (!(sll && add && load && jump))
        return false;
    // The guest index is unbounded: read through the bus, never a raw pointer.
    cpu->pc = psx_read_word(address + 4 * cpu->gpr[index_reg]);
    return true;
}

// Builds the report of the target, its aligned form, registers, the recent dispatches and the RAM
// words equal to the target; prints it and ends the run through trap_crash.
__attribute__((noreturn)) void misaligned_dispatch(CPUState* cpu, uint32_t target, uint32_t phys) {
    char* r = s_dispatch_report;
    const size_t cap = sizeof s_dispatch_report;
    uint32_t aligned = target & ~3u;
    int n =
        snprintf(r, cap,
                 "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                 "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
                 "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
                 "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
                 "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                 target, aligned, phys, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4], cpu->gpr[5],
                 cpu->gpr[6], cpu->gpr[7], cpu->cop0[PSX_COP0_EPC], cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE]);
    size_t len = n > 0 ? (size_t)n : 0;
    uint64_t total = crash_trace_dispatch_seq_get();
    // Shows at most the last 32 dispatches from a ring read modulo 65536: with a total of 100,
    // slots 68 to 99 are listed.
    int shown = total < 32 ? (int)total : 32;
    len += (size_t)snprintf(r + len, cap - len, "\n  dispatch_tail (last %d of %llu):\n", shown,
                            (unsigned long long)total);
    // Stops with 48 bytes to spare, so each short line still fits.
    for (int k = 0; k < shown && len < 16336; k++) {
        uint32_t addr = crash_trace_dispatch_ring_get((uint32_t)((total - (uint64_t)shown + (uint64_t)k) % 65536));
        len += (size_t)snprintf(r + len, cap - len, "    [%3d] 0x%08X\n", k, addr);
    }
    uint32_t scans[2] = {target, aligned};
    // The aligned form gets its own scan only when it differs from the target.
    for (int s = 0; s < (aligned != target ? 2 : 1) && len < cap - 64; s++) {
        len += (size_t)snprintf(r + len, cap - len, "\n  RAM scan for 0x%08X:\n", scans[s]);
        int found = 0;
        const uint8_t* ram = g_psx_ram;
        // Walks the 2 MiB of RAM a word at a time, stops after 16 matches, and prints each match
        // at 0x80000000 + offset.
        for (uint32_t offset = 0; ram && offset < 0x200000 && found < 16 && len <= 16319; offset += 4) {
            uint32_t word;
            memcpy(&word, ram + offset, 4);
            if (word != scans[s])
                continue;
            found++;
            len += (size_t)snprintf(r + len, cap - len, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + offset, word);
        }
        if (!found && len < cap - 40)
            len += (size_t)snprintf(r + len, cap - len, "    (not found in 2MB PSX RAM)\n");
    }
    fputs(r, stderr);
    trap_crash(r);
}

} // namespace

extern "C" {

// Writes the message and a newline to psx_crash.txt when the file opens, then halts; a failed open
// still halts.
void trap_crash(const char* message) {
    if (FILE* f = fopen("psx_crash.txt", "w")) {
        fputs(message, f);
        fputc('\n', f);
        fclose(f);
    }
    psx_fatal_halt(message);
}

// 0 for an invalid TCB, otherwise the TCB's first word.
uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb) {
    return psx_sched_tcb_valid(cpu, tcb) ? cpu->read_word(tcb) : 0;
}

// Word reader passed to parity_trace_record.
uint32_t traps_parity_rw(CPUState* cpu, uint32_t address) {
    return cpu->read_word(address);
}

// When the word at 0x108 and the first word of the block it points to are both nonzero, that block
// is the TCB to resume from; otherwise execution returns to EPC. Returns 1 in every path that
// comes back.
int psx_trap_reload_current(CPUState* cpu) {
    uint32_t pcb = cpu->read_word(0x108);
    uint32_t tcb = pcb ? cpu->read_word(pcb) : 0;
    if (pcb && tcb) {
        // $0 is never loaded.
        for (uint32_t i = 1; i < 32; i++)
            cpu->gpr[i] = cpu->read_word(tcb + kTcbRegisters + 4 * (i - 1));
        cpu->hi = cpu->read_word(tcb + 0x8C);
        cpu->lo = cpu->read_word(tcb + 0x90);
        uint32_t sr = cpu->read_word(tcb + 0x94);
        // Clears bits 0-5 and moves saved bits 2-5 down into 0-3: a saved 0x3C becomes 0x0F. The
        // EPC path below keeps bits 4-5, turning 0x3C into 0x3F.
        cpu->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
        cpu->pc = cpu->read_word(tcb + kTcbResumePc);
        // Inside an exception it leaves through psx_exception_longjmp with escape reason 2 and any
        // pending RFE escape cleared, rather than returning.
        if (psx_get_in_exception()) {
            g_exc_escape_reason = 2;
            g_rfe_escape_pending = 0;
            psx_exception_longjmp();
        }
        return 1;
    }
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_SR] = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    return 1;
}

// Dispatches on $a0: 1 and 2 change SR directly, 3 changes threads, any other value enters the
// guest's exception handler.
int psx_syscall(CPUState* cpu, uint32_t) {
    uint32_t function = cpu->gpr[4];
    uint32_t* sr = &cpu->cop0[PSX_COP0_SR];
    if (function == 1 || function == 2) {
        if (function == 1) {
            // Function 1 returns the old SR bit 0 in $v0 and clears it; function 2 sets bits 0 and
            // 10 and returns 0. Both leave pc at 0 with reason 3.
            cpu->gpr[2] = *sr & 1u;
            *sr &= ~1u;
        } else {
            *sr |= 0x401u;
            cpu->gpr[2] = 0;
        }
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    }
    if (function == 3)
        return change_thread(cpu);
    // Any other function needs a nonzero word at 0x80000080; a zero word ends the run.
    if (cpu->read_word(0x80000080) == 0) {
        char message[128];
        snprintf(message, sizeof message, "SYSCALL %u with no handler @ PC=0x%08X", function, cpu->pc);
        trap_crash(message);
    }
    cpu->cop0[PSX_COP0_EPC] = cpu->pc;
    // Cause takes exception code 8 (8 << 2 = 0x20); SR bits 0-3 move up to 2-5, leaving 0-1 clear.
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20u;
    *sr = (*sr & ~0x3Fu) | ((*sr & 0x0Fu) << 2);
    // SR bit 22 (BEV) selects the ROM vector over the RAM one.
    psx_dispatch(cpu, (*sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u);
    return 1;
}

// A guest BREAK ends the run, with its code and PC in the message.
void psx_break(CPUState*, uint32_t code, uint32_t pc) {
    char message[128];
    snprintf(message, sizeof message, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(message);
}

void psx_arith_overflow(CPUState* cpu) {
    char message[128];
    snprintf(message, sizeof message, "OVERFLOW @ PC=0x%08X", cpu->pc);
    trap_crash(message);
}

// Fatal report: registers, the eleven words from 0x800DFEE0 and the word at 0x800DFF0C.
void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
    char message[1024];
    size_t cap = sizeof message;
    int n = snprintf(message, cap,
                     "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                     "  Callback table at 0x800DFEE0:",
                     address, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], 1);
    size_t len = (size_t)n;
    for (uint32_t i = 0; i <= 10; i++)
        len += (size_t)snprintf(message + len, cap - len, " [%d]=0x%08X", (int)i, cpu->read_word(0x800DFEE0u + 4 * i));
    snprintf(message + len, cap - len, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", cpu->read_word(0x800DFF0Cu),
             cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
    trap_crash(message);
}

// A dispatch to an address with no compiled code. The sentinel, 0 and one physical address end at
// pc 0 or in an exception escape; a misaligned target is fatal; a known trampoline is followed;
// anything else is recorded, then survived or fatal as fail-fast decides.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys) {
    if (target == PSX_EXCEPTION_SENTINEL) {
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        // Outside an exception the sentinel resumes at the pending async RFE PC when there is one;
        // otherwise it falls through to the checks below.
        g_sentinel_reach_traps++;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (g_async_rfe_resume_pc) {
            g_async_rfe_fire_count++;
            cpu->pc = g_async_rfe_resume_pc;
            return;
        }
    } else if (target == 0) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    // Goes to pc 0 without setting g_pc0_reason.
    if (phys == 0x00000E10) {
        cpu->pc = 0;
        return;
    }
    // Checked before the trampoline scan, which reads words at the target.
    if (target & 3)
        misaligned_dispatch(cpu, target, phys);
    if (resolve_trampoline(cpu, target))
        return;

    uint32_t ra = cpu->gpr[31], a0 = cpu->gpr[4], a1 = cpu->gpr[5];
    psx_unknown_dispatch_record(target, phys, ra, a0, a1);
    // With fail-fast off the run goes on at pc 0 with reason 4.
    if (!fail_fast_enabled()) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    psx_crash_trace_dump("fail_fast_unknown_dispatch");
    char message[512];
    snprintf(message, sizeof message,
             "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
             "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
             "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
             "instead)\n",
             target, phys, ra, a0, a1);
    trap_crash(message);
}

// Counts bails per (site_ra, wild_pc) pair in an open-addressed table and latches the first one
// into the g_bail_first globals.
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    uint32_t frame = (uint32_t)s_frame_count;
    if (!s_bail_first_latched) {
        s_bail_first_latched = true;
        g_bail_first_site_ra = site_ra;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = frame;
        g_bail_first_in_exc = psx_get_in_exception() ? 1 : 0;
    }
    // Home slot from a hash of both keys, masked to 0-1023: site_ra 1 with wild_pc 0 lands in slot
    // 433.
    uint32_t home = ((site_ra * 433u) ^ (wild_pc * 567u)) & (kBailLedgerSize - 1);
    for (uint32_t k = 0; k < kBailProbe; k++) {
        BailEntry* e = &s_bail_ledger[(home + k) & (kBailLedgerSize - 1)];
        // An empty slot takes the new pair with one hit, and the distinct count rises.
        if (!e->used) {
            *e = BailEntry{site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
            s_bail_distinct++;
            return;
        }
        if (e->site_ra == site_ra && e->wild_pc == wild_pc) {
            e->hits++;
            return;
        }
    }
    // When 16 probes find neither the pair nor an empty slot, the hit goes to the home slot's
    // entry, whichever pair it holds.
    s_bail_ledger[home].hits++;
}

// Copies the entry with the most hits into the non-null outputs. A tie keeps the one found first
// in table order, and an empty ledger gives zeros; `distinct` counts the pairs that won a slot.
void psx_bail_ledger_top(uint32_t* ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* hits,
                         uint32_t* distinct) {
    const BailEntry* top = nullptr;
    for (const BailEntry& e : s_bail_ledger)
        if (e.used && (!top || e.hits > top->hits))
            top = &e;
    static const BailEntry none = {};
    if (!top)
        top = &none;
    if (ra)
        *ra = top->site_ra;
    if (wild_pc)
        *wild_pc = top->wild_pc;
    if (site_sp)
        *site_sp = top->site_sp;
    if (guest_sp)
        *guest_sp = top->guest_sp;
    if (hits)
        *hits = top->hits;
    if (distinct)
        *distinct = s_bail_distinct;
}

// Latches only once, and only when $ra has just changed to 1: a previous $ra of 1, or a current
// one other than 1, leaves it alone.
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
    if (g_ra_tw_latched || prev_ra == 1 || cpu->gpr[31] != 1)
        return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_pc = pc;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_frame = (uint32_t)s_frame_count;
    g_ra_tw_in_exc = psx_get_in_exception() ? 1 : 0;
    g_ra_tw_sp = cpu->gpr[29];
}

} // extern "C"
