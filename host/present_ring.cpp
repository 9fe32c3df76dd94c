// Present ring, load-transition ring and 24-bit scan-out fixes.
//
// The rings only grow: entry k lives at k mod capacity, and a reader detects
// an overwritten entry by its distance to the running total. The debug
// server reads them on the emulation thread, so nothing here locks.
//
// Full-motion video reaches VRAM progressively: while the MDEC output of a
// frame is still being uploaded, the right-hand columns of a 24-bit row hold
// stale data, and the first presents of a new movie can show the previous
// movie's last picture. The CPU presenters stage 24-bit frames through these
// functions, which black out what is not valid yet.
#include "host/present_ring.h"

#include "gpu/widescreen/widescreen.h"
#include "host/present.h"
#include "media/mdec.h"
#include "platform/sdl3.h"

#include <string.h>

static const uint32_t kOpaqueBlack = 0xFF000000u;
static const uint64_t kPresentRingSize = 4096, kLoadRingSize = 512;

static PresentRingEntry s_pres_ring[kPresentRingSize];
static uint64_t s_pres_ring_total = 0;
static LoadTransitionEntry s_load_transitions[kLoadRingSize];
static uint64_t s_load_transition_total = 0;

static int32_t s_d24_cutover_blank = 0;
static bool s_d24_saw_gap = true;
static bool s_d24_prev_mdec = false;

void present_ring_reset_for_test(void) {
    s_pres_ring_total = 0;
    s_load_transition_total = 0;
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = true;
    s_d24_prev_mdec = false;
}

static uint16_t cap_u16(int64_t v) {
    return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : (uint16_t)v;
}

// ---- present ring -----------------------------------------------------------------------

PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t present_height,
                                      uint16_t presented_width) {
    GpuWsDebugInfo ws;
    memset(&ws, 0, sizeof ws);
    gpu_ws_get_debug(&ws);
    PresentRingEntry* e = &s_pres_ring[s_pres_ring_total % kPresentRingSize];
    s_pres_ring_total++;
    memset(e, 0, sizeof *e);
    e->frame = (uint32_t)s_frame_count;
    e->display_width = display_width;
    e->present_height = present_height;
    e->presented_width = presented_width;
    e->native_wide_extra = cap_u16(ws.native_wide_extra);
    e->kind = kind;
    e->gameplay = ws.gameplay != 0;
    e->forced_43 = ws.forced_43 != 0;
    const uint32_t since = (uint32_t)s_frame_count - (uint32_t)ws.last_tag_stamp;
    e->frames_since_tag = since > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)since;
    e->gte_vertices = cap_u16(ws.gte_prev_verts);
    e->overhangs = cap_u16(ws.ovh_prev);
    return e;
}

uint64_t present_ring_total(void) {
    return s_pres_ring_total;
}

bool present_ring_get(uint64_t seq, PresentRingEntry* out) {
    if (!out || seq >= s_pres_ring_total || s_pres_ring_total - seq > kPresentRingSize)
        return false;
    *out = s_pres_ring[seq % kPresentRingSize];
    return true;
}

// ---- load transitions ------------------------------------------------------------------------

void present_ring_note_load_transition(int read_active, bool loading, bool turbo, int run) {
    LoadTransitionEntry* e = &s_load_transitions[s_load_transition_total % kLoadRingSize];
    s_load_transition_total++;
    memset(e, 0, sizeof *e);
    e->frame = (uint32_t)s_frame_count;
    e->host_ms = (uint32_t)SDL_GetTicks();
    e->loading_run = cap_u16(run);
    e->read_active = read_active != 0;
    e->loading = loading;
    e->turbo = turbo;
}

uint64_t load_transition_total(void) {
    return s_load_transition_total;
}

bool load_transition_get(uint64_t seq, LoadTransitionEntry* out) {
    if (!out || seq >= s_load_transition_total || s_load_transition_total - seq > kLoadRingSize)
        return false;
    *out = s_load_transitions[seq % kLoadRingSize];
    return true;
}

// ---- 24-bit scan-out -------------------------------------------------------------------------

void depth24_cutover_tick(bool on) {
    if (!on) {
        s_d24_prev_mdec = false;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = true;
        return;
    }
    const bool recent = mdec_recently_active(3) != 0;
    if (!mdec_recently_active(30))
        s_d24_saw_gap = true;
    if (recent && !s_d24_prev_mdec && s_d24_saw_gap) {
        s_d24_cutover_blank = 2;
        s_d24_saw_gap = false;
    }
    s_d24_prev_mdec = recent;
}

void depth24_clear_cutover_blank(void) {
    s_d24_cutover_blank = 0;
}

void depth24_on_savestate_loaded(bool display_is_24bit) {
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = false;
    s_d24_prev_mdec = display_is_24bit;
}

static void fill_black(uint32_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        p[i] = kOpaqueBlack;
}

uint32_t depth24_fix_trailing_margin(uint32_t* p, uint32_t width, uint32_t rows, uint32_t vram_x) {
    if (!p || rows == 0 || width < 8)
        return width;
    if (s_d24_cutover_blank > 0) {
        s_d24_cutover_blank--;
        fill_black(p, (size_t)width * rows);
        return 0;
    }
    const uint32_t limit = gpu_depth24_rgb_limit(vram_x, width);
    const uint32_t first = limit > 0 && limit < width - 8 ? limit : width - 8;
    for (uint32_t y = 0; y < rows; y++)
        fill_black(p + (size_t)y * width + first, width - first);
    return first;
}

void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* p, uint32_t width) {
    if (!info || !p || width == 0 || info->frame_height <= 0)
        return;
    const uint32_t frame_h = (uint32_t)info->frame_height;
    uint32_t top = info->top_offset < 0 ? 0 : (uint32_t)info->top_offset;
    if (top > frame_h)
        top = frame_h;
    const uint32_t rows = info->height > 0 ? (uint32_t)info->height : 0;
    const uint32_t written = rows < frame_h - top ? rows : frame_h - top;
    // Only the bands above and below the picture are blacked: the rows
    // themselves are written whole, so the frame is touched once.
    fill_black(p, (size_t)width * top);
    for (uint32_t i = 0; i < written; i++)
        gpu_depth24_present_row(info, i + (uint32_t)info->top_cut, p + (size_t)width * (top + i), width);
    fill_black(p + (size_t)width * (top + written), (size_t)width * (frame_h - top - written));
    if (width >= 8 && written > 0)
        depth24_fix_trailing_margin(p + (size_t)width * (uint32_t)top, width, written, (uint32_t)info->x);
}

extern "C" void psx_display_shift_rows_argb(uint32_t* p, uint32_t w, uint32_t h, int32_t s) {
    if (s == 0 || !p || w == 0 || h == 0)
        return;
    const uint32_t distance = s < 0 ? (uint32_t)(-(int64_t)s) : (uint32_t)s;
    if (distance >= h) {
        fill_black(p, (size_t)w * h);
        return;
    }
    const size_t moved = (size_t)w * (h - distance), gap = (size_t)w * distance;
    if (s > 0) {
        memmove(p + gap, p, moved * 4);
        fill_black(p, gap);
    } else {
        memmove(p, p + gap, moved * 4);
        fill_black(p + moved, gap);
    }
}
