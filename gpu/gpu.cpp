// GPU state: the register file, VRAM, reset, the two read ports (GPUSTAT and
// GPUREAD), the display-area record, display-pixel fetch and the 24-bit
// scan-out helpers. Commands arrive through gp0.cpp and gp1.cpp.
#include "gpu/gpu.h"

#include "core/interrupts.h"
#include "debug/event_ring.h"
#include "gpu/color/color_lut.h"
#include "gpu/gpu_core.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"
#include "gpu/widescreen/ws_state.h"

#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

GpuState g_gpu;
// 1024 x 512 halfwords, 1 MiB, matching gpu_get_vram_bytes. A row is 1024 entries, and readers
// here wrap y at 512 and x at 1024.
uint16_t vram[1024 * 512];

namespace {

int s_pollhack = -1; // PSX_POLLHACK_VBLANK: -1 not read yet
// A kind from 0 to 3 set by gpu_set_screen_kind. 0 means no LUT unless PSX_SCREEN names another
// kind.
uint32_t s_screen_kind_cfg = 0;
// False makes the next 15-bit fetch rebuild the LUT first.
bool s_screen_lut_init = false;
// Null means plain 5-to-8-bit expansion.
uint8_t* s_screen_lut = nullptr;

bool pollhack_enabled() {
    if (s_pollhack < 0) {
        const char* v = getenv("PSX_POLLHACK_VBLANK");
        // The variable is read once and cached; only a value starting with '1' enables the hack.
        s_pollhack = (v && v[0] == '1') ? 1 : 0;
    }
    return s_pollhack == 1;
}

// Byte k of a VRAM row, the halfwords read little-endian.
inline uint8_t row_byte(const uint16_t* row, uint32_t k) {
    // Halfword 0x1234 gives byte 0 as 0x34 and byte 1 as 0x12.
    return uint8_t(row[k >> 1] >> ((k & 1) * 8));
}

// VRAM pixel to opaque ARGB, each 5-bit channel shifted up by three.
inline uint32_t argb_from_555(uint32_t p) {
    // Bit 15 is dropped and each channel's low three bits are 0, so 0x7FFF becomes 0xFFF8F8F8.
    return 0xFF000000u | (p & 0x1Fu) << 19 | (p & 0x3E0u) << 6 | (p & 0x7C00u) >> 7;
}

// The row converters below are the CPU presenters' per-frame pixel work
// (a whole 640 × 480 frame each present), so each is one straight loop over
// a contiguous VRAM span: no per-pixel calls, branches or wrap arithmetic.
void argb_from_555_span(const uint16_t* __restrict src, uint32_t* __restrict out, uint32_t n) {
    // i is shared. The SSE2 loop leaves n % 8 pixels, or every pixel without SSE2, for the scalar
    // tail.
    uint32_t i = 0;
#if defined(__SSE2__)
    // Eight pixels a time on 128-bit lanes (SSE2 is part of every x86-64 CPU).
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi32(int(0xFF000000u));
    const __m128i red = _mm_set1_epi32(0x1F), green = _mm_set1_epi32(0x3E0), blue = _mm_set1_epi32(0x7C00);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // Zero-extends the eight halfwords to 32-bit lanes, the low four then the high four. They
        // are stored to out + i and out + i + 4.
        const __m128i halves[2] = {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)};
        for (int h = 0; h < 2; h++) {
            const __m128i p = halves[h];
            __m128i c = _mm_or_si128(alpha, _mm_slli_epi32(_mm_and_si128(p, red), 19));
            c = _mm_or_si128(c, _mm_slli_epi32(_mm_and_si128(p, green), 6));
            c = _mm_or_si128(c, _mm_srli_epi32(_mm_and_si128(p, blue), 7));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4 * h), c);
        }
    }
#endif
    for (; i < n; i++)
        out[i] = argb_from_555(src[i]);
}

void lut_from_555_span(const uint8_t* __restrict table, const uint16_t* __restrict src, uint32_t* __restrict out,
                       uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        // The mask bit is cleared, so the index stays below 32768 entries of 3 bytes. The bytes
        // are red, green, blue.
        const uint8_t* e = table + 3 * (src[i] & 0x7FFFu);
        out[i] = 0xFF000000u | uint32_t(e[0]) << 16 | uint32_t(e[1]) << 8 | e[2];
    }
}

// 24-bit pixels are three bytes in VRAM order (red, green, blue), the row's
// halfwords read as little-endian bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "VRAM rows are read as little-endian bytes");

#if defined(__x86_64__)
// Four pixels a shuffle. SSSE3 is not in the x86-64 baseline, so this is
// chosen at run time; the 16-byte load reads past the fourth pixel, so it
// stops while six pixels' bytes remain and leaves the rest to the caller.
// Returns the pixels done.
__attribute__((target("ssse3"))) uint32_t argb_from_888_span_ssse3(const uint8_t* __restrict bytes,
                                                                   uint32_t* __restrict out, uint32_t n) {
    // Output lane k takes source bytes 3k+2, 3k+1 and 3k from low to high, so the first byte (red)
    // lands in bits 16-23. Each -1 clears the top byte for the alpha OR.
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    uint32_t i = 0;
    // Example: n = 10 runs i = 0 and i = 4 and returns 8, leaving pixels 8 and 9. When it runs at
    // all, it leaves at least two pixels, so the last pixel is always read bytewise.
    for (; i + 6 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
    }
    return i;
}
bool cpu_has_ssse3() {
    // Runs once. GCC requires __builtin_cpu_init before __builtin_cpu_supports.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return has;
}
#endif

// Elsewhere one unaligned 32-bit load and a byte swap give a pixel's three
// bytes; the load reads one byte past the pixel, so the span's last pixel
// is read bytewise and no load leaves the span.
void argb_from_888_span(const uint8_t* __restrict bytes, uint32_t* __restrict out, uint32_t n) {
    // Without this, n - 1 below would wrap to a huge index.
    if (n == 0)
        return;
    uint32_t i = 0;
#if defined(__x86_64__)
    if (cpu_has_ssse3())
        i = argb_from_888_span_ssse3(bytes, out, n);
#endif
    for (; i + 1 < n; i++) {
        uint32_t word;
        memcpy(&word, bytes + 3 * i, 4);
        // The little-endian load gives b3b2b1b0; the swap and shift leave b0 in bits 16-23 and b2
        // in 0-7. Bytes 0x10, 0x20, 0x30 give 0x102030.
        out[i] = 0xFF000000u | __builtin_bswap32(word) >> 8;
    }
    const uint8_t* last = bytes + 3 * (n - 1);
    out[n - 1] = 0xFF000000u | uint32_t(last[0]) << 16 | uint32_t(last[1]) << 8 | last[2];
}

void screen_lut_rebuild() {
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = int(s_screen_kind_cfg);
    int from_env;
    const char* name = getenv("PSX_SCREEN");
    // A valid PSX_SCREEN name overrides the configured kind on every rebuild.
    if (name && screen_kind_from_name(name, &from_env))
        kind = from_env;
    if (kind != 0) {
        ColorLutParams params = {kind, -1.0, 0};
        s_screen_lut = color_lut_create(&params);
        // A passthrough LUT is dropped, so identity output takes the shift path.
        if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
            color_lut_destroy(s_screen_lut);
            s_screen_lut = nullptr;
        }
    }
    // Set even when creation fails, so no rebuild is attempted per pixel until the kind changes.
    s_screen_lut_init = true;
}

} // namespace

extern "C" {

// Counts the GPUSTAT field flips made by the polling hack.
uint64_t g_pollhack_vblank_count = 0;

void gpu_init(void) {
    gpu_reset_state(1);
}

void gpu_reset_state(int32_t clear_vram) {
    // GP1 command 0 passes 0 here, so VRAM survives a soft reset.
    if (clear_vram) {
        memset(vram, 0, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram);
    memset(&g_gpu, 0, sizeof g_gpu);
    g_gpu.display_disabled = 1;
    // With these defaults, gpu_get_display_info gives (0xC00 - 0x200) / 10 + 2 rounded down to a
    // multiple of 4, which is 256 wide. The vertical range gives 240 lines on NTSC.
    g_gpu.h_display_x1 = 0x200;
    g_gpu.h_display_x2 = 0xC00;
    g_gpu.v_display_y1 = 0x10;
    g_gpu.v_display_y2 = 0x100;
    gp0_reset_port();
    gpu_vblank_reset_split_trace();
    gpu_ws_reset_fmv_cache();
}

uint32_t gpu_read_gpustat(void) {
    GpuState& s = g_gpu;
    // Every 1000th read, when the hack is enabled, flips bit 31 and raises interrupt 0.
    if (++s.gpustat_poll_count >= 1000) {
        s.gpustat_poll_count = 0;
        // Games that spin on GPUSTAT waiting for the field to flip would
        // never reach a vblank check point; this lets them out.
        if (pollhack_enabled()) {
            g_pollhack_vblank_count++;
            s.lcf ^= 1;
            psx_irq_raise(0, 0);
            event_ring_record_aux(10, 16, -1);
        }
    }
    // Bit 25 is set for any nonzero direction and bits 29-30 hold the direction. Bits 26 and 28
    // are always 1, and bit 27 follows vram_read_active.
    uint32_t dma = uint32_t(s.dma_direction) & 3;
    return (uint32_t(s.texpage_x) & 0xF) | (uint32_t(s.texpage_y) & 1) << 4 | (uint32_t(s.semi_transparency) & 3) << 5 |
           (uint32_t(s.texpage_colors) & 3) << 7 | (uint32_t(s.dither_enabled) & 1) << 9 |
           (uint32_t(s.draw_to_display) & 1) << 10 | (uint32_t(s.set_mask_bit) & 1) << 11 |
           (uint32_t(s.check_mask_bit) & 1) << 12 | (uint32_t(s.interlace_field) & 1) << 13 |
           (uint32_t(s.reverse_flag) & 1) << 14 | (uint32_t(s.texture_disable) & 1) << 15 |
           (uint32_t(s.hres2) & 1) << 16 | (uint32_t(s.hres1) & 3) << 17 | (uint32_t(s.vres) & 1) << 19 |
           (uint32_t(s.video_mode) & 1) << 20 | (uint32_t(s.display_depth) & 1) << 21 |
           (uint32_t(s.vertical_interlace) & 1) << 22 | (uint32_t(s.display_disabled) & 1) << 23 |
           (uint32_t(s.irq1_flag) & 1) << 24 | uint32_t(dma != 0) << 25 | 1u << 26 |
           (uint32_t(s.vram_read_active) & 1) << 27 | 1u << 28 | dma << 29 | (uint32_t(s.lcf) & 1) << 31;
}

uint32_t gpu_read_gpuread(void) {
    GpuState& s = g_gpu;
    // With no transfer, the latch holds the last GP1 information answer or the last word read.
    if (!s.vram_read_active)
        return s.gpuread_latch;
    uint32_t word = 0;
    // Two pixels per word, the first in the low half, stepping columns then rows through the w x h
    // rectangle. Coordinates wrap at 1024 and 512. Example: a 3 x 1 read returns pixels 0 and 1,
    // then pixel 2 with an upper half of 0.
    for (int half = 0; half < 2 && s.vram_read_active; half++) {
        uint16_t pixel =
            gr_vram_read((s.vram_read_col + s.vram_read_x) & 0x3FF, (s.vram_read_row + s.vram_read_y) & 0x1FF);
        word |= uint32_t(pixel) << (16 * half);
        if (++s.vram_read_col >= s.vram_read_w) {
            s.vram_read_col = 0;
            if (++s.vram_read_row >= s.vram_read_h)
                s.vram_read_active = 0;
        }
    }
    gpu_c0_history_note_read(word);
    if (!s.vram_read_active)
        gpu_c0_history_close();
    // A read after the transfer ends returns this last word again.
    s.gpuread_latch = word;
    return word;
}

uint16_t* gpu_get_vram(void) {
    return vram;
}

uint16_t* gpu_get_vram_ptr(void) {
    return vram;
}

uint32_t gpu_get_vram_bytes(void) {
    // 1024 * 512 * 2 bytes.
    return 0x100000;
}

void gpu_get_display_info(GpuDisplayInfo* out) {
    const GpuState& s = g_gpu;
    static const int32_t dividers[4] = {10, 8, 5, 4};
    static const int32_t default_widths[4] = {256, 320, 512, 640};
    int32_t divider = (s.hres2 & 1) ? 7 : dividers[s.hres1 & 3];
    int32_t width = (s.hres2 & 1) ? 368 : default_widths[s.hres1 & 3];
    if (s.h_display_x2 > s.h_display_x1) {
        // Dot clocks per pixel: the +2 and the & ~3 round to a multiple of 4. Example: 0x200-0xC00
        // with divider 10 gives 256 + 2 = 258, which becomes 256. The result is at least 4 and at
        // most 640.
        width = (((s.h_display_x2 - s.h_display_x1) / divider) + 2) & ~3;
        if (width == 0)
            width = 4;
    }
    if (width > 640)
        width = 640;

    bool pal = s.video_mode & 1;
    // The vertical range is clamped to [top, limit]. offset counts lines below top, cut counts
    // lines above it, and centre is 0 for a range centred like NTSC 16 + 256 = 272.
    int32_t top = pal ? 20 : 16, limit = pal ? 308 : 256, frame = pal ? 288 : 240;
    int32_t visible = 0, offset = 0, cut = 0, centre = 0;
    if (s.v_display_y2 > s.v_display_y1) {
        int32_t first = s.v_display_y1 > top ? s.v_display_y1 : top;
        int32_t last = s.v_display_y2 > top ? s.v_display_y2 : top;
        if (last > limit)
            last = limit;
        if (last > first) {
            visible = last - first;
            offset = first - top;
            cut = top - s.v_display_y1 > 0 ? top - s.v_display_y1 : 0;
            int16_t sum = int16_t(first + last - (pal ? 326 : 272));
            centre = int16_t(sum / 2);
        }
    } else {
        // An empty vertical range is treated as 240 lines, even on PAL.
        visible = frame = 240;
    }
    // Interlaced mode doubles every vertical measure.
    if (s.vres & 1) {
        visible *= 2;
        frame *= 2;
        offset *= 2;
        cut *= 2;
    }

    out->x = s.display_area_x;
    out->y = s.display_area_y;
    out->width = width;
    if (s.display_depth & 1) {
        // Example for NTSC 24-bit with range 40-280: first 40 and last 256 give visible 216 and
        // offset 24. room is 240 - 24 = 216, so height is 216. An offset at or past frame gives
        // height 0.
        out->top_offset = offset < frame ? offset : frame;
        int32_t room = frame - out->top_offset;
        out->height = offset < frame ? (room < visible ? room : visible) : 0;
        out->frame_height = frame;
        out->top_cut = cut;
    } else {
        // In 15-bit mode the height is capped at 512 VRAM rows and the frame matches it.
        out->height = visible < 512 ? visible : 512;
        out->frame_height = out->height;
        out->top_offset = 0;
        out->top_cut = 0;
    }
    out->v_center = (s.vres & 1) ? centre * 2 : centre;
    out->is24 = s.display_depth & 1;
    out->disabled = s.display_disabled;
}

int32_t gpu_display_is_depth24(void) {
    return g_gpu.display_depth & 1;
}

int32_t gpu_video_standard_is_pal(void) {
    return g_gpu.video_mode & 1;
}

void gpu_get_crtc_debug(int32_t* x1, int32_t* x2, int32_t* y1, int32_t* y2, int32_t* hres1, int32_t* hres2) {
    if (x1)
        *x1 = g_gpu.h_display_x1;
    if (x2)
        *x2 = g_gpu.h_display_x2;
    if (y1)
        *y1 = g_gpu.v_display_y1;
    if (y2)
        *y2 = g_gpu.v_display_y2;
    if (hres1)
        *hres1 = g_gpu.hres1;
    if (hres2)
        *hres2 = g_gpu.hres2;
}

uint32_t gpu_set_screen_kind(uint32_t kind) {
    // Out-of-range kinds become 0, and the value returned is the kind stored. A change rebuilds
    // the LUT lazily on the next fetch.
    if (kind > 3)
        kind = 0;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        s_screen_lut_init = false;
    }
    return kind;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b) {
    const uint16_t* row = vram + ((uint32_t(info->y) + y) & 511) * 1024;
    if (info->is24) {
        // The display x is in halfwords, so 2 * x gives bytes. A pixel whose third byte would pass
        // byte 2047 reads black: with info->x 0, pixel 681 (p = 2043) is read and pixel 682 (p =
        // 2046) is black.
        uint32_t p = 3 * x + 2 * (uint32_t(info->x) & 0x3FF);
        if (p + 2 < 2048) {
            *r = row_byte(row, p);
            *g = row_byte(row, p + 1);
            *b = row_byte(row, p + 2);
        } else {
            *r = *g = *b = 0;
        }
        return;
    }
    // The 15-bit path wraps x at 1024, unlike the 24-bit path.
    uint16_t pixel = row[(uint32_t(info->x) + x) & 0x3FF];
    if (!s_screen_lut_init)
        screen_lut_rebuild();
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, pixel, r, g, b);
        return;
    }
    *r = uint8_t((pixel << 3) & 0xF8);
    *g = uint8_t((pixel >> 2) & 0xF8);
    *b = uint8_t((pixel >> 7) & 0xF8);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int32_t x, uint32_t y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, uint32_t(x), y, &r, &g, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void gpu_display_row_argb(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t count) {
    if (info->is24) {
        gpu_depth24_present_row(info, y, out, count);
        return;
    }
    // The LUT state is checked once per row, not per pixel.
    if (!s_screen_lut_init)
        screen_lut_rebuild();
    const uint16_t* line = vram + ((uint32_t(info->y) + y) & 511) * 1024;
    uint32_t x = uint32_t(info->x) & 0x3FF;
    while (count > 0) {
        // Up to the row's right edge, then on from column 0.
        const uint32_t n = 1024 - x < count ? 1024 - x : count;
        if (s_screen_lut)
            lut_from_555_span(s_screen_lut, line + x, out, n);
        else
            argb_from_555_span(line + x, out, n);
        out += n;
        count -= n;
        x = 0;
    }
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* out, uint32_t count) {
    uint32_t b = (2 * uint32_t(info->x)) & 0x7FE;
    // Counts pixels whose three bytes end by byte 2045. b = 0 gives 2045 / 3 + 1 = 682, matching
    // gpu_display_pixel_rgb. b = 2046 leaves only two bytes, so 0.
    uint32_t available = b == 0x7FE ? 0 : (0x7FD - b) / 3 + 1;
    uint32_t n = available < count ? available : count;
    const uint16_t* line = vram + ((row + uint32_t(info->y)) & 511) * 1024;
    argb_from_888_span(reinterpret_cast<const uint8_t*>(line) + b, out, n);
    // Pixels past the row's end are opaque black; there is no wrap.
    for (uint32_t i = n; i < count; i++)
        out[i] = 0xFF000000u;
}

uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t n) {
    if (n == 0 || !(g_gpu.display_depth & 1))
        return n;
    int32_t x0 = int32_t(x & 0x3FF);
    // The uploaded span is taken to end before halfword column s_d24_upload_x1, and 0 means
    // nothing has been uploaded.
    if (g_gpu.s_d24_upload_x1 == 0 || g_gpu.s_d24_upload_x1 <= x0)
        return 0;
    uint32_t bytes = 2 * uint32_t(g_gpu.s_d24_upload_x1 - x0);
    if (bytes < 3)
        return 0;
    // Example: s_d24_upload_x1 100 and x 10 give 180 bytes, which is 60 pixels, capped at n.
    return bytes / 3 < n ? bytes / 3 : n;
}

void gpu_depth24_upload_span_reset(void) {
    // Until the span is set again, gpu_depth24_rgb_limit returns 0 in 24-bit mode.
    g_gpu.s_d24_upload_x1 = 0;
}

bool gpu_depth24_present_hold_tick(void) {
    // GP1 vertical_range sets the count to 3 on a 24-bit height change. The call returns true
    // three times, then false.
    if (g_gpu.s_d24_present_hold <= 0)
        return false;
    g_gpu.s_d24_present_hold--;
    return true;
}

void gpu_depth24_on_savestate_loaded(void) {
    // The loaded state starts with no held frames.
    g_gpu.s_d24_present_hold = 0;
}

} // extern "C"
