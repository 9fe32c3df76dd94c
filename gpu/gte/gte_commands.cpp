// The arithmetic of the 22 GTE commands, bit-exact with the console:
// accumulators are 44 bits wide and wrap after every term, IR and colour
// results saturate with a FLAG bit each, and the projection divides through a
// reciprocal table rather than a divider. Everything is integer arithmetic on
// an unpacked GTEState; nothing here allocates except the one-time table.
#include "gpu/gte/gte_commands.h"

#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"

#include <algorithm>

namespace Tarnis::GTE {

namespace {

// FLAG bits.
constexpr uint32_t FLAG_IR0 = 1u << 12;
// Bits 13 and 14 mark a screen Y or X outside -0x400..0x3FF, 15 and 16 a MAC0 value below -2^31 or
// above 2^31-1, 17 the projection divide saturating, and 18 an SZ3 or OTZ outside 0..0xFFFF.
constexpr uint32_t FLAG_SY2 = 1u << 13;
constexpr uint32_t FLAG_SX2 = 1u << 14;
constexpr uint32_t FLAG_MAC0_NEG = 1u << 15;
constexpr uint32_t FLAG_MAC0_POS = 1u << 16;
constexpr uint32_t FLAG_DIVIDE = 1u << 17;
constexpr uint32_t FLAG_SZ3_OTZ = 1u << 18;
// Set by finish whenever any bit of GTE_FLAG_ERROR_MASK is set.
constexpr uint32_t FLAG_ERROR = 1u << 31;

// The signed 44-bit accumulator range; a sum past either bound raises its row's overflow bit
// before wrap44 folds it back.
constexpr int64_t MAC44_MAX = (int64_t(1) << 43) - 1;
constexpr int64_t MAC44_MIN = -(int64_t(1) << 43);

// Entry 256 exists because rtps_divide's index ((d & 0x7FC0) + 0x40) >> 7 reaches 256 when bits
// 6..14 of d are all set, e.g. d = 0xFFFF gives (0x7FC0 + 0x40) >> 7 = 0x100.
uint8_t s_gte_div_table[257];
// Zero until build_div_table has run; gte_div_table tests it on every call.
uint8_t s_gte_div_table_init;

struct Mode {
    int shift;     // 12 when sf is set, else 0
    int32_t lower; // IR lower bound: 0 when lm is set, else -0x8000
};

// sf is command bit 19 and lm is bit 10, so a command with only bit 19 set gives shift 12 and
// lower bound -0x8000.
inline Mode mode_of(uint32_t command) {
    return Mode{(command & (1u << 19)) ? 12 : 0, (command & (1u << 10)) ? 0 : -0x8000};
}

// Shifting left by 20 and arithmetically back keeps the low 44 bits and sign-extends bit 43, so
// 2^43 becomes -2^43.
inline int64_t wrap44(int64_t v) {
    return int64_t(uint64_t(v) << 20) >> 20;
}

// Overflow test of accumulator row i (1..3): bits 30..28 above, 27..25 below.
inline void mac_check(GTEState* s, int i, int64_t v) {
    if (v > MAC44_MAX)
        s->flag |= 1u << (31 - i);
    else if (v < MAC44_MIN)
        s->flag |= 1u << (28 - i);
}

// Adds one term to a partial sum: test, then wrap to 44 bits.
inline int64_t mac_add(GTEState* s, int i, int64_t sum, int64_t term) {
    // Testing before the wrap lets an intermediate overflow raise its flag even when later terms
    // bring the sum back into range.
    sum += term;
    mac_check(s, i, sum);
    return wrap44(sum);
}

// Both bounds raise the same bit, 24 for IR1 down to 22 for IR3; with lm set a value of -5 becomes
// 0 and sets the bit.
inline int16_t ir_clamp(GTEState* s, int i, int32_t value, int32_t lower) {
    if (value < lower) {
        s->flag |= 1u << (25 - i);
        return int16_t(lower);
    }
    if (value > 0x7FFF) {
        s->flag |= 1u << (25 - i);
        return 0x7FFF;
    }
    return int16_t(value);
}

// Reads MACi, so callers store the shifted MACi first.
inline void set_ir(GTEState* s, int i, const Mode& m) {
    s->ir[i] = ir_clamp(s, i, s->mac[i], m.lower);
}

// Only flags the 32-bit range; callers still truncate the value with int32_t themselves.
inline void mac0_check(GTEState* s, int64_t v) {
    if (v > 0x7FFFFFFFLL)
        s->flag |= FLAG_MAC0_POS;
    else if (v < -0x80000000LL)
        s->flag |= FLAG_MAC0_NEG;
}

// Store-MAC-and-IR: a complete sum becomes MACi and IRi.
inline void store_mac_ir(GTEState* s, int i, int64_t sum, const Mode& m) {
    // The flag test sees the unwrapped sum, while MACi gets the wrapped 44 bits shifted by sf and
    // truncated to 32 bits.
    mac_check(s, i, sum);
    s->mac[i] = int32_t(wrap44(sum) >> m.shift);
    set_ir(s, i, m);
}

// Each of MAC1..MAC3 over 16 becomes one byte, saturated to 0..255 with FLAG bits 21, 20 and 19;
// MAC1 = 0x1234 gives 0x123, which saturates to 255. The FIFO moves toward RGB0 and the new entry
// keeps CODE from RGBC.
inline void color_push(GTEState* s) {
    uint32_t c[3];
    for (int i = 0; i < 3; i++) {
        int32_t v = s->mac[i + 1] >> 4;
        if (v < 0 || v > 255) {
            s->flag |= 1u << (21 - i);
            v = v < 0 ? 0 : 255;
        }
        c[i] = uint32_t(v);
    }
    s->rgb[0] = s->rgb[1];
    s->rgb[1] = s->rgb[2];
    s->rgb[2] = (s->rgbc & 0xFF000000u) | c[2] << 16 | c[1] << 8 | c[0];
}

// Every public command clears FLAG here; the per-vertex helpers do not, so a three-vertex command
// accumulates flags across its vertices.
inline void begin(GTEState* s) {
    s->flag = 0;
}

inline void finish(GTEState* s) {
    if (s->flag & GTE_FLAG_ERROR_MASK)
        s->flag |= FLAG_ERROR;
}

// Byte 0 is R, 1 is G, 2 is B and 3 is CODE.
inline uint8_t rgbc_byte(const GTEState* s, int i) {
    return uint8_t(s->rgbc >> (8 * i));
}

// ---- Light steps shared by the colour commands ----

void light_transform(GTEState* s, const GTEVector& v, const Mode& m) {
    // Multiplies the light matrix by the normal v; each row becomes MACi and IRi through
    // store_mac_ir.
    for (int i = 0; i < 3; i++) {
        const int16_t* row = &s->l[3 * i];
        // Three 16x16 products cannot leave 44 bits, so only the total is tested.
        int64_t sum = int64_t(row[0]) * v.x + int64_t(row[1]) * v.y + int64_t(row[2]) * v.z;
        store_mac_ir(s, i + 1, sum, m);
    }
}

void light_color(GTEState* s, const Mode& m) {
    // IR1..IR3 are copied first because store_mac_ir rewrites IRi each row; reading them live
    // would feed row 1's result into rows 2 and 3.
    const int64_t ir1 = s->ir[1], ir2 = s->ir[2], ir3 = s->ir[3];
    for (int i = 0; i < 3; i++) {
        const int16_t* row = &s->lr[3 * i];
        // The back colour is scaled by 4096 to the 12-bit fraction of the products; the first two
        // partial sums are tested and wrapped, the last term is left to store_mac_ir.
        int64_t sum = int64_t(s->bk[i]) * 4096;
        sum = mac_add(s, i + 1, sum, row[0] * ir1);
        sum = mac_add(s, i + 1, sum, row[1] * ir2);
        sum += row[2] * ir3;
        store_mac_ir(s, i + 1, sum, m);
    }
}

// With sf set, a byte of 255 and IR of 0x1000 give MAC = 255 * 0x1000 * 16 >> 12 = 4080, which
// color_push turns into 255.
void color_output(GTEState* s, const Mode& m) {
    for (int i = 0; i < 3; i++) {
        int64_t product = int64_t(rgbc_byte(s, i)) * s->ir[i + 1] * 16;
        s->mac[i + 1] = int32_t(product >> m.shift);
        set_ir(s, i + 1, m);
    }
    color_push(s);
}

// The first pass puts far colour minus the input into IR1..IR3, clamped at -0x8000 whatever lm
// says; the second adds that difference times IR0 to the input. With sf set, input 0, RFC 0x100
// and IR0 0x800: MAC1 = 0x100, then 0x100 * 0x800 >> 12 = 0x80, halfway.
void depth_cue_from_mac(GTEState* s, const int64_t mac_in[3], const Mode& m) {
    for (int i = 0; i < 3; i++) {
        int64_t t = int64_t(s->fc[i]) * 4096 - mac_in[i];
        mac_check(s, i + 1, t);
        s->mac[i + 1] = int32_t(wrap44(t) >> m.shift);
        s->ir[i + 1] = ir_clamp(s, i + 1, s->mac[i + 1], -0x8000);
    }
    for (int i = 0; i < 3; i++) {
        int64_t u = mac_in[i] + int64_t(s->ir[i + 1]) * s->ir[0];
        mac_check(s, i + 1, u);
        s->mac[i + 1] = int32_t(wrap44(u) >> m.shift);
        set_ir(s, i + 1, m);
    }
}

// The colour scaled by IR1..IR3, as NCDS, CDP and DPCL feed the depth cue.
inline void color_times_ir(const GTEState* s, int64_t out[3]) {
    // The factor 16 matches color_output, so a byte with IR 0x1000 gives byte << 16, the scale
    // DPCS builds directly.
    for (int i = 0; i < 3; i++)
        out[i] = int64_t(rgbc_byte(s, i)) * s->ir[i + 1] * 16;
}

void build_div_table() {
    // Three Newton steps toward 0x80000 / n give each reciprocal exactly.
    for (uint32_t i = 0; i < 256; i++) {
        // n runs over 0x100..0x1FF, the nine top bits of a divisor normalised to bit 15.
        uint32_t n = i + 0x100;
        uint32_t r = 1024 - n;
        for (int k = 0; k < 3; k++)
            r = (r * (0x80000u - n * r)) >> 18;
        // Storing the rounded reciprocal minus 257 fits each entry in a byte; rtps_divide adds
        // 0x101 back.
        s_gte_div_table[i] = uint8_t(((r + 1) >> 1) - 257);
    }
    s_gte_div_table[256] = s_gte_div_table[255];
    s_gte_div_table_init = 1;
}

// H / SZ3 in 1.16 fixed point, saturated at 0x1FFFF with FLAG bit 17.
uint32_t rtps_divide(GTEState* s, uint16_t sz3) {
    // H >= 2 * SZ3 means the quotient would reach 0x20000, so it saturates before the table is
    // used; this also covers SZ3 = 0, where __builtin_clz(0) is undefined.
    if (uint32_t(s->h) >= 2u * sz3) {
        s->flag |= FLAG_DIVIDE;
        return 0x1FFFF;
    }
    const uint8_t* table = gte_div_table();
    // z normalises SZ3 so bit 15 is set, e.g. SZ3 = 0x0100 gives z = 7 and d = 0x8000; H is
    // shifted by the same z so the quotient is unchanged.
    int z = __builtin_clz(uint32_t(sz3)) - 16;
    int32_t d = int32_t(uint32_t(sz3) << z);
    int64_t num = int64_t(uint32_t(s->h) << z);
    // The table gives a first reciprocal u from the top bits of d, d1 and d2 correct it once, and
    // the product with H is rounded by adding 0x8000 before the shift.
    int32_t u = table[((d & 0x7FC0) + 0x40) >> 7] + 0x101;
    int32_t d1 = (0x2000080 - d * u) >> 8;
    int32_t d2 = (0x80 + d1 * u) >> 8;
    int64_t n = (num * d2 + 0x8000) >> 16;
    // Rounding can still pass 0x1FFFF, so the result is capped without a flag.
    return uint32_t(std::min<int64_t>(n, 0x1FFFF));
}

inline int32_t clamp32(int64_t v, int32_t lo, int32_t hi) {
    return int32_t(std::clamp<int64_t>(v, lo, hi));
}

} // namespace

// Every caller, rtps_divide included, gets the built table; only the first call pays for building
// it.
const uint8_t* gte_div_table() {
    if (!s_gte_div_table_init)
        build_div_table();
    return s_gte_div_table;
}

// ---- Perspective transform ----

void gte_rtps_internal(GTEState* s, const int16_t* v, bool last, uint32_t command) {
    const Mode m = mode_of(command);
    int64_t sums[3];
    // Rotation times vertex plus TR * 4096 per row, the first two partial sums tested and wrapped.
    for (int i = 0; i < 3; i++) {
        const int16_t* row = &s->rt[3 * i];
        int64_t sum = int64_t(s->tr[i]) * 4096;
        sum = mac_add(s, i + 1, sum, int64_t(row[0]) * v[0]);
        sum = mac_add(s, i + 1, sum, int64_t(row[1]) * v[1]);
        sum += int64_t(row[2]) * v[2];
        mac_check(s, i + 1, sum); // the complete sum is tested but kept whole
        // The unwrapped sum is kept because SZ3 and the IR3 flag below come from it with a fixed
        // shift of 12, whatever sf is.
        sums[i] = sum;
        s->mac[i + 1] = int32_t(sum >> m.shift);
    }
    set_ir(s, 1, m);
    set_ir(s, 2, m);
    // IR3 clamps silently; its flag follows the depth, whatever sf and lm say.
    s->ir[3] = int16_t(std::clamp<int32_t>(s->mac[3], m.lower, 0x7FFF));
    // A z sum of 0x9000000 gives 0x9000 and sets bit 22, while with sf set IR3 clamps the same
    // 0x9000 to 0x7FFF without a flag.
    int32_t depth = int32_t(sums[2] >> 12);
    if (depth < -0x8000 || depth > 0x7FFF)
        s->flag |= 1u << 22;

    // SZ3 is the same z / 4096 as an unsigned 16-bit depth, negative depth becoming 0 with bit 18;
    // the FIFO shifts first so SZ0..SZ2 keep the previous depths AVSZ4 reads.
    int64_t sz3 = sums[2] >> 12;
    if (sz3 < 0 || sz3 > 0xFFFF)
        s->flag |= FLAG_SZ3_OTZ;
    s->sz[0] = s->sz[1];
    s->sz[1] = s->sz[2];
    s->sz[2] = s->sz[3];
    s->sz[3] = uint16_t(std::clamp<int64_t>(sz3, 0, 0xFFFF));

    // Only x passes the widescreen projection; if it leaves x unchanged, n = 0x10000 (H equal to
    // SZ3) and IR1 = 100 give x = 100 << 16 and SX2 = (OFX + (100 << 16)) >> 16.
    const uint32_t n = rtps_divide(s, s->sz[3]);
    const int64_t x = gte_ws_project_x(int64_t(n) * s->ir[1], s->sz[3]);
    const int64_t y = int64_t(n) * s->ir[2];
    const int64_t sx = int64_t(s->ofx) + x;
    const int64_t sy = int64_t(s->ofy) + y;
    mac0_check(s, sx);
    mac0_check(s, sy);

    // SX and SY saturate to -0x400..0x3FF with bits 14 and 13; the packed word has SY in the high
    // half and SX in the low, and SXYP mirrors SXY2.
    int32_t sx2 = int32_t(sx >> 16), sy2 = int32_t(sy >> 16);
    if (sx >> 16 < -0x400 || sx >> 16 > 0x3FF) {
        s->flag |= FLAG_SX2;
        sx2 = clamp32(sx >> 16, -0x400, 0x3FF);
    }
    if (sy >> 16 < -0x400 || sy >> 16 > 0x3FF) {
        s->flag |= FLAG_SY2;
        sy2 = clamp32(sy >> 16, -0x400, 0x3FF);
    }
    s->sxy[0] = s->sxy[1];
    s->sxy[1] = s->sxy[2];
    s->sxy[2] = s->sxy[3] = uint32_t(sy2) << 16 | (uint32_t(sx2) & 0xFFFF);

    // The sub-pixel sx and sy go to the precise store and the geometry cache, not only the integer
    // SX2 and SY2; the sandbox skips both.
    if (!s_gte_replay_sandbox) {
        pgxp_gte_push_sxy(clamp32(sx, -0x10000000, 0x0FFFFFFF), clamp32(sy, -0x10000000, 0x0FFFFFFF), s->sz[3],
                          s->sxy[2]);
        gte_geometry_record(sx, sy, sx2, sy2);
    }

    // The depth cue runs once per command, on the last vertex: MAC0 = DQB + DQA * n and IR0 = MAC0
    // >> 12 clamped to 0..0x1000 with bit 12, e.g. DQA = 0 and DQB = 0x800000 give IR0 = 0x800.
    if (last) {
        int64_t dq = int64_t(s->dqb) + int64_t(s->dqa) * n;
        mac0_check(s, dq);
        s->mac[0] = int32_t(dq);
        int64_t ir0 = dq >> 12;
        if (ir0 < 0 || ir0 > 0x1000)
            s->flag |= FLAG_IR0;
        s->ir[0] = int16_t(std::clamp<int64_t>(ir0, 0, 0x1000));
    }
}

void gte_rtps(GTEState* s, uint32_t command) {
    begin(s);
    // gte_rtps_internal reads v[0..2], which here are the consecutive x, y, z fields of V0.
    gte_rtps_internal(s, &s->v[0].x, true, command);
    finish(s);
}

void gte_rtpt(GTEState* s, uint32_t command) {
    begin(s);
    // Only the third vertex runs the depth cue, and FLAG accumulates over all three under one
    // begin and finish.
    for (int i = 0; i < 3; i++)
        gte_rtps_internal(s, &s->v[i].x, i == 2, command);
    finish(s);
}

// ---- Screen-space helpers ----

void gte_nclip(GTEState* s, uint32_t) {
    begin(s);
    // Each SXY word splits into sign-extended halves; v is twice the signed area, e.g. (0,0),
    // (10,0), (0,10) give 10 * (10 - 0) = 100.
    auto sx = [s](int i) { return int64_t(int16_t(s->sxy[i])); };
    auto sy = [s](int i) { return int64_t(int16_t(s->sxy[i] >> 16)); };
    int64_t v = sx(0) * (sy(1) - sy(2)) + sx(1) * (sy(2) - sy(0)) + sx(2) * (sy(0) - sy(1));
    mac0_check(s, v);
    s->mac[0] = int32_t(v);
    // The note is taken after MAC0 is stored, so gte_nclip_precise_bltz can later match this same
    // MAC0.
    gte_nclip_precise_note(s->mac[0], s->sxy[0], s->sxy[1], s->sxy[2]);
    finish(s);
}

namespace {

// MAC0 = ZSF times the depth sum and OTZ = MAC0 >> 12 clamped to 0..0xFFFF with bit 18; ZSF3 =
// 0x555 and three depths of 300 give 900 * 0x555 >> 12 = 299.
void average_z(GTEState* s, int64_t scale, int64_t z_sum) {
    int64_t v = scale * z_sum;
    mac0_check(s, v);
    s->mac[0] = int32_t(v);
    int64_t otz = v >> 12;
    if (otz < 0 || otz > 0xFFFF)
        s->flag |= FLAG_SZ3_OTZ;
    s->otz = uint16_t(std::clamp<int64_t>(otz, 0, 0xFFFF));
}

} // namespace

void gte_avsz3(GTEState* s, uint32_t) {
    begin(s);
    // AVSZ3 leaves out SZ0 and averages the three newest depths.
    average_z(s, s->zsf3, int64_t(s->sz[1]) + s->sz[2] + s->sz[3]);
    finish(s);
}

void gte_avsz4(GTEState* s, uint32_t) {
    begin(s);
    average_z(s, s->zsf4, int64_t(s->sz[0]) + s->sz[1] + s->sz[2] + s->sz[3]);
    finish(s);
}

// ---- IR arithmetic ----

void gte_op(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    // Cross product of the rotation diagonal RT11, RT22, RT33 with IR1..IR3, each component
    // shifted by sf before the clamp.
    const int64_t d1 = s->rt[0], d2 = s->rt[4], d3 = s->rt[8];
    const int64_t ir1 = s->ir[1], ir2 = s->ir[2], ir3 = s->ir[3];
    s->mac[1] = int32_t((ir3 * d2 - ir2 * d3) >> m.shift);
    s->mac[2] = int32_t((ir1 * d3 - ir3 * d1) >> m.shift);
    s->mac[3] = int32_t((ir2 * d1 - ir1 * d2) >> m.shift);
    for (int i = 1; i <= 3; i++)
        set_ir(s, i, m);
    finish(s);
}

void gte_sqr(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    for (int i = 1; i <= 3; i++) {
        // A square is never negative, so only the upper bound can clamp; with sf set IR1 = 0x2000
        // gives 0x4000.
        s->mac[i] = int32_t((int64_t(s->ir[i]) * s->ir[i]) >> m.shift);
        set_ir(s, i, m);
    }
    finish(s);
}

void gte_gpf(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    for (int i = 1; i <= 3; i++) {
        // IR0 times each IRi, shifted by sf, then pushed to the colour FIFO.
        s->mac[i] = int32_t((int64_t(s->ir[0]) * s->ir[i]) >> m.shift);
        set_ir(s, i, m);
    }
    color_push(s);
    finish(s);
}

void gte_gpl(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    for (int i = 1; i <= 3; i++) {
        // The old MACi is shifted up by sf so adding IR0 * IRi and shifting back keeps its stored
        // scale; with sf set, MAC1 = 10 and IR0 = IR1 = 0x1000 give (10 << 12) + 0x1000000 >> 12 =
        // 4106.
        int64_t base = int64_t(uint64_t(int64_t(s->mac[i])) << m.shift);
        s->mac[i] = int32_t((base + int64_t(s->ir[0]) * s->ir[i]) >> m.shift);
        set_ir(s, i, m);
    }
    color_push(s);
    finish(s);
}

// ---- Matrix times vector plus vector ----

void gte_mvmva(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    // mx is bits 17-18, vsel bits 15-16 and tx bits 13-14; vsel 3 picks IR1..IR3 and tx 3 picks a
    // zero translation.
    const uint32_t mx = (command >> 17) & 3, vsel = (command >> 15) & 3, tx = (command >> 13) & 3;

    int16_t garbage[9];
    const int16_t* matrix;
    switch (mx) {
    case 0:
        matrix = s->rt;
        break;
    case 1:
        matrix = s->l;
        break;
    case 2:
        matrix = s->lr;
        break;
    default: {
        // The console's fourth matrix selector reads whatever its bus holds.
        int16_t r = int16_t(rgbc_byte(s, 0) << 4);
        // The rows are -(R << 4), R << 4, IR0, then RT13 three times and RT22 three times.
        const int16_t rows[9] = {int16_t(-r), r, s->ir[0], s->rt[2], s->rt[2], s->rt[2], s->rt[4], s->rt[4], s->rt[4]};
        std::copy(rows, rows + 9, garbage);
        matrix = garbage;
        break;
    }
    }

    int64_t vec[3];
    if (vsel == 3) {
        vec[0] = s->ir[1];
        vec[1] = s->ir[2];
        vec[2] = s->ir[3];
    } else {
        vec[0] = s->v[vsel].x;
        vec[1] = s->v[vsel].y;
        vec[2] = s->v[vsel].z;
    }

    static const int32_t none[3] = {0, 0, 0};
    const int32_t* tr = tx == 0 ? s->tr : tx == 1 ? s->bk : tx == 2 ? s->fc : none;

    for (int i = 0; i < 3; i++) {
        const int16_t* row = &matrix[3 * i];
        if (tx == 2) {
            // The far-colour translation: its first column only raises flags.
            int64_t p = int64_t(tr[i]) * 4096 + row[0] * vec[0];
            mac_check(s, i + 1, p);
            int32_t discarded = int32_t(wrap44(p) >> m.shift);
            if (discarded < -0x8000 || discarded > 0x7FFF)
                s->flag |= 1u << (25 - (i + 1));
            // The other two columns go into MACi without the 44-bit test, and IRi is clamped from
            // them.
            s->mac[i + 1] = int32_t((row[1] * vec[1] + row[2] * vec[2]) >> m.shift);
            set_ir(s, i + 1, m);
            continue;
        }
        // On the ordinary path each of the three terms is tested and wrapped, and MACi takes the
        // wrapped total.
        int64_t sum = int64_t(tr[i]) * 4096;
        sum = mac_add(s, i + 1, sum, row[0] * vec[0]);
        sum = mac_add(s, i + 1, sum, row[1] * vec[1]);
        sum = mac_add(s, i + 1, sum, row[2] * vec[2]);
        s->mac[i + 1] = int32_t(sum >> m.shift);
        set_ir(s, i + 1, m);
    }
    finish(s);
}

// ---- Lighting ----

void gte_ncs_internal(GTEState* s, const GTEVector& v, uint32_t command) {
    // The lit colour goes straight into the FIFO; NCCS below multiplies it by RGBC first, and NCDS
    // also depth-cues it toward the far colour by IR0.
    const Mode m = mode_of(command);
    light_transform(s, v, m);
    light_color(s, m);
    color_push(s);
}

void gte_nccs_internal(GTEState* s, const GTEVector& v, uint32_t command) {
    const Mode m = mode_of(command);
    light_transform(s, v, m);
    light_color(s, m);
    color_output(s, m);
}

void gte_ncds_internal(GTEState* s, const GTEVector& v, uint32_t command) {
    const Mode m = mode_of(command);
    light_transform(s, v, m);
    light_color(s, m);
    int64_t in[3];
    color_times_ir(s, in);
    depth_cue_from_mac(s, in, m);
    color_push(s);
}

void gte_ncs(GTEState* s, uint32_t command) {
    begin(s);
    gte_ncs_internal(s, s->v[0], command);
    finish(s);
}

// Lights V0, V1 and V2 in turn, so the FIFO ends holding their three colours.
void gte_nct(GTEState* s, uint32_t command) {
    begin(s);
    for (int i = 0; i < 3; i++)
        gte_ncs_internal(s, s->v[i], command);
    finish(s);
}

void gte_nccs(GTEState* s, uint32_t command) {
    begin(s);
    gte_nccs_internal(s, s->v[0], command);
    finish(s);
}

void gte_ncct(GTEState* s, uint32_t command) {
    begin(s);
    for (int i = 0; i < 3; i++)
        gte_nccs_internal(s, s->v[i], command);
    finish(s);
}

void gte_ncds(GTEState* s, uint32_t command) {
    begin(s);
    gte_ncds_internal(s, s->v[0], command);
    finish(s);
}

void gte_ncdt(GTEState* s, uint32_t command) {
    begin(s);
    for (int i = 0; i < 3; i++)
        gte_ncds_internal(s, s->v[i], command);
    finish(s);
}

void gte_cc(GTEState* s, uint32_t command) {
    // Starts from IR1..IR3 already in the registers instead of a normal.
    begin(s);
    const Mode m = mode_of(command);
    light_color(s, m);
    color_output(s, m);
    finish(s);
}

void gte_cdp(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    light_color(s, m);
    int64_t in[3];
    color_times_ir(s, in);
    depth_cue_from_mac(s, in, m);
    color_push(s);
    finish(s);
}

// ---- Depth cueing and interpolation ----

void gte_dpcs(GTEState* s, uint32_t command) {
    // byte << 16 equals byte * 4096 * 16, the scale color_times_ir gives with IR = 0x1000.
    begin(s);
    const Mode m = mode_of(command);
    int64_t in[3];
    for (int i = 0; i < 3; i++)
        in[i] = int64_t(rgbc_byte(s, i)) << 16;
    depth_cue_from_mac(s, in, m);
    color_push(s);
    finish(s);
}

void gte_dpct(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    // Each pass reads the oldest FIFO entry, which the previous push moved up.
    for (int pass = 0; pass < 3; pass++) {
        int64_t in[3];
        for (int i = 0; i < 3; i++)
            in[i] = int64_t((s->rgb[0] >> (8 * i)) & 0xFF) << 16;
        depth_cue_from_mac(s, in, m);
        color_push(s);
    }
    finish(s);
}

void gte_dpcl(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    int64_t in[3];
    color_times_ir(s, in);
    depth_cue_from_mac(s, in, m);
    color_push(s);
    finish(s);
}

void gte_intpl(GTEState* s, uint32_t command) {
    begin(s);
    const Mode m = mode_of(command);
    int64_t in[3];
    // IR1..IR3 times 4096 as input, so IR0 moves that vector toward the far colour.
    for (int i = 0; i < 3; i++)
        in[i] = int64_t(s->ir[i + 1]) * 4096;
    depth_cue_from_mac(s, in, m);
    color_push(s);
    finish(s);
}

} // namespace Tarnis::GTE
