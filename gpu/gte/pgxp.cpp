// Precise geometry (PGXP): beside every word that can carry a projected
// vertex, a shadow with the sub-pixel position and depth RTPS computed,
// followed as the game moves the word through CPU registers, RAM and the
// scratchpad. Every shadow names the raw word it describes and a
// generation, so a word that has since changed, or an older timeline, is
// never believed: in every doubtful case the answer is "no precise value"
// and the renderer keeps the integer position.
//
// The hooks run after nearly every load, store and ALU instruction while
// tracking is on: each is a few indexed accesses, and retiring every shadow
// is a generation increment (the tables are cleared only when it wraps).
// Emulation thread only.
#include "gpu/gte/pgxp.h"

#include "core/table_map.h"
#include "gpu/gte/gte_precision.h"

#include <stdlib.h>
#include <string.h>

namespace {

// One shadow per 32-bit word: x and y are the precise 16.16 values behind the low and high
// halfwords, raw is the word they describe, and flags say which of x, y and z still hold. The
// entry counts only while generation equals s_gen.
struct PGXPValue {
    int32_t x; // 16.16, describes the low halfword
    int32_t y; // 16.16, describes the high halfword
    uint16_t z;
    uint16_t flags;
    uint32_t raw;
    uint32_t generation;
};
// 20 bytes per entry, so the RAM table of kRamWords entries takes 0x80000 * 20 bytes, exactly 10
// MiB.
static_assert(sizeof(PGXPValue) == 20, "shadow layout");

// Bits of PGXPValue::flags. Depth is believed only while both halves still describe the word:
// validate and the byte and halfword stores drop kValidZ together with either half.
constexpr uint16_t kValidX = 1, kValidY = 2, kValidZ = 4;
// 0x80000 words cover 2 MiB; shadow_of masks the word index with kRamWords - 1, so higher physical
// addresses that pass its test wrap onto the same entries.
constexpr uint32_t kRamWords = 0x80000;
// 256 words, the 1 KiB scratchpad window.
constexpr uint32_t kScratchWords = 256;
// HI and LO follow the 32 general registers in s_gpr.
constexpr int kHi = 32, kLo = 33;

// Mapped zero-filled on the first enable and not released when tracking is turned off. While it is
// null, shadow_of returns null for RAM addresses.
PGXPValue* s_ram = nullptr;
PGXPValue s_scratch[kScratchWords];
// GPR 0..31, then HI and LO. Entry 0 is never consulted: comp16, half_matches and
// register_half_matches reject register 0.
PGXPValue s_gpr[34];
// Shadows of the GTE data registers; 12..15 are SXY0, SXY1, SXY2 and SXYP.
PGXPValue s_gte[32];
// Starts at 1 and returns to 1 after a wrap, so zero-filled entries (generation 0) are never
// current. SWL and SWR write generation 0 to retire a single entry.
uint32_t s_gen = 1;
int32_t s_enabled = 0;
// Nesting depth of pgxp_suppress_begin and pgxp_suppress_end; g_pgxp_active stays 0 while it is
// above 0.
int32_t s_suppress = 0;
// Set when pgxp_invalidate_all arrives while suppressed; pgxp_suppress_end performs the
// invalidation once the depth is back at 0.
uint8_t s_deferred_invalidate = 0;
int32_t s_cpu_mode = 0;
// Largest sub-pixel fraction pgxp_get_precise_vertex accepts; a negative value turns the check
// off.
float s_tolerance = 0.5f;
// Indexed by Counter and copied out whole by pgxp_get_stats.
uint64_t s_stats[10];

enum Counter {
    LOOKUPS,
    MEMORY_HITS,
    CACHE_HITS,
    MISSES,
    STALE_SHADOWS,
    INTEGER_MISMATCHES,
    BEYOND_TOLERANCE,
    HITS_WITH_DEPTH,
    SXY_PUSHES,
    SWC2_COPIES,
};

// invalidate_now makes every older entry fail this test at once, without touching the tables.
inline bool current(const PGXPValue& v) {
    return v.generation == s_gen;
}

// Means "nothing precise known about `word`", yet stays current, so later halfword stores can
// build on it.
inline void clear(PGXPValue& v, uint32_t word) {
    v = PGXPValue{0, 0, 0, 0, word, s_gen};
}

// Drops whatever half no longer matches `word`; the depth goes with it.
inline void validate(PGXPValue& v, uint32_t word) {
    // A stale shadow is left alone; callers test current() before trusting it anyway.
    if (!current(v))
        return;
    // Example: raw 0x00200010 and word 0x00200011 differ only in the low half, so X and Z are
    // dropped while Y stays.
    if (((v.raw ^ word) & 0xFFFF) && (v.flags & kValidX))
        v.flags &= uint16_t(~(kValidX | kValidZ));
    if (((v.raw ^ word) & 0xFFFF0000u) && (v.flags & kValidY))
        v.flags &= uint16_t(~(kValidY | kValidZ));
    // raw follows the word even after halves are dropped, so later comparisons are made against
    // the word as it now is.
    v.raw = word;
}

// Copies `from` (validated against the destination's word) or clears.
inline void copy_or_clear(PGXPValue& to, const PGXPValue& from, uint32_t word) {
    if (current(from)) {
        to = from;
        validate(to, word);
    } else {
        clear(to, word);
    }
}

// Maps a guest address to its shadow, or null for any address outside the scratchpad and RAM. The
// scratchpad test ignores the top three address bits, so every segment mirror hits: 0x1F8003FC
// gives entry 0xFF.
PGXPValue* shadow_of(uint32_t address) {
    if ((address & 0x1FFFFC00u) == 0x1F800000u)
        return &s_scratch[(address >> 2) & 0xFF];
    // RAM needs address bits 23..28 clear: 0x80012344 gives entry 0x48D1, and physical addresses
    // up to 8 MiB fold onto 2 MiB through the mask.
    if ((address & 0x1F800000u) == 0 && s_ram)
        return &s_ram[(address >> 2) & (kRamWords - 1)];
    return nullptr;
}

// Retires every shadow with one increment. Only on the wrap to 0 are the tables zeroed and the
// generation restarted at 1, so an entry written 2^32 generations earlier cannot read as current.
void invalidate_now() {
    if (++s_gen == 0) {
        if (s_ram)
            memset(s_ram, 0, sizeof(PGXPValue) * kRamWords);
        memset(s_scratch, 0, sizeof s_scratch);
        memset(s_gpr, 0, sizeof s_gpr);
        memset(s_gte, 0, sizeof s_gte);
        s_gen = 1;
    }
}

// Standard MIPS register fields: rt is bits 16..20, rs is bits 21..25, rd is bits 11..15.
inline uint32_t rt_of(uint32_t insn) {
    return (insn >> 16) & 31;
}
inline uint32_t rs_of(uint32_t insn) {
    return (insn >> 21) & 31;
}
inline uint32_t rd_of(uint32_t insn) {
    return (insn >> 11) & 31;
}

// The precise value of one half of operand `w` held by register `r`, or the
// integer half as 16.16.
int32_t comp16(uint32_t r, uint32_t w, bool high) {
    const PGXPValue& v = s_gpr[r];
    if (r != 0 && current(v)) {
        if (!high && (v.flags & kValidX) && ((v.raw ^ w) & 0xFFFF) == 0)
            return v.x;
        if (high && (v.flags & kValidY) && ((v.raw ^ w) & 0xFFFF0000u) == 0)
            return v.y;
    }
    // Without a matching shadow the integer half is re-encoded as 16.16: for w = 0x00340012 the
    // low half gives 0x00120000 and the high half gives 0x00340000.
    return high ? int32_t(w & 0xFFFF0000u) : int32_t(w << 16);
}

// A current shadow of register `r` whose X or Y still describes `w`.
bool half_matches(uint32_t r, uint32_t w) {
    const PGXPValue& v = s_gpr[r];
    if (r == 0 || !current(v))
        return false;
    // One matching half is enough, because comp16 rebuilds the other half from the integer.
    return ((v.flags & kValidX) && ((v.raw ^ w) & 0xFFFF) == 0) ||
           ((v.flags & kValidY) && ((v.raw ^ w) & 0xFFFF0000u) == 0);
}

void move(uint32_t dest, uint32_t from, uint32_t result) {
    copy_or_clear(s_gpr[dest], s_gpr[from], result);
}

// ADD, ADDU, SUB, SUBU of two registers in cpu mode.
void add_sub(uint32_t d, uint32_t rs, uint32_t rt, uint32_t result, uint32_t a, uint32_t b, bool subtract) {
    // The low halves are summed on their own to catch a carry or borrow between halves: a =
    // 0x0005FFF0 plus b = 0x00000020 gives 0x10010 > 0xFFFF, so the destination is cleared. A
    // borrow wraps the unsigned difference above 0xFFFF as well.
    const uint32_t low = subtract ? (a & 0xFFFF) - (b & 0xFFFF) : (a & 0xFFFF) + (b & 0xFFFF);
    // At least one operand must carry a precise half; otherwise the result would only re-encode
    // integers.
    const bool followed = low <= 0xFFFF && (result & 0xFFFF) == low && result == (subtract ? a - b : a + b) &&
                          (half_matches(rs, a) || half_matches(rt, b));
    if (!followed) {
        clear(s_gpr[d], result);
        return;
    }
    auto high_of = [](uint32_t r, uint32_t w) {
        const PGXPValue& v = s_gpr[r];
        if (r != 0 && current(v) && (v.flags & kValidY) && ((v.raw ^ w) & 0xFFFF0000u) == 0)
            return v.y;
        return int32_t(w & 0xFFFF0000u);
    };
    // Each half is combined separately in 16.16: a precise X of 0x00128000 (18.5) plus an integer
    // 2 (0x00020000) gives 0x00148000 (20.5).
    const int32_t xa = comp16(rs, a, false), xb = comp16(rt, b, false);
    const int32_t ya = high_of(rs, a), yb = high_of(rt, b);
    PGXPValue v{};
    // The arithmetic is done unsigned so that overflow wraps with defined behaviour.
    v.x = subtract ? int32_t(uint32_t(xa) - uint32_t(xb)) : int32_t(uint32_t(xa) + uint32_t(xb));
    v.y = subtract ? int32_t(uint32_t(ya) - uint32_t(yb)) : int32_t(uint32_t(ya) + uint32_t(yb));
    v.flags = kValidX | kValidY;
    v.raw = result;
    v.generation = s_gen;
    s_gpr[d] = v;
}

// Like comp16, but reports whether a precise half exists instead of falling back to the integer.
bool register_half_matches(uint32_t r, uint32_t w, bool high, int32_t* out) {
    const PGXPValue& v = s_gpr[r];
    if (r == 0 || !current(v))
        return false;
    if (!high && (v.flags & kValidX) && ((v.raw ^ w) & 0xFFFF) == 0) {
        *out = v.x;
        return true;
    }
    if (high && (v.flags & kValidY) && ((v.raw ^ w) & 0xFFFF0000u) == 0) {
        *out = v.y;
        return true;
    }
    return false;
}

// OR of two registers in cpu mode: each half comes from whichever operand
// holds it, the other being zero there.
void or_halves(uint32_t d, uint32_t rs, uint32_t rt, uint32_t result, uint32_t a, uint32_t b) {
    PGXPValue& v = s_gpr[d];
    // Cleared first, so every early return leaves an integer-only shadow of result.
    clear(v, result);
    // Overlapping bits mean the OR mixed values rather than placing halves side by side.
    if (a & b)
        return;
    // With disjoint bits, the low half comes from rs when a's low half is non-zero, otherwise from
    // rt. Example: a = 0x00120000 (from LUI) and b = 0x00000034 take X from rt and Y from rs.
    const bool low_from_rs = (a & 0xFFFF) != 0;
    bool x_resolved = false;
    int32_t half;
    if (register_half_matches(low_from_rs ? rs : rt, low_from_rs ? a : b, false, &half)) {
        v.x = half;
        x_resolved = true;
    } else if ((result & 0xFFFF) == 0) {
        v.x = 0;
        x_resolved = true;
    }
    if (x_resolved)
        v.flags = kValidX;
    const bool high_from_rs = a >= 0x10000;
    if (register_half_matches(high_from_rs ? rs : rt, high_from_rs ? a : b, true, &half)) {
        v.y = half;
    } else if (result > 0xFFFF) {
        return; // only what the low half gave
    } else {
        v.y = 0;
    }
    v.flags = x_resolved ? (kValidX | kValidY) : kValidY;
}

// Shifts by exactly 16 move a coordinate from one half to the other.
void shift16(uint32_t d, uint32_t rt, uint32_t result, uint32_t a, bool right) {
    PGXPValue& source = s_gpr[rt];
    // The source is validated in place first, so halves it no longer describes are not carried
    // across.
    validate(source, a);
    const PGXPValue from = source;
    PGXPValue& v = s_gpr[d];
    clear(v, result);
    if (right) {
        // A right shift moves the old high half into the low half; the new high half is the
        // integer result's fill (0 or sign bits), kept as 16.16.
        v.y = int32_t(result & 0xFFFF0000u);
        if (from.flags & kValidY) {
            v.x = from.y;
            v.flags = kValidX | kValidY;
        } else {
            v.flags = kValidY;
        }
    } else {
        // A left shift by 16 makes the low half exactly 0, and the old X becomes the new Y.
        v.x = 0;
        if (from.flags & kValidX) {
            v.y = from.x;
            v.flags = kValidX | kValidY;
        } else {
            v.flags = kValidX;
        }
    }
}

// Reached only with immediate 0 (a plain move) or, in cpu mode, with a zero low half in a, so a
// non-zero immediate is exactly the new low half.
void ori(uint32_t rt, uint32_t rs, uint32_t result, uint32_t a, uint32_t immediate) {
    PGXPValue& v = s_gpr[rt];
    const PGXPValue from = s_gpr[rs];
    clear(v, result);
    if (rs == 0 || !current(from)) {
        // With no source shadow, a non-zero immediate still gives an exact X, and Y stays unknown:
        // LUI then ORI 0x0040 yields X = 0x00400000.
        if (immediate) {
            v.x = int32_t(immediate << 16);
            v.flags = kValidX;
        }
        return;
    }
    uint16_t flags = 0;
    if ((from.flags & kValidY) && ((from.raw ^ a) & 0xFFFF0000u) == 0) {
        v.y = from.y;
        flags |= kValidY;
    }
    // A non-zero immediate replaces the source's low half; with 0, the source's X passes through
    // if it still matches a.
    if (immediate) {
        v.x = int32_t(immediate << 16);
        flags |= kValidX;
    } else if ((from.flags & kValidX) && ((from.raw ^ a) & 0xFFFF) == 0) {
        v.x = from.x;
        flags |= kValidX;
    }
    v.flags = flags;
}

void alu_special(uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t funct = insn & 0x3F;
    const uint32_t rs = rs_of(insn), rt = rt_of(insn), rd = rd_of(insn);
    // MTHI and MTLO write HI or LO rather than rd, so they are handled before the rd == 0 return.
    if (funct == 0x11 || funct == 0x13) { // MTHI, MTLO
        PGXPValue& hilo = s_gpr[funct == 0x11 ? kHi : kLo];
        if (s_cpu_mode && rs != 0 && current(s_gpr[rs]))
            copy_or_clear(hilo, s_gpr[rs], a);
        else
            clear(hilo, a);
        return;
    }
    // The CPU discards writes to r0, and its shadow is left as it is.
    if (rd == 0)
        return;
    switch (funct) {
    case 0x10: // MFHI
    case 0x12: // MFLO
        if (s_cpu_mode)
            copy_or_clear(s_gpr[rd], s_gpr[funct == 0x10 ? kHi : kLo], result);
        else
            clear(s_gpr[rd], result);
        return;
    case 0x00:   // SLL
    case 0x02:   // SRL
    case 0x03:   // SRA
    case 0x04:   // SLLV
    case 0x06:   // SRLV
    case 0x07: { // SRAV
        const uint32_t amount = funct < 4 ? (insn >> 6) & 31 : b & 31;
        // Only a shift by exactly 16 keeps a coordinate whole; any other amount leaves an
        // integer-only shadow.
        if (s_cpu_mode && amount == 16 && rt != 0 && current(s_gpr[rt]))
            shift16(rd, rt, result, a, funct != 0x00 && funct != 0x04);
        else
            clear(s_gpr[rd], result);
        return;
    }
    case 0x20: // ADD
    case 0x21: // ADDU
    case 0x25: // OR
        // With one operand r0, ADD, ADDU and OR return the other register unchanged, so its shadow
        // is copied even outside cpu mode.
        if (rt == 0 && rs != 0) {
            move(rd, rs, result);
            return;
        }
        if (rs == 0 && rt != 0) {
            move(rd, rt, result);
            return;
        }
        if (!s_cpu_mode)
            clear(s_gpr[rd], result);
        else if (funct == 0x25)
            or_halves(rd, rs, rt, result, a, b);
        else
            add_sub(rd, rs, rt, result, a, b, false);
        return;
    case 0x22: // SUB
    case 0x23: // SUBU
        if (s_cpu_mode)
            add_sub(rd, rs, rt, result, a, b, true);
        else
            clear(s_gpr[rd], result);
        return;
    default:
        // Every other SPECIAL result (AND, SLT, MULT stubs and so on) is treated as a fresh
        // integer.
        clear(s_gpr[rd], result);
        return;
    }
}

void alu_immediate(uint32_t insn, uint32_t result, uint32_t a) {
    const uint32_t op = insn >> 26;
    const uint32_t rs = rs_of(insn), rt = rt_of(insn);
    // Results written to r0 are discarded, so there is nothing to track.
    if (rt == 0)
        return;
    switch (op) {
    case 0x08:   // ADDI
    case 0x09: { // ADDIU
        const int32_t t = int16_t(insn & 0xFFFF);
        // ADDIU with 0 is a register move.
        if (t == 0) {
            move(rt, rs, result);
            return;
        }
        const uint32_t low = (a & 0xFFFF) + uint32_t(t);
        // The carry test is signed because the immediate is sign-extended: a low half of 0x0010
        // with t = -0x20 gives -0x10, a borrow, and the destination is cleared.
        const bool no_carry = int32_t(a & 0xFFFF) + t >= 0 && int32_t(a & 0xFFFF) + t <= 0xFFFF;
        if (!s_cpu_mode || rs == 0 || !no_carry || (result & 0xFFFF) != (low & 0xFFFF) || result != a + uint32_t(t) ||
            !half_matches(rs, a)) {
            clear(s_gpr[rt], result);
            return;
        }
        const PGXPValue& from = s_gpr[rs];
        PGXPValue v{};
        const bool x_ok = (from.flags & kValidX) && ((from.raw ^ a) & 0xFFFF) == 0;
        const bool y_ok = (from.flags & kValidY) && ((from.raw ^ a) & 0xFFFF0000u) == 0;
        // Only X changes: the immediate is added as 16.16, so X 0x00108000 with t = 3 becomes
        // 0x00138000. Y passes through, or is rebuilt from the integer.
        v.x = int32_t((x_ok ? uint32_t(from.x) : a << 16) + (uint32_t(t) << 16));
        v.y = y_ok ? from.y : int32_t(a & 0xFFFF0000u);
        v.flags = kValidX | kValidY;
        v.raw = result;
        v.generation = s_gen;
        s_gpr[rt] = v;
        return;
    }
    case 0x0D: { // ORI
        const uint32_t immediate = insn & 0xFFFF;
        // A non-zero immediate is exact only when it fills an empty low half; any other ORI clears
        // the destination.
        if (immediate == 0 || (s_cpu_mode && (a & 0xFFFF) == 0))
            ori(rt, rs, result, a, immediate);
        else
            clear(s_gpr[rt], result);
        return;
    }
    case 0x0F: // LUI
        // LUI gives an exact integer position: X is 0 and Y is the immediate as 16.16, both valid.
        s_gpr[rt] = PGXPValue{0, int32_t(result & 0xFFFF0000u), 0, kValidX | kValidY, result, s_gen};
        return;
    default:
        clear(s_gpr[rt], result);
        return;
    }
}

} // namespace

extern "C" {

int32_t g_pgxp_active = 0;

// ---- Control ------------------------------------------------------------------

void pgxp_set_enabled(int on) {
    // The RAM table is mapped on the first enable. If mapping fails, the request becomes "off".
    bool allocated = false;
    if (on && !s_ram) {
        s_ram = static_cast<PGXPValue*>(table_map_zeroed(size_t(kRamWords) * sizeof(PGXPValue)));
        if (!s_ram)
            on = 0;
        allocated = s_ram != nullptr;
    }
    const int32_t requested = on ? 1 : 0;
    // A repeated request that changes nothing returns early. Any change retires every shadow, so a
    // re-enable never sees entries from before.
    if (!allocated && requested == s_enabled)
        return;
    s_enabled = requested;
    pgxp_invalidate_all();
    g_pgxp_active = s_enabled && s_suppress == 0;
}

int pgxp_enabled(void) {
    return s_enabled;
}

void pgxp_set_cpu_mode(int on) {
    s_cpu_mode = on ? 1 : 0;
}

int pgxp_cpu_mode(void) {
    return s_cpu_mode;
}

void pgxp_set_tolerance(float tolerance) {
    s_tolerance = tolerance;
}

float pgxp_tolerance(void) {
    return s_tolerance;
}

void pgxp_invalidate_all(void) {
    // While suppressed, the invalidation is only recorded; pgxp_suppress_end performs it.
    if (s_suppress > 0) {
        s_deferred_invalidate = 1;
        return;
    }
    invalidate_now();
}

int pgxp_suppress_begin(void) {
    s_suppress++;
    g_pgxp_active = 0;
    return 0;
}

int pgxp_suppress_end(void) {
    // An unbalanced end is ignored and reports 0.
    if (s_suppress == 0)
        return 0;
    if (--s_suppress > 0)
        return s_suppress;
    if (s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        invalidate_now();
    }
    // Tracking resumes only if it is still enabled.
    g_pgxp_active = s_enabled;
    return g_pgxp_active;
}

void pgxp_get_stats(uint64_t out[10]) {
    if (out)
        memcpy(out, s_stats, sizeof s_stats);
}

// ---- Interpreter hooks ------------------------------------------------------------

void psx_pgxp_load(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp_active)
        return;
    const uint32_t rt = rt_of(insn);
    // Loads into r0 leave nothing to track.
    if (rt == 0)
        return;
    PGXPValue* memory = shadow_of(address);
    PGXPValue& reg = s_gpr[rt];
    switch (insn >> 26) {
    case 0x23: // LW
        // The memory shadow is validated against the loaded word before it is copied, so halves
        // changed by stores that passed no hook are dropped.
        if (memory && current(*memory)) {
            validate(*memory, value);
            reg = *memory;
        } else {
            clear(reg, value);
        }
        return;
    case 0x21:   // LH
    case 0x25: { // LHU
        // LH and LHU put the halfword in the low half; the upper half is sign or zero fill, kept
        // as an exact Y. X is then taken from the matching half of the memory shadow, so LH at
        // offset 2 takes memory->y.
        reg = PGXPValue{0, int32_t(value & 0xFFFF0000u), 0, kValidY, value, s_gen};
        if (!memory || !current(*memory))
            return;
        const bool high = (address & 2) != 0;
        const uint16_t half_flag = high ? kValidY : kValidX;
        const uint16_t stored = uint16_t(high ? memory->raw >> 16 : memory->raw);
        if ((memory->flags & half_flag) && stored == uint16_t(value)) {
            reg.x = high ? memory->y : memory->x;
            reg.flags = kValidX | kValidY;
        }
        return;
    }
    default:
        // Byte and unaligned loads give integer-only shadows.
        clear(reg, value);
        return;
    }
}

void psx_pgxp_store(CPUState*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp_active)
        return;
    PGXPValue* memory = shadow_of(address);
    // Stores outside RAM and the scratchpad have no shadow to update.
    if (!memory)
        return;
    const uint32_t rt = rt_of(insn);
    switch (insn >> 26) {
    case 0x28: { // SB
        // An SB to a word with no current shadow changes nothing; the next load of that word
        // clears the register shadow.
        if (!current(*memory))
            return;
        const uint32_t shift = (address & 3) * 8;
        // The byte is merged into raw so later validation compares against the real word. The half
        // it lands in loses its coordinate and the depth; SB at offset 3 drops Y.
        memory->raw = (memory->raw & ~(0xFFu << shift)) | ((value & 0xFF) << shift);
        memory->flags &= uint16_t(~(((address & 2) ? kValidY : kValidX) | kValidZ));
        memory->z = 0;
        return;
    }
    case 0x29: { // SH
        const bool high = (address & 2) != 0;
        const uint32_t half = value & 0xFFFF;
        // A stale entry is reset first, so its old halves cannot come back.
        if (!current(*memory))
            clear(*memory, high ? half << 16 : half);
        memory->raw = high ? (memory->raw & 0xFFFF) | half << 16 : (memory->raw & 0xFFFF0000u) | half;
        memory->flags &= uint16_t(~((high ? kValidY : kValidX) | kValidZ));
        memory->z = 0;
        const PGXPValue& reg = s_gpr[rt];
        // SH stores the register's low half, so the register's X moves into the addressed half,
        // but only if that half still equals the stored bits.
        if (rt != 0 && current(reg) && (reg.flags & kValidX) && (reg.raw & 0xFFFF) == half) {
            if (high)
                memory->y = reg.x;
            else
                memory->x = reg.x;
            memory->flags |= high ? kValidY : kValidX;
        }
        return;
    }
    case 0x2B: // SW
        // The register shadow is validated against the stored value before it is copied.
        if (rt != 0 && current(s_gpr[rt])) {
            validate(s_gpr[rt], value);
            *memory = s_gpr[rt];
        } else {
            clear(*memory, value);
        }
        return;
    default: // SWL, SWR: the word is only partly known
        // Generation 0 never equals s_gen, so only this entry is retired.
        memory->generation = 0;
        return;
    }
}

void psx_pgxp_cop2(CPUState*, uint32_t insn, uint32_t value, uint32_t address) {
    if (!g_pgxp_active)
        return;
    const uint32_t op = insn >> 26;
    const uint32_t rt = rt_of(insn);
    // Opcode 0x12 is COP2; its rs field selects the move.
    if (op == 0x12) {
        const uint32_t rd = rd_of(insn);
        switch (rs_of(insn)) {
        case 0: // MFC2
            if (rt != 0)
                copy_or_clear(s_gpr[rt], s_gte[rd], value);
            return;
        case 2: // CFC2
            if (rt != 0)
                clear(s_gpr[rt], value);
            return;
        case 4: // MTC2
            if (rt != 0 && current(s_gpr[rt]))
                copy_or_clear(s_gte[rd], s_gpr[rt], value);
            else
                clear(s_gte[rd], value);
            return;
        default:
            return;
        }
    }
    PGXPValue* memory = shadow_of(address);
    // LWC2 and SWC2 copy between memory and GTE shadows, validated against the moved word.
    if (op == 0x32) { // LWC2
        if (memory && current(*memory))
            copy_or_clear(s_gte[rt], *memory, value);
        else
            clear(s_gte[rt], value);
    } else if (op == 0x3A && memory) { // SWC2
        copy_or_clear(*memory, s_gte[rt], value);
    }
}

void psx_pgxp_alu(CPUState*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp_active)
        return;
    // Opcode 0 is SPECIAL (register forms); the rest are the immediate forms.
    if ((insn >> 26) == 0)
        alu_special(insn, result, a, b);
    else
        alu_immediate(insn, result, a);
}

void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t hi, uint32_t lo) {
    if (!g_pgxp_active)
        return;
    // Multiply and divide results carry no position.
    clear(s_gpr[kHi], hi);
    clear(s_gpr[kLo], lo);
}

// ---- GTE side -----------------------------------------------------------------------

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t sxy) {
    // Runs whether or not g_pgxp_active is set.
    s_stats[SXY_PUSHES]++;
    // Shifts like the GTE's screen FIFO: SXY1 goes to SXY0, SXY2 to SXY1, the new vertex to SXY2,
    // and SXYP mirrors SXY2.
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    // kValidZ is set only for a non-zero depth, so z = 0 reads as "no depth".
    s_gte[14] = PGXPValue{x, y, z, uint16_t(z ? kValidX | kValidY | kValidZ : kValidX | kValidY), sxy, s_gen};
    s_gte[15] = s_gte[14];
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
    // While suppressed, GTE register writes leave the shadows as they are.
    if (s_suppress > 0 || reg >= 32)
        return;
    clear(s_gte[reg], value);
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
    if (!g_pgxp_active)
        return;
    PGXPValue* memory = shadow_of(address);
    const PGXPValue& from = s_gte[reg & 31];
    // With no current source, the memory shadow is left unchanged; a later lookup still compares
    // its raw word.
    if (!memory || !current(from))
        return;
    s_stats[SWC2_COPIES]++;
    *memory = from;
}

int pgxp_get_gte_sxy(uint32_t slot, int32_t* x, int32_t* y) {
    return pgxp_get_gte_sxy_checked(slot, 0, 0, x, y);
}

int pgxp_get_gte_sxy_checked(uint32_t slot, uint32_t word, int check, int32_t* x, int32_t* y) {
    // Slots 0..3 map to s_gte[12..15].
    if (slot > 3)
        return 0;
    const PGXPValue& v = s_gte[12 + slot];
    // Both halves must be valid, and the checked form also rejects a shadow whose raw differs from
    // `word`.
    if (!current(v) || (v.flags & (kValidX | kValidY)) != (kValidX | kValidY) || (check && v.raw != word))
        return 0;
    if (x)
        *x = v.x;
    if (y)
        *y = v.y;
    return 1;
}

// ---- Renderer side ----------------------------------------------------------------

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t sx, int32_t sy, int32_t* x, int32_t* y,
                            int16_t* z) {
    s_stats[LOOKUPS]++;
    int source = 0;
    int32_t cx = 0, cy = 0;
    uint16_t cz = 0;
    // 0xFFFFFFFF stands for no address, so only the geometry cache is consulted.
    if (address != 0xFFFFFFFFu && s_enabled) {
        const PGXPValue* memory = shadow_of(address);
        if (memory && current(*memory) && (memory->flags & (kValidX | kValidY))) {
            // A shadow with only one valid half, or one describing another word, is counted as
            // stale, and the cache is tried next.
            if ((memory->flags & (kValidX | kValidY)) == (kValidX | kValidY) && memory->raw == word) {
                cx = memory->x;
                cy = memory->y;
                cz = (memory->flags & kValidZ) ? memory->z : 0;
                source = 2;
            } else {
                s_stats[STALE_SHADOWS]++;
            }
        }
    }
    // The geometry-correction fallback carries no depth.
    if (!source && gte_geometry_correction_lookup(word, &cx, &cy)) {
        cz = 0;
        source = 1;
    }
    if (source) {
        const int32_t base_x = int32_t(uint32_t(sx) << 16), base_y = int32_t(uint32_t(sy) << 16);
        // The precise value must floor to the integer position: cx = 0x00148000 >> 16 = 20 must
        // equal sx. An arithmetic shift floors negative values too.
        if ((cx >> 16) != sx || (cy >> 16) != sy) {
            s_stats[INTEGER_MISMATCHES]++;
            source = 0;
        } else if (s_tolerance >= 0.0f &&
                   ((float(cx - base_x) / 65536.0f) > s_tolerance || (float(cy - base_y) / 65536.0f) > s_tolerance)) {
            s_stats[BEYOND_TOLERANCE]++;
            source = 0;
        }
    }
    if (!source) {
        // On a miss, the outputs carry the integer position as 16.16 and depth 0.
        s_stats[MISSES]++;
        *x = int32_t(uint32_t(sx) << 16);
        *y = int32_t(uint32_t(sy) << 16);
        *z = 0;
        return 0;
    }
    s_stats[source == 2 ? MEMORY_HITS : CACHE_HITS]++;
    if (cz)
        s_stats[HITS_WITH_DEPTH]++;
    *x = cx;
    *y = cy;
    *z = int16_t(cz);
    return source;
}

int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
    if (!s_enabled)
        return 0;
    const PGXPValue* memory = shadow_of(address);
    // Both halves must be valid and raw must equal `word` exactly.
    if (!memory || !current(*memory) || memory->raw != word ||
        (memory->flags & (kValidX | kValidY)) != (kValidX | kValidY))
        return 0;
    if (x)
        *x = memory->x;
    if (y)
        *y = memory->y;
    const uint16_t depth = (memory->flags & kValidZ) ? memory->z : 0;
    if (z)
        *z = depth;
    // x and y are already written when this returns 0 for a missing depth.
    return depth != 0 ? 1 : 0;
}

// ---- Test hooks -----------------------------------------------------------------------

void pgxp_test_seed_gte_sxy(uint32_t slot, uint32_t word, int32_t x, int32_t y, uint16_t z, int current_now) {
    if (slot > 3)
        return;
    // current_now 0 stores generation 0, which never counts as current.
    s_gte[12 + slot] = PGXPValue{
        x, y, z, uint16_t(z ? kValidX | kValidY | kValidZ : kValidX | kValidY), word, current_now ? s_gen : 0};
}

void pgxp_test_get_gte_sxy(uint32_t slot, uint32_t* raw, int32_t* x, int32_t* y, uint16_t* z, uint8_t* valid) {
    // An out-of-range slot reads an all-zero value and reports invalid.
    const PGXPValue v = slot <= 3 ? s_gte[12 + slot] : PGXPValue{};
    if (raw)
        *raw = v.raw;
    if (x)
        *x = v.x;
    if (y)
        *y = v.y;
    if (z)
        *z = v.z;
    if (valid)
        *valid = slot <= 3 && current(v) && (v.flags & (kValidX | kValidY)) ? 1 : 0;
}

uint32_t pgxp_test_generation(void) {
    return s_gen;
}

void pgxp_test_set_generation(uint32_t generation) {
    // Setting 0xFFFFFFFF lets the next invalidation reach the wrap that zeroes the tables.
    s_gen = generation;
}

int pgxp_test_suppress_depth(void) {
    return s_suppress;
}

int pgxp_test_active(void) {
    return g_pgxp_active;
}

} // extern "C"
