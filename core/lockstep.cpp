// Lockstep verifier: checks native code against the interpreter. While native
// code runs, the bus hands every guest memory access it makes to the record
// hooks; afterwards the interpreter re-executes the same guest code from a
// register snapshot, with each read answered from the trace and each write
// compared with it instead of performed. The first difference is kept for
// the debug server.
//
// Three users share the one trace: block leaders of translated code, function
// boundaries of translated code, and the generated-code loader's shadow runs.
// Only one of them holds it at a time; g_ls_mode says what it is doing.
//
// A replay must leave no trace in the machine. It runs on a private copy of
// the registers, charges no cycles, never calls native code, and refuses the
// instructions that would leave the replayed code (thread and handler system
// calls, breaks, exception returns, software-interrupt triggers): an
// unsupported instruction ends it. Replays do not nest, and their frames hold only plain data.
//
// Off until the debug server sets a window; with every window off the leader
// hook is a few loads and compares.
#include "core/lockstep.h"

#include "core/bus.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "debug/text_buffer.h"
#include "host/present.h"

#include <string.h>

namespace {

constexpr int32_t kTraceCapacity = 65536;
constexpr int kDivergenceTraceMax = 48;
constexpr int kBlockReplayMax = 512; // the leader's instruction and 511 further
constexpr uint32_t kFuncReplayMaxSteps = 250000;
constexpr uint32_t kRecordedLo = 0x10000, kRecordedHi = 0x1FFFFF;

enum : uint8_t { kAccessRead = 0, kAccessWrite = 1 };

// Mismatch kinds of the access hooks.
enum : uint32_t { kMismatchRead = 1, kMismatchWriteAddress = 2, kMismatchWriteValue = 3 };

// Block-level divergence codes.
enum : uint32_t { kBlockWriteValue = 4, kBlockReadAddress = 5, kBlockWriteAddress = 6, kBlockTraceExhausted = 7 };

// Function-level divergence codes.
enum : uint32_t {
    kFuncGpr = 1,
    kFuncHi = 2,
    kFuncLo = 3,
    kFuncPc = 4,
    kFuncWriteValue = 5,
    kFuncReadAddress = 6,
    kFuncWriteAddress = 7,
    kFuncTraceExhausted = 8,
    kFuncTraceLeftover = 9,
    kFuncPathCap = 10,
    kFuncUnsupported = 11,
};

const char* const kBlockKindNames[] = {
    "none",    "reg", "hi", "lo", "write-val", "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops",
    "path-cap"};
const char* const kFuncKindNames[] = {
    "none",           "gpr",      "hi",         "lo", "pc", "write-val", "read-addr", "write-addr", "trace-exhausted",
    "trace-leftover", "path-cap", "unsupported"};

template <size_t N> const char* kind_name(const char* const (&names)[N], uint32_t kind) {
    return kind < N ? names[kind] : "none";
}

struct TraceRecord {
    uint8_t kind; // kAccessRead or kAccessWrite
    uint8_t width;
    uint32_t address;
    uint32_t value;
};

// ---- The shared trace ----

TraceRecord s_ls_trace[kTraceCapacity];
int32_t s_ls_trace_n;   // records written
int32_t s_ls_trace_idx; // next record to replay
bool s_ls_overflow;     // a record was dropped for lack of room
bool s_ls_mismatch;
bool s_ls_replay_done; // the replay asked for more records than were recorded
uint32_t s_ls_m_kind, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act;
uint32_t s_ls_cur_pc; // instruction being replayed by the interpreter

enum : int32_t { kShadowIdle = 0, kShadowRecording = 1, kShadowReplaying = 2 };
int32_t s_ls_shadow_owner;
bool s_ls_shadow_saw_exception;

// ---- Block level ----

uint32_t s_ls_frame_lo, s_ls_frame_hi;
int s_ls_record_only;
CPUState s_ls_R0;    // registers at the recorded block's leader
uint32_t s_ls_block; // its physical address
bool s_ls_prev_valid;
uint64_t s_ls_blocks_skipped;

struct BlockDivergence {
    bool found;
    uint32_t kind, frame, block, pc, address, expected, actual;
    uint64_t blocks_checked;
};
BlockDivergence s_ls_div;
TraceRecord s_ls_div_trace[kDivergenceTraceMax];
int s_ls_div_trace_n;
int s_ls_div_idx;

// ---- Function level ----

uint32_t s_lsf_frame_lo, s_lsf_frame_hi;
int s_lsf_record_only;
bool s_lsf_active, s_lsf_recording, s_lsf_saw_irq;
uint32_t s_lsf_dispatch_entry; // entry PC given to ls_func_enter
uint32_t s_lsf_entry;          // first PC of the replay
uint32_t s_lsf_frame;
CPUState s_lsf_R0;

struct FuncDivergence {
    bool found;
    uint32_t kind, frame, entry, pc, address, expected, actual, reg;
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    uint32_t trace_ops, replay_ops, steps;
};
FuncDivergence s_lsf_div;
TraceRecord s_lsf_div_trace[kDivergenceTraceMax];
int s_lsf_div_trace_n;
int s_lsf_div_idx;

// The private registers of a replay. Replays do not nest.
CPUState s_replay_cpu;

inline uint32_t phys_of(uint32_t address) {
    return address & 0x1FFFFFFFu;
}

inline uint32_t frame_now() {
    return uint32_t(s_frame_count);
}

inline bool in_window(uint32_t frame, uint32_t lo, uint32_t hi) {
    return frame >= lo && frame <= hi;
}

void clear_trace() {
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = false;
    s_ls_mismatch = false;
    s_ls_replay_done = false;
    s_ls_m_kind = 0;
}

void reset_replay_position() {
    s_ls_trace_idx = 0;
    s_ls_mismatch = false;
    s_ls_m_kind = 0;
    s_ls_replay_done = false;
}

void append_record(uint8_t kind, uint32_t address, uint8_t width, uint32_t value) {
    if (s_ls_trace_n >= kTraceCapacity) {
        s_ls_overflow = true;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = TraceRecord{kind, width, address, value};
}

void note_mismatch(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    if (s_ls_mismatch)
        return;
    s_ls_mismatch = true;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = address;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

int copy_trace(TraceRecord* out, int limit) {
    int n = s_ls_trace_n < limit ? s_ls_trace_n : limit;
    if (n > kDivergenceTraceMax)
        n = kDivergenceTraceMax;
    if (n < 0)
        n = 0;
    memcpy(out, s_ls_trace, size_t(n) * sizeof(TraceRecord));
    return n;
}

// ---- Interpreter replay ----

// Instructions whose effects would reach past the replayed code: system
// calls other than the two critical-section calls may switch threads or run
// a real handler, a break stops the run, an exception return arms an escape,
// and a write to SR or CAUSE that makes a software interrupt deliverable
// enters a real handler while the bus answers from the trace. In a delay
// slot the branch may change what they see, so there any of them is refused.
bool leaves_replay(uint32_t insn, const CPUState& cpu, bool in_delay_slot) {
    const uint32_t op = insn >> 26;
    if (op == 0) {
        const uint32_t funct = insn & 0x3F;
        if (funct == 0x0D)
            return true;
        return funct == 0x0C && (in_delay_slot || (cpu.gpr[4] != 1 && cpu.gpr[4] != 2));
    }
    if (op != 0x10)
        return false;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    if (rs == 0x10)
        return (insn & 0x3F) == 0x10;
    if (rs != 4 || (rd != PSX_COP0_SR && rd != PSX_COP0_CAUSE))
        return false;
    if (in_delay_slot)
        return true;
    const uint32_t value = cpu.gpr[rt];
    const uint32_t sr = rd == PSX_COP0_SR ? value : cpu.cop0[PSX_COP0_SR];
    const uint32_t cause =
        rd == PSX_COP0_CAUSE ? (cpu.cop0[PSX_COP0_CAUSE] & ~0x300u) | (value & 0x300u) : cpu.cop0[PSX_COP0_CAUSE];
    return (sr & cause & 0x300u) && (sr & 1);
}

bool is_control_transfer(uint32_t insn) {
    const uint32_t op = insn >> 26;
    if (op >= 1 && op <= 7)
        return true;
    return op == 0 && ((insn & 0x3F) == 0x08 || (insn & 0x3F) == 0x09);
}

void refuse(uint32_t pc, uint32_t insn) {
    g_unsupported_seen = true;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = "leaves the replayed code";
}

struct SavedReplayContext {
    bool unsupported_seen;
    uint32_t unsupported_pc, unsupported_insn;
    const char* unsupported_reason;
    uint32_t last_store_pc, current_func_addr;
};

void replay_begin(SavedReplayContext* saved, const CPUState* snapshot) {
    saved->unsupported_seen = g_unsupported_seen;
    saved->unsupported_pc = g_unsupported_pc;
    saved->unsupported_insn = g_unsupported_insn;
    saved->unsupported_reason = g_unsupported_reason;
    saved->last_store_pc = g_debug_last_store_pc;
    saved->current_func_addr = g_debug_current_func_addr;
    reset_replay_position();
    s_replay_cpu = *snapshot;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
}

void replay_end(const SavedReplayContext* saved) {
    // A kernel load still in its delay slot lands in the replay's registers,
    // not in whichever CPU the interpreter steps next.
    dirty_ram_ld_delay_flush(&s_replay_cpu);
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_unsupported_seen = saved->unsupported_seen;
    g_unsupported_pc = saved->unsupported_pc;
    g_unsupported_insn = saved->unsupported_insn;
    g_unsupported_reason = saved->unsupported_reason;
    g_debug_last_store_pc = saved->last_store_pc;
    g_debug_current_func_addr = saved->current_func_addr;
}

// One replayed instruction at `pc`. Returns false when it could not be run
// (g_unsupported_* say where and why); otherwise *next_pc is where the
// replay goes on and *transferred says whether it left the straight line.
bool replay_step(uint32_t pc, uint32_t* next_pc, bool* transferred) {
    g_unsupported_seen = false;
    s_ls_cur_pc = pc;
    uint32_t insn;
    if (!interp_fetch(pc, &insn))
        return false;
    if (leaves_replay(insn, s_replay_cpu, false)) {
        refuse(pc, insn);
        return false;
    }
    if (is_control_transfer(insn)) {
        const uint32_t slot = fetch_word(phys_of(pc + 4));
        if (leaves_replay(slot, s_replay_cpu, true)) {
            refuse(pc + 4, slot);
            return false;
        }
    }
    uint32_t next = pc + 4;
    const int result = exec_one_fetched(&s_replay_cpu, pc, insn, &next);
    if (g_unsupported_seen)
        return false;
    *transferred = result != 0;
    *next_pc = result != 0 ? s_replay_cpu.pc : next;
    return true;
}

// ---- Block level ----

// Replays the pending block up to the leader `block_phys`, and keeps the
// first divergence. Returns true when a divergence was found.
bool replay_block(uint32_t block_phys, uint32_t frame) {
    SavedReplayContext saved;
    replay_begin(&saved, &s_ls_R0);
    uint32_t pc = s_ls_block | 0x80000000u;
    bool runnable = true;
    for (int n = 0; n < kBlockReplayMax; n++) {
        uint32_t next = 0;
        bool transferred = false;
        if (!replay_step(pc, &next, &transferred)) {
            runnable = false;
            break;
        }
        pc = next;
        if (s_ls_mismatch || s_ls_replay_done || transferred || phys_of(pc) == block_phys)
            break;
    }
    replay_end(&saved);

    if (!runnable) {
        s_ls_blocks_skipped++;
        return false;
    }
    s_ls_div.blocks_checked++;
    if (!s_ls_mismatch && !s_ls_replay_done)
        return false;

    s_ls_div_trace_n = copy_trace(s_ls_div_trace, kDivergenceTraceMax);
    s_ls_div_idx = s_ls_trace_idx;
    if (!s_ls_div.found) {
        BlockDivergence& d = s_ls_div;
        d.found = true;
        d.frame = frame;
        d.block = s_ls_block;
        if (s_ls_mismatch) {
            d.kind = s_ls_m_kind == kMismatchRead           ? kBlockReadAddress
                     : s_ls_m_kind == kMismatchWriteAddress ? kBlockWriteAddress
                                                            : kBlockWriteValue;
            d.pc = s_ls_m_pc;
            d.address = s_ls_m_addr;
            d.expected = s_ls_m_exp;
            d.actual = s_ls_m_act;
        } else {
            d.kind = kBlockTraceExhausted;
            d.pc = s_ls_cur_pc;
            d.address = 0;
            d.expected = uint32_t(s_ls_trace_n);
            d.actual = uint32_t(s_ls_trace_idx);
        }
    }
    return true;
}

void block_leader(uint32_t block_phys, const CPUState* ctx) {
    // The bus records nothing inside a guest handler, so a handler's leaders
    // neither end the interrupted block nor start one of their own. A shadow
    // run of the loader owns the trace while it lasts.
    if (!ctx || s_ls_frame_hi == 0 || g_ls_mode == 2 || s_ls_div.found || s_ls_shadow_owner != kShadowIdle ||
        psx_get_in_exception())
        return;
    const uint32_t frame = frame_now();
    if (!in_window(frame, s_ls_frame_lo, s_ls_frame_hi)) {
        if (s_ls_prev_valid) {
            g_ls_mode = 0;
            s_ls_prev_valid = false;
        }
        return;
    }

    if (s_ls_prev_valid && g_ls_mode == 1) {
        g_ls_mode = 0;
        s_ls_prev_valid = false;
        if (s_ls_record_only)
            s_ls_div.blocks_checked++;
        else if (s_ls_overflow)
            s_ls_blocks_skipped++;
        else if (replay_block(block_phys, frame))
            return;
        if (s_ls_div.found)
            return;
    }
    s_ls_prev_valid = false;

    if (block_phys < kRecordedLo || block_phys > kRecordedHi || g_ls_dirty_observe)
        return;
    s_ls_R0 = *ctx;
    s_ls_block = block_phys;
    clear_trace();
    s_ls_prev_valid = true;
    g_ls_mode = 1;
}

// ---- Function level ----

void func_leader(uint32_t block_phys, const CPUState* ctx) {
    if (s_lsf_recording || s_lsf_div.found || g_ls_mode != 0 || !ctx)
        return;
    s_lsf_R0 = *ctx;
    s_lsf_entry = block_phys | 0x80000000u;
    clear_trace();
    s_lsf_recording = true;
    g_ls_mode = 1;
}

void func_replay_and_compare(const CPUState* exit_ctx) {
    const uint32_t ret = exit_ctx->pc;
    SavedReplayContext saved;
    replay_begin(&saved, &s_lsf_R0);
    uint32_t pc = s_lsf_entry;
    uint32_t steps = 0;
    bool returned = false, unsupported = false, capped = false;
    uint32_t unsupported_pc = 0, unsupported_insn = 0;
    for (;;) {
        uint32_t next = 0;
        bool transferred = false;
        if (!replay_step(pc, &next, &transferred)) {
            unsupported = true;
            unsupported_pc = g_unsupported_pc;
            unsupported_insn = g_unsupported_insn;
            break;
        }
        steps++;
        pc = next;
        if (s_ls_mismatch || s_ls_replay_done)
            break;
        // The exit is reached. Records left over are reported below rather
        // than chased into the caller's code.
        if (ret != 0 && phys_of(pc) == phys_of(ret)) {
            returned = true;
            break;
        }
        if (steps >= kFuncReplayMaxSteps) {
            capped = true;
            break;
        }
    }
    replay_end(&saved);
    s_lsf_div.segments_checked++;
    if (s_lsf_div.found)
        return;

    const CPUState& interp = s_replay_cpu;
    FuncDivergence& d = s_lsf_div;
    uint32_t kind = 0, reg = 0, at = pc, address = 0, expected = 0, actual = 0;
    bool register_kind = false;
    if (unsupported) {
        kind = kFuncUnsupported;
        at = unsupported_pc;
        actual = unsupported_insn;
    } else if (s_ls_mismatch) {
        kind = s_ls_m_kind == kMismatchRead           ? kFuncReadAddress
               : s_ls_m_kind == kMismatchWriteAddress ? kFuncWriteAddress
               : s_ls_m_kind == kMismatchWriteValue   ? kFuncWriteValue
                                                      : kFuncTraceExhausted;
        at = s_ls_m_pc;
        address = s_ls_m_addr;
        expected = s_ls_m_exp;
        actual = s_ls_m_act;
    } else if (s_ls_replay_done) {
        kind = kFuncTraceExhausted;
        at = s_ls_cur_pc;
        expected = uint32_t(s_ls_trace_n);
        actual = uint32_t(s_ls_trace_idx);
    } else if (capped || !returned) {
        kind = kFuncPathCap;
        expected = ret;
        actual = pc;
    } else {
        register_kind = true;
        if (phys_of(pc) != phys_of(exit_ctx->pc)) {
            kind = kFuncPc;
            expected = pc;
            actual = exit_ctx->pc;
        } else {
            for (uint32_t r = 0; r < 32; r++) {
                if (interp.gpr[r] != exit_ctx->gpr[r]) {
                    kind = kFuncGpr;
                    reg = r;
                    expected = interp.gpr[r];
                    actual = exit_ctx->gpr[r];
                    break;
                }
            }
            if (kind == 0 && interp.hi != exit_ctx->hi) {
                kind = kFuncHi;
                expected = interp.hi;
                actual = exit_ctx->hi;
            } else if (kind == 0 && interp.lo != exit_ctx->lo) {
                kind = kFuncLo;
                expected = interp.lo;
                actual = exit_ctx->lo;
            }
        }
        if (kind == 0 && s_ls_trace_idx < s_ls_trace_n) {
            register_kind = false;
            kind = kFuncTraceLeftover;
            expected = uint32_t(s_ls_trace_n);
            actual = uint32_t(s_ls_trace_idx);
        }
    }
    if (kind == 0)
        return;

    d.found = true;
    d.kind = kind;
    d.frame = s_lsf_frame;
    d.entry = s_lsf_entry;
    d.pc = at;
    d.address = address;
    d.expected = expected;
    d.actual = actual;
    d.reg = reg;
    d.trace_ops = register_kind ? uint32_t(s_ls_trace_idx) : uint32_t(s_ls_trace_n);
    d.replay_ops = uint32_t(s_ls_trace_idx);
    d.steps = steps;
    s_lsf_div_trace_n = copy_trace(s_lsf_div_trace, register_kind ? s_ls_trace_idx : s_ls_trace_n);
    s_lsf_div_idx = s_ls_trace_idx;
}

// ---- JSON ----

// The trace list and its closer after a header that fitted. A record goes in
// only while the text stays below size - 48 and the record still leaves room
// for "]}".
void append_trace_json(char* buf, size_t size, size_t* len, const TraceRecord* trace, int n) {
    for (int i = 0; i < n && *len + kDivergenceTraceMax < size; i++) {
        char piece[40];
        const TraceRecord& t = trace[i];
        const int piece_len = snprintf(piece, sizeof piece, "%s\"%c%d:%08X=%08X\"", i ? "," : "",
                                       t.kind == kAccessWrite ? 'W' : 'R', t.width, t.address, t.value);
        if (piece_len < 0 || size_t(piece_len) >= sizeof piece || *len + size_t(piece_len) + 2 > size - 1)
            break;
        text_appendf(buf, size, len, "%s", piece);
    }
    text_appendf(buf, size, len, "]}");
}

// Starts a writer: an empty, terminated text. Returns false when the buffer
// cannot hold anything.
bool json_start(char* buf, int size) {
    if (!buf || size <= 0)
        return false;
    buf[0] = '\0';
    return size > 1;
}

// The header, written into all but the closer's two bytes so that a header
// that fits always leaves room to close the list.
size_t header_room(int size) {
    return size > 2 ? size_t(size) - 2 : 1;
}

} // namespace

extern "C" {

int32_t g_ls_mode = 0;
int32_t g_ls_suppress_record = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_dirty_observe = 0;

uint32_t ls_read_hook(uint32_t address, uint8_t width, uint32_t value) {
    if (g_ls_mode == 1) {
        append_record(kAccessRead, address, width, value);
        return value;
    }
    if (g_ls_mode != 2)
        return value;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = true;
        return 0;
    }
    const TraceRecord& t = s_ls_trace[s_ls_trace_idx];
    if (t.kind == kAccessRead && t.width == width && t.address == address) {
        s_ls_trace_idx++;
        return t.value;
    }
    note_mismatch(kMismatchRead, address, address, t.address);
    return 0;
}

void ls_write_hook(uint32_t address, uint8_t width, uint32_t value) {
    if (g_ls_mode == 1) {
        append_record(kAccessWrite, address, width, value);
        return;
    }
    if (g_ls_mode != 2)
        return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = true;
        return;
    }
    const TraceRecord& t = s_ls_trace[s_ls_trace_idx];
    if (t.kind == kAccessWrite && t.width == width && t.address == address) {
        if (t.value != value)
            note_mismatch(kMismatchWriteValue, address, value, t.value);
        s_ls_trace_idx++;
        return;
    }
    note_mismatch(kMismatchWriteAddress, address, address, t.address);
}

void ls_at_leader(uint32_t block_phys, const CPUState* ctx) {
    if (s_lsf_active)
        func_leader(block_phys, ctx);
    else
        block_leader(block_phys, ctx);
}

void ls_func_enter(uint32_t entry_pc, const CPUState* ctx) {
    FuncDivergence& d = s_lsf_div;
    if (!ctx || s_lsf_frame_hi == 0 || d.found)
        return;
    if (g_ls_mode != 0 || g_ls_replay_active || s_ls_shadow_owner != kShadowIdle || s_lsf_active) {
        d.skipped_conflict++;
        return;
    }
    if (psx_get_in_exception()) {
        d.skipped_irq++;
        return;
    }
    const uint32_t frame = frame_now();
    if (!in_window(frame, s_lsf_frame_lo, s_lsf_frame_hi)) {
        d.skipped_disabled++;
        return;
    }
    const uint32_t phys = phys_of(entry_pc);
    if (phys < kRecordedLo || phys > kRecordedHi)
        return;
    s_lsf_dispatch_entry = entry_pc;
    s_lsf_frame = frame;
    s_lsf_saw_irq = false;
    s_lsf_active = true;
    s_lsf_recording = false;
}

void ls_func_exit(uint32_t entry_pc, const CPUState* ctx, int returned) {
    if (!s_lsf_active)
        return;
    g_ls_mode = 0;
    s_lsf_active = false;
    FuncDivergence& d = s_lsf_div;
    const bool recorded = s_lsf_recording;
    s_lsf_recording = false;
    if (entry_pc != s_lsf_dispatch_entry) {
        d.skipped_conflict++;
        return;
    }
    if (!recorded || !returned || !ctx) {
        d.skipped_unhandled++;
        return;
    }
    if (s_lsf_saw_irq) {
        d.skipped_irq++;
        return;
    }
    if (s_ls_overflow) {
        d.skipped_overflow++;
        return;
    }
    if (s_lsf_record_only) {
        d.segments_checked++;
        return;
    }
    func_replay_and_compare(ctx);
}

void ls_note_exception_entry(void) {
    if (s_lsf_active)
        s_lsf_saw_irq = true;
    if (s_ls_shadow_owner == kShadowRecording)
        s_ls_shadow_saw_exception = true;
}

// ---- Shadow interface ----

int ls_shadow_record_begin(void) {
    if (s_ls_shadow_owner != kShadowIdle || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_prev_valid)
        return 0;
    clear_trace();
    s_ls_shadow_saw_exception = false;
    s_ls_shadow_owner = kShadowRecording;
    g_ls_mode = 1;
    return 1;
}

int ls_shadow_record_end(uint32_t* count, uint32_t* saw_exception) {
    if (s_ls_shadow_owner != kShadowRecording)
        return 0;
    g_ls_mode = 0;
    s_ls_shadow_owner = kShadowIdle;
    if (count)
        *count = uint32_t(s_ls_trace_n);
    if (saw_exception)
        *saw_exception = s_ls_shadow_saw_exception ? 1 : 0;
    return s_ls_overflow ? 0 : 1;
}

int ls_shadow_replay_begin(void) {
    if (s_ls_shadow_owner != kShadowIdle || g_ls_mode != 0 || g_ls_replay_active || s_ls_overflow)
        return 0;
    reset_replay_position();
    s_ls_shadow_owner = kShadowReplaying;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return 1;
}

int ls_shadow_replay_end(uint32_t* position, uint32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                         uint32_t* actual) {
    if (s_ls_shadow_owner != kShadowReplaying)
        return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = kShadowIdle;
    if (position)
        *position = uint32_t(s_ls_trace_idx);
    if (kind)
        *kind = s_ls_m_kind;
    if (pc)
        *pc = s_ls_m_pc;
    if (address)
        *address = s_ls_m_addr;
    if (expected)
        *expected = s_ls_m_exp;
    if (actual)
        *actual = s_ls_m_act;
    return s_ls_trace_idx == s_ls_trace_n && !s_ls_replay_done && !s_ls_mismatch ? 1 : 0;
}

void ls_shadow_abort(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = kShadowIdle;
    s_ls_shadow_saw_exception = false;
}

void ls_suppress_begin(void) {
    g_ls_suppress_record++;
}

void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0)
        g_ls_suppress_record--;
}

// ---- Debug-server controls ----

void ls_set_window(uint32_t lo, uint32_t hi) {
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
}

void ls_set_record_only(int on) {
    s_ls_record_only = on;
}

void ls_func_set_window(uint32_t lo, uint32_t hi) {
    s_lsf_frame_lo = lo;
    s_lsf_frame_hi = hi;
}

void ls_func_set_record_only(int on) {
    s_lsf_record_only = on;
}

uint64_t ls_get_blocks_skipped(void) {
    return s_ls_blocks_skipped;
}

int ls_get_diverge_json(char* buf, int size) {
    if (!json_start(buf, size))
        return 0;
    const BlockDivergence& d = s_ls_div;
    size_t len = 0;
    if (text_appendf(buf, header_room(size), &len,
                     "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
                     "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,"
                     "\"blocks_checked\":%llu,\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
                     d.found ? 1 : 0, kind_name(kBlockKindNames, d.kind), d.frame, d.block, d.pc, d.address, d.expected,
                     d.actual, 0, (unsigned long long)d.blocks_checked, s_ls_frame_lo, s_ls_frame_hi, s_ls_div_idx))
        append_trace_json(buf, size_t(size), &len, s_ls_div_trace, s_ls_div_trace_n);
    return int(len);
}

int ls_get_func_json(char* buf, int size) {
    if (!json_start(buf, size))
        return 0;
    const FuncDivergence& d = s_lsf_div;
    size_t len = 0;
    if (text_appendf(buf, header_room(size), &len,
                     "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\","
                     "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,"
                     "\"segments_checked\":%llu,\"skipped_irq\":%llu,\"skipped_overflow\":%llu,"
                     "\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,\"skipped_disabled\":%llu,"
                     "\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%d,\"trace\":[",
                     d.found ? 1 : 0, kind_name(kFuncKindNames, d.kind), d.frame, d.entry, d.pc, d.address, d.expected,
                     d.actual, int(d.reg), (unsigned long long)d.segments_checked, (unsigned long long)d.skipped_irq,
                     (unsigned long long)d.skipped_overflow, (unsigned long long)d.skipped_unhandled,
                     (unsigned long long)d.skipped_conflict, (unsigned long long)d.skipped_disabled, s_lsf_frame_lo,
                     s_lsf_frame_hi, d.trace_ops, d.replay_ops, d.steps, s_lsf_div_idx))
        append_trace_json(buf, size_t(size), &len, s_lsf_div_trace, s_lsf_div_trace_n);
    return int(len);
}

void ls_reset_for_test(void) {
    g_ls_mode = 0;
    g_ls_suppress_record = 0;
    g_ls_replay_active = 0;
    g_ls_dirty_observe = 0;
    clear_trace();
    s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
    s_ls_cur_pc = 0;
    s_ls_shadow_owner = kShadowIdle;
    s_ls_shadow_saw_exception = false;
    s_ls_frame_lo = s_ls_frame_hi = 0;
    s_ls_record_only = 0;
    s_ls_prev_valid = false;
    s_ls_block = 0;
    s_ls_blocks_skipped = 0;
    s_ls_div = BlockDivergence{};
    s_ls_div_trace_n = 0;
    s_ls_div_idx = 0;
    s_lsf_frame_lo = s_lsf_frame_hi = 0;
    s_lsf_record_only = 0;
    s_lsf_active = s_lsf_recording = s_lsf_saw_irq = false;
    s_lsf_dispatch_entry = s_lsf_entry = s_lsf_frame = 0;
    s_lsf_div = FuncDivergence{};
    s_lsf_div_trace_n = 0;
    s_lsf_div_idx = 0;
}

} // extern "C"
