// The MIPS R3000A interpreter. It reproduces, instruction by instruction,
// what translated code does at the same place: one issue cycle per
// instruction unless hidden behind an outstanding load, loads timed by the
// load-timing model, the instruction-cache model, GTE calls and the shadow
// register hooks. It is not a whole-machine CPU: it never runs ROM or
// scratchpad code, and it models the load delay slot only for BIOS kernel
// code, which depends on it.
//
// Arithmetic overflow is never raised: ADD, ADDI and SUB wrap like their
// unsigned forms, where translated code stops in psx_arith_overflow. The
// lockstep verifier must allow for that difference.
//
// setjmp/longjmp cross these frames (interrupt checks, system calls, the
// scheduler's escapes): they hold only trivially destructible locals.
#include "core/interpreter.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interp_widescreen.h"
#include "core/interrupts.h"
#include "core/load_timing.h"
#include "core/lockstep.h"
#include "core/precise.h"
#include "core/stall.h"
#include "core/table_map.h"
#include "core/traps.h"
#include "gpu/gte/gte.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"
#include "loader/overlay_loader.h"

#include <string.h>

#include <initializer_list>
#include <type_traits>

namespace {

// ---- Delayed load (kernel code only) ----

bool s_ld_pend_armed;
bool s_ld_pend_age; // lived through its delay slot
uint32_t s_ld_pend_rt;
uint32_t s_ld_pend_val;

// ---- Delay-slot state ----

bool s_in_delay_slot;
uint32_t s_slot_branch_pc;
bool s_slot_redirect;    // the slot's exception or system call moved execution
bool s_exception_raised; // the current instruction raised an address error

int s_icache_active = -1; // the model's switch, read once

enum : uint32_t {
    kCop0BadVaddr = 8,
    kExcAddressLoad = 4,
    kExcAddressStore = 5,
    kVectorRam = 0x80000080u,
    kVectorRom = 0xBFC00180u,
    kSrBev = 1u << 22,
    kCauseBd = 0x80000000u,
};

// Register roles for the scoreboard: bit 0 rs, 1 rt, 2 rd, 3 r31.
constexpr uint8_t RS = 1, RT = 2, RD = 4, R31 = 8;

// Indexed by roles_of: primary opcodes first, then SPECIAL functions.
struct RoleTables {
    uint8_t primary[64];
    uint8_t special[64];
};
static_assert(sizeof(RoleTables) == 128, "one table of 128 entries");

constexpr RoleTables make_role_tables() {
    RoleTables t{};
    t.primary[0x01] = RS;
    t.primary[0x03] = R31;
    t.primary[0x04] = t.primary[0x05] = RS | RT;
    t.primary[0x06] = t.primary[0x07] = RS;
    for (int op = 0x08; op <= 0x0E; op++)
        t.primary[op] = RS | RT;
    t.primary[0x0F] = RT;
    for (int op = 0x20; op <= 0x26; op++)
        t.primary[op] = RS;
    t.primary[0x28] = t.primary[0x29] = t.primary[0x2A] = t.primary[0x2B] = t.primary[0x2E] = RS | RT;
    t.special[0x00] = t.special[0x02] = t.special[0x03] = RT | RD;
    t.special[0x04] = t.special[0x06] = t.special[0x07] = RS | RT | RD;
    t.special[0x08] = t.special[0x09] = RS | RD;
    t.special[0x10] = t.special[0x12] = RD;
    t.special[0x11] = t.special[0x13] = RS;
    for (int f = 0x18; f <= 0x1B; f++)
        t.special[f] = RS | RT;
    for (int f = 0x20; f <= 0x27; f++)
        t.special[f] = RS | RT | RD;
    t.special[0x2A] = t.special[0x2B] = RS | RT | RD;
    return t;
}

constexpr RoleTables kRoles = make_role_tables();

// SPECIAL functions the interpreter runs, one bit each.
constexpr uint64_t special_functions(std::initializer_list<int> functions) {
    uint64_t bits = 0;
    for (int f : functions)
        bits |= uint64_t(1) << f;
    return bits;
}
constexpr uint64_t kDecodableSpecial =
    special_functions({0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13,
                       0x18, 0x19, 0x1A, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B});

// The index is computed without a branch on the opcode: the host cannot
// predict it from one guest instruction to the next.
inline uint8_t roles_of(uint32_t insn, uint32_t op) {
    const uint32_t special_mask = 0u - uint32_t(op == 0);
    const uint32_t index = op | (special_mask & (64 | (insn & 0x3F)));
    return reinterpret_cast<const uint8_t*>(&kRoles)[index];
}

inline uint32_t f_rs(uint32_t insn) {
    return (insn >> 21) & 31;
}
inline uint32_t f_rt(uint32_t insn) {
    return (insn >> 16) & 31;
}
inline uint32_t f_rd(uint32_t insn) {
    return (insn >> 11) & 31;
}
inline uint32_t simm(uint32_t insn) {
    return uint32_t(int32_t(int16_t(insn & 0xFFFF)));
}

void commit_pending_load(CPUState* cpu) {
    s_ld_pend_armed = false;
    if (s_ld_pend_rt != 0)
        cpu->gpr[s_ld_pend_rt] = s_ld_pend_val;
    cpu->gpr[0] = 0;
}

// One guest cycle, exactly as psx_advance_cycles(1) would add it, with the
// increment-only shortcut while the fast limit allows.
inline bool fast_limit_allows_one_cycle() {
    return !g_event_step_conservative && g_psx_cycle_fast_limit && psx_cycle_count + 1 <= g_psx_cycle_fast_limit;
}

inline void charge_one_cycle() {
    if (fast_limit_allows_one_cycle())
        psx_cycle_count++;
    else
        psx_advance_cycles_inline(1);
}

// charge_one_cycle where it needs no call; false, with nothing changed,
// where it does.
inline bool charge_one_cycle_plain() {
    if (fast_limit_allows_one_cycle())
        psx_cycle_count++;
    else if (psx_advance_cycles_is_plain(1))
        psx_advance_cycles_plain(1);
    else
        return false;
    return true;
}

// The scoreboard's two register fields, read before the countdown stores
// of an issue step: the processor cannot tell in time that the stores
// (at indices known late) miss them, and holds the loads back otherwise.
struct LoadRegs {
    uint8_t pending, retired;
};
inline LoadRegs load_regs(const CPUState* cpu) {
    return {cpu->load_pending_reg, cpu->load_retired_reg};
}

// Retires the load issued by the previous instruction. With none pending
// only the retired register changes; the scoreboard stores are skipped.
inline void retire_previous_load(CPUState* cpu, LoadRegs regs) {
    const uint8_t p = regs.pending;
    if (p != 32) {
        cpu->load_countdown[p] = uint8_t(cpu->load_stall_cycles);
        cpu->load_countdown_reg |= p & 31;
        cpu->load_pending_reg = 32;
    }
    // Stored only on a change: most instructions retire nothing after an
    // instruction that retired nothing.
    if (regs.retired != p)
        cpu->load_retired_reg = p;
}

// The issue step after its cycle: the register roles end the shadow of an
// outstanding load, and the previous instruction's load retires.
inline void issue_scoreboard(CPUState* cpu, uint32_t insn, uint32_t op) {
    const LoadRegs regs = load_regs(cpu);
    uint8_t* countdown = cpu->load_countdown;
    uint8_t roles = roles_of(insn, op);
    if (op == 1 && (f_rt(insn) & 0x1E) == 0x10)
        roles |= R31;
    if (roles) {
        // Slot 32 (no register) is never read as a countdown: roles the
        // instruction lacks clear it instead.
        countdown[(roles & RS) ? f_rs(insn) : 32] = 0;
        countdown[(roles & RT) ? f_rt(insn) : 32] = 0;
        countdown[(roles & RD) ? f_rd(insn) : 32] = 0;
        countdown[(roles & R31) ? 31 : 32] = 0;
        // r0 is never a dependency.
        countdown[0] = 0;
    }
    retire_previous_load(cpu, regs);
}

inline void issue_step(CPUState* cpu, uint32_t insn, uint32_t op) {
    uint8_t& shadow = cpu->load_countdown[cpu->load_countdown_reg];
    if (shadow)
        shadow--;
    else if (!g_ls_replay_active)
        charge_one_cycle();
    issue_scoreboard(cpu, insn, op);
}

inline bool is_load_op(uint32_t op) {
    return op >= 0x20 && op <= 0x26;
}

// Kernel and ROM code get the architectural load delay.
inline bool kernel_or_rom(uint32_t pc) {
    return (pc & 0x1FFFFFFFu) < 0x10000u || (pc & 0x1FF80000u) == 0x1FC00000u;
}

// Executed-code bitmaps for the capture. Marking a word twice changes nothing.
inline void mark_executed(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < 0x200000u && !(pc & 3) && !(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (1u << ((pc >> 2) & 31)))) {
        dirty_ram_set_pc_bit(g_dirty_ram_exec_pc_bitmap, phys);
        g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((pc >> 12) & 31);
    }
}

// The instruction-cache model wants no call for this fetch.
inline bool icache_hit(uint32_t pc) {
    return !s_icache_active || g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc;
}

// A shadow-register hook, called only while the hooks run.
template <typename... Values>
inline void pgxp(void (*hook)(CPUState*, uint32_t, Values...), CPUState* cpu, uint32_t insn,
                 std::type_identity_t<Values>... values) {
    if (__builtin_expect(g_pgxp_active != 0, 0))
        hook(cpu, insn, values...);
}

int unsupported(uint32_t pc, uint32_t insn, const char* reason) {
    g_unsupported_seen = true;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    g_dirty_ram_aborts++;
    return 1;
}

// Address error raised by the interpreter itself. In a delay slot the
// exception belongs to the branch: EPC is the branch's PC with CAUSE.BD set,
// and the branch does not apply its target.
int raise_address_error(CPUState* cpu, uint32_t pc, uint32_t code, uint32_t bad_address) {
    cpu->cop0[kCop0BadVaddr] = bad_address;
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    uint32_t cause = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    uint32_t epc = pc;
    if (s_in_delay_slot) {
        epc = s_slot_branch_pc;
        cause |= kCauseBd;
        s_slot_redirect = true;
    }
    cpu->cop0[PSX_COP0_CAUSE] = cause;
    cpu->cop0[PSX_COP0_EPC] = epc;
    cpu->pc = (cpu->cop0[PSX_COP0_SR] & kSrBev) ? kVectorRom : kVectorRam;
    s_exception_raised = true;
    return 1;
}

bool is_control_transfer(uint32_t insn) {
    const uint32_t op = insn >> 26;
    if (op >= 1 && op <= 7)
        return true;
    if (op == 0) {
        const uint32_t f = insn & 0x3F;
        return f == 0x08 || f == 0x09;
    }
    return false;
}

// ---- Execution ----
//
// execute_plain and exec_special finish the common ALU instructions themselves and
// hand everything else to a handler by a tail call, so that they need no
// stack frame of their own; the handlers stay out of line for that reason.
#define HANDLER __attribute__((noinline))

// The shadow-register hook of an ALU result, then r0 made 0 again.
HANDLER int alu_result_hooked(CPUState* cpu, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    psx_pgxp_alu(cpu, insn, result, a, b);
    cpu->gpr[0] = 0;
    return 0;
}

// Writes an ALU result to register d; a `hooked` result also goes to the
// shadow registers while they run.
inline int alu_result(CPUState* cpu, uint32_t insn, uint32_t d, uint32_t result, uint32_t a, uint32_t b, bool hooked) {
    cpu->gpr[d] = result;
    if (hooked && __builtin_expect(g_pgxp_active != 0, 0))
        return alu_result_hooked(cpu, insn, result, a, b);
    cpu->gpr[0] = 0;
    return 0;
}

// Conditional branch tail: the delay slot, then the target or the fall-through.
HANDLER int finish_branch(CPUState* cpu, uint32_t pc, uint32_t insn, bool taken) {
    if (exec_delay_slot(cpu, pc + 4))
        return 1;
    cpu->pc = taken ? pc + 4 + (simm(insn) << 2) : pc + 8;
    return 1;
}

// The call step's common answer, with no library to run natively: the
// callee is interpreted code in dirty RAM, and goes on here.
inline bool call_stays_interpreted(uint32_t target, bool is_jal) {
    const uint32_t phys = target & 0x1FFFFFFCu;
    return phys >= 0x10000 && dirty_ram_is_dirty_inline(phys) &&
           (!is_jal || dirty_ram_word_looks_decodable(fetch_word(phys)));
}

// The call step of JAL and JALR with r31 as the link, after the delay slot.
int call_step(CPUState* cpu, uint32_t pc, uint32_t target, bool is_jal, uint32_t* next) {
    if (g_precise_mode || g_ls_replay_active) {
        cpu->pc = target;
        return 1;
    }
    const uint32_t ret = pc + 8;
    const uint32_t sp_before = cpu->gpr[29];
    cpu->pc = 0;
    if (overlay_loader_call_native(cpu, target)) {
        if (g_psx_call_bail || cpu->pc != 0)
            return 1;
        if (psx_call_contract(cpu, ret, sp_before))
            return 1;
        return dirty_ram_finish_call_return(cpu, ret, next);
    }
    if (call_stays_interpreted(target, is_jal)) {
        cpu->pc = target;
        return 1;
    }
    return dispatch_nonlocal_call(cpu, target, ret, next);
}

// The call step inside the call/return watch, when it is armed.
int watched_call_step(CPUState* cpu, uint32_t pc, uint32_t target, bool is_jal, uint32_t* next) {
    int slot = callret_armed() ? callret_begin(cpu, pc, target) : -1;
    int result = call_step(cpu, pc, target, is_jal, next);
    if (slot >= 0)
        callret_end(slot, cpu, result == 0 ? 10 : 14);
    return result;
}

// JR and JALR.
HANDLER int exec_jump_register(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    uint32_t* r = cpu->gpr;
    const uint32_t a = r[f_rs(insn)], rd = f_rd(insn);
    if ((insn & 0x3F) == 0x08) { // JR
        if (a & 3)
            return raise_address_error(cpu, pc, kExcAddressLoad, a);
        if (exec_delay_slot(cpu, pc + 4))
            return 1;
        cpu->pc = a;
        return 1;
    }
    // JALR: the target is read before the link is written.
    if (a & 3)
        return raise_address_error(cpu, pc, kExcAddressLoad, a);
    if (rd != 0)
        r[rd] = pc + 8;
    if (exec_delay_slot(cpu, pc + 4))
        return 1;
    if (rd != 31) {
        cpu->pc = a;
        return 1;
    }
    return watched_call_step(cpu, pc, a, false, next);
}

HANDLER int exec_syscall(CPUState* cpu, uint32_t pc, uint32_t insn) {
    cpu->pc = pc;
    // The call may run guest code in nested dispatches or leave by an
    // escape: the slot state must not leak into either.
    const bool in_slot = s_in_delay_slot;
    s_in_delay_slot = false;
    psx_syscall(cpu, (insn >> 6) & 0xFFFFF);
    s_in_delay_slot = in_slot;
    // A call that left `pc` at the SYSCALL itself (a change-thread call to
    // the running thread) continues in line; re-executing it would loop.
    const bool moved = cpu->pc != 0 && cpu->pc != pc;
    if (in_slot && moved)
        s_slot_redirect = true;
    return moved ? 1 : 0;
}

HANDLER int exec_break(CPUState* cpu, uint32_t pc, uint32_t insn) {
    psx_break(cpu, (insn >> 6) & 0xFFFFF, pc);
    cpu->gpr[0] = 0;
    return 0;
}

// MFHI, MTHI, MFLO, MTLO.
HANDLER int exec_hilo(CPUState* cpu, uint32_t insn) {
    uint32_t* r = cpu->gpr;
    const uint32_t rd = f_rd(insn);
    const uint32_t a = r[f_rs(insn)], b = r[f_rt(insn)];
    switch (insn & 0x3F) {
    case 0x10:
        psx_muldiv_stall(cpu);
        r[rd] = cpu->hi;
        pgxp(psx_pgxp_alu, cpu, insn, r[rd], a, b);
        break;
    case 0x11:
        cpu->hi = a;
        pgxp(psx_pgxp_alu, cpu, insn, a, a, b);
        break;
    case 0x12:
        psx_muldiv_stall(cpu);
        r[rd] = cpu->lo;
        pgxp(psx_pgxp_alu, cpu, insn, r[rd], a, b);
        break;
    default:
        cpu->lo = a;
        pgxp(psx_pgxp_alu, cpu, insn, a, a, b);
        break;
    }
    r[0] = 0;
    return 0;
}

// HI and LO of MULT, MULTU, DIV or DIVU (`funct`) on `a` and `b`; returns
// the cycles until they are ready.
inline uint32_t muldiv_result(uint32_t funct, uint32_t a, uint32_t b, uint32_t* hi, uint32_t* lo) {
    switch (funct) {
    case 0x18: {
        const int64_t p = int64_t(int32_t(a)) * int64_t(int32_t(b));
        *hi = uint32_t(uint64_t(p) >> 32);
        *lo = uint32_t(p);
        return psx_mult_latency_s(int32_t(a));
    }
    case 0x19: {
        const uint64_t p = uint64_t(a) * uint64_t(b);
        *hi = uint32_t(p >> 32);
        *lo = uint32_t(p);
        return psx_mult_latency_u(a);
    }
    case 0x1A: {
        const int32_t n = int32_t(a), d = int32_t(b);
        if (d == 0) {
            *lo = n >= 0 ? 0xFFFFFFFFu : 1u;
            *hi = a;
        } else if (a == 0x80000000u && d == -1) {
            *lo = 0x80000000u;
            *hi = 0;
        } else {
            *lo = uint32_t(n / d);
            *hi = uint32_t(n % d);
        }
        return 37;
    }
    default:
        if (b == 0) {
            *lo = 0xFFFFFFFFu;
            *hi = a;
        } else {
            *lo = a / b;
            *hi = a % b;
        }
        return 37;
    }
}

// MULT, MULTU, DIV, DIVU.
HANDLER int exec_muldiv(CPUState* cpu, uint32_t insn) {
    const uint32_t latency = muldiv_result(insn & 0x3F, cpu->gpr[f_rs(insn)], cpu->gpr[f_rt(insn)], &cpu->hi, &cpu->lo);
    pgxp(psx_pgxp_muldiv, cpu, insn, cpu->hi, cpu->lo);
    psx_muldiv_set(cpu, latency);
    cpu->gpr[0] = 0;
    return 0;
}

int exec_special(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    const uint32_t* r = cpu->gpr;
    const uint32_t rs = f_rs(insn), rd = f_rd(insn);
    const uint32_t a = r[rs], b = r[f_rt(insn)];
    const uint32_t sa = (insn >> 6) & 31;
    switch (insn & 0x3F) {
    case 0x00:
        return alu_result(cpu, insn, rd, b << sa, a, b, true);
    case 0x02:
        return alu_result(cpu, insn, rd, b >> sa, a, b, true);
    case 0x03:
        return alu_result(cpu, insn, rd, uint32_t(int32_t(b) >> sa), a, b, true);
    case 0x04:
        return alu_result(cpu, insn, rd, b << (a & 31), a, b, true);
    case 0x06:
        return alu_result(cpu, insn, rd, b >> (a & 31), a, b, true);
    case 0x07:
        return alu_result(cpu, insn, rd, uint32_t(int32_t(b) >> (a & 31)), a, b, true);
    case 0x08:
    case 0x09:
        return exec_jump_register(cpu, pc, insn, next);
    case 0x0C:
        return exec_syscall(cpu, pc, insn);
    case 0x0D:
        return exec_break(cpu, pc, insn);
    case 0x0F: // SYNC
        cpu->gpr[0] = 0;
        return 0;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
        return exec_hilo(cpu, insn);
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
        return exec_muldiv(cpu, insn);
    case 0x20:
    case 0x21:
        return alu_result(cpu, insn, rd, a + b, a, b, true);
    case 0x22:
    case 0x23:
        return alu_result(cpu, insn, rd, a - b, a, b, true);
    case 0x24:
        return alu_result(cpu, insn, rd, a & b, a, b, false);
    case 0x25:
        return alu_result(cpu, insn, rd, a | b, a, b, true);
    case 0x26:
        return alu_result(cpu, insn, rd, a ^ b, a, b, false);
    case 0x27:
        return alu_result(cpu, insn, rd, ~(a | b), a, b, false);
    case 0x2A:
        return alu_result(cpu, insn, rd, int32_t(a) < int32_t(b) ? 1u : 0u, a, b, false);
    case 0x2B:
        return alu_result(cpu, insn, rd, a < b ? 1u : 0u, a, b, false);
    default:
        return unsupported(pc, insn, "SPECIAL funct");
    }
}

inline uint32_t lwl_merge(uint32_t t, uint32_t w, uint32_t k) {
    switch (k) {
    case 0:
        return (t & 0x00FFFFFFu) | (w << 24);
    case 1:
        return (t & 0x0000FFFFu) | (w << 16);
    case 2:
        return (t & 0x000000FFu) | (w << 8);
    default:
        return w;
    }
}

inline uint32_t lwr_merge(uint32_t t, uint32_t w, uint32_t k) {
    switch (k) {
    case 0:
        return w;
    case 1:
        return (t & 0xFF000000u) | (w >> 8);
    case 2:
        return (t & 0xFFFF0000u) | (w >> 16);
    default:
        return (t & 0xFFFFFF00u) | (w >> 24);
    }
}

HANDLER int exec_cop0(CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    switch (rs) {
    case 0:
    case 2:
        cpu->gpr[rt] = cpu->cop0[rd];
        cpu->gpr[0] = 0;
        cpu->load_stall_cycles = 0;
        cpu->load_pending_reg = uint8_t(rt);
        return 0;
    case 4:
    case 6: {
        const uint32_t v = cpu->gpr[rt];
        if (rd == PSX_COP0_CAUSE)
            cpu->cop0[rd] = (cpu->cop0[rd] & ~0x300u) | (v & 0x300u);
        else
            cpu->cop0[rd] = v;
        if (rd != PSX_COP0_SR && rd != PSX_COP0_CAUSE)
            return 0;
        const uint32_t sr = cpu->cop0[PSX_COP0_SR];
        if (!(sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) || !(sr & 1))
            return 0;
        // A software interrupt is due now.
        const uint32_t resume = pc + 4;
        cpu->pc = resume;
        g_dirty_safe_resume_pc = resume;
        const bool in_slot = s_in_delay_slot;
        s_in_delay_slot = false;
        psx_check_interrupts(cpu);
        s_in_delay_slot = in_slot;
        g_dirty_safe_resume_pc = 0;
        const bool moved = cpu->pc != 0 && cpu->pc != resume;
        if (in_slot && moved)
            s_slot_redirect = true;
        return moved ? 1 : 0;
    }
    default:
        if (rs == 0x10 && (insn & 0x3F) == 0x10) {
            const uint32_t sr = cpu->cop0[PSX_COP0_SR];
            cpu->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            return 0;
        }
        return unsupported(pc, insn, "COP0 op");
    }
}

HANDLER int exec_cop2(CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    if (rs >= 0x10) {
        gte_execute(cpu, insn & 0x1FFFFFFu);
        return 0;
    }
    switch (rs) {
    case 0:
    case 2: {
        psx_gte_read(cpu, rt);
        const uint32_t v = rs == 0 ? gte_read_data(cpu, rd) : gte_read_ctrl(cpu, rd);
        cpu->gpr[rt] = v;
        cpu->gpr[0] = 0;
        pgxp(psx_pgxp_cop2, cpu, insn, v, 0);
        return 0;
    }
    case 4:
        psx_gte_stall(cpu);
        gte_write_data(cpu, rd, cpu->gpr[rt]);
        pgxp(psx_pgxp_cop2, cpu, insn, cpu->gpr[rt], 0);
        return 0;
    case 6:
        psx_gte_stall(cpu);
        gte_write_ctrl(cpu, rd, cpu->gpr[rt]);
        return 0;
    default:
        return unsupported(pc, insn, "COP2 op");
    }
}

HANDLER int exec_regimm(CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t kind = f_rt(insn);
    if (kind != 0x00 && kind != 0x01 && kind != 0x10 && kind != 0x11)
        return unsupported(pc, insn, "REGIMM rt");
    const uint32_t a = cpu->gpr[f_rs(insn)];
    bool taken = (kind & 1) ? int32_t(a) >= 0 : int32_t(a) < 0;
    if (kind & 0x10)
        cpu->gpr[31] = pc + 8;
    return finish_branch(cpu, pc, insn, taken);
}

// J and JAL.
HANDLER int exec_jump(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t op, uint32_t* next) {
    const uint32_t target = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
    if (op == 0x02) {
        if (exec_delay_slot(cpu, pc + 4))
            return 1;
        cpu->pc = target;
        return 1;
    }
    cpu->gpr[31] = pc + 8;
    if (exec_delay_slot(cpu, pc + 4))
        return 1;
    // The call/return watch sees direct calls as it sees JALR.
    return watched_call_step(cpu, pc, target, true, next);
}

HANDLER int exec_load(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t op) {
    uint32_t* r = cpu->gpr;
    const uint32_t rs = f_rs(insn), rt = f_rt(insn);
    const uint32_t address = r[rs] + simm(insn);
    switch (op) {
    case 0x20: {
        const uint32_t v = psx_cyc_load_byte(cpu, address, rt, 1u << rs);
        r[rt] = uint32_t(int32_t(int8_t(v)));
        break;
    }
    case 0x24: {
        const uint32_t v = psx_cyc_load_byte(cpu, address, rt, 1u << rs);
        r[rt] = v & 0xFF;
        break;
    }
    case 0x21:
    case 0x25: {
        if (address & 1)
            return raise_address_error(cpu, pc, kExcAddressLoad, address);
        const uint32_t v = psx_cyc_load_half(cpu, address, rt, 1u << rs);
        r[rt] = op == 0x21 ? uint32_t(int32_t(int16_t(v))) : (v & 0xFFFF);
        break;
    }
    case 0x23:
        if (address & 3)
            return raise_address_error(cpu, pc, kExcAddressLoad, address);
        r[rt] = psx_cyc_load_word(cpu, address, rt, 1u << rs);
        break;
    default: { // LWL, LWR
        const uint32_t w = psx_cyc_load_word(cpu, address & ~3u, rt, 1u << rs);
        r[rt] = op == 0x22 ? lwl_merge(r[rt], w, address & 3) : lwr_merge(r[rt], w, address & 3);
        break;
    }
    }
    pgxp(psx_pgxp_load, cpu, insn, address, r[rt]);
    r[0] = 0;
    return 0;
}

HANDLER int exec_store(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t op) {
    const uint32_t* r = cpu->gpr;
    const uint32_t rt = f_rt(insn);
    const uint32_t address = r[f_rs(insn)] + simm(insn);
    switch (op) {
    case 0x28:
        g_debug_last_store_pc = pc;
        cpu->write_byte(address, r[rt] & 0xFF);
        pgxp(psx_pgxp_store, cpu, insn, address, r[rt]);
        return 0;
    case 0x29: {
        if (address & 1)
            return raise_address_error(cpu, pc, kExcAddressStore, address);
        g_debug_last_store_pc = pc;
        const uint32_t v = r[rt] & 0xFFFF;
        cpu->write_half(address, v);
        pgxp(psx_pgxp_store, cpu, insn, address, v);
        return 0;
    }
    case 0x2B:
        if (address & 3)
            return raise_address_error(cpu, pc, kExcAddressStore, address);
        g_debug_last_store_pc = pc;
        cpu->write_word(address, r[rt]);
        pgxp(psx_pgxp_store, cpu, insn, address, r[rt]);
        return 0;
    default: { // SWL, SWR
        g_debug_last_store_pc = pc;
        const uint32_t aligned = address & ~3u;
        const uint32_t m = cpu->read_word(aligned);
        const uint32_t t = r[rt];
        const uint32_t k = address & 3;
        uint32_t v;
        if (op == 0x2A) {
            static const uint32_t keep[4] = {0xFFFFFF00u, 0xFFFF0000u, 0xFF000000u, 0};
            v = (m & keep[k]) | (t >> (24 - 8 * k));
        } else {
            static const uint32_t keep[4] = {0, 0xFFu, 0xFFFFu, 0xFFFFFFu};
            v = (m & keep[k]) | (t << (8 * k));
        }
        cpu->write_word(aligned, v);
        pgxp(psx_pgxp_store, cpu, insn, address, v);
        return 0;
    }
    }
}

// LWC2 and SWC2.
HANDLER int exec_gte_transfer(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t op) {
    const uint32_t rt = f_rt(insn);
    const uint32_t address = cpu->gpr[f_rs(insn)] + simm(insn);
    psx_gte_stall(cpu);
    if (op == 0x32) {
        const uint32_t v = psx_cyc_lwc2_read(cpu, address);
        gte_write_data(cpu, rt, v);
        pgxp(psx_pgxp_cop2, cpu, insn, v, address);
        return 0;
    }
    g_debug_last_store_pc = pc;
    const uint32_t v = gte_read_data(cpu, rt);
    cpu->write_word(address, v);
    gte_precision_store_word(address, rt);
    pgxp(psx_pgxp_cop2, cpu, insn, v, address);
    return 0;
}

// execute_plain and exec_one_fetched run for every interpreted instruction:
// each starts on its own cache line, or their speed moves by several per cent
// with whatever code the linker happens to place before them.
#define HOT_ENTRY __attribute__((aligned(64)))

HOT_ENTRY int execute_plain(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t op, uint32_t* next) {
    const uint32_t* r = cpu->gpr;
    const uint32_t rt = f_rt(insn);
    const uint32_t a = r[f_rs(insn)];
    const uint32_t imm = insn & 0xFFFF;
    switch (op) {
    case 0x00:
        return exec_special(cpu, pc, insn, next);
    case 0x01:
        return exec_regimm(cpu, pc, insn);
    case 0x02:
    case 0x03:
        return exec_jump(cpu, pc, insn, op, next);
    case 0x04:
        return finish_branch(cpu, pc, insn, a == r[rt]);
    case 0x05:
        return finish_branch(cpu, pc, insn, a != r[rt]);
    case 0x06:
        return finish_branch(cpu, pc, insn, int32_t(a) <= 0);
    case 0x07:
        return finish_branch(cpu, pc, insn, int32_t(a) > 0);
    case 0x08:
    case 0x09:
        return alu_result(cpu, insn, rt, a + simm(insn), a, 0, true);
    case 0x0A:
        return alu_result(cpu, insn, rt, int32_t(a) < int32_t(simm(insn)) ? 1u : 0u, a, 0, false);
    case 0x0B:
        return alu_result(cpu, insn, rt, a < simm(insn) ? 1u : 0u, a, 0, false);
    case 0x0C:
        return alu_result(cpu, insn, rt, a & imm, a, 0, false);
    case 0x0D:
        return alu_result(cpu, insn, rt, a | imm, a, 0, true);
    case 0x0E:
        return alu_result(cpu, insn, rt, a ^ imm, a, 0, false);
    case 0x0F:
        return alu_result(cpu, insn, rt, insn << 16, a, 0, true);
    case 0x10:
        return exec_cop0(cpu, pc, insn);
    case 0x12:
        return exec_cop2(cpu, pc, insn);
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
        return exec_load(cpu, pc, insn, op);
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2E:
        return exec_store(cpu, pc, insn, op);
    case 0x32:
    case 0x3A:
        return exec_gte_transfer(cpu, pc, insn, op);
    default:
        return unsupported(pc, insn, "primary opcode");
    }
}

// ---- Widescreen hooks ----
//
// The instructions at which translated code carries widescreen patches ask
// the widescreen layer (interp_widescreen.cpp) before they take their plain
// result. Without anything configured none of this runs: execute pays one
// well-predicted branch and the plain path stays as it is.

// ADDU, OR, SUB/SUBU from r0, SLT and SLTU.
HANDLER int exec_ws_special(CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t funct = insn & 0x3F, rd = f_rd(insn);
    if ((funct == 0x21 || funct == 0x25) && interp_ws_backdrop(cpu, pc, insn))
        return 0;
    const uint32_t a = cpu->gpr[f_rs(insn)], b = cpu->gpr[f_rt(insn)];
    switch (funct) {
    case 0x21:
        return alu_result(cpu, insn, rd, a + b, a, b, true);
    case 0x25:
        return alu_result(cpu, insn, rd, a | b, a, b, true);
    case 0x22:
    case 0x23:
        return alu_result(cpu, insn, rd, interp_ws_negsub(pc, b), a, b, true);
    default: // SLT, SLTU
        return alu_result(cpu, insn, rd, interp_ws_slt(cpu, pc, insn), a, b, false);
    }
}

// ADDI, ADDIU, SLTI, SLTIU and LUI.
HANDLER int exec_ws_immediate(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t op) {
    const uint32_t rt = f_rt(insn);
    if ((op == 0x08 || op == 0x09) && interp_ws_backdrop(cpu, pc, insn))
        return 0;
    const uint32_t a = cpu->gpr[f_rs(insn)];
    switch (op) {
    case 0x08:
    case 0x09:
        return alu_result(cpu, insn, rt, interp_ws_addi(pc, insn, a), a, 0, true);
    case 0x0A:
        return alu_result(cpu, insn, rt, interp_ws_slti(cpu, pc, insn), a, 0, false);
    case 0x0B:
        return alu_result(cpu, insn, rt, interp_ws_sltiu(cpu, pc, insn), a, 0, false);
    default: // LUI
        return alu_result(cpu, insn, rt, interp_ws_lui(pc, insn), a, 0, true);
    }
}

HANDLER int exec_ws_bltz(CPUState* cpu, uint32_t pc, uint32_t insn) {
    return finish_branch(cpu, pc, insn, interp_ws_bltz(pc, cpu->gpr[f_rs(insn)]) != 0);
}

// LW: the site is asked before the load, its value applied after it.
HANDLER int exec_ws_load_word(CPUState* cpu, uint32_t pc, uint32_t insn) {
    uint32_t* r = cpu->gpr;
    const uint32_t rs = f_rs(insn), rt = f_rt(insn);
    const uint32_t address = r[rs] + simm(insn);
    if (address & 3)
        return raise_address_error(cpu, pc, kExcAddressLoad, address);
    const int site = interp_ws_lw_site(pc);
    r[rt] = interp_ws_lw_value(site, psx_cyc_load_word(cpu, address, rt, 1u << rs));
    pgxp(psx_pgxp_load, cpu, insn, address, r[rt]);
    r[0] = 0;
    return 0;
}

HANDLER int exec_ws_store_half(CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t address = cpu->gpr[f_rs(insn)] + simm(insn);
    if (address & 1)
        return raise_address_error(cpu, pc, kExcAddressStore, address);
    g_debug_last_store_pc = pc;
    const uint32_t v = interp_ws_sh(pc, cpu->gpr[f_rt(insn)]);
    cpu->write_half(address, v);
    pgxp(psx_pgxp_store, cpu, insn, address, v);
    return 0;
}

// The hooked instructions take their widescreen path, all others the plain one.
HANDLER int execute_ws(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t op, uint32_t* next) {
    switch (op) {
    case 0x00: {
        const uint32_t funct = insn & 0x3F;
        if (funct == 0x21 || funct == 0x25 || funct == 0x2A || funct == 0x2B ||
            ((funct == 0x22 || funct == 0x23) && f_rs(insn) == 0))
            return exec_ws_special(cpu, pc, insn);
        break;
    }
    case 0x01:
        if (f_rt(insn) == 0x00)
            return exec_ws_bltz(cpu, pc, insn);
        break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0F:
        return exec_ws_immediate(cpu, pc, insn, op);
    case 0x23:
        return exec_ws_load_word(cpu, pc, insn);
    case 0x29:
        return exec_ws_store_half(cpu, pc, insn);
    default:
        break;
    }
    return execute_plain(cpu, pc, insn, op, next);
}

inline int execute(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t op, uint32_t* next) {
    if (__builtin_expect(g_ws_interp_hooks != 0, 0))
        return execute_ws(cpu, pc, insn, op, next);
    return execute_plain(cpu, pc, insn, op, next);
}

#undef HANDLER

} // namespace

extern "C" {

bool g_unsupported_seen;
uint32_t g_unsupported_pc;
uint32_t g_unsupported_insn;
const char* g_unsupported_reason;
uint64_t g_dirty_ram_aborts;
uint64_t g_dirty_ram_insns_run;
int32_t g_nl_exit_code;

uint32_t fetch_word(uint32_t phys) {
    phys &= 0x1FFFFFFFu;
    if (phys >= 0x800000u)
        return 0;
    uint32_t w;
    memcpy(&w, g_psx_ram + (phys & 0x1FFFFCu), 4);
    return w;
}

void interp_fetch_outside(uint32_t pc) {
    unsupported(pc, 0, "fetch outside RAM");
}

bool dirty_ram_word_looks_decodable(uint32_t word) {
    if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu)
        return false;
    const uint32_t op = word >> 26;
    if (op == 0)
        return (kDecodableSpecial >> (word & 0x3F)) & 1;
    if (op == 1) {
        const uint32_t rt = (word >> 16) & 31;
        return rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11;
    }
    if ((op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B))
        return true;
    return op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

void dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (!s_ld_pend_armed)
        return;
    s_ld_pend_age = false;
    commit_pending_load(cpu);
}

void dirty_ram_ld_delay_discard(void) {
    s_ld_pend_armed = false;
    s_ld_pend_age = false;
    s_ld_pend_rt = 0;
    s_ld_pend_val = 0;
}

__attribute__((noinline)) int exec_one_fetched_full(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    // 1. The pending kernel load lands after its delay slot; an LWL/LWR to the
    // same register in the slot merges into the new value instead.
    if (s_ld_pend_armed) {
        if (s_ld_pend_age || ((insn & 0xEC000000u) == 0x88000000u && f_rt(insn) == s_ld_pend_rt)) {
            s_ld_pend_age = false;
            commit_pending_load(cpu);
        } else {
            s_ld_pend_age = true;
        }
    }

    const uint32_t op = insn >> 26;
    const bool is_load = is_load_op(op);

    // 2. Loads in kernel or ROM code get the architectural load delay.
    bool candidate = false;
    uint32_t old_value = 0;
    const uint32_t rt = f_rt(insn);
    if (is_load && rt != 0 && kernel_or_rom(pc)) {
        candidate = true;
        old_value = cpu->gpr[rt];
        s_exception_raised = false;
    }

    mark_executed(pc);
    *next = pc + 4;

    // 5. Instruction cache: only a tag mismatch costs a call.
    if (!g_ls_replay_active) {
        if (__builtin_expect(s_icache_active < 0, 0))
            s_icache_active = psx_icache_enabled() ? 1 : 0;
        if (!icache_hit(pc))
            psx_icache_fetch_miss(cpu, pc);
    }

    // 6. Loads charge their cycles inside the timed load routines.
    if (!is_load)
        issue_step(cpu, insn, op);

    const int result = execute(cpu, pc, insn, op, next);

    // 9. Arm the delayed load: the next instruction still sees the old value.
    if (candidate && !s_exception_raised && !(g_unsupported_seen && g_unsupported_pc == pc)) {
        const uint32_t loaded = cpu->gpr[rt];
        if (s_ld_pend_armed && s_ld_pend_rt != rt && s_ld_pend_rt != 0)
            commit_pending_load(cpu);
        cpu->gpr[rt] = old_value;
        s_ld_pend_rt = rt;
        s_ld_pend_val = loaded;
        s_ld_pend_age = false;
        s_ld_pend_armed = true;
        cpu->gpr[0] = 0;
    }
    return result;
}

HOT_ENTRY int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next) {
    // The common case makes no call before the instruction's own work and so
    // needs no stack frame. Anything else takes the full path, which repeats
    // only steps that change nothing the second time.
    if (__builtin_expect(s_ld_pend_armed || g_ls_replay_active || s_icache_active < 0 || kernel_or_rom(pc), 0))
        return exec_one_fetched_full(cpu, pc, insn, next);
    mark_executed(pc);
    if (!icache_hit(pc))
        return exec_one_fetched_full(cpu, pc, insn, next);
    const uint32_t op = insn >> 26;
    if (!is_load_op(op)) {
        uint8_t& shadow = cpu->load_countdown[cpu->load_countdown_reg];
        if (shadow)
            shadow--;
        else if (!charge_one_cycle_plain())
            return exec_one_fetched_full(cpu, pc, insn, next);
        issue_scoreboard(cpu, insn, op);
    }
    *next = pc + 4;
    return execute(cpu, pc, insn, op, next);
}

int exec_delay_slot(CPUState* cpu, uint32_t pc) {
    uint32_t insn;
    if (!interp_fetch(pc, &insn))
        return 0;
    if (is_control_transfer(insn)) {
        unsupported(pc, insn, "control-transfer in delay slot");
        return 0;
    }
    const bool outer_slot = s_in_delay_slot;
    const uint32_t outer_branch = s_slot_branch_pc;
    s_in_delay_slot = true;
    s_slot_branch_pc = pc - 4;
    s_slot_redirect = false;
    uint32_t next;
    exec_one_fetched(cpu, pc, insn, &next);
    const bool redirect = s_slot_redirect;
    s_in_delay_slot = outer_slot;
    s_slot_branch_pc = outer_branch;
    s_slot_redirect = false;
    g_dirty_ram_insns_run++;
    return redirect ? 1 : 0;
}

} // extern "C"

// ---- Decoded path ----
//
// The dispatch loop spends most of its time on instructions that need none
// of exec_one_fetched's generality: ALU operations, RAM loads and stores and
// branches in user code, with the clock and instruction-cache models in
// their common case. interp_run_decoded runs a stretch of those without
// returning to the dispatch loop, from a cache of decoded words: one entry
// per RAM word, valid while the word in RAM still equals the word it was
// decoded from. The comparison is made at every fetch, so self-modifying
// code, DMA and savestate loads need no invalidation of their own.
//
// Every step is the one exec_one_fetched's shortcut takes, in the same
// order; anything else (a mode that shortcut refuses, a cache miss, a clock
// service falling due, an instruction kind not listed here) is left to
// exec_one_fetched before anything changes. The dispatch loop's own work
// between two plain instructions is done here too; the last instruction of
// a stretch is handed back to the loop, which finishes it as before.

namespace {

// Instruction kinds of the decoded path. Kind 0 is SLL, so that a zeroed
// entry is the correct decoding of the zero word (NOP) and the cache needs
// no validity flag.
enum Kind : uint8_t {
    kSll,
    kSrl,
    kSra,
    kSllv,
    kSrlv,
    kSrav,
    kAddu,
    kSubu,
    kAnd,
    kOr,
    kXor,
    kNor,
    kSlt,
    kSltu,
    kAddiu,
    kSlti,
    kSltiu,
    kAndi,
    kOri,
    kXori,
    kLui,
    kLastAlu = kLui, // ALU kinds can neither raise nor transfer control
    kLoad,
    kLw, // the common load, with its RAM case in line
    kStore,
    kBeq,
    kBne,
    kBlez,
    kBgtz,
    kBltz,
    kBgez,
    kBltzal,
    kBgezal,
    kJ,
    kJr,
    kJal,
    kJalr,   // with r31 as the link
    kHilo,   // MFHI, MTHI, MFLO, MTLO
    kMulDiv, // MULT, MULTU, DIV, DIVU
    kOther,  // exec_one_fetched runs it
};

struct Decoded {
    uint32_t word; // the instruction word this entry was decoded from
    Kind kind;
    uint8_t d, s, t; // destination, first and second source register
    // The immediate as the operation uses it, the shift amount, the byte
    // offset, the primary opcode (kLoad, kStore) or the function (kHilo, kMulDiv).
    uint32_t imm;
    uint8_t clear[3]; // countdowns the issue step clears; 0 (cleared anyway) for none
    uint8_t no_roles; // the issue step clears nothing, not even r0's countdown
};
static_assert(sizeof(Decoded) == 16, "four entries per cache line");

constexpr uint32_t kDecodedEntries = 0x200000u / 4;

Decoded* s_decoded;       // mapped on first use
bool s_decoded_on = true; // tests turn it off to run the reference path

Decoded decode(uint32_t insn) {
    Decoded e{};
    e.word = insn;
    e.kind = kOther;
    const uint32_t op = insn >> 26, rs = f_rs(insn), rt = f_rt(insn), rd = f_rd(insn);
    e.s = uint8_t(rs);
    e.t = uint8_t(rt);
    e.d = uint8_t(rt);
    e.imm = simm(insn);
    if (op == 0) {
        static const Kind special[64] = {kSll,    kOther,  kSrl,    kSra,    kSllv,  kOther, kSrlv,  kSrav,   // 0x00
                                         kJr,     kOther,  kOther,  kOther,  kOther, kOther, kOther, kOther,  // 0x08
                                         kHilo,   kHilo,   kHilo,   kHilo,   kOther, kOther, kOther, kOther,  // 0x10
                                         kMulDiv, kMulDiv, kMulDiv, kMulDiv, kOther, kOther, kOther, kOther,  // 0x18
                                         kAddu,   kAddu,   kSubu,   kSubu,   kAnd,   kOr,    kXor,   kNor,    // 0x20
                                         kOther,  kOther,  kSlt,    kSltu,   kOther, kOther, kOther, kOther,  // 0x28
                                         kOther,  kOther,  kOther,  kOther,  kOther, kOther, kOther, kOther,  // 0x30
                                         kOther,  kOther,  kOther,  kOther,  kOther, kOther, kOther, kOther}; // 0x38
        e.kind = (insn & 0x3F) == 0x09 && rd == 31 ? kJalr : special[insn & 0x3F];
        e.d = uint8_t(rd);
        e.imm = e.kind == kHilo || e.kind == kMulDiv ? insn & 0x3F : (insn >> 6) & 31;
    } else if (op == 1) {
        static const Kind regimm[4] = {kBltz, kBgez, kBltzal, kBgezal};
        if (rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11)
            e.kind = regimm[(rt & 1) | ((rt >> 3) & 2)];
        e.imm = simm(insn) << 2;
    } else if (op == 2 || op == 3) {
        e.kind = op == 2 ? kJ : kJal;
        e.imm = (insn & 0x03FFFFFFu) << 2;
    } else if (op >= 4 && op <= 7) {
        static const Kind branch[4] = {kBeq, kBne, kBlez, kBgtz};
        e.kind = branch[op - 4];
        e.imm = simm(insn) << 2;
    } else if (op >= 0x08 && op <= 0x0F) {
        static const Kind immediate[8] = {kAddiu, kAddiu, kSlti, kSltiu, kAndi, kOri, kXori, kLui};
        e.kind = immediate[op - 8];
        if (op >= 0x0C && op <= 0x0E)
            e.imm = insn & 0xFFFF;
        else if (op == 0x0F)
            e.imm = insn << 16;
    } else if (op == 0x23) {
        e.kind = kLw;
    } else if (op >= 0x20 && op <= 0x26) {
        e.kind = kLoad;
        e.imm = op;
    } else if (op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E) {
        e.kind = kStore;
        e.imm = op;
    }

    uint8_t roles = roles_of(insn, op);
    if (op == 1 && (rt & 0x1E) == 0x10)
        roles |= R31;
    e.no_roles = roles == 0;
    // At most three roles at once: rs, rt, rd, or rs and r31.
    uint8_t* clear = e.clear;
    if (roles & RS)
        *clear++ = uint8_t(rs);
    if (roles & RT)
        *clear++ = uint8_t(rt);
    if (roles & RD)
        *clear++ = uint8_t(rd);
    if (roles & R31)
        *clear++ = 31;
    return e;
}

#define ALWAYS_INLINE inline __attribute__((always_inline))

// What exec_one_fetched's shortcut requires of the machine, and the modes
// whose hooks the decoded path does not carry. Only the full path, a load,
// a store or a delay slot run by exec_delay_slot can change any of them.
ALWAYS_INLINE bool decoded_modes_plain() {
    return !(s_ld_pend_armed | (g_ls_replay_active != 0) | (s_icache_active < 0) | (g_ws_interp_hooks != 0) |
             (g_pgxp_active != 0));
}

// User code in RAM; the same for every word of a 4 KiB page.
ALWAYS_INLINE bool decoded_page_plain(uint32_t pc) {
    return !kernel_or_rom(pc) && (pc & 0x1FFFFFFFu) < 0x800000u;
}

// The decoded entry of the RAM word at `pc`, decoded again when the word
// changed.
ALWAYS_INLINE const Decoded* decoded_at(uint32_t pc) {
    const uint32_t offset = pc & 0x1FFFFCu;
    uint32_t word;
    memcpy(&word, g_psx_ram + offset, 4);
    Decoded* e = &s_decoded[offset >> 2];
    if (__builtin_expect(e->word != word, 0))
        *e = decode(word);
    return e;
}

// The clock as the decoded path keeps it between calls out of the
// interpreter: the committed count in a register, and the bound below which
// one issue cycle is a plain increment as psx_advance_cycles_plain makes it
// (0 where another rule applies; charge_one_cycle_plain then decides). The
// scoreboard's byte stores could alias any global, so the compiler would
// otherwise reload the clock's globals after every instruction.
// g_dirty_ram_insns_run and whether the instruction-cache model runs are
// kept beside it for the same reason.
struct LocalClock {
    uint64_t now;
    uint64_t horizon;
    uint64_t insns;
    uint32_t batch; // g_psx_cyc_batch, which is written through
    bool icache;
    bool batch_inline; // psx_cyc_charge_inline may only grow the batch
};

ALWAYS_INLINE void clock_load(LocalClock& c) {
    c.now = psx_cycle_count;
    c.insns = g_dirty_ram_insns_run;
    c.icache = s_icache_active != 0;
    c.batch = g_psx_cyc_batch;
    c.batch_inline = !g_psx_cyc_local_acc && !psx_in_device_service && !g_event_step_conservative &&
                     !g_ls_replay_active && g_psx_cyc_bb_defer <= 0;
    c.horizon =
        (g_event_step_conservative || g_psx_cycle_fast_limit || g_ls_replay_active) ? 0 : psx_next_service_cycle;
}

ALWAYS_INLINE void clock_store(const LocalClock& c) {
    psx_cycle_count = c.now;
    g_dirty_ram_insns_run = c.insns;
}

// charge_one_cycle_plain on the local clock.
ALWAYS_INLINE bool clock_charge_one(LocalClock& c) {
    if (c.now + c.batch + 1 < c.horizon && c.batch != 0xFFFFFFFFu) {
        c.now += uint64_t(c.batch) + 1;
        if (c.batch) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            c.batch = 0;
        }
        return true;
    }
    if (c.horizon)
        return false; // psx_advance_cycles_is_plain(1) fails on the same test
    clock_store(c);
    const bool charged = charge_one_cycle_plain();
    clock_load(c);
    return charged;
}

// psx_cyc_charge_inline(n) on the local clock where it only grows the batch
// (`batch` and `limit` stand for g_psx_cyc_batch and its limit); false,
// with nothing changed, where it would call psx_cyc_charge.
ALWAYS_INLINE bool batch_charge_local(uint32_t& batch, uint32_t& limit, uint64_t now, uint32_t n) {
    const uint32_t sum = batch + n;
    if (batch)
        return sum > batch && sum < limit ? (batch = sum, true) : false;
    const uint64_t next = psx_next_service_cycle;
    const uint64_t ahead = next > now ? next - now : 1;
    const uint32_t first_limit = ahead < PSX_CYC_BATCH_LIMIT_CAP ? uint32_t(ahead) : PSX_CYC_BATCH_LIMIT_CAP;
    if (n >= first_limit)
        return false;
    batch = n;
    limit = first_limit;
    return true;
}

// psx_cyc_ram_load_timing on the local clock, where both of its charges
// only grow the batch: then no device runs and nothing outside the
// scoreboard and the batch changes. False, with nothing changed, otherwise.
ALWAYS_INLINE bool ram_load_timing_local(CPUState* cpu, uint32_t dst, uint32_t src, LocalClock& c) {
    if (!c.batch_inline)
        return false;
    uint8_t* countdown = cpu->load_countdown;
    const uint8_t shadow = countdown[cpu->load_countdown_reg];
    uint32_t batch = c.batch, limit = g_psx_cyc_batch_limit;
    if (!shadow && !batch_charge_local(batch, limit, c.now, 1))
        return false;
    const uint8_t retired = cpu->load_pending_reg == dst ? 0 : cpu->load_pending_reg;
    if (!batch_charge_local(batch, limit, c.now, 5 + ((uint32_t(retired) >> 4) & 2u)))
        return false;
    // The steps of psx_cyc_ram_load_timing in its order, the charges done.
    if (shadow)
        countdown[cpu->load_countdown_reg] = uint8_t(shadow - 1);
    if (src)
        countdown[src] = 0;
    countdown[retired] = uint8_t(cpu->load_stall_cycles);
    cpu->load_retired_reg = retired;
    countdown[cpu->load_countdown_reg | (retired & 31u)] = 0;
    cpu->load_countdown_reg = 0;
    cpu->load_stall_cycles = 5;
    cpu->load_pending_reg = uint8_t(dst);
    g_psx_cyc_batch = batch;
    g_psx_cyc_batch_limit = limit;
    c.batch = batch;
    return true;
}

// icache_hit with the model's switch as the clock holds it.
ALWAYS_INLINE bool icache_hit_local(const LocalClock& c, uint32_t pc) {
    return !c.icache || g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc;
}

// The issue cycle and scoreboard step of a non-load instruction, as
// exec_one_fetched's shortcut takes them. False, with nothing changed, when
// the cycle needs the full path.
ALWAYS_INLINE bool issue_decoded(CPUState* cpu, const Decoded* e, LocalClock& clock) {
    const LoadRegs regs = load_regs(cpu);
    uint8_t* countdown = cpu->load_countdown;
    uint8_t& shadow = countdown[cpu->load_countdown_reg];
    if (shadow)
        shadow--;
    else if (!clock_charge_one(clock))
        return false;
    if (!e->no_roles) {
        countdown[e->clear[0]] = 0;
        countdown[e->clear[1]] = 0;
        countdown[e->clear[2]] = 0;
        // No instruction has all four roles, so issue_scoreboard always
        // clears slot 32 too: a retire step outside the interpreter may
        // have written it, and the CPU record is compared byte for byte.
        countdown[32] = 0;
        countdown[0] = 0;
    }
    retire_previous_load(cpu, regs);
    return true;
}

// mark_executed for each word of [from, to] in turn (one page; none when
// `from` lies past `to`), a bitmap word at a time. The decoded path marks the
// words it ran so far before anything that could store into RAM.
ALWAYS_INLINE void mark_executed_run(uint32_t from, uint32_t to) {
    const uint32_t lo = from & 0x1FFFFFFFu, hi = to & 0x1FFFFFFFu;
    if (lo > hi || hi >= 0x200000u || (from & 3))
        return;
    uint32_t word = lo >> 7;
    const uint32_t last = hi >> 7;
    uint32_t mask = ~0u << ((lo >> 2) & 31);
    for (;;) {
        if (word == last)
            mask &= ~0u >> (31 - ((hi >> 2) & 31));
        if ((g_dirty_ram_exec_pc_bitmap[word] & mask) != mask) {
            g_dirty_ram_exec_pc_bitmap[word] |= mask;
            g_dirty_ram_pc_word_mask[lo >> 12] |= 1u << (word & 31);
            g_dirty_ram_exec_page_bitmap[lo >> 17] |= 1u << ((lo >> 12) & 31);
        }
        if (word == last)
            return;
        word++;
        mask = ~0u;
    }
}

// The modes the decoded path's transfers and calls ask about (see
// interp_run_decoded's transfer_modes).
ALWAYS_INLINE int decoded_modes(const CPUState* cpu) {
    if (!decoded_modes_plain() || !dirty_ram_transfer_modes_quiet(cpu))
        return 0;
    return callret_armed() ? 1 : 3;
}

// The result of an ALU kind; in a handler, whose kind is a constant, the
// switch folds away.
ALWAYS_INLINE uint32_t alu_value(Kind kind, uint32_t a, uint32_t b, uint32_t imm) {
    switch (kind) {
    case kSll:
        return b << imm;
    case kSrl:
        return b >> imm;
    case kSra:
        return uint32_t(int32_t(b) >> imm);
    case kSllv:
        return b << (a & 31);
    case kSrlv:
        return b >> (a & 31);
    case kSrav:
        return uint32_t(int32_t(b) >> (a & 31));
    case kAddu:
        return a + b;
    case kSubu:
        return a - b;
    case kAnd:
        return a & b;
    case kOr:
        return a | b;
    case kXor:
        return a ^ b;
    case kNor:
        return ~(a | b);
    case kSlt:
        return int32_t(a) < int32_t(b) ? 1u : 0u;
    case kSltu:
        return a < b ? 1u : 0u;
    case kAddiu:
        return a + imm;
    case kSlti:
        return int32_t(a) < int32_t(imm) ? 1u : 0u;
    case kSltiu:
        return a < imm ? 1u : 0u;
    case kAndi:
        return a & imm;
    case kOri:
        return a | imm;
    case kXori:
        return a ^ imm;
    default: // LUI
        return imm;
    }
}

} // namespace

extern "C" {

void interp_decoded_set_enabled(bool on) {
    s_decoded_on = on;
}

bool interp_decoded_enabled(void) {
    return s_decoded_on;
}

// Threaded: every handler ends in its own jump to the next one, so that the
// host's predictor sees which guest instruction follows which.
HOT_ENTRY int interp_run_decoded(CPUState* cpu, uint32_t* pc_io, uint32_t* next, InterpRunBounds* bounds,
                                 uint32_t* count) {
    if (__builtin_expect(!s_decoded, 0)) {
        if (s_decoded_on)
            s_decoded = static_cast<Decoded*>(table_map_zeroed(size_t(kDecodedEntries) * sizeof(Decoded)));
        if (!s_decoded)
            return -1;
    }
    uint32_t pc = *pc_io;
    if (!s_decoded_on || !decoded_modes_plain() || !decoded_page_plain(pc))
        return -1;

    static const void* const kHandlers[] = {&&sll,   &&srl,  &&sra,  &&sllv, &&srlv, &&srav,   &&addu,   &&subu,
                                            &&and_,  &&or_,  &&xor_, &&nor,  &&slt,  &&sltu,   &&addiu,  &&slti,
                                            &&sltiu, &&andi, &&ori,  &&xori, &&lui,  &&load,   &&lw,     &&store,
                                            &&beq,   &&bne,  &&blez, &&bgtz, &&bltz, &&bgez,   &&bltzal, &&bgezal,
                                            &&j,     &&jr,   &&jal,  &&jalr, &&hilo, &&muldiv, &&not_run};
    static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == kOther + 1, "one handler per kind");

    // Stepping on to pc + 4 is the dispatch loop's plain step unless it
    // reaches `ret`, leaves the page or the guard; a page that is not dirty
    // ends the stretch after one instruction.
    const uint32_t stop_pc = bounds->ret ? bounds->ret : 1;
    uint32_t page = bounds->page;
    uint32_t limit = bounds->page_dirty ? bounds->guard : 0;
    uint32_t n = *count;
    uint32_t* const r = cpu->gpr;
    const Decoded* e;
    uint32_t target;
    int result;
    LocalClock clock;
    clock_load(clock);
    const bool load_delay = psx_load_delay_enabled() != 0;
    // The words run since the last marking start here (see mark_executed_run).
    uint32_t run_start = pc;
    // The run the slot marked last: marked still, as long as nothing that may
    // clear executed-code bits (a store, a call out) ran since. A loop's
    // run is marked once, not at every pass.
    uint32_t marked_from = 1, marked_to = 0;
    // kTransferQuiet: dirty_ram_transfer_modes_quiet and decoded_modes_plain
    // hold; kCallUnwatched: besides, the call/return watch is off. -1 until
    // asked again after a call out.
    enum { kTransferQuiet = 1, kCallUnwatched = 2 };
    int transfer_modes = -1;
    // What the instruction before a delay slot was.
    enum { kNoCall, kCallJal, kCallJalr } call = kNoCall;

#define DECODED_DISPATCH()                                                                                             \
    do {                                                                                                               \
        if (!icache_hit_local(clock, pc))                                                                              \
            goto not_run;                                                                                              \
        e = decoded_at(pc);                                                                                            \
        goto* kHandlers[e->kind];                                                                                      \
    } while (0)
#define DECODED_STEP()                                                                                                 \
    do {                                                                                                               \
        const uint32_t after = pc + 4;                                                                                 \
        if (after == stop_pc || ((after & 0x1FFFFFFFu) >> 12) != page || n + 1 >= limit) {                             \
            result = 0;                                                                                                \
            goto leave;                                                                                                \
        }                                                                                                              \
        clock.insns++;                                                                                                 \
        n++;                                                                                                           \
        pc = after;                                                                                                    \
        DECODED_DISPATCH();                                                                                            \
    } while (0)
#define DECODED_ALU(label, kind)                                                                                       \
    label : {                                                                                                          \
        if (!issue_decoded(cpu, e, clock))                                                                             \
            goto not_run;                                                                                              \
        r[e->d] = alu_value(kind, r[e->s], r[e->t], e->imm);                                                           \
        r[0] = 0;                                                                                                      \
        DECODED_STEP();                                                                                                \
    }
// Before a call out of the interpreter, which may store into RAM: the words
// run so far (this one included) are marked, and the clock written back.
#define DECODED_BEFORE_CALL()                                                                                          \
    do {                                                                                                               \
        mark_executed_run(run_start, pc);                                                                              \
        run_start = pc + 4;                                                                                            \
        marked_from = 1;                                                                                               \
        clock_store(clock);                                                                                            \
    } while (0)
// After a call out of the interpreter: the clock is read again, the modes
// may have changed, and an unsupported instruction ends the stretch as it
// ends the dispatch.
#define DECODED_STEP_AFTER_CALL()                                                                                      \
    do {                                                                                                               \
        clock_load(clock);                                                                                             \
        transfer_modes = -1;                                                                                           \
        if (result != 0 || g_unsupported_seen)                                                                         \
            goto leave;                                                                                                \
        if (!decoded_modes_plain()) {                                                                                  \
            result = 0;                                                                                                \
            goto leave;                                                                                                \
        }                                                                                                              \
        DECODED_STEP();                                                                                                \
    } while (0)
#define DECODED_BRANCH(label, taken)                                                                                   \
    label : {                                                                                                          \
        if (!issue_decoded(cpu, e, clock))                                                                             \
            goto not_run;                                                                                              \
        target = (taken) ? pc + 4 + e->imm : pc + 8;                                                                   \
        call = kNoCall;                                                                                                \
        goto slot;                                                                                                     \
    }

    DECODED_DISPATCH();

    DECODED_ALU(sll, kSll)
    DECODED_ALU(srl, kSrl)
    DECODED_ALU(sra, kSra)
    DECODED_ALU(sllv, kSllv)
    DECODED_ALU(srlv, kSrlv)
    DECODED_ALU(srav, kSrav)
    DECODED_ALU(addu, kAddu)
    DECODED_ALU(subu, kSubu)
    DECODED_ALU(and_, kAnd)
    DECODED_ALU(or_, kOr)
    DECODED_ALU(xor_, kXor)
    DECODED_ALU(nor, kNor)
    DECODED_ALU(slt, kSlt)
    DECODED_ALU(sltu, kSltu)
    DECODED_ALU(addiu, kAddiu)
    DECODED_ALU(slti, kSlti)
    DECODED_ALU(sltiu, kSltiu)
    DECODED_ALU(andi, kAndi)
    DECODED_ALU(ori, kOri)
    DECODED_ALU(xori, kXori)
    DECODED_ALU(lui, kLui)

// LB, LBU, LH and LHU from RAM as LW below: psx_cyc_load_byte's and
// psx_cyc_load_half's RAM cases, whose timing is LW's where no poll-proof
// cycles are charged.
load : {
    const uint32_t address = r[e->s] + simm(e->word);
    const bool byte = e->imm == 0x20 || e->imm == 0x24;
    const bool half = e->imm == 0x21 || e->imm == 0x25;
    if (((byte && !psx_cyc_byte_read_needs_bus(address) && (!load_delay || psx_cyc_poll_proof() == 0)) ||
         (half && !(address & 1) && psx_cyc_load_reads_ram(address))) &&
        (!load_delay || ram_load_timing_local(cpu, e->t, e->s, clock))) {
        uint32_t value;
        if (byte) {
            const uint8_t v = g_psx_ram[address & 0x1FFFFFu];
            value = e->imm == 0x20 ? uint32_t(int32_t(int8_t(v))) : v;
        } else {
            uint16_t v;
            memcpy(&v, g_psx_ram + (address & 0x1FFFFEu), 2);
            value = e->imm == 0x21 ? uint32_t(int32_t(int16_t(v))) : v;
        }
        r[e->t] = value;
        r[0] = 0;
        DECODED_STEP();
    }
    DECODED_BEFORE_CALL();
    result = exec_load(cpu, pc, e->word, e->imm);
    DECODED_STEP_AFTER_CALL();
}

// LW: psx_cyc_load_word's RAM case without the calls; the rest as exec_load
// takes it. Its cycles may commit the clock's batch, and devices then run:
// a call out like any other.
lw : {
    const uint32_t address = r[e->s] + e->imm;
    if (!(address & 3) && psx_cyc_load_reads_ram(address) &&
        (!load_delay || ram_load_timing_local(cpu, e->t, e->s, clock))) {
        uint32_t value;
        memcpy(&value, g_psx_ram + (address & 0x1FFFFCu), 4);
        r[e->t] = value;
        r[0] = 0;
        DECODED_STEP();
    }
    DECODED_BEFORE_CALL();
    if ((address & 3) || !psx_cyc_load_reads_ram(address)) {
        result = exec_load(cpu, pc, e->word, 0x23);
        DECODED_STEP_AFTER_CALL();
    }
    if (load_delay)
        psx_cyc_ram_load_timing(cpu, e->t, 1u << e->s);
    uint32_t value;
    memcpy(&value, g_psx_ram + (address & 0x1FFFFCu), 4);
    r[e->t] = value;
    r[0] = 0;
    result = 0;
    DECODED_STEP_AFTER_CALL();
}

// SB, SH and SW whose store psx_ram_store_quiet takes: the bus's own work
// only, no device and no clock, so no call out.
store:
    if (!issue_decoded(cpu, e, clock))
        goto not_run;
    if (e->imm == 0x28 || e->imm == 0x29 || e->imm == 0x2B) {
        const uint32_t address = r[e->s] + simm(e->word);
        const uint32_t width = e->imm == 0x2B ? 4 : e->imm == 0x29 ? 2 : 1;
        const psx_bus_write_fn bus_write = width == 4   ? cpu->write_word
                                           : width == 2 ? cpu->write_half
                                                        : cpu->write_byte;
        const psx_bus_write_fn plain_write = width == 4 ? psx_write_word : width == 2 ? psx_write_half : psx_write_byte;
        if (!(address & (width - 1)) && bus_write == plain_write) {
            // Only a store into the page of the words run can touch their
            // bits; elsewhere they may be marked after it as well.
            if (((address ^ pc) & 0x1FF000u) == 0) {
                mark_executed_run(run_start, pc);
                run_start = pc + 4;
            }
            g_debug_last_store_pc = pc;
            marked_from = 1;
            if (psx_ram_store_quiet(address, r[e->t], width))
                DECODED_STEP();
        }
    }
    DECODED_BEFORE_CALL();
    result = exec_store(cpu, pc, e->word, e->imm);
    DECODED_STEP_AFTER_CALL();

// MFHI and MFLO wait for the multiply or divide as psx_muldiv_stall does:
// no wait and the one-cycle remainder in line, a longer wait (which runs
// devices) as a call out.
hilo:
    if (!issue_decoded(cpu, e, clock))
        goto not_run;
    if (e->imm == 0x11) {
        cpu->hi = r[e->s];
    } else if (e->imm == 0x13) {
        cpu->lo = r[e->s];
    } else {
        const uint64_t ready = cpu->muldiv_ready_cycle;
        if (ready > clock.now + 1) {
            DECODED_BEFORE_CALL();
            psx_muldiv_stall(cpu);
            r[e->d] = e->imm == 0x10 ? cpu->hi : cpu->lo;
            r[0] = 0;
            result = 0;
            DECODED_STEP_AFTER_CALL();
        }
        if (ready == clock.now + 1)
            cpu->muldiv_ready_cycle = ready - 1;
        r[e->d] = e->imm == 0x10 ? cpu->hi : cpu->lo;
    }
    r[0] = 0;
    DECODED_STEP();

// HI and LO are ready a latency after the committed count, which the local
// clock holds.
muldiv:
    if (!issue_decoded(cpu, e, clock))
        goto not_run;
    cpu->muldiv_ready_cycle = clock.now + muldiv_result(e->imm, r[e->s], r[e->t], &cpu->hi, &cpu->lo);
    r[0] = 0;
    DECODED_STEP();

    DECODED_BRANCH(beq, r[e->s] == r[e->t])
    DECODED_BRANCH(bne, r[e->s] != r[e->t])
    DECODED_BRANCH(blez, int32_t(r[e->s]) <= 0)
    DECODED_BRANCH(bgtz, int32_t(r[e->s]) > 0)
    DECODED_BRANCH(bltz, int32_t(r[e->s]) < 0)
    DECODED_BRANCH(bgez, int32_t(r[e->s]) >= 0)

bltzal:
bgezal : {
    const bool taken = e->kind == kBltzal ? int32_t(r[e->s]) < 0 : int32_t(r[e->s]) >= 0;
    if (!issue_decoded(cpu, e, clock))
        goto not_run;
    r[31] = pc + 8;
    target = taken ? pc + 4 + e->imm : pc + 8;
    call = kNoCall;
    goto slot;
}
j:
jal:
    if (!issue_decoded(cpu, e, clock))
        goto not_run;
    if (e->kind == kJal)
        r[31] = pc + 8;
    target = ((pc + 4) & 0xF0000000u) | e->imm;
    call = e->kind == kJal ? kCallJal : kNoCall;
    goto slot;
jr:
jalr:
    if (!issue_decoded(cpu, e, clock))
        goto not_run;
    // The target is read before the link is written.
    target = r[e->s];
    if (target & 3) {
        result = raise_address_error(cpu, pc, kExcAddressLoad, target);
        goto leave;
    }
    if (e->kind == kJalr)
        r[31] = pc + 8;
    call = e->kind == kJalr ? kCallJalr : kNoCall;
    goto slot;

// The delay slot: an ALU instruction on the page runs in line, as
// exec_delay_slot would run it; anything else runs there. Then a call's
// step: where it would only go on at the target (no library to run
// natively, the callee interpreted, the watch off), that is a transfer like
// a branch's.
slot : {
    const uint32_t at = pc + 4;
    bool slot_run = false;
    if ((at & 0xFFFu) != 0 && icache_hit_local(clock, at)) {
        const Decoded* slot_entry = decoded_at(at);
        if (slot_entry->kind <= kLastAlu && issue_decoded(cpu, slot_entry, clock)) {
            r[slot_entry->d] = alu_value(slot_entry->kind, r[slot_entry->s], r[slot_entry->t], slot_entry->imm);
            r[0] = 0;
            clock.insns++;
            if (run_start != marked_from || at != marked_to) {
                mark_executed_run(run_start, at);
                marked_from = run_start;
                marked_to = at;
            }
            slot_run = true;
        }
    }
    if (!slot_run) {
        DECODED_BEFORE_CALL();
        const int redirect = exec_delay_slot(cpu, at);
        clock_load(clock);
        transfer_modes = -1;
        if (redirect)
            goto transfer;
    }
    run_start = at + 4; // marked
    if (call == kNoCall) {
        cpu->pc = target;
        goto transfer;
    }
    if (transfer_modes < 0)
        transfer_modes = decoded_modes(cpu);
    if ((transfer_modes & kCallUnwatched) &&
        (g_precise_mode || g_ls_replay_active || call_stays_interpreted(target, call == kCallJal))) {
        cpu->pc = target;
        goto transfer;
    }
    clock_store(clock);
    marked_from = 1;
    result = watched_call_step(cpu, pc, target, call == kCallJal, next);
    clock_load(clock);
    transfer_modes = -1;
    if (result)
        goto transfer;
    // The callee ran and returned: the loop goes on at *next.
    *pc_io = pc;
    *count = n;
    return 0;
}

// A control transfer to cpu->pc, the words up to it marked. Where the loop's
// step after it is a quiet one (a slot run by exec_delay_slot may have
// changed the modes), the stretch goes on at the target, on the target's
// page. The modes that only a call out can change are asked once between
// calls out.
transfer:
    result = 1;
    if (transfer_modes < 0)
        transfer_modes = decoded_modes(cpu);
    if (!(transfer_modes & kTransferQuiet) || clock.batch ||
        !dirty_ram_transfer_quiet_inline(cpu, bounds->ret, bounds->kernel_start, n, clock.now, &clock.insns)) {
        clock_store(clock);
        marked_from = 1;
        if (!decoded_modes_plain() || !dirty_ram_transfer_quiet(cpu, bounds->ret, bounds->kernel_start, n)) {
            run_start = pc + 8; // marked; nothing more to mark at `leave`
            goto leave;
        }
        // A quiet step leaves the clock as it was.
        clock.insns = g_dirty_ram_insns_run;
    }
    n++;
    pc = cpu->pc;
    run_start = pc;
    page = (pc & 0x1FFFFFFFu) >> 12;
    limit = bounds->guard;
    bounds->page = page;
    bounds->page_dirty = true;
    DECODED_DISPATCH();

not_run:
    // exec_one_fetched marks this word before anything else.
    mark_executed_run(run_start, pc);
    clock_store(clock);
    *pc_io = pc;
    *count = n;
    return -1;

leave:
    mark_executed_run(run_start, pc);
    clock_store(clock);
    *pc_io = pc;
    *next = pc + 4;
    *count = n;
    return result;

#undef DECODED_DISPATCH
#undef DECODED_STEP
#undef DECODED_ALU
#undef DECODED_BEFORE_CALL
#undef DECODED_STEP_AFTER_CALL
#undef DECODED_BRANCH
}

} // extern "C"
