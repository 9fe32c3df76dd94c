// Widescreen modes, margins and gameplay detection: the arithmetic every
// other widescreen service shares. Mode 1 squashes projected X by
// ws_xnum/ws_xden and the presenter stretches the picture; mode 2 keeps the
// projection and draws into wide surfaces that are wider than the game's
// display by the native-wide offset on each side. Either way the game's own
// culling assumes 320 pixels, and the cull margin M computed here is what
// the site queries (ws_cull.cpp, ws_cone.cpp) widen it by.
//
// Widescreen engages only in gameplay: menus, movies and 24-bit screens fall
// back to 4:3 on every frame the detector below says so. The answers are
// asked per primitive and per interpreted site, so they stay cheap: the one
// guest-memory read (the gameplay gate) is a single word, and the movie test
// is cached per frame.
#include "gpu/gpu.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"
#include "gpu/widescreen/ws_ui_squash.h"

#include "core/bus.h"
#include "gpu/gpu_core.h"
#include "host/present.h"
#include "media/mdec.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

int32_t ws_gte_frame = -1, ws_gte_count = 0, ws_gte_prev_verts = 0;
int32_t ws_last_gte_stamp = -1000, ws_last_world3d_stamp = -1000, ws_sust_world3d_stamp = -1000;
int32_t ws_last_tag_stamp = -1000;

} // extern "C"

namespace {

// PSX_WS_FORCE_2D, read once: -1 not read yet, else 0 or 1.
int s_force_2d = -1;

inline uint32_t frame_now() {
    return uint32_t(s_frame_count);
}

// Frames since a stamp, as the unsigned difference of the low 32 bits.
inline uint32_t frames_since(int32_t stamp) {
    return frame_now() - uint32_t(stamp);
}

bool force_2d() {
    if (s_force_2d < 0) {
        const char* v = getenv("PSX_WS_FORCE_2D");
        s_force_2d = v && v[0] == '1';
    }
    return s_force_2d != 0;
}

inline bool wider_than_43() {
    return 3 * ws_cfg_num > 4 * ws_cfg_den;
}

int32_t clamp_guard(int32_t pixels) {
    return pixels < 0 ? 0 : pixels > 256 ? 256 : pixels;
}

int32_t gcd(int32_t a, int32_t b) {
    while (b != 0) {
        const int32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

bool display_usable(const GpuDisplayInfo& info) {
    return !info.is24 && !info.disabled && info.width > 0 && info.height > 0;
}

} // namespace

extern "C" {

// ---- configuration ----------------------------------------------------------

void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    ws_cfg_num = num;
    ws_cfg_den = den;
    ws_mode = mode == 1 || mode == 2 ? mode : 0;
    ws_xnum = ws_xden = 1;
    if (ws_mode == 1) {
        const int32_t a = 4 * den, b = 3 * num, g = gcd(a, b);
        ws_xnum = a / g;
        ws_xden = b / g;
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int32_t on) {
    ws_full_2d = on != 0;
}

void gpu_ws_set_gte_game_mode(int32_t on) {
    ws_gte_game_mode_cfg = on != 0;
}

void gpu_ws_set_precise_nclip(int32_t on) {
    ws_precise_nclip_cfg = on != 0;
    gpu_pgxp_rederive_enable();
}

void gpu_pgxp_rederive_enable(void) {
    pgxp_set_enabled(gpu_texture_correction_enabled() || gte_geometry_correction_enabled() || ws_precise_nclip_cfg);
}

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const int32_t* values, int32_t count) {
    count = count < 0 ? 0 : count > 16 ? 16 : count;
    if (!values)
        count = 0;
    ws_gameplay_state_addr = addr;
    ws_gameplay_state_count = count;
    for (int32_t i = 0; i < count; i++)
        ws_gameplay_state_values[i] = values[i];
}

void gpu_ws_set_clear_reveal(int32_t on) {
    ws_clear_reveal = on != 0;
}

void gpu_ws_set_cull_guard_pixels(int32_t pixels) {
    ws_cull_guard_pixels = clamp_guard(pixels);
}

void gpu_ws_set_activation_guard_pixels(int32_t pixels) {
    ws_activation_guard_pixels = clamp_guard(pixels);
}

void gpu_ws_set_margin_override(int32_t pixels) {
    ws_margin_override = pixels < 0 ? -1 : pixels;
}

void gpu_ws_set_netplay_local_viewport(int32_t enabled, int32_t viewport) {
    ws_local_viewport_cfg = enabled != 0;
    ws_local_viewport_slot = viewport == 1;
    ws_nw_sync_target();
}

// ---- gameplay and the 4:3 fallback -----------------------------------------

int32_t ws_game_mode(void) {
    if (ws_gameplay_state_addr != 0 && ws_gameplay_state_count > 0) {
        const int32_t word = int32_t(psx_read_word(ws_gameplay_state_addr));
        for (int32_t i = 0; i < ws_gameplay_state_count; i++)
            if (ws_gameplay_state_values[i] == word)
                return 1;
        return 0;
    }
    if (force_2d() || ws_full_2d)
        return 1;
    if (ws_gte_game_mode_cfg && frames_since(ws_last_gte_stamp) < 46)
        return 1;
    return frames_since(ws_last_tag_stamp) < 3;
}

int32_t gpu_ws_present_native_43(void) {
    if (ws_mode == 0)
        return 0;
    if (!ws_game_mode())
        return 1;
    // Without an explicit gameplay signal, only a sustained polygon overhang
    // (the 3D view draws past the screen edges) counts as the game's 3D view.
    if (!ws_full_2d && !force_2d() && !ws_gte_game_mode_cfg && frames_since(ws_sust_ovh_stamp) > 6)
        return 1;
    const uint32_t frame = frame_now();
    if (uint32_t(s_ws_fmv_frame_cache) != frame) {
        s_ws_fmv_frame_cache = int32_t(frame);
        s_ws_fmv_cached = gpu_display_is_depth24() || mdec_recently_active(30) ? 1 : 0;
    }
    return s_ws_fmv_cached;
}

int32_t ws_native_wide_active(void) {
    return ws_mode == 2 && !gpu_ws_present_native_43();
}

int32_t gpu_ws_precise_nclip_enabled(void) {
    return ws_precise_nclip_cfg && ws_xnum != ws_xden && !gpu_ws_present_native_43();
}

void psx_ws_note_gte_project(int count) {
    const uint32_t frame = frame_now();
    if (uint32_t(ws_gte_frame) != frame) {
        ws_gte_prev_verts = uint32_t(ws_gte_frame) + 1 == frame ? ws_gte_count : 0;
        ws_gte_count = 0;
        ws_gte_frame = int32_t(frame);
    }
    ws_gte_count += count;
    if (ws_gte_game_mode_cfg && ws_gte_count >= 3)
        ws_last_gte_stamp = int32_t(frame);
    if (ws_gte_count >= 48 && uint32_t(ws_last_world3d_stamp) != frame) {
        if (uint32_t(ws_last_world3d_stamp) + 1 == frame)
            ws_sust_world3d_stamp = int32_t(frame);
        ws_last_world3d_stamp = int32_t(frame);
    }
}

// ---- margins and the native-wide geometry -----------------------------------

int32_t ws_nw_configured_offset(void) {
    if (ws_mode != 2 || !wider_than_43())
        return 0;
    int32_t half, extra;
    if (ws_local_viewport_geometry(&half, &extra))
        return extra / 2;
    const int32_t w = ws_disp_w();
    return ((3 * ws_cfg_num - 4 * ws_cfg_den) * w + 4 * ws_cfg_den) / (8 * ws_cfg_den);
}

int32_t ws_nw_present_width(void) {
    int32_t half, extra;
    if (ws_local_viewport_geometry(&half, &extra))
        return (half + extra) & ~1;
    int32_t w = ws_disp_w();
    if (ws_mode == 2 && !gpu_ws_present_native_43())
        w += 2 * ws_nw_configured_offset();
    return w;
}

int32_t ws_nw_extra(void) {
    return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0;
}

int32_t ws_cull_margin(void) {
    if (ws_margin_override >= 0)
        return ws_margin_override;
    // Native wide keeps culling widened on frames presented as 4:3: the
    // game's object lists must not change with the presentation.
    if (ws_mode == 2 && wider_than_43())
        return ws_nw_configured_offset() + ws_cull_guard_pixels;
    if (ws_xnum == ws_xden || gpu_ws_present_native_43())
        return 0;
    return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

int32_t psx_ws_x_margin(void) {
    return ws_cull_margin();
}

int32_t psx_ws_activation_margin(void) {
    const int32_t m = ws_cull_margin();
    return m <= 0 ? 0 : m + ws_activation_guard_pixels;
}

int32_t gpu_ws_netplay_local_viewport_base_x(void) {
    int32_t half, extra;
    if (!ws_local_viewport_geometry(&half, &extra))
        return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.x + (ws_local_viewport_slot ? half : 0);
}

int32_t gpu_ws_netplay_local_viewport_width(void) {
    int32_t half, extra;
    return ws_local_viewport_geometry(&half, &extra) ? (half + extra) & ~1 : 0;
}

int32_t ws_local_viewport_draw_target(int32_t* out_x) {
    int32_t half, extra;
    if (!ws_local_viewport_geometry(&half, &extra))
        return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int32_t base = info.x + (ws_local_viewport_slot ? half : 0);
    const GpuState& s = g_gpu;
    if (s.draw_area_right < base || s.draw_area_left >= base + half)
        return 0;
    if (s.draw_area_bottom < info.y || s.draw_area_top >= info.y + info.height)
        return 0;
    if (out_x)
        *out_x = base;
    return 1;
}

// Re-selects the wide surface that the wide pass draws into: the split
// half, the displayed framebuffer the draw area overlaps, or a framebuffer
// the game displayed before whose left edge the draw area starts at.
void ws_nw_sync_target(void) {
    if (ws_mode != 2 || gpu_ws_present_native_43()) {
        gr_wide_disable_target();
        return;
    }
    gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
    int32_t x;
    if (ws_local_viewport_draw_target(&x)) {
        gr_wide_set_target(x);
        return;
    }
    if (ws_local_viewport_cfg) {
        gr_wide_disable_target();
        return;
    }
    const GpuState& s = g_gpu;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (display_usable(info) && s.draw_area_right >= info.x && s.draw_area_left < info.x + info.width &&
        s.draw_area_bottom >= info.y && s.draw_area_top < info.y + info.height) {
        gr_wide_set_target(info.x);
        return;
    }
    for (int32_t i = 0; i < ws_fb_n && i < 4; i++) {
        if (ws_fb_base[i] == s.draw_area_left) {
            gr_wide_set_target(ws_fb_base[i]);
            return;
        }
    }
    gr_wide_disable_target();
}

// ---- the debug record -------------------------------------------------------

void gpu_ws_get_debug(GpuWsDebugInfo* out) {
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    const int32_t forced = gpu_ws_present_native_43();
    out->x_scaling_configured = ws_xnum != ws_xden;
    out->x_scaling_engaged = out->x_scaling_configured && !forced;
    out->gameplay = ws_game_mode();
    out->forced_43 = forced;
    out->cull_margin = ws_cull_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->xnum = ws_xnum;
    out->xden = ws_xden;
    out->mode = ws_mode;
    out->native_wide_extra = ws_nw_extra();
    out->frame_count = s_frame_count;
    out->last_tag_stamp = ws_last_tag_stamp;
    out->last_3d_stamp = ws_last_3d_stamp;
    out->gte_prev_verts = ws_gte_prev_verts;
    out->sust_world3d_stamp = ws_sust_world3d_stamp;
    out->ovh_prev = ws_ovh_prev;
    out->sust_ovh_stamp = ws_sust_ovh_stamp;
    ws_ui_fill_debug(out);
    ws_cone_fill_debug(out);
}

} // extern "C"
