// Cull-site tables and widened compares. The game decides what to draw with
// ordinary MIPS compares against screen constants (x < 320, a frustum-plane
// normal, a depth bound, a player clamp loaded with LUI); game.toml lists the
// guest addresses of such instructions per shape. Translated code calls the
// widened compares below directly; the interpreter first asks whether the
// instruction it runs is a listed site. Every compare reduces to the plain
// instruction while the cull margin M is not positive.
//
// The lookups run for every interpreted instruction of the listed opcodes
// while any widescreen site is configured, so they are linear scans over at
// most 64 words with the count tested first; g_ws_interp_hooks keeps the
// interpreter from asking at all while nothing is installed.
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

extern "C" {
int32_t g_ws_interp_hooks = 0;
}

namespace {

constexpr int32_t kMaxSites = 64;
constexpr int32_t kMaxImms = 8;

struct SiteList {
    uint32_t address[kMaxSites];
    int32_t count;
};

SiteList s_bias, s_slti, s_range, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx, s_xclip_load;

struct KeepSite {
    uint32_t address, expected, result;
};
KeepSite s_keep[kMaxSites];
int32_t s_keep_count = 0;

uint32_t s_signed_bound_addr[kMaxSites], s_signed_bound_expected[kMaxSites];
int32_t s_signed_bound_count = 0;

int32_t s_w_imms[kMaxImms] = {320, 321};
int32_t s_w_imm_count = 2;
int32_t s_h_imms[kMaxImms] = {224, 241};
int32_t s_h_imm_count = 2;

int32_t s_auto_cull_on = 0;
int32_t s_auto_backdrop_on = 0;

// Installed by the aspect-cone and angle installers (ws_cone.cpp).
int32_t s_cone_sites_installed = 0;

inline int32_t clamp_count(int32_t n, int32_t limit) {
    return n < 0 ? 0 : n > limit ? limit : n;
}

inline uint32_t physical(uint32_t address) {
    return address & 0x1FFFFFFFu;
}

void install(SiteList* list, const uint32_t* sites, int32_t n) {
    list->count = sites ? clamp_count(n, kMaxSites) : 0;
    for (int32_t i = 0; i < list->count; i++)
        list->address[i] = physical(sites[i]);
}

inline int32_t listed(const SiteList& list, uint32_t pc) {
    if (list.count == 0)
        return 0;
    const uint32_t p = physical(pc);
    for (int32_t i = 0; i < list.count; i++)
        if (list.address[i] == p)
            return 1;
    return 0;
}

// v x num / den rounded half away from zero (den > 0).
int32_t round_ratio(int64_t v, int64_t num, int64_t den) {
    const int64_t p = v * num;
    return int32_t(p >= 0 ? (p + den / 2) / den : -((den / 2 - p) / den));
}

inline bool is_width_imm(uint32_t imm16) {
    for (int32_t i = 0; i < s_w_imm_count; i++)
        if (s_w_imms[i] == int32_t(imm16))
            return true;
    return false;
}

inline bool is_height_imm(uint32_t imm16) {
    for (int32_t i = 0; i < s_h_imm_count; i++)
        if (s_h_imms[i] == int32_t(imm16))
            return true;
    return false;
}

inline bool is_slti_or_sltiu(uint32_t word) {
    const uint32_t op = word >> 26;
    return op == 0x0A || op == 0x0B;
}

inline bool is_width_compare(uint32_t word) {
    return is_slti_or_sltiu(word) && is_width_imm(word & 0xFFFF);
}

} // namespace

// Any site list, automatic detection or cone and angle sites installed: the
// interpreter has questions to ask.
extern "C" void ws_interp_hooks_refresh(int32_t cone_or_angle_sites) {
    if (cone_or_angle_sites >= 0)
        s_cone_sites_installed = cone_or_angle_sites;
    const SiteList* lists[] = {&s_bias,    &s_slti,  &s_range,    &s_slti_lower, &s_negsub,
                               &s_vxrange, &s_depth, &s_plane_nx, &s_xclip_load};
    int32_t any = s_keep_count > 0 || s_signed_bound_count > 0 || s_auto_cull_on || s_cone_sites_installed;
    for (const SiteList* list : lists)
        any |= list->count > 0;
    g_ws_interp_hooks = any ? 1 : 0;
}

extern "C" {

// ---- installers -------------------------------------------------------------

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t n_bias, const uint32_t* slti, int32_t n_slti,
                                    const uint32_t* range, int32_t n_range) {
    install(&s_bias, bias, n_bias);
    install(&s_slti, slti, n_slti);
    install(&s_range, range, n_range);
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int32_t n) {
    install(&s_slti_lower, sites, n);
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int32_t n) {
    install(&s_negsub, sites, n);
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int32_t n) {
    install(&s_vxrange, sites, n);
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int32_t n) {
    install(&s_depth, sites, n);
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int32_t n) {
    install(&s_plane_nx, sites, n);
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int32_t n) {
    install(&s_xclip_load, sites, n);
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                                int32_t n) {
    s_keep_count = addresses && expected ? clamp_count(n, kMaxSites) : 0;
    for (int32_t i = 0; i < s_keep_count; i++)
        s_keep[i] = KeepSite{physical(addresses[i]), expected[i], results && results[i] ? 1u : 0u};
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int32_t n) {
    s_signed_bound_count = addresses && expected ? clamp_count(n, kMaxSites) : 0;
    for (int32_t i = 0; i < s_signed_bound_count; i++) {
        s_signed_bound_addr[i] = physical(addresses[i]);
        s_signed_bound_expected[i] = expected[i];
    }
    ws_interp_hooks_refresh(-1);
}

void gpu_ws_set_cull_imms(const int32_t* w, int32_t n_w, const int32_t* h, int32_t n_h) {
    if (w && n_w > 0) {
        s_w_imm_count = clamp_count(n_w, kMaxImms);
        for (int32_t i = 0; i < s_w_imm_count; i++)
            s_w_imms[i] = w[i];
    }
    if (h && n_h > 0) {
        s_h_imm_count = clamp_count(n_h, kMaxImms);
        for (int32_t i = 0; i < s_h_imm_count; i++)
            s_h_imms[i] = h[i];
    }
}

void gpu_ws_set_auto_hooks(int32_t auto_cull, int32_t auto_backdrop) {
    s_auto_cull_on = auto_cull != 0;
    s_auto_backdrop_on = auto_backdrop != 0;
    ws_interp_hooks_refresh(-1);
}

int32_t ws_auto_backdrop_enabled(void) {
    return s_auto_backdrop_on;
}

// ---- lookups ----------------------------------------------------------------

int32_t psx_ws_is_cull_bias_site(uint32_t pc) {
    return listed(s_bias, pc);
}
int32_t psx_ws_is_cull_slti_site(uint32_t pc) {
    return listed(s_slti, pc);
}
int32_t psx_ws_is_cull_range_site(uint32_t pc) {
    return listed(s_range, pc);
}
int32_t psx_ws_is_cull_slti_lower_site(uint32_t pc) {
    return listed(s_slti_lower, pc);
}
int32_t psx_ws_is_cull_negsub_site(uint32_t pc) {
    return listed(s_negsub, pc);
}
int32_t psx_ws_is_cull_vxrange_site(uint32_t pc) {
    return listed(s_vxrange, pc);
}
int32_t psx_ws_is_cull_depth_site(uint32_t pc) {
    return listed(s_depth, pc);
}
int32_t psx_ws_is_cull_plane_nx_site(uint32_t pc) {
    return listed(s_plane_nx, pc);
}
int32_t psx_ws_is_cull_xclip_load_site(uint32_t pc) {
    return listed(s_xclip_load, pc);
}

int32_t psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    const uint32_t p = physical(pc);
    for (int32_t i = 0; i < s_signed_bound_count; i++)
        if (s_signed_bound_addr[i] == p && s_signed_bound_expected[i] == word)
            return 1;
    return 0;
}

int32_t psx_ws_is_cull_w_imm(uint16_t imm) {
    return is_width_imm(imm) ? 1 : 0;
}

int32_t psx_ws_auto_cull_on(void) {
    return s_auto_cull_on;
}

// ---- widened compares -------------------------------------------------------

int32_t psx_ws_cull_slti(int32_t v, uint16_t imm) {
    return v < int32_t(int16_t(imm)) + ws_cull_margin() ? 1 : 0;
}

int32_t psx_ws_cull_slti_lower(int32_t v, uint16_t imm) {
    return v < int32_t(int16_t(imm)) - ws_cull_margin() ? 1 : 0;
}

// The value's low 16 bits are a signed screen x: moved right by M, it is
// tested against the screen widened by M on both sides.
int32_t psx_ws_cull_sltiu(uint32_t v, uint16_t imm) {
    const int32_t m = ws_cull_margin() > 0 ? ws_cull_margin() : 0;
    return uint32_t(int32_t(int16_t(v & 0xFFFF)) + m) < uint32_t(int32_t(int16_t(imm)) + 2 * m) ? 1 : 0;
}

int32_t psx_ws_cull_vxrange(uint32_t v, uint16_t imm) {
    const int32_t m = ws_cull_margin() > 0 ? ws_cull_margin() : 0;
    return uint32_t(uint16_t(v + uint32_t(m))) < uint32_t(int32_t(int16_t(imm)) + 2 * m) ? 1 : 0;
}

int32_t psx_ws_cull_bltz(int32_t v) {
    const int32_t m = ws_cull_margin() > 0 ? ws_cull_margin() : 0;
    return v < -m ? 1 : 0;
}

int32_t psx_ws_depth_bound(int32_t bound) {
    if (ws_cull_margin() <= 0 || ws_cfg_den <= 0)
        return bound;
    return round_ratio(bound, int64_t(ws_cfg_num) * 3, int64_t(ws_cfg_den) * 4);
}

int32_t psx_ws_plane_nx(int32_t nx) {
    if (ws_cull_margin() <= 0 || ws_cfg_num <= 0)
        return nx;
    return round_ratio(nx, int64_t(ws_cfg_den) * 4, int64_t(ws_cfg_num) * 3);
}

int32_t psx_ws_xclip_bound(int32_t bound) {
    return ws_cull_margin() > 0 ? 0x7FFFFFFF : bound;
}

int32_t psx_ws_cull_keep_result(int32_t game, int32_t forced) {
    return ws_cull_margin() > 0 ? (forced != 0) : game;
}

int32_t psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t result, uint32_t* out) {
    const uint32_t p = physical(pc);
    for (int32_t i = 0; i < s_keep_count; i++) {
        if (s_keep[i].address == p && s_keep[i].expected == word) {
            if (out)
                *out = uint32_t(psx_ws_cull_keep_result(int32_t(result), int32_t(s_keep[i].result)));
            return 1;
        }
    }
    return 0;
}

int32_t psx_ws_player_x_bound(int32_t bound) {
    const int32_t m = ws_cull_margin();
    if (m <= 0)
        return bound;
    return int32_t(int64_t(bound) * (320 + 2 * m) / 320);
}

// ---- automatic screen-cull detection ----------------------------------------

int32_t psx_ws_func_has_screen_cull(const uint32_t* words, int32_t count) {
    if (!words || count <= 0 || s_w_imm_count == 0 || s_h_imm_count == 0)
        return 0;
    bool width = false, height = false;
    for (int32_t i = 0; i < count; i++) {
        if (!is_slti_or_sltiu(words[i]))
            continue;
        const uint32_t imm = words[i] & 0xFFFF;
        if (is_width_imm(imm))
            width = true;
        else if (is_height_imm(imm))
            height = true;
        if (width && height)
            return 1;
    }
    return 0;
}

// A BLTZ that tests a screen x: its delay slot compares against the screen
// width, or it tests the sum of an ADDU whose operands a SUBU shortly after
// subtracts before a width compare (x + w < 0, then x - w against 320).
int32_t psx_ws_cull_bltz_at(const uint32_t* words, int32_t count, int32_t index) {
    if (!words || index < 0 || index >= count || (words[index] & 0xFC1F0000u) != 0x04000000u)
        return 0;
    if (index + 1 < count && is_width_compare(words[index + 1]))
        return 1;
    if (index == 0)
        return 0;
    const uint32_t addu = words[index - 1];
    if ((addu & 0xFC00003Fu) != 0x21u || ((addu >> 11) & 31) != ((words[index] >> 21) & 31))
        return 0;
    for (int32_t k = index + 1; k <= index + 4 && k < count; k++) {
        const uint32_t w = words[k];
        if ((w & 0xFC00003Fu) != 0x23u || (w >> 16) != (addu >> 16))
            continue;
        for (int32_t j = k + 1; j <= k + 2 && j < count; j++)
            if (is_width_compare(words[j]))
                return 1;
    }
    return 0;
}

} // extern "C"
