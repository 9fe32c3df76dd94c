// The interpreter's widescreen hooks. Translated code carries the game's
// widescreen patches compiled in at the configured instruction sites; when
// the same code runs in the interpreter (it was reloaded into RAM), the
// interpreter asks the widescreen layer about the instruction it executes,
// in a fixed order, and the first question that answers decides the result.
//
// Two screen-cull detections and the backdrop classification look at the
// guest code around the instruction: a few hundred word reads, so their
// answers are cached per PC, keyed by the code generation and the word at
// the PC, and a site is examined once per load of its code.
//
// The interpreter calls in here only while the widescreen layer has
// something configured (g_ws_interp_hooks), so none of this is on the path
// of a game without widescreen sites.
#include "core/interp_widescreen.h"

#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "gpu/widescreen/widescreen.h"

namespace {

constexpr uint32_t kRamEnd = 0x200000u;
constexpr uint32_t kCacheSize = 8192;

struct CullEntry {
    uint32_t pc, generation, word;
    uint8_t result;
};

struct BackdropEntry {
    uint32_t pc, generation, word;
    int8_t kind;
    uint16_t value; // a magnitude: 32,768 must fit
};

// Zeroed entries are never valid: the code generation starts at 1.
CullEntry s_cull_cache[kCacheSize];
CullEntry s_cull_bltz_cache[kCacheSize];
BackdropEntry s_backdrop_cache[kCacheSize];

uint32_t s_cull_words[257];
uint32_t s_cull_bltz_words[260];
uint32_t s_backdrop_words[258];

inline uint32_t cache_index(uint32_t pc) {
    return (pc >> 2) & (kCacheSize - 1);
}

template <typename Entry> inline bool entry_valid(const Entry& e, uint32_t pc) {
    return e.pc == pc && e.generation == g_dirty_ram_code_gen && e.word == fetch_word(pc);
}

template <typename Entry> inline void entry_stamp(Entry& e, uint32_t pc) {
    e.pc = pc;
    e.generation = g_dirty_ram_code_gen;
    e.word = fetch_word(pc);
}

// Copies the RAM words [start, end) into words (at most max) and returns
// how many were copied.
int copy_window(uint32_t* words, int max, uint32_t start, uint32_t end) {
    if (end <= start)
        return 0;
    int count = int((end - start) / 4);
    if (count > max)
        count = max;
    for (int i = 0; i < count; i++)
        words[i] = fetch_word(start + 4 * uint32_t(i));
    return count;
}

// The window the cull detections examine: 128 words either side of phys,
// clipped to RAM. Returns its start address.
uint32_t cull_window(uint32_t phys, uint32_t* words, int max, int* count) {
    const uint32_t start = phys >= 512 ? phys - 512 : 0;
    const uint32_t end = (phys < kRamEnd - 512 ? phys : kRamEnd - 512) + 512;
    *count = copy_window(words, max, start, end);
    return start;
}

// ---- Backdrop classification ----
//
// The pattern is a division by 80 of a halfword loaded from offset 0x176:
// LUI A,0x6666; ORI A,A,0x6667; LH B,0x176(..); MULT A,B; MFHI C; SRA D,C,5;
// then a move of D (the move site) and an ADDI(U) of it (the add site),
// whose offset is the backdrop's edge.

inline uint32_t op_of(uint32_t w) {
    return w >> 26;
}
inline uint32_t funct_of(uint32_t w) {
    return w & 0x3F;
}
inline uint32_t rs_of(uint32_t w) {
    return (w >> 21) & 31;
}
inline uint32_t rt_of(uint32_t w) {
    return (w >> 16) & 31;
}
inline uint32_t rd_of(uint32_t w) {
    return (w >> 11) & 31;
}

bool is_special(uint32_t w, uint32_t funct) {
    return op_of(w) == 0 && funct_of(w) == funct;
}

bool is_branch_or_jump(uint32_t w) {
    const uint32_t op = op_of(w);
    return (op >= 1 && op <= 7) || is_special(w, 0x08) || is_special(w, 0x09);
}

struct BackdropSite {
    uint32_t phys;
    int8_t kind;
    uint16_t value;
};

struct BackdropList {
    BackdropSite sites[32];
    int count;

    void add(uint32_t phys, int8_t kind, uint16_t value) {
        for (int i = 0; i < count; i++)
            if (sites[i].phys == phys)
                return;
        if (count < 32)
            sites[count++] = {phys, kind, value};
    }
};

// The reciprocal's LUI and ORI into a, and the halfword load into b, within
// the 31 words before the MULT at k.
bool multiplies_halfword_by_reciprocal(const uint32_t* words, int k, uint32_t a, uint32_t b) {
    bool lui = false, ori = false, load = false;
    const int lowest = (k > 32 ? k : 32) - 32;
    for (int j = k - 1; j > lowest; j--) {
        const uint32_t w = words[j];
        const uint32_t op = op_of(w), imm = w & 0xFFFF;
        if (op == 0x0F && rt_of(w) == a && imm == 0x6666)
            lui = true;
        else if (op == 0x0D && rs_of(w) == a && rt_of(w) == a && imm == 0x6667)
            ori = true;
        else if ((op == 0x21 || op == 0x25) && rt_of(w) == b && imm == 0x176)
            load = true;
    }
    return lui && ori && load;
}

// One orientation of the MULT at k: records the move and add sites when the
// rest of the pattern follows. Returns whether it matched.
bool classify_mult(const uint32_t* words, int count, uint32_t first, int k, uint32_t a, uint32_t b,
                   BackdropList* list) {
    if (k + 1 >= count || !multiplies_halfword_by_reciprocal(words, k, a, b))
        return false;

    // MFHI C ... SRA D, C, 5 with no control transfer between.
    int hi_reg = -1, sra = -1;
    const int scan_end = k + 17 < count ? k + 17 : count;
    for (int j = k + 1; j < scan_end; j++) {
        const uint32_t w = words[j];
        if (is_branch_or_jump(w))
            return false;
        if (is_special(w, 0x10)) {
            hi_reg = int(rd_of(w));
        } else if (is_special(w, 0x03) && hi_reg >= 0 && rt_of(w) == uint32_t(hi_reg) && ((w >> 6) & 31) == 5) {
            sra = j;
            break;
        }
    }
    if (sra < 0)
        return false;

    uint32_t tracked = rd_of(words[sra]);
    int move_at = -1, add_at = -1;
    uint32_t move_dest = 0;
    int32_t offset = 0;
    const int follow_end = sra + 9 < count ? sra + 9 : count;
    for (int j = sra + 1; j < follow_end && (move_at < 0 || add_at < 0); j++) {
        const uint32_t w = words[j];
        const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
        if (op == 0 && (funct_of(w) == 0x21 || funct_of(w) == 0x25)) {
            const bool only_tracked = tracked != 0 && ((rs == tracked && rt == 0) || (rt == tracked && rs == 0));
            if (only_tracked) {
                if (move_at < 0) {
                    move_at = j;
                    move_dest = rd_of(w);
                }
            } else if (funct_of(w) == 0x21 && rs != 0 && rt != 0 && (rs == tracked || rt == tracked)) {
                tracked = rd_of(w);
            }
        } else if (is_special(w, 0x23) && (rs == tracked || rt == tracked)) {
            tracked = rd_of(w);
        } else if ((op == 0x08 || op == 0x09) && add_at < 0 && (rs == tracked || (move_at >= 0 && rs == move_dest))) {
            add_at = j;
            offset = int16_t(w & 0xFFFF);
        }
    }
    if (move_at < 0 || add_at < 0 || offset == 0)
        return false;
    const uint16_t magnitude = uint16_t(offset < 0 ? -offset : offset);
    list->add(first + 4 * uint32_t(move_at), offset < 0 ? 2 : 1, magnitude);
    list->add(first + 4 * uint32_t(add_at), offset > 0 ? 2 : 1, magnitude);
    return true;
}

void classify_backdrop(uint32_t phys, int8_t* kind, uint16_t* value) {
    *kind = 0;
    *value = 0;
    const uint32_t start = phys >= 512 ? phys - 512 : 0;
    const uint32_t end = phys + 516 < kRamEnd ? phys + 516 : kRamEnd;
    const int count = copy_window(s_backdrop_words, 258, start, end);
    BackdropList list;
    list.count = 0;
    for (int k = 1; k < count; k++) {
        const uint32_t w = s_backdrop_words[k];
        if (!is_special(w, 0x18) || rs_of(w) == rt_of(w))
            continue;
        if (!classify_mult(s_backdrop_words, count, start, k, rs_of(w), rt_of(w), &list))
            classify_mult(s_backdrop_words, count, start, k, rt_of(w), rs_of(w), &list);
    }
    for (int i = 0; i < list.count; i++) {
        if (list.sites[i].phys == phys) {
            *kind = list.sites[i].kind;
            *value = list.sites[i].value;
            return;
        }
    }
}

inline uint32_t simm_of(uint32_t insn) {
    return uint32_t(int32_t(int16_t(insn & 0xFFFF)));
}

} // namespace

extern "C" {

bool ws_cull_site(uint32_t pc) {
    CullEntry& e = s_cull_cache[cache_index(pc)];
    if (entry_valid(e, pc))
        return e.result;
    int count = 0;
    cull_window(pc & 0x1FFFFFFFu, s_cull_words, 257, &count);
    e.result = psx_ws_func_has_screen_cull(s_cull_words, count) ? 1 : 0;
    entry_stamp(e, pc);
    return e.result;
}

bool ws_cull_bltz_site(uint32_t pc) {
    CullEntry& e = s_cull_bltz_cache[cache_index(pc)];
    if (entry_valid(e, pc))
        return e.result;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    int count = 0;
    const uint32_t start = cull_window(phys, s_cull_bltz_words, 260, &count);
    // A PC in a RAM mirror above 2 MB lies outside its own window.
    const int index = int((phys - start) / 4);
    e.result = psx_ws_func_has_screen_cull(s_cull_bltz_words, count) && index < count &&
                       psx_ws_cull_bltz_at(s_cull_bltz_words, count, index)
                   ? 1
                   : 0;
    entry_stamp(e, pc);
    return e.result;
}

int ws_backdrop_site_kind(uint32_t pc, int32_t* value) {
    BackdropEntry& e = s_backdrop_cache[cache_index(pc)];
    if (!entry_valid(e, pc)) {
        classify_backdrop(pc & 0x1FFFFFFFu, &e.kind, &e.value);
        entry_stamp(e, pc);
    }
    *value = e.value;
    return e.kind;
}

uint32_t interp_ws_bltz(uint32_t pc, uint32_t v) {
    if (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc))
        return psx_ws_cull_bltz(int32_t(v)) ? 1 : 0;
    return int32_t(v) < 0 ? 1 : 0;
}

uint32_t interp_ws_slti(const CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t v = cpu->gpr[rs_of(insn)];
    const uint16_t imm = uint16_t(insn & 0xFFFF);
    const uint32_t plain = int32_t(v) < int32_t(simm_of(insn)) ? 1 : 0;
    uint32_t out = plain;
    if (psx_ws_aspect_cone_site(cpu->gpr, pc, insn, plain, &out))
        return out;
    if (psx_ws_cull_keep_site(pc, insn, plain, &out))
        return out;
    if (psx_ws_is_cull_depth_site(pc))
        return int32_t(v) < psx_ws_depth_bound(int32_t(simm_of(insn))) ? 1 : 0;
    if (psx_ws_is_cull_slti_lower_site(pc))
        return psx_ws_cull_slti_lower(int32_t(v), imm) ? 1 : 0;
    if (psx_ws_is_cull_slti_site(pc))
        return psx_ws_cull_slti(int32_t(v), imm) ? 1 : 0;
    if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc))
        return psx_ws_cull_slti(int32_t(v), imm) ? 1 : 0;
    return plain;
}

uint32_t interp_ws_sltiu(const CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t v = cpu->gpr[rs_of(insn)];
    const uint16_t imm = uint16_t(insn & 0xFFFF);
    const uint32_t plain = v < simm_of(insn) ? 1 : 0;
    uint32_t out = plain;
    if (psx_ws_cull_keep_site(pc, insn, plain, &out))
        return out;
    if (psx_ws_is_cull_depth_site(pc))
        return v < uint32_t(psx_ws_depth_bound(int32_t(simm_of(insn)))) ? 1 : 0;
    if (psx_ws_is_cull_vxrange_site(pc))
        return psx_ws_cull_vxrange(v, imm) ? 1 : 0;
    if (psx_ws_is_cull_range_site(pc))
        return v < simm_of(insn) + 2 * uint32_t(psx_ws_activation_margin()) ? 1 : 0;
    if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc))
        return psx_ws_cull_sltiu(v, imm) ? 1 : 0;
    return plain;
}

uint32_t interp_ws_slt(const CPUState* cpu, uint32_t pc, uint32_t insn) {
    const uint32_t a = cpu->gpr[rs_of(insn)], b = cpu->gpr[rt_of(insn)];
    const bool is_signed = funct_of(insn) == 0x2A;
    const uint32_t plain = (is_signed ? int32_t(a) < int32_t(b) : a < b) ? 1 : 0;
    uint32_t out = plain;
    if (!is_signed || !psx_ws_aspect_cone_site(cpu->gpr, pc, insn, plain, &out))
        psx_ws_cull_keep_site(pc, insn, plain, &out);
    return out;
}

uint32_t interp_ws_addi(uint32_t pc, uint32_t insn, uint32_t rs_value) {
    uint32_t out = 0;
    if (psx_ws_angle_site(pc, insn, &out))
        return out;
    uint32_t v = rs_value + simm_of(insn);
    if (psx_ws_is_cull_bias_site(pc))
        v += uint32_t(psx_ws_activation_margin());
    return v;
}

uint32_t interp_ws_lui(uint32_t pc, uint32_t insn) {
    const uint32_t v = insn << 16;
    if (psx_ws_is_signed_x_bound_site(pc, insn))
        return uint32_t(psx_ws_player_x_bound(int32_t(v)));
    return v;
}

int interp_ws_lw_site(uint32_t pc) {
    if (psx_ws_is_cull_plane_nx_site(pc))
        return 1;
    if (psx_ws_is_cull_xclip_load_site(pc))
        return 2;
    return 0;
}

uint32_t interp_ws_lw_value(int site, uint32_t loaded) {
    if (site == 1)
        return uint32_t(psx_ws_plane_nx(int32_t(loaded)));
    if (site == 2)
        return uint32_t(psx_ws_xclip_bound(int32_t(loaded)));
    return loaded;
}

uint32_t interp_ws_negsub(uint32_t pc, uint32_t rt_value) {
    if (psx_ws_is_cull_negsub_site(pc))
        return 0u - (uint32_t(psx_ws_x_margin()) + rt_value);
    return 0u - rt_value;
}

uint32_t interp_ws_sh(uint32_t pc, uint32_t half) {
    if (psx_ws_is_backdrop_site(pc))
        return uint32_t(psx_ws_backdrop_x(int16_t(half & 0xFFFF))) & 0xFFFF;
    return half & 0xFFFF;
}

int interp_ws_backdrop(CPUState* cpu, uint32_t pc, uint32_t insn) {
    if (!psx_ws_backdrop_preload())
        return 0;
    int32_t value = 0;
    const int kind = ws_backdrop_site_kind(pc, &value);
    if (kind == 0)
        return 0;

    uint32_t* r = cpu->gpr;
    const bool immediate = op_of(insn) == 0x08 || op_of(insn) == 0x09;
    const uint32_t d = immediate ? rt_of(insn) : rd_of(insn);
    uint32_t input;
    if (immediate)
        input = r[rs_of(insn)] + simm_of(insn);
    else
        input = rt_of(insn) != 0 ? r[rt_of(insn)] : r[rs_of(insn)];
    g_ws_bd_from_interp = 1;
    const int32_t out = psx_ws_backdrop_value(int32_t(input), kind == 2 ? 1 : 0, value);
    r[d] = uint32_t(out);
    r[0] = 0;

    const uint32_t s0 = r[16], s4 = r[20];
    const int32_t s7 = int16_t(r[23] & 0xFFFF);
    const uint32_t scratch = cpu->read_word(0x1F800174u);
    const uint32_t byte_address = s0 + 3;
    const uint32_t byte = (cpu->read_word(byte_address & ~3u) >> (8 * (byte_address & 3))) & 0xFF;
    psx_ws_backdrop_ring_note(pc, kind, value, int32_t(input), out, s7, int32_t(scratch) >> 16, byte, s4, s0);

    if (s7 >= 1 && s7 <= 256) {
        g_ws_backdrop_lo = s4;
        g_ws_backdrop_hi = s4 + cpu->read_word(s4 + 4 * uint32_t(s7)) + 0x400;
    }
    return 1;
}

} // extern "C"
