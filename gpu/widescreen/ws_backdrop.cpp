// Screen-wide 2D content in a wider view. Backdrops (scenery behind the 3D
// view, placed for 320 pixels) get their X rescaled about the screen centre:
// stretched over the wide picture in native wide, squashed to match the 3D
// in GTE X scaling. The automatic backdrop bound widens the game's own
// bounds and keeps a ring of what it did for the debug server. Scrolling 2D
// backgrounds are streamed by the game into a ring of 16-pixel tile columns
// just wide enough for 320 pixels; the queries here make it stream C more
// columns per side and, once per frame, refill the columns the wider view
// reveals from the game's own block map and tile data.
//
// Layer records, maps and rings are guest memory reached through the bus:
// whatever the game left there is read as it is, and a zero base stops the
// fill rather than write through it.
#include "gpu/widescreen/ws_backdrop.h"
#include "core/bus.h"
#include "debug/text_buffer.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"

uint32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;

namespace {

// ---- backdrop --------------------------------------------------------------------

uint32_t ws_backdrop_sites[16];
int32_t ws_backdrop_site_count;
int32_t ws_backdrop_debug_margin;

struct BackdropRingEntry {
    uint32_t frame, pc;
    int32_t input, final_value;
    uint32_t base, display_list;
    int32_t kind, wc, ext, cam, count;
};

BackdropRingEntry ws_backdrop_ring[512];
uint32_t ws_backdrop_ring_seq;

inline uint32_t frame_now() {
    return uint32_t(s_frame_count);
}

// Split-screen base X when this player's half applies, else 0.
inline int32_t viewport_base_x() {
    return gpu_ws_netplay_local_viewport_base_x();
}

// d scaled by num/den, rounded half away from zero.
inline int32_t scale_about(int64_t d, int64_t num, int64_t den) {
    return int32_t((d * num + (d < 0 ? den / -2 : den / 2)) / den);
}

void backdrop_ring_push(const BackdropRingEntry& e) {
    ws_backdrop_ring[ws_backdrop_ring_seq & 511] = e;
    ws_backdrop_ring_seq++;
}

// ---- 2D background layout ---------------------------------------------------------

uint32_t g_bg2d_layer_base;
uint32_t g_bg2d_ring_base;
uint32_t g_bg2d_map_size_addr;
uint32_t g_bg2d_layer_stride_addr;
uint32_t g_bg2d_ring_cols = 64;
int32_t g_bg2d_layer_count = 3;
uint32_t g_bg2d_layer_struct_stride = 84;
int32_t g_bg2d_packet_cap = 1000;
int32_t g_bg2d_parent_links = 1;
int32_t g_bg2d_native_cols = 21;

int32_t s_bg2d_refill_on = 1;
int64_t s_bg2d_refill_frame = -1;
uint64_t s_bg2d_refill_cols;
uint32_t s_bg2d_stage_generation;
int64_t s_bg2d_stage_clear_frame = -1;

constexpr uint32_t kScratchMapBase = 0x1F800004u;
constexpr uint32_t kScratchTileBase = 0x1F800008u;

// C, the extra 16-pixel columns per side, or 0 when the background is not
// widened.
int32_t bg2d_extra_columns() {
    if (ws_mode != 2 || gpu_ws_present_native_43() || ws_disp_w() > 384)
        return 0;
    const int32_t offset = ws_nw_configured_offset();
    return offset > 0 ? (offset + 15) >> 4 : 0;
}

inline uint32_t layer_record(int32_t i) {
    return g_bg2d_layer_base + uint32_t(i) * g_bg2d_layer_struct_stride;
}

// Scroll X and Y of a layer, with its parent's added when linked.
void layer_scroll(int32_t i, int32_t* sx, int32_t* sy) {
    const uint32_t rec = layer_record(i);
    *sx = int16_t(psx_read_half(rec + 10));
    *sy = int16_t(psx_read_half(rec + 14));
    if (!g_bg2d_parent_links)
        return;
    const int32_t parent = int8_t(psx_read_byte(rec + 82));
    if (parent >= 0 && parent < g_bg2d_layer_count) {
        const uint32_t prec = layer_record(parent);
        *sx += int16_t(psx_read_half(prec + 10));
        *sy += int16_t(psx_read_half(prec + 14));
    }
}

inline uint32_t ring_entry_address(int32_t layer, uint32_t column, uint32_t row) {
    return g_bg2d_ring_base + uint32_t(layer) * g_bg2d_ring_cols * 64 + (column + row * g_bg2d_ring_cols) * 2;
}

// One ring column from the layer's block map and tiles (write), or compared
// with them (validate). 0 nothing done, 2 outside the layer's blocks, 1 done.
int32_t bg2d_fill_column(int32_t i, int32_t x, int32_t y, int32_t sx, bool write, int32_t* rows_out,
                         int32_t* mismatches_out) {
    if (x < 0)
        return 0;
    // The ring width is a power of two the configuration accepted; 64 bits
    // keep ring_cols * 16 exact for any of them.
    const uint64_t ring_pixels = uint64_t(g_bg2d_ring_cols) * 16;
    const uint64_t in_ring = uint64_t(x) % ring_pixels;
    const uint32_t ring_column = uint32_t(in_ring / 16) & (g_bg2d_ring_cols - 1);
    const uint32_t block_column = uint32_t(in_ring / 16) & 15;

    const uint32_t rec = layer_record(i);
    const int32_t first = int32_t(psx_read_byte(rec + 77));
    const int32_t last = int32_t(psx_read_byte(rec + 78));
    if (x < first * 256)
        return 2;
    int32_t block = x >> 8;
    if (block > last) {
        if ((last + 1) * 256 <= sx)
            return 2;
        block -= last - first + 1;
    }

    const uint32_t row_stride = psx_read_byte(g_bg2d_map_size_addr);
    const uint32_t map_base = psx_read_word(kScratchMapBase);
    const uint32_t tiles_base = psx_read_word(kScratchTileBase);
    if (row_stride == 0 || map_base == 0 || tiles_base == 0)
        return 0;

    const uint32_t column_address =
        map_base + uint32_t(block) + uint32_t(i) * (psx_read_half(g_bg2d_layer_stride_addr) & 0xFFFF);
    const int32_t top = y < 0 ? 0 : y;
    uint32_t block_row = uint32_t(top) >> 8;
    uint32_t block_id = psx_read_byte(column_address + block_row * row_stride);
    uint32_t tile_row = (uint32_t(top) >> 4) & 15;
    uint32_t ring_row = (uint32_t(top) >> 4) & 31;
    const int32_t rows = y < 0 ? 17 : 18;
    for (int32_t k = 0; k < rows; k++) {
        const uint32_t source = tiles_base + block_id * 512 + tile_row * 32 + block_column * 2;
        const uint32_t destination = ring_entry_address(i, ring_column, ring_row);
        const uint32_t entry = psx_read_half(source);
        if (write) {
            psx_write_half(destination, entry);
        } else {
            if (rows_out)
                (*rows_out)++;
            if (mismatches_out && psx_read_half(destination) != entry)
                (*mismatches_out)++;
        }
        if (++tile_row == 16) {
            tile_row = 0;
            block_row++;
            block_id = psx_read_byte(column_address + block_row * row_stride);
        }
        ring_row = (ring_row + 1) & 31;
    }
    return 1;
}

// A column left of X 0 shows nothing: clear it rather than leave stale tiles.
void bg2d_clear_column(int32_t i, int32_t sx, int32_t sy, int32_t j) {
    const uint32_t column = uint32_t(sx / 16 + j) & (g_bg2d_ring_cols - 1);
    const int32_t rows = sy < 16 ? 17 : 18;
    uint32_t row = uint32_t(((sy > 16 ? sy : 16) - 16) >> 4) & 31;
    for (int32_t k = 0; k < rows; k++) {
        psx_write_half(ring_entry_address(i, column, row), 0);
        row = (row + 1) & 31;
    }
}

// The refill runs at the first streaming query of each frame.
void bg2d_refill_once_per_frame() {
    const int64_t frame = frame_now();
    if (frame == s_bg2d_refill_frame)
        return;
    s_bg2d_refill_frame = frame;
    psx_ws_qvt6_bg_refill_all();
}

} // namespace

extern "C" {

// ---- backdrop --------------------------------------------------------------------

void psx_ws_set_backdrop_sites(const uint32_t* sites, int32_t n) {
    if (!sites || n < 0)
        n = 0;
    if (n > 16)
        n = 16;
    for (int32_t i = 0; i < n; i++)
        ws_backdrop_sites[i] = sites[i] & 0x1FFFFFFFu;
    ws_backdrop_site_count = n;
}

int32_t psx_ws_is_backdrop_site(uint32_t pc) {
    const uint32_t physical = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < ws_backdrop_site_count; i++)
        if (ws_backdrop_sites[i] == physical)
            return 1;
    return 0;
}

int32_t psx_ws_backdrop_x(int16_t x) {
    const int32_t w = ws_disp_w();
    const int32_t c = viewport_base_x() + w / 2;
    const int32_t d = int32_t(x) - c;
    const int32_t forced = gpu_ws_present_native_43();
    if (ws_mode == 2 && !forced) {
        const int32_t e = 2 * ws_nw_configured_offset();
        return c + scale_about(d, w + e, w);
    }
    if (ws_xnum == ws_xden || forced)
        return x;
    return c + scale_about(d, ws_xnum, ws_xden);
}

int32_t psx_ws_backdrop_preload(void) {
    return ws_auto_backdrop_enabled() && ws_mode == 2 && !gpu_ws_present_native_43();
}

int32_t psx_ws_backdrop_value(int32_t input, int32_t upper, int32_t wc) {
    // Cleared whatever happens: a flag left set would silence the next
    // call from generated code.
    const uint32_t from_interp = g_ws_bd_from_interp;
    g_ws_bd_from_interp = 0;
    if (!psx_ws_backdrop_preload())
        return input;
    const int32_t m = ws_backdrop_debug_margin;
    int32_t result;
    if (m >= 0)
        result = upper ? input + m : input - m;
    else
        result = upper ? 0x7FFF : 0;
    if (!from_interp) {
        BackdropRingEntry e{};
        e.frame = frame_now();
        e.kind = upper ? 2 : 1;
        e.wc = wc < 0 ? -wc : wc;
        e.input = input;
        e.final_value = result;
        backdrop_ring_push(e);
    }
    return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t wc, int32_t input, int32_t final_value, int32_t ext,
                               int32_t cam, uint32_t count, uint32_t base, uint32_t display_list) {
    BackdropRingEntry e;
    e.frame = frame_now();
    e.pc = pc;
    e.input = input;
    e.final_value = final_value;
    e.base = base;
    e.display_list = display_list;
    e.kind = kind;
    e.wc = wc;
    e.ext = ext;
    e.cam = cam;
    e.count = int32_t(count);
    backdrop_ring_push(e);
}

int32_t psx_ws_backdrop_ring_json(char* buf, int32_t size) {
    if (!buf || size <= 0)
        return 0;
    const size_t cap = size_t(size);
    size_t len = 0;
    buf[0] = '\0';
    const uint32_t seq = ws_backdrop_ring_seq;
    const uint32_t n = seq < 512 ? seq : 512;
    text_appendf(buf, cap, &len, "\"seq\":%u,\"n\":%d,\"ents\":[", seq, int32_t(n));
    for (uint32_t k = 0; k < n && int64_t(len) < int64_t(size) - 200; k++) {
        const BackdropRingEntry& e = ws_backdrop_ring[(seq - n + k) & 511];
        text_appendf(buf, cap, &len,
                     "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                     "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                     k ? "," : "", e.frame, e.pc, e.kind, e.wc, int32_t(int16_t(e.input)),
                     int32_t(int16_t(e.final_value)), e.ext, e.cam, e.count, e.base, e.display_list);
    }
    text_appendf(buf, cap, &len, "]");
    return int32_t(len);
}

void gpu_ws_set_backdrop_margin(int32_t margin) {
    ws_backdrop_debug_margin = margin;
}

int32_t gpu_ws_backdrop_margin(void) {
    return ws_backdrop_debug_margin;
}

// ---- 2D background queries --------------------------------------------------------

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, int32_t layer_count, uint32_t layer_struct_stride, int32_t packet_cap) {
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

int32_t gpu_ws_bg2d_set_parent_links(int32_t flag) {
    g_bg2d_parent_links = flag != 0;
    return g_bg2d_parent_links;
}

int32_t psx_ws_bg2d_cols(int32_t n) {
    g_bg2d_native_cols = n;
    bg2d_refill_once_per_frame();
    return n + 2 * bg2d_extra_columns();
}

int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask) {
    bg2d_refill_once_per_frame();
    return (col - bg2d_extra_columns()) & mask;
}

int32_t psx_ws_bg2d_startx(int32_t x) {
    return x - 16 * bg2d_extra_columns();
}

int32_t psx_ws_bg2d_stream_left(int32_t x) {
    return x - 16 * bg2d_extra_columns();
}

int32_t psx_ws_bg2d_stream_right(int32_t x) {
    return x + 16 * bg2d_extra_columns();
}

int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
    return bg2d_extra_columns() ? count < g_bg2d_packet_cap : count < cap;
}

int32_t psx_ws_qvt6_bg_cols(int32_t n) {
    return psx_ws_bg2d_cols(n);
}

int32_t psx_ws_qvt6_bg_startcol(int32_t col) {
    return psx_ws_bg2d_startcol(col, 0x3F);
}

int32_t psx_ws_qvt6_bg_startx(int32_t x) {
    return psx_ws_bg2d_startx(x);
}

int32_t psx_ws_qvt6_bg_stream_left(int32_t x) {
    return psx_ws_bg2d_stream_left(x);
}

int32_t psx_ws_qvt6_bg_stream_right(int32_t x) {
    return psx_ws_bg2d_stream_right(x);
}

int32_t psx_ws_qvt6_bg_undercap(int32_t count) {
    return psx_ws_bg2d_undercap(count, 1000);
}

uint32_t psx_ws_qvt6_bg_bufbase(uint32_t address) {
    return address;
}

void psx_ws_qvt6_bg_stage_init(void) {
    if (!ws_clear_reveal || ws_mode != 2)
        return;
    const int64_t frame = frame_now();
    if (frame == s_bg2d_stage_clear_frame)
        return;
    s_bg2d_stage_clear_frame = frame;
    s_bg2d_stage_generation++;
    for (int32_t i = 0; i < ws_fb_n; i++)
        gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

void psx_ws_qvt6_bg_refill_all(void) {
    const int32_t extra = bg2d_extra_columns();
    if (!s_bg2d_refill_on || extra == 0 || g_bg2d_ring_base == 0)
        return;
    s_bg2d_refill_cols = 0;
    for (int32_t i = 0; i < g_bg2d_layer_count; i++) {
        int32_t sx, sy;
        layer_scroll(i, &sx, &sy);
        for (int32_t j = -extra; j < g_bg2d_native_cols + extra; j++) {
            const int32_t x = sx + 16 * j;
            if (x < 0)
                bg2d_clear_column(i, sx, sy, j);
            else if (bg2d_fill_column(i, x, sy - 16, sx, true, nullptr, nullptr))
                s_bg2d_refill_cols++;
        }
    }
}

void gpu_ws_qvt6_set_freshfix(int32_t flag) {
    s_bg2d_refill_on = flag != 0;
}

int32_t gpu_ws_qvt6_freshfix_get(void) {
    return s_bg2d_refill_on;
}

uint64_t gpu_ws_qvt6_refill_cols(void) {
    return s_bg2d_refill_cols;
}

uint32_t gpu_ws_qvt6_stage_generation(void) {
    return s_bg2d_stage_generation;
}

int32_t gpu_ws_qvt6_validate(int32_t* out_bad) {
    int32_t rows = 0, bad = 0;
    for (int32_t i = 0; i < g_bg2d_layer_count; i++) {
        int32_t sx, sy;
        layer_scroll(i, &sx, &sy);
        for (int32_t j = 0; j < g_bg2d_native_cols; j++)
            bg2d_fill_column(i, sx + 16 * j, sy - 16, sx, false, &rows, &bad);
    }
    if (out_bad)
        *out_bad = bad;
    return rows;
}

} // extern "C"
