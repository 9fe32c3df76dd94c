// GTE register file and command entry. The 64 GTE words live in CPUState
// between commands, in a canonical form (sign and zero extension, SXYP equal
// to SXY2, IRGB/ORGB packed from IR1..IR3, LZCR counted from LZCS). Every
// command unpacks them into a GTEState on the stack, runs, and writes all of
// them back, so the CPU record alone is the whole GTE state. Translated code
// may store raw words into the record, hence every write path canonicalises
// first. Not here: the command arithmetic (gte_commands.cpp) and the
// precision and widescreen hooks (gte_precision.h).
#include "gpu/gte/gte.h"

#include "core/fatal.h"
#include "core/stall.h"
#include "gpu/gte/gte_commands.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"

#include <stdio.h>

namespace Tarnis::GTE {

namespace {

// Data register numbers.
enum : uint32_t {
    // Only the registers the code refers to by name are listed; IR2 is D_IR1 + 1, VZ1 and VZ2 are
    // D_VZ0 + 2 and D_VZ0 + 4, and the rest are reached by plain number in the switches below.
    D_VXY0 = 0,
    D_VZ0 = 1,
    D_RGBC = 6,
    D_OTZ = 7,
    D_IR0 = 8,
    D_IR1 = 9,
    D_IR3 = 11,
    D_SXY0 = 12,
    D_SXY1 = 13,
    D_SXY2 = 14,
    D_SXYP = 15,
    D_SZ0 = 16,
    D_RGB0 = 20,
    D_RES1 = 23,
    D_MAC0 = 24,
    D_IRGB = 28,
    D_ORGB = 29,
    D_LZCS = 30,
    D_LZCR = 31,
};

// Control register numbers of the 16-bit (sign-extended) words.
enum : uint32_t { C_RT33 = 4, C_L33 = 12, C_LB3 = 20, C_H = 26, C_DQA = 27, C_ZSF3 = 29, C_ZSF4 = 30, C_FLAG = 31 };

// Bits 12..30 of FLAG are kept as written, bit 31 is set only by flag_from_write, and the low 12
// bits always read as zero. gte_unpack masks with this too, so each command starts with bit 31
// clear.
constexpr uint32_t FLAG_WRITABLE = 0x7FFFF000u;

// Reason of an unknown-command halt; the fatal path keeps the pointer.
char s_gte_fatal_reason[64];

// E.g. 0x1234FFFF becomes 0xFFFFFFFF and 0x00017FFF becomes 0x00007FFF; zext16 keeps only the low
// half, so 0xFFFF8000 becomes 0x00008000.
inline uint32_t sext16(uint32_t v) {
    return uint32_t(int32_t(int16_t(v)));
}
inline uint32_t zext16(uint32_t v) {
    return v & 0xFFFFu;
}

// The seven control words held as 16 bits and sign-extended on every read and write: RT33, L33,
// LB3, H, DQA, ZSF3 and ZSF4.
inline bool ctrl_is_16bit(uint32_t index) {
    return index == C_RT33 || index == C_L33 || index == C_LB3 || index == C_H || index == C_DQA || index == C_ZSF3 ||
           index == C_ZSF4;
}

// Keeps the writable bits and sets bit 31 when the written value has any bit of
// GTE_FLAG_ERROR_MASK set, so the summary bit is derived from the error bits rather than stored as
// written.
inline uint32_t flag_from_write(uint32_t value) {
    uint32_t flag = value & FLAG_WRITABLE;
    if (value & GTE_FLAG_ERROR_MASK)
        flag |= 0x80000000u;
    return flag;
}

// IRGB/ORGB as they follow from IR1..IR3 in the record; only the low 16 bits of each IR word are
// used, so a non-canonical upper half makes no difference.
inline uint32_t orgb_of(const uint32_t* d) {
    return gte_orgb_pack(int16_t(d[D_IR1]), int16_t(d[D_IR1 + 1]), int16_t(d[D_IR3]));
}

// E.g. lo = -1 and hi = 2 give 0x0002FFFF; pair_lo and pair_hi take it apart again.
inline uint32_t pack_pair(int16_t lo, int16_t hi) {
    return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16;
}
inline int16_t pair_lo(uint32_t w) {
    return int16_t(w);
}
inline int16_t pair_hi(uint32_t w) {
    return int16_t(w >> 16);
}

// Unpacks a 3x3 matrix stored as four pairs and one 16-bit word.
inline void unpack_matrix(const uint32_t* c, int16_t* m) {
    // Words c[0..3] carry elements 0..7, each even element in the low half; the ninth element
    // comes from the low half of c[4].
    for (int i = 0; i < 4; i++) {
        m[2 * i] = pair_lo(c[i]);
        m[2 * i + 1] = pair_hi(c[i]);
    }
    m[8] = int16_t(c[4]);
}

inline void pack_matrix(const int16_t* m, uint32_t* c) {
    for (int i = 0; i < 4; i++)
        c[i] = pack_pair(m[2 * i], m[2 * i + 1]);
    // The ninth element is stored sign-extended, the canonical form of the 16-bit control words
    // RT33, L33 and LB3.
    c[4] = uint32_t(int32_t(m[8]));
}

// PGXP is not told of writes made while s_gte_replay_sandbox is set.
void notify_pgxp(uint32_t reg, uint32_t value) {
    if (!s_gte_replay_sandbox)
        pgxp_gte_reg_written(reg, value);
}

// Rewrites the record into canonical form in place; applying it twice changes nothing. Narrow data
// words get their upper halves from bit 15 or cleared, SXYP is copied from SXY2, IRGB and ORGB are
// repacked from IR1..IR3 and LZCR is recounted from LZCS. Each write path calls it first, so raw
// words stored by translated code are normalised before a single register is changed.
void canonicalize_backing(CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    d[D_OTZ] = zext16(d[D_OTZ]);
    for (uint32_t i = 0; i < 4; i++)
        d[D_SZ0 + i] = zext16(d[D_SZ0 + i]);
    // VZ0, VZ1 and VZ2 sit at data registers 1, 3 and 5.
    for (uint32_t i = 0; i < 3; i++)
        d[D_VZ0 + 2 * i] = sext16(d[D_VZ0 + 2 * i]);
    for (uint32_t i = D_IR0; i <= D_IR3; i++)
        d[i] = sext16(d[i]);
    d[D_SXYP] = d[D_SXY2];
    d[D_IRGB] = d[D_ORGB] = orgb_of(d);
    d[D_LZCR] = uint32_t(gte_lzcr(d[D_LZCS]));
    static const uint32_t ctrl16[] = {C_RT33, C_L33, C_LB3, C_H, C_DQA, C_ZSF3, C_ZSF4};
    for (uint32_t i : ctrl16)
        c[i] = sext16(c[i]);
}

// Reports the function field (low 6 bits) and the low 25 bits of the command word; psx_fatal_halt
// does not return, so the register record is never written back.
[[noreturn]] void unknown_command(uint32_t command) {
    snprintf(s_gte_fatal_reason, sizeof s_gte_fatal_reason, "GTE unknown command 0x%02X (word 0x%08X)",
             unsigned(command & 0x3F), unsigned(command & 0x1FFFFFF));
    psx_fatal_halt(s_gte_fatal_reason);
}

} // namespace

// Each component is saturated to five bits: 0 or below gives 0, 0xF80 or above gives 31, anything
// between is ir >> 7. E.g. IR1 = 0x0A00, IR2 = -5 and IR3 = 0x1000 give 20 | 0 << 5 | 31 << 10 =
// 0x7C14.
uint32_t gte_orgb_pack(int32_t ir1, int32_t ir2, int32_t ir3) {
    auto field = [](int32_t ir) -> uint32_t {
        if (ir <= 0)
            return 0;
        if (ir >= 0xF80)
            return 31;
        return uint32_t(ir) >> 7;
    };
    return field(ir1) | field(ir2) << 5 | field(ir3) << 10;
}

int32_t gte_lzcr(uint32_t lzcs) {
    // Leading bits equal to the sign bit; 0 and -1 both count all 32.
    uint32_t x = lzcs ^ uint32_t(int32_t(lzcs) >> 31);
    // E.g. 0x00FF0000 gives 8, and 0xFFF00000 gives 12 because the XOR with the sign turns it into
    // 0x000FFFFF. The x == 0 case is needed because __builtin_clz of 0 is undefined.
    return x == 0 ? 32 : __builtin_clz(x);
}

// Reads every word through a narrowing cast, so the result is the same whether or not the record
// is canonical. sxy[3] is taken from SXY2 rather than the stored SXYP, LZCR is recomputed from
// LZCS, and FLAG keeps only its writable bits.
void gte_unpack(const CPUState* cpu, GTEState* s) {
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    for (int i = 0; i < 3; i++) {
        s->v[i].x = pair_lo(d[D_VXY0 + 2 * i]);
        s->v[i].y = pair_hi(d[D_VXY0 + 2 * i]);
        s->v[i].z = int16_t(d[D_VZ0 + 2 * i]);
    }
    s->rgbc = d[D_RGBC];
    s->otz = uint16_t(d[D_OTZ]);
    for (int i = 0; i < 4; i++)
        s->ir[i] = int16_t(d[D_IR0 + i]);
    s->sxy[0] = d[D_SXY0];
    s->sxy[1] = d[D_SXY1];
    s->sxy[2] = d[D_SXY2];
    s->sxy[3] = d[D_SXY2];
    for (int i = 0; i < 4; i++)
        s->sz[i] = uint16_t(d[D_SZ0 + i]);
    for (int i = 0; i < 3; i++)
        s->rgb[i] = d[D_RGB0 + i];
    s->res1 = d[D_RES1];
    for (int i = 0; i < 4; i++)
        s->mac[i] = int32_t(d[D_MAC0 + i]);
    s->lzcs = int32_t(d[D_LZCS]);
    s->lzcr = gte_lzcr(d[D_LZCS]);

    unpack_matrix(&c[0], s->rt);
    for (int i = 0; i < 3; i++)
        s->tr[i] = int32_t(c[5 + i]);
    unpack_matrix(&c[8], s->l);
    for (int i = 0; i < 3; i++)
        s->bk[i] = int32_t(c[13 + i]);
    unpack_matrix(&c[16], s->lr);
    for (int i = 0; i < 3; i++)
        s->fc[i] = int32_t(c[21 + i]);
    s->ofx = int32_t(c[24]);
    s->ofy = int32_t(c[25]);
    s->h = uint16_t(c[C_H]);
    s->dqa = int16_t(c[C_DQA]);
    s->dqb = int32_t(c[28]);
    s->zsf3 = int16_t(c[C_ZSF3]);
    s->zsf4 = int16_t(c[C_ZSF4]);
    s->flag = c[C_FLAG] & FLAG_WRITABLE;
}

// Writes all 64 words from the unpacked state: narrow values with their extension, IRGB and ORGB
// repacked from ir[1..3], SXYP from sxy[3], and LZCR from lzcr as stored.
void gte_write_back(const GTEState* s, CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    for (int i = 0; i < 3; i++) {
        d[D_VXY0 + 2 * i] = pack_pair(s->v[i].x, s->v[i].y);
        d[D_VZ0 + 2 * i] = uint32_t(int32_t(s->v[i].z));
    }
    d[D_RGBC] = s->rgbc;
    d[D_OTZ] = s->otz;
    for (int i = 0; i < 4; i++)
        d[D_IR0 + i] = uint32_t(int32_t(s->ir[i]));
    for (int i = 0; i < 4; i++)
        d[D_SXY0 + i] = s->sxy[i];
    for (int i = 0; i < 4; i++)
        d[D_SZ0 + i] = s->sz[i];
    for (int i = 0; i < 3; i++)
        d[D_RGB0 + i] = s->rgb[i];
    d[D_RES1] = s->res1;
    for (int i = 0; i < 4; i++)
        d[D_MAC0 + i] = uint32_t(s->mac[i]);
    d[D_IRGB] = d[D_ORGB] = gte_orgb_pack(s->ir[1], s->ir[2], s->ir[3]);
    d[D_LZCS] = uint32_t(s->lzcs);
    d[D_LZCR] = uint32_t(s->lzcr);

    pack_matrix(s->rt, &c[0]);
    for (int i = 0; i < 3; i++)
        c[5 + i] = uint32_t(s->tr[i]);
    pack_matrix(s->l, &c[8]);
    for (int i = 0; i < 3; i++)
        c[13 + i] = uint32_t(s->bk[i]);
    pack_matrix(s->lr, &c[16]);
    for (int i = 0; i < 3; i++)
        c[21 + i] = uint32_t(s->fc[i]);
    c[24] = uint32_t(s->ofx);
    c[25] = uint32_t(s->ofy);
    c[C_H] = uint32_t(int32_t(int16_t(s->h))); // sign-extended like every 16-bit control word
    c[C_DQA] = uint32_t(int32_t(s->dqa));
    c[28] = uint32_t(s->dqb);
    c[C_ZSF3] = uint32_t(int32_t(s->zsf3));
    c[C_ZSF4] = uint32_t(int32_t(s->zsf4));
    c[C_FLAG] = s->flag;
}

// ---- Register moves on an unpacked record ----

void gte_mtc2(GTEState* s, uint8_t index, uint32_t value) {
    // Same register semantics as gte_write_data, applied to an unpacked record: narrow registers
    // are cut to 16 bits by the field types, and derived registers are recomputed when gte_mfc2
    // reads them.
    switch (index) {
    case 0:
    case 2:
    case 4:
        s->v[index / 2].x = pair_lo(value);
        s->v[index / 2].y = pair_hi(value);
        break;
    case 1:
    case 3:
    case 5:
        s->v[index / 2].z = int16_t(value);
        break;
    case D_RGBC:
        s->rgbc = value;
        break;
    case D_OTZ:
        s->otz = uint16_t(value);
        break;
    case 8:
    case 9:
    case 10:
    case 11:
        s->ir[index - D_IR0] = int16_t(value);
        break;
    case D_SXY0:
    case D_SXY1:
        s->sxy[index - D_SXY0] = value;
        notify_pgxp(index, value);
        break;
    case D_SXY2:
        // SXY2 and SXYP are one register in the unpacked state, so both slots are set and PGXP is
        // told of both.
        s->sxy[2] = s->sxy[3] = value;
        notify_pgxp(D_SXY2, value);
        notify_pgxp(D_SXYP, value);
        break;
    case D_SXYP:
        // Writing SXYP pushes the screen-XY FIFO: with A, B, C in SXY0..2, writing D leaves B, C,
        // D, with D also as SXYP.
        s->sxy[0] = s->sxy[1];
        s->sxy[1] = s->sxy[2];
        s->sxy[2] = s->sxy[3] = value;
        notify_pgxp(D_SXY2, value);
        notify_pgxp(D_SXYP, value);
        break;
    case 16:
    case 17:
    case 18:
    case 19:
        s->sz[index - D_SZ0] = uint16_t(value);
        break;
    case 20:
    case 21:
    case 22:
        s->rgb[index - D_RGB0] = value;
        break;
    case D_RES1:
        s->res1 = value;
        break;
    case 24:
    case 25:
    case 26:
    case 27:
        s->mac[index - D_MAC0] = int32_t(value);
        break;
    case D_IRGB:
        // Each 5-bit field becomes IR << 7, e.g. 0x7FFF sets IR1..IR3 to 0xF80, which
        // gte_orgb_pack turns back into 0x7FFF.
        s->ir[1] = int16_t((value & 0x1F) << 7);
        s->ir[2] = int16_t(((value >> 5) & 0x1F) << 7);
        s->ir[3] = int16_t(((value >> 10) & 0x1F) << 7);
        break;
    case D_LZCS:
        // LZCR follows each LZCS write; LZCR itself cannot be written.
        s->lzcs = int32_t(value);
        s->lzcr = gte_lzcr(value);
        break;
    default: // ORGB, LZCR and out-of-range indices are read-only
        break;
    }
}

uint32_t gte_mfc2(GTEState* s, uint8_t index) {
    // Derived registers are computed on the spot: IRGB and ORGB both return the packed IR1..IR3,
    // and indices 32 and up read 0.
    switch (index) {
    case 0:
    case 2:
    case 4:
        return pack_pair(s->v[index / 2].x, s->v[index / 2].y);
    case 1:
    case 3:
    case 5:
        return uint32_t(int32_t(s->v[index / 2].z));
    case D_RGBC:
        return s->rgbc;
    case D_OTZ:
        return s->otz;
    case 8:
    case 9:
    case 10:
    case 11:
        return uint32_t(int32_t(s->ir[index - D_IR0]));
    case 12:
    case 13:
    case 14:
    case 15:
        return s->sxy[index - D_SXY0];
    case 16:
    case 17:
    case 18:
    case 19:
        return s->sz[index - D_SZ0];
    case 20:
    case 21:
    case 22:
        return s->rgb[index - D_RGB0];
    case D_RES1:
        return s->res1;
    case 24:
    case 25:
    case 26:
    case 27:
        return uint32_t(s->mac[index - D_MAC0]);
    case D_IRGB:
    case D_ORGB:
        return gte_orgb_pack(s->ir[1], s->ir[2], s->ir[3]);
    case D_LZCS:
        return uint32_t(s->lzcs);
    case D_LZCR:
        return uint32_t(s->lzcr);
    default:
        return 0;
    }
}

// The if chain depends on its order: each index < N test is reached only after every smaller index
// was handled, giving 0..3 RT pairs, 4 RT33, 5..7 TR, 8..11 L pairs, 12 L33, 13..15 BK, 16..19 LR
// pairs, 20 LB3, 21..23 FC, then single registers 24..31. E.g. index 10 sets l[4] and l[5].
// Indices above 31 change nothing.
void gte_ctc2(GTEState* s, uint8_t index, uint32_t value) {
    auto set_pair = [value](int16_t* m, int at) {
        m[at] = pair_lo(value);
        m[at + 1] = pair_hi(value);
    };
    if (index < 4)
        set_pair(s->rt, 2 * index);
    else if (index == C_RT33)
        s->rt[8] = int16_t(value);
    else if (index < 8)
        s->tr[index - 5] = int32_t(value);
    else if (index < 12)
        set_pair(s->l, 2 * (index - 8));
    else if (index == C_L33)
        s->l[8] = int16_t(value);
    else if (index < 16)
        s->bk[index - 13] = int32_t(value);
    else if (index < 20)
        set_pair(s->lr, 2 * (index - 16));
    else if (index == C_LB3)
        s->lr[8] = int16_t(value);
    else if (index < 24)
        s->fc[index - 21] = int32_t(value);
    else if (index == 24)
        s->ofx = int32_t(value);
    else if (index == 25)
        s->ofy = int32_t(value);
    else if (index == C_H)
        s->h = uint16_t(value);
    else if (index == C_DQA)
        s->dqa = int16_t(value);
    else if (index == 28)
        s->dqb = int32_t(value);
    else if (index == C_ZSF3)
        s->zsf3 = int16_t(value);
    else if (index == C_ZSF4)
        s->zsf4 = int16_t(value);
    else if (index == C_FLAG)
        s->flag = flag_from_write(value);
}

// Follows gte_ctc2's index layout; pair words are rebuilt from two matrix elements, and indices
// above 31 read 0.
uint32_t gte_cfc2(GTEState* s, uint8_t index) {
    auto pair = [](const int16_t* m, int at) { return pack_pair(m[at], m[at + 1]); };
    if (index < 4)
        return pair(s->rt, 2 * index);
    if (index == C_RT33)
        return uint32_t(int32_t(s->rt[8]));
    if (index < 8)
        return uint32_t(s->tr[index - 5]);
    if (index < 12)
        return pair(s->l, 2 * (index - 8));
    if (index == C_L33)
        return uint32_t(int32_t(s->l[8]));
    if (index < 16)
        return uint32_t(s->bk[index - 13]);
    if (index < 20)
        return pair(s->lr, 2 * (index - 16));
    if (index == C_LB3)
        return uint32_t(int32_t(s->lr[8]));
    if (index < 24)
        return uint32_t(s->fc[index - 21]);
    switch (index) {
    case 24:
        return uint32_t(s->ofx);
    case 25:
        return uint32_t(s->ofy);
    case C_H:
        return s->h;
    case C_DQA:
        return uint32_t(int32_t(s->dqa));
    case 28:
        return uint32_t(s->dqb);
    case C_ZSF3:
        return uint32_t(int32_t(s->zsf3));
    case C_ZSF4:
        return uint32_t(int32_t(s->zsf4));
    case C_FLAG:
        return s->flag;
    default:
        return 0;
    }
}

} // namespace Tarnis::GTE

using namespace Tarnis::GTE;

extern "C" {

// Unpacks the record, dispatches on the function field in the low 6 bits, writes every register
// back, then charges the command's latency through psx_gte_set. Because all words are rewritten,
// narrow registers stored raw before the command come back in their extended form.
void gte_execute(CPUState* cpu, uint32_t command) {
    GTEState s{};
    gte_unpack(cpu, &s);
    switch (command & 0x3F) {
    case 0x01:
        // RTPS and RTPT report one and three projected vertices to the widescreen code, except
        // inside the replay sandbox.
        if (!s_gte_replay_sandbox)
            psx_ws_note_gte_project(1);
        gte_rtps(&s, command);
        break;
    case 0x06:
        gte_nclip(&s, command);
        break;
    case 0x0C:
        gte_op(&s, command);
        break;
    case 0x10:
        gte_dpcs(&s, command);
        break;
    case 0x11:
        gte_intpl(&s, command);
        break;
    case 0x12:
        gte_mvmva(&s, command);
        break;
    case 0x13:
        gte_ncds(&s, command);
        break;
    case 0x14:
        gte_cdp(&s, command);
        break;
    case 0x16:
        gte_ncdt(&s, command);
        break;
    case 0x1B:
        gte_nccs(&s, command);
        break;
    case 0x1C:
        gte_cc(&s, command);
        break;
    case 0x1E:
        gte_ncs(&s, command);
        break;
    case 0x20:
        gte_nct(&s, command);
        break;
    case 0x28:
        gte_sqr(&s, command);
        break;
    case 0x29:
        gte_dpcl(&s, command);
        break;
    case 0x2A:
        gte_dpct(&s, command);
        break;
    case 0x2D:
        gte_avsz3(&s, command);
        break;
    case 0x2E:
        gte_avsz4(&s, command);
        break;
    case 0x30:
        if (!s_gte_replay_sandbox)
            psx_ws_note_gte_project(3);
        gte_rtpt(&s, command);
        break;
    case 0x3D:
        gte_gpf(&s, command);
        break;
    case 0x3E:
        gte_gpl(&s, command);
        break;
    case 0x3F:
        gte_ncct(&s, command);
        break;
    default:
        // An unknown function code halts before the write-back, leaving the record as it was.
        unknown_command(command);
    }
    gte_write_back(&s, cpu);
    psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

// Reads straight from the record without unpacking and applies the canonical view on the fly, so a
// raw store still reads back in its extended form: e.g. 0x1234FFFF stored to IR1 reads as
// 0xFFFFFFFF. The index is masked to 0..255 and anything above 31 reads 0.
uint32_t gte_read_data(CPUState* cpu, uint32_t index) {
    const uint32_t* d = cpu->gte_data;
    index &= 0xFF;
    switch (index) {
    case 1:
    case 3:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11:
        return sext16(d[index]);
    case D_OTZ:
    case 16:
    case 17:
    case 18:
    case 19:
        return zext16(d[index]);
    case D_SXYP:
        return d[D_SXY2];
    case D_IRGB:
    case D_ORGB:
        return orgb_of(d);
    case D_LZCR:
        return uint32_t(gte_lzcr(d[D_LZCS]));
    default:
        return index < 32 ? d[index] : 0;
    }
}

// The seven 16-bit control words read sign-extended; indices above 31 read 0.
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t index) {
    index &= 0xFF;
    if (index > 31)
        return 0;
    uint32_t v = cpu->gte_ctrl[index];
    return ctrl_is_16bit(index) ? sext16(v) : v;
}

// Canonicalises the whole record first, then changes one register and the registers derived from
// it, so the record is canonical again on return.
void gte_write_data(CPUState* cpu, uint32_t index, uint32_t value) {
    index &= 0xFF;
    if (index > 31)
        return;
    canonicalize_backing(cpu);
    uint32_t* d = cpu->gte_data;
    switch (index) {
    case 1:
    case 3:
    case 5:
    case 8:
        d[index] = sext16(value);
        break;
    // IR1..IR3 feed IRGB and ORGB, so both are repacked; IR0 does not affect them.
    case 9:
    case 10:
    case 11:
        d[index] = sext16(value);
        d[D_IRGB] = d[D_ORGB] = orgb_of(d);
        break;
    case D_OTZ:
    case 16:
    case 17:
    case 18:
    case 19:
        d[index] = zext16(value);
        break;
    case D_SXY0:
    case D_SXY1:
        d[index] = value;
        notify_pgxp(index, value);
        break;
    case D_SXY2:
        d[D_SXY2] = d[D_SXYP] = value;
        notify_pgxp(D_SXY2, value);
        notify_pgxp(D_SXYP, value);
        break;
    case D_SXYP:
        d[D_SXY0] = d[D_SXY1];
        d[D_SXY1] = d[D_SXY2];
        d[D_SXY2] = d[D_SXYP] = value;
        notify_pgxp(D_SXY2, value);
        notify_pgxp(D_SXYP, value);
        break;
    // E.g. 0x0421 sets IR1, IR2 and IR3 each to 0x80, and IRGB and ORGB keep the value's low 15
    // bits, which is what orgb_of would pack from those IRs.
    case D_IRGB:
        d[D_IR1] = (value & 0x1F) << 7;
        d[D_IR1 + 1] = ((value >> 5) & 0x1F) << 7;
        d[D_IR3] = ((value >> 10) & 0x1F) << 7;
        d[D_IRGB] = d[D_ORGB] = value & 0x7FFF;
        break;
    case D_ORGB: // read-only; canonicalising already refreshed IRGB and ORGB
        break;
    case D_LZCS:
        d[D_LZCS] = value;
        d[D_LZCR] = uint32_t(gte_lzcr(value));
        break;
    case D_LZCR: // read-only; canonicalising already refreshed it
        break;
    // The remaining registers, VXY0..2, RGBC, RGB0..2, RES1 and MAC0..3, are stored as full 32-bit
    // words.
    default:
        d[index] = value;
        break;
    }
}

// FLAG keeps only its writable bits plus the derived bit 31, the seven 16-bit words are
// sign-extended, and the rest are stored whole.
void gte_write_ctrl(CPUState* cpu, uint32_t index, uint32_t value) {
    index &= 0xFF;
    if (index > 31)
        return;
    canonicalize_backing(cpu);
    if (index == C_FLAG)
        cpu->gte_ctrl[index] = flag_from_write(value);
    else
        cpu->gte_ctrl[index] = ctrl_is_16bit(index) ? sext16(value) : value;
}

// Besides canonicalising the record, discards all PGXP data and the precision timeline.
void gte_canonicalize_cpu_state(CPUState* cpu) {
    canonicalize_backing(cpu);
    pgxp_invalidate_all();
    gte_precision_timeline_invalidate();
}

} // extern "C"
