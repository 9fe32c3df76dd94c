// Draw-time widescreen transforms that GP0 applies to each primitive before
// the renderer sees it, the sprite-tag table that generated code fills while
// the game builds its sprite packets, and the per-primitive backdrop class
// the rasterisers' wide pass consults.
//
// In GTE X scaling the presenter stretches the whole picture, so 2D elements
// are squashed about an anchor; in native wide the picture gains columns on
// both sides, so HUD elements move into the new corners, full-screen
// rectangles widen and screen-spanning backdrop quads stretch. Every entry
// point is called for every primitive: each begins with the test that sends
// it home when widescreen is off, so the common case is one compare.
#include "core/cpu_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_core.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_draw.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"

// Written only by gpu_ws_set_nw_textured_edges and read outside this file by the renderer.
int g_ws_tex_edge_pct = 0;

namespace {

// ---- options -------------------------------------------------------------------

int32_t ws_nw_hud_corners;
int32_t ws_nw_hud_tag_rects;
// Half-open range [lo, hi) of physical packet addresses whose primitives ws_nw_hud_shift treats as
// left HUD. It is empty when hi <= lo.
uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
int32_t ws_nw_backdrop;
int32_t ws_nw_flat_backdrop;
int32_t ws_nw_phase_backdrop;
int32_t ws_nw_textured_edges;

// ---- sprite tags ---------------------------------------------------------------

struct SpriteTag {
    uint32_t address; // packet address & 0x1FFFFC, 0 = empty
    uint32_t stamp;   // frame of tagging
    int32_t anchor;
};

// Open-addressed table. The power-of-two size lets the slot index be a mask of the address shifted
// by two.
constexpr uint32_t kTagSlots = 4096;
// Lookup and insert both probe at most this many consecutive slots, wrapping at the table end.
constexpr uint32_t kTagProbes = 8;
SpriteTag ws_tags[kTagSlots];

inline uint32_t frame_now() {
    return uint32_t(s_frame_count);
}

inline uint32_t home_slot(uint32_t address) {
    return (address >> 2) & (kTagSlots - 1);
}

// The unsigned difference counts the tagging frame and the two after it as fresh. A stamp ahead of
// the frame gives a huge difference, so it reads as stale.
inline bool tag_fresh(const SpriteTag& t, uint32_t frame) {
    return frame - t.stamp <= 2;
}

// The fresh tag of the current primitive's packet: its header word (what
// the sprite routine had in a0) first, then its first command word.
const SpriteTag* find_tag() {
    // -1 means the primitive has no source address, so no tag can match.
    const int32_t source = g_gpu.gp0_cmd_source_addr;
    if (source == -1)
        return nullptr;
    const uint32_t frame = frame_now();
    // Example: source 0x80101008 gives keys 0x101004 and 0x101008. Both are masked exactly as
    // psx_ws_sprite_tag masks the address it stores.
    const uint32_t keys[2] = {(uint32_t(source) - 4) & 0x1FFFFC, uint32_t(source) & 0x1FFFFC};
    for (uint32_t key : keys) {
        const uint32_t home = home_slot(key);
        for (uint32_t k = 0; k < kTagProbes; k++) {
            const SpriteTag& t = ws_tags[(home + k) & (kTagSlots - 1)];
            // Address 0 marks an empty slot, so key 0 never matches.
            if (t.address == key && key != 0 && tag_fresh(t, frame))
                return &t;
        }
    }
    return nullptr;
}

inline bool x_scaling_engaged() {
    return ws_xnum != ws_xden && !gpu_ws_present_native_43();
}

// d scaled by ws_xnum / ws_xden, rounded half away from zero.
inline int32_t scale(int32_t d) {
    // Example with ratio 3/4: d = 5 gives (2 + 15) / 4 = 4, and d = -5 gives (-2 - 15) / 4 = -4,
    // because division truncates toward zero.
    return (ws_xden / (d < 0 ? -2 : 2) + d * ws_xnum) / ws_xden;
}

inline int32_t scaled_width(int32_t w) {
    // Example with ratio 3/4: w = 16 gives (48 + 2) / 4 = 12. Any result below 2 becomes 1, so
    // width 0 also returns 1.
    const int32_t r = (w * ws_xnum + ws_xden / 2) / ws_xden;
    return r < 2 ? 1 : r;
}

inline int32_t display_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A zero display height falls back to 240.
    return info.height ? info.height : 240;
}

// ---- backdrop classification ------------------------------------------------

struct DebugMatch {
    int32_t mode;
    uint32_t lo, hi;
    uint32_t value;
    uint64_t matches, tagged;
    uint64_t snap_matches, snap_tagged;
    uint32_t frame;
    uint32_t lowest_source, highest_source;
};
// 0xFFFFFFFF in the source bounds means no source has been seen yet this frame.
DebugMatch s_dbg = {0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};

inline bool textured_polygon(uint32_t word) {
    // Matches GP0 polygon opcodes with the texture bit set: 0x24-0x27, 0x2C-0x2F, 0x34-0x37 and
    // 0x3C-0x3F.
    return (word & 0xE4000000u) == 0x24000000u;
}

int32_t debug_match(uint32_t word, uint32_t source) {
    const uint32_t opcode = word >> 24;
    const bool textured = textured_polygon(word) || (opcode >= 0x64 && opcode <= 0x67);
    const bool tagged = psx_ws_prim_is_tagged() != 0;
    const uint32_t* buf = g_gpu.gp0_cmd_buf;
    bool match;
    switch (s_dbg.mode) {
    case 1:
        // Inclusive range on the physical source address; it needs lo < hi.
        match = s_dbg.lo < s_dbg.hi && s_dbg.lo <= (source & 0x1FFFFFFFu) && (source & 0x1FFFFFFFu) <= s_dbg.hi;
        break;
    case 2:
        match = textured && (buf[2] >> 16) == (s_dbg.value & 0xFFFF);
        break;
    case 3:
        match = textured && ((buf[4] >> 16) & 0x1FF) == (s_dbg.value & 0x1FF);
        break;
    case 4:
        match = tagged;
        break;
    case 5:
        match = textured && !tagged;
        break;
    case 6:
        match = textured;
        break;
    case 7:
        match = true;
        break;
    case 8:
        match = !textured;
        break;
    // Mode 0 and any mode above 8 match nothing.
    default:
        return 0;
    }
    if (!match)
        return 0;
    s_dbg.matches++;
    if (tagged)
        s_dbg.tagged++;
    return 1;
}

// Returns true only for the first call in a new frame. That call also clears s_bg_phase_over, so
// each frame starts in the backdrop phase.
inline bool new_phase_frame(uint32_t frame) {
    if (uint32_t(s_bg_phase_frame) == frame)
        return false;
    s_bg_phase_frame = int32_t(frame);
    s_bg_phase_over = 0;
    return true;
}

} // namespace

extern "C" {

// ---- option setters --------------------------------------------------------------

void gpu_ws_set_nw_hud_corners(int32_t on) {
    ws_nw_hud_corners = on != 0;
}

void gpu_ws_set_nw_hud_tag_rects(int32_t on) {
    ws_nw_hud_tag_rects = on != 0;
}

void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    // Masked to physical addresses, the same form ws_nw_hud_shift compares against.
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}

void gpu_ws_set_nw_backdrop(int32_t on) {
    ws_nw_backdrop = on != 0;
}

void gpu_ws_set_nw_flat_backdrop(int32_t on) {
    ws_nw_flat_backdrop = on != 0;
}

int32_t gpu_ws_nw_flat_backdrop_enabled(void) {
    return ws_nw_flat_backdrop;
}

void gpu_ws_set_nw_phase_backdrop(int32_t on) {
    ws_nw_phase_backdrop = on != 0;
}

void gpu_ws_set_nw_textured_edges(int32_t on, int32_t percent) {
    ws_nw_textured_edges = on != 0;
    // 0 lets the renderer choose; otherwise 100..400 %.
    g_ws_tex_edge_pct = percent <= 0 ? 0 : percent < 100 ? 100 : percent > 400 ? 400 : percent;
}

// Any nonzero mode makes psx_ws_prim_in_backdrop return only the debug match, replacing the normal
// classification.
void gpu_ws_set_backdrop_debug_match(int32_t mode, uint32_t lo, uint32_t hi, uint32_t value) {
    s_dbg.mode = mode;
    s_dbg.lo = lo & 0x1FFFFFFFu;
    s_dbg.hi = hi & 0x1FFFFFFFu;
    s_dbg.value = value;
}

void gpu_ws_backdrop_debug_counts(GpuWsBackdropDebug* out) {
    if (!out)
        return;
    out->mode = s_dbg.mode;
    out->matches = s_dbg.matches;
    out->tagged = s_dbg.tagged;
    out->snap_matches = s_dbg.snap_matches;
    out->snap_tagged = s_dbg.snap_tagged;
    out->lowest_source = s_dbg.lowest_source;
    out->highest_source = s_dbg.highest_source;
}

// Moves the running counts into the snapshot pair and restarts them from zero.
void psx_ws_dbg_gate_frame_snapshot(void) {
    s_dbg.snap_matches = s_dbg.matches;
    s_dbg.snap_tagged = s_dbg.tagged;
    s_dbg.matches = s_dbg.tagged = 0;
}

// ---- sprite tags -------------------------------------------------------------------

void psx_ws_sprite_tag(CPUState* cpu) {
    if (ws_mode == 0 || ws_anchor_addr == 0 || !cpu)
        return;
    // The packet address is taken from a0 (gpr[4]), aligned to a word and masked to 21 bits.
    const uint32_t address = cpu->gpr[4] & 0x1FFFFC;
    if (address == 0)
        return;
    // Only the low 16 bits of the anchor word are kept, sign-extended.
    const int32_t anchor = int16_t(cpu->read_word(ws_anchor_addr));
    const uint32_t frame = frame_now();
    const uint32_t home = home_slot(address);
    SpriteTag* slot = nullptr;
    // The first pass reuses the slot already holding this address or the first empty one.
    for (uint32_t k = 0; k < kTagProbes && !slot; k++) {
        SpriteTag& t = ws_tags[(home + k) & (kTagSlots - 1)];
        if (t.address == 0 || t.address == address)
            slot = &t;
    }
    // When all probes are taken, the last probed slot that is at least 3 frames old is
    // overwritten. If none is that old, the home slot itself is.
    if (!slot) {
        slot = &ws_tags[home];
        for (uint32_t k = 0; k < kTagProbes; k++) {
            SpriteTag& t = ws_tags[(home + k) & (kTagSlots - 1)];
            if (frame - t.stamp >= 3)
                slot = &t;
        }
    }
    slot->address = address;
    slot->stamp = frame;
    slot->anchor = anchor;
    ws_last_tag_stamp = int32_t(frame);
}

int32_t psx_ws_prim_is_tagged(void) {
    if (ws_mode == 0)
        return 0;
    return find_tag() != nullptr;
}

int32_t ws_tagged_anchor(int32_t* out) {
    if (ws_xnum == ws_xden || gpu_ws_present_native_43())
        return 0;
    const SpriteTag* t = find_tag();
    if (!t)
        return 0;
    if (out)
        *out = t->anchor;
    return 1;
}

// ---- GTE X scaling: squash about an anchor --------------------------------------

int32_t ws_hud_pivot(int32_t x, int32_t w) {
    // t is six times the element centre's offset from b. Below 2 * width the centre lies in the
    // left third and the pivot is the left edge; above 4 * width it lies in the right third and
    // the pivot is the right edge. Example: width 320, b 0, x 10, w 20 gives t = 120, so the pivot
    // is 0.
    const int32_t b = gpu_ws_netplay_local_viewport_base_x();
    const int32_t width = ws_disp_w();
    const int32_t t = 6 * x + 3 * w - 6 * b;
    if (t < 2 * width)
        return b;
    if (t > 4 * width)
        return b + width;
    return b + width / 2;
}

// Returns the new width with *x moved, or 0 when nothing applies. The tagged anchor wins first,
// then the automatic UI transform, then the HUD pivot. Example with ratio 3/4, anchor 160 and x
// 300: d = 140 scales to 105, so x becomes 265.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t size) {
    if (ws_xnum == ws_xden || gpu_ws_present_native_43())
        return 0;
    int32_t anchor;
    if (ws_tagged_anchor(&anchor)) {
        *x = anchor + scale(*x - anchor);
        return scaled_width(size);
    }
    int32_t width = size;
    if (ws_auto_ui_transform_rect(x, y, &width, size))
        return width;
    if (!ws_hud_sprt)
        return 0;
    const int32_t pivot = ws_hud_pivot(*x, size);
    *x = pivot + scale(*x - pivot);
    return scaled_width(size);
}

// ---- native wide ---------------------------------------------------------------------

int32_t ws_nw_hud_shift(int32_t x, int32_t w) {
    if (ws_mode != 2 || gpu_ws_present_native_43())
        return 0;
    // The shift is the configured native-wide offset, applied whole.
    const int32_t offset = ws_nw_configured_offset();
    if (offset <= 0)
        return 0;
    const int32_t source = g_gpu.gp0_cmd_source_addr;
    const uint32_t physical = uint32_t(source) & 0x1FFFFFFFu;
    // Needs a known source and a non-empty range.
    const bool left_hud = source != -1 && ws_nw_left_hud_packet_hi > ws_nw_left_hud_packet_lo &&
                          ws_nw_left_hud_packet_lo <= physical && physical < ws_nw_left_hud_packet_hi;
    if (!left_hud && !ws_nw_hud_corners)
        return 0;
    // Tagged sprites are left alone here unless the tag-rects option is on.
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged())
        return 0;
    const int32_t b = gpu_ws_netplay_local_viewport_base_x();
    const int32_t width = ws_disp_w();
    // Same thirds test as ws_hud_pivot: the left third moves left by offset and the right third
    // moves right. Example: width 320, b 0, x 290, w 20 gives t = 1800 > 1280, so it returns
    // +offset.
    const int32_t t = 6 * (x - b) + 3 * w;
    if (t > 4 * width)
        return offset;
    if (t < 2 * width)
        return -offset;
    return 0;
}

void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
    if (ws_mode != 2 || gpu_ws_present_native_43())
        return;
    const int32_t b = gpu_ws_netplay_local_viewport_base_x();
    const int32_t width = ws_disp_w();
    // Only a rectangle covering the whole display widens. Example: offset 53, x 0, w 320 becomes x
    // -53, w 426.
    if (*x <= b && y <= 0 && *x + *w >= b + width && y + h >= display_height()) {
        const int32_t offset = ws_nw_configured_offset();
        *x -= offset;
        *w += 2 * offset;
    }
}

void ws_nw_backdrop_stretch_quad(int32_t xs[4], const int32_t ys[4]) {
    if (!ws_nw_backdrop || ws_mode != 2 || gpu_ws_present_native_43())
        return;
    const int32_t offset = ws_nw_configured_offset();
    if (offset < 1)
        return;
    const int32_t b = gpu_ws_netplay_local_viewport_base_x();
    const int32_t width = ws_disp_w();
    int32_t min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int k = 1; k < 4; k++) {
        min_x = xs[k] < min_x ? xs[k] : min_x;
        max_x = xs[k] > max_x ? xs[k] : max_x;
        min_y = ys[k] < min_y ? ys[k] : min_y;
        max_y = ys[k] > max_y ? ys[k] : max_y;
    }
    // The quad must reach within 24 of both display edges and be at least 64 tall.
    if (min_x > b + 24 || max_x < b + width - 24 || max_y - min_y < 64)
        return;
    for (int k = 0; k < 4; k++) {
        // Every vertex must lie within 25 of a bounding-box corner on both axes; otherwise the
        // quad is left as it is.
        const bool near_x = xs[k] - min_x < 25 || max_x - xs[k] < 25;
        const bool near_y = ys[k] - min_y < 25 || max_y - ys[k] < 25;
        if (!near_x || !near_y)
            return;
    }
    // Scales each x about the display centre by e / width, rounding half away from zero. Example:
    // width 320, offset 40, b 0 gives e 400 and c 160, so x 0 becomes 160 + (-64160 / 320) = -40.
    const int32_t e = width + 2 * offset;
    const int32_t c = b + width / 2;
    for (int k = 0; k < 4; k++) {
        const int32_t d = xs[k] - c;
        xs[k] = c + (d * e + (d < 0 ? -(width / 2) : width / 2)) / width;
    }
}

// ---- shape test --------------------------------------------------------------------

int32_t ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]) {
    int32_t min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int k = 1; k < 4; k++) {
        min_x = xs[k] < min_x ? xs[k] : min_x;
        max_x = xs[k] > max_x ? xs[k] : max_x;
        min_y = ys[k] < min_y ? ys[k] : min_y;
        max_y = ys[k] > max_y ? ys[k] : max_y;
    }
    // Classes tested in the order top-left, top-right, bottom-left,
    // bottom-right; a zero-sized box lands every vertex in the first one.
    int seen = 0;
    for (int k = 0; k < 4; k++) {
        int corner;
        // Any vertex off the box corners rejects the quad at once.
        if (xs[k] == min_x && ys[k] == min_y)
            corner = 1;
        else if (xs[k] == max_x && ys[k] == min_y)
            corner = 2;
        else if (xs[k] == min_x && ys[k] == max_y)
            corner = 4;
        else if (xs[k] == max_x && ys[k] == max_y)
            corner = 8;
        else
            return 0;
        seen |= corner;
    }
    // True only when the four vertices fill four distinct corners, so duplicated corners fail.
    return seen == 15;
}

// ---- backdrop class ----------------------------------------------------------------

void ws_bg_phase_note(uint32_t opcode) {
    const uint32_t frame = frame_now();
    new_phase_frame(frame);
    // Any opcode in 0x30..0x3F ends the backdrop phase for the rest of the frame and stamps the
    // frame as one with 3D drawing.
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = int32_t(frame);
    }
}

// Returns 2 for a textured polygon under the textured-edges option, 1 for backdrop and 0
// otherwise. In debug mode it returns the debug match instead.
int32_t psx_ws_prim_in_backdrop(void) {
    const uint32_t word = g_gpu.gp0_cmd_buf[0];
    const uint32_t source = uint32_t(g_gpu.gp0_cmd_source_addr);
    const uint32_t frame = frame_now();
    // The source bounds restart from the first source of each frame, even when that source is -1.
    if (s_dbg.frame != frame) {
        s_dbg.frame = frame;
        s_dbg.lowest_source = s_dbg.highest_source = source;
    } else if (source != 0xFFFFFFFFu) {
        if (s_dbg.lowest_source == 0xFFFFFFFFu || source < s_dbg.lowest_source)
            s_dbg.lowest_source = source;
        if (s_dbg.highest_source == 0xFFFFFFFFu || source > s_dbg.highest_source)
            s_dbg.highest_source = source;
    }
    if (s_dbg.mode != 0)
        return debug_match(word, source);
    if (ws_nw_textured_edges && textured_polygon(word))
        return 2;
    // With the phase option on, every primitive from the start of a frame up to the first
    // 0x30..0x3F opcode counts as backdrop.
    if (ws_nw_phase_backdrop) {
        if (new_phase_frame(frame))
            return 1;
        if (!s_bg_phase_over)
            return 1;
    }
    // This still resets the phase per frame, so once the phase is over nothing more is backdrop.
    // Before that, a fresh sprite tag decides.
    new_phase_frame(frame);
    if (s_bg_phase_over)
        return 0;
    return psx_ws_prim_is_tagged() ? 1 : 0;
}

} // extern "C"
