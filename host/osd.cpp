// On-screen display. Items expire by time only, compared wrap-safe on 32-bit
// ticks so a host up for 49.7 days still clears them. When an item
// disappears, s_needs_clear makes the next frame present even on presenters
// that skip unchanged frames, so the item does not linger on screen. An item
// can expire in the middle of a present, after that present drew it: only a
// present that fetched its images after the last item went drops the flag.
#include "host/osd.h"

#include "host/font8x8.h"
#include "host/host_services.h"
#include "host/present_window.h"
#include "platform/sdl3.h"
#include "snapshot/snapshot_services.h"

#include <string.h>

static const uint32_t kBackground = 0xFF202020u, kWhite = 0xFFFFFFFFu, kFrame = 0xFFE0E0E0u;
static const int kImgMaxW = 1032, kImgH = 24, kVolW = 32, kVolH = 240;

static char s_msg[64];
static bool s_active = false;
static uint32_t s_expire_ms = 0;
static char s_status_msg[64];
static bool s_status_active = false, s_status_dirty = false;
static uint32_t s_img[kImgMaxW * kImgH];
static int s_img_w = 0;
static bool s_img_drawn = false, s_img_dirty = false;
static int s_volume = 100;
static int s_vol_pct = 100;
static bool s_vol_active = false, s_vol_dirty = false;
static uint32_t s_vol_expire_ms = 0;
static uint32_t s_vol_img[kVolW * kVolH];
static bool s_needs_clear = false;
// Items hidden so far, and that count when the present under way fetched
// its text image.
static uint32_t s_hidden = 0, s_hidden_at_draw = 0;
static uint32_t (*s_clock)(void) = nullptr;

static uint32_t osd_now(void) {
    return s_clock ? s_clock() : (uint32_t)SDL_GetTicks();
}
void host_osd_set_clock_for_test(uint32_t (*now)(void)) {
    s_clock = now;
}
void host_osd_reset_for_test(void) {
    s_active = s_status_active = s_vol_active = false;
    s_msg[0] = s_status_msg[0] = 0;
    s_img_drawn = s_img_dirty = s_status_dirty = s_vol_dirty = false;
    s_needs_clear = false;
    s_volume = s_vol_pct = 100;
}

static bool expired(uint32_t expiry) {
    return (int32_t)(osd_now() - expiry) >= 0;
}
static uint32_t expiry_after(int duration_ms) {
    return osd_now() + (uint32_t)(duration_ms <= 0 ? 2000 : duration_ms);
}

// Hides what has expired; true when the volume bar was found expired now.
static bool osd_expire(void) {
    if (s_active && expired(s_expire_ms)) {
        s_active = false;
        s_msg[0] = 0;
        s_img_dirty = false;
        s_needs_clear = true;
        s_hidden++;
    }
    if (s_vol_active && expired(s_vol_expire_ms)) {
        s_vol_active = false;
        s_needs_clear = true;
        s_hidden++;
        return true;
    }
    return false;
}

// ---- text into the font's characters -------------------------------------------------

namespace {
// The characters beyond ASCII that the program's own messages use, and what
// the 8 × 8 font draws for them.
const struct {
    uint32_t code_point;
    const char* ascii;
} kAsciiFor[] = {
    {0x2014, "-"}, {0x2013, "-"}, {0x2026, "..."}, {0x00D7, "x"},
    {0x2018, "'"}, {0x2019, "'"}, {0x201C, "\""},  {0x201D, "\""},
};

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The code point of the UTF-8 sequence at `text` and its length in bytes;
// 0 for a malformed sequence, whose length then covers the lead byte and
// the continuation bytes that follow it, so it stands for one character.
uint32_t decode_utf8(const unsigned char* text, int* length) {
    const unsigned char lead = text[0];
    int need = lead >= 0xC2 && lead <= 0xDF   ? 1
               : lead >= 0xE0 && lead <= 0xEF ? 2
               : lead >= 0xF0 && lead <= 0xF4 ? 3
                                              : 0;
    uint32_t code_point = need == 1 ? lead & 0x1F : need == 2 ? lead & 0x0F : lead & 0x07;
    int n = 1;
    for (; n <= need && continuation(text[n]); n++)
        code_point = code_point << 6 | (text[n] & 0x3F);
    if (need > 0 && n == need + 1) {
        *length = n;
        return code_point;
    }
    while (continuation(text[n]))
        n++;
    *length = n;
    return 0;
}
} // namespace

int osd_text_to_ascii(const char* text, char* out, int size) {
    int used = 0;
    const unsigned char* at = (const unsigned char*)text;
    while (*at && used < size - 1) {
        const char* ascii = "?";
        char single[2] = {0, 0};
        int length = 1;
        if (*at < 0x80) {
            single[0] = *at >= 32 && *at < 127 ? (char)*at : '?';
            ascii = single;
        } else {
            const uint32_t code_point = decode_utf8(at, &length);
            for (const auto& entry : kAsciiFor)
                if (entry.code_point == code_point)
                    ascii = entry.ascii;
        }
        const int n = (int)strlen(ascii);
        if (used + n > size - 1)
            break;
        memcpy(out + used, ascii, (size_t)n);
        used += n;
        at += length;
    }
    if (size > 0)
        out[used] = 0;
    return used;
}

static void copy_text(char* dst, const char* text) {
    osd_text_to_ascii(text, dst, 64);
}

int osd_rasterize_text(const char* raw, uint32_t* out) {
    char text[65];
    const int n = osd_text_to_ascii(raw, text, sizeof text);
    int w = n * 16 + 8;
    if (w > kImgMaxW)
        w = kImgMaxW;
    for (int i = 0; i < w * kImgH; i++)
        out[i] = kBackground;
    for (int i = 0; i < n; i++) {
        const uint8_t* glyph = font8x8_glyph((unsigned char)text[i]);
        for (int j = 0; j < 8; j++)
            for (int k = 0; k < 8; k++) {
                if (!(glyph[j] >> k & 1))
                    continue;
                const int x = 16 * i + 4 + 2 * k, y = 4 + 2 * j;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++)
                        if (x + dx < w)
                            out[(y + dy) * w + x + dx] = kWhite;
            }
    }
    return w;
}

void osd_rasterize_volume(int percent, uint32_t* out) {
    for (int y = 0; y < kVolH; y++)
        for (int x = 0; x < kVolW; x++) {
            const bool frame = y < 4 || y >= 236 || x < 4 || x >= 28;
            out[y * kVolW + x] = frame ? kFrame : kBackground;
        }
    const int p = percent > 100 ? 100 : percent;
    const int top = percent < 0 ? 236 : 236 - (p * 232 + 50) / 100;
    for (int y = top; y < 236; y++)
        for (int x = 4; x < 28; x++)
            out[y * kVolW + x] = kWhite;
}

extern "C" {

void host_osd_push(const char* text, int duration_ms) {
    if (!text || !text[0])
        return;
    copy_text(s_msg, text);
    s_expire_ms = expiry_after(duration_ms);
    s_active = true;
    s_needs_clear = false;
    s_img_dirty = false;
}

int host_volume_get(void) {
    return s_volume;
}
void host_volume_set(int percent) {
    s_volume = percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

uint32_t host_osd_show_volume(int percent, int duration_ms) {
    s_vol_pct = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    s_vol_expire_ms = expiry_after(duration_ms);
    s_vol_active = true;
    s_vol_dirty = false;
    s_needs_clear = false;
    return s_vol_expire_ms;
}

int host_volume_adjust(int delta) {
    host_volume_set(s_volume + delta);
    host_osd_show_volume(s_volume, 2000);
    return s_volume;
}

bool host_osd_needs_present(void) {
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present())
        return true;
    const bool bar_just_expired = osd_expire();
    if (s_active || s_status_active || s_vol_active || bar_just_expired)
        return true;
    return s_needs_clear;
}

int host_osd_image(const uint32_t** pixels, int* width, int* height) {
    osd_expire();
    s_hidden_at_draw = s_hidden;
    if (s_active) {
        if (!s_img_dirty) {
            s_img_w = osd_rasterize_text(s_msg, s_img);
            s_img_dirty = true;
            s_status_dirty = false;
            s_img_drawn = true;
        }
    } else if (s_status_active) {
        if (!s_status_dirty) {
            s_img_w = osd_rasterize_text(s_status_msg, s_img);
            s_status_dirty = true;
            s_img_drawn = true;
        }
    } else {
        *pixels = nullptr;
        *width = *height = 0;
        return 0;
    }
    *pixels = s_img;
    *width = s_img_w;
    *height = kImgH;
    return 1;
}

int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
    osd_expire();
    if (!s_vol_active)
        return 0;
    if (!s_vol_dirty) {
        osd_rasterize_volume(s_vol_pct, s_vol_img);
        s_vol_dirty = true;
    }
    *pixels = s_vol_img;
    *width = kVolW;
    *height = kVolH;
    return 1;
}

void host_osd_present_done(void) {
    osd_expire();
    // What went after this present fetched the images may be on it still.
    if (s_hidden == s_hidden_at_draw)
        s_needs_clear = false;
}

} // extern "C"

void host_osd_step(void) {
    osd_expire();
    if (s_needs_clear)
        present_next_frame_whole();
}

void host_osd_set_status(const char* text) {
    if (!text || !text[0]) {
        if (s_status_active) {
            s_needs_clear = true;
            s_hidden++;
        }
        s_status_active = false;
        s_status_msg[0] = 0;
        return;
    }
    copy_text(s_status_msg, text);
    s_status_active = true;
    s_status_dirty = false;
    s_needs_clear = false;
}

// ---- drawing on the software present path ----------------------------------------------

namespace {
// One cached streaming texture per overlay, recreated when its size or its
// renderer changes.
struct OverlayTexture {
    SDL_Texture* texture = nullptr;
    SDL_Renderer* renderer = nullptr;
    int w = 0, h = 0;
};
OverlayTexture s_text_tex, s_vol_tex, s_rewind_tex, s_menu_tex;
} // namespace

static void sdl_blit_argb(SDL_Renderer* renderer, OverlayTexture& cache, const uint32_t* pixels, int w, int h, int x,
                          int y, int dw, int dh) {
    if (!cache.texture || cache.renderer != renderer || cache.w != w || cache.h != h) {
        if (cache.texture && cache.renderer == renderer)
            SDL_DestroyTexture(cache.texture);
        cache.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        cache.renderer = renderer;
        cache.w = w;
        cache.h = h;
        if (!cache.texture)
            return;
        SDL_SetTextureBlendMode(cache.texture, SDL_BLENDMODE_BLEND);
    }
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(cache.texture, nullptr, &dst, &pitch) != 0)
        return;
    for (int row = 0; row < h; row++)
        memcpy((uint8_t*)dst + (size_t)row * pitch, pixels + (size_t)row * w, (size_t)w * 4);
    SDL_UnlockTexture(cache.texture);
    const SDL_Rect rect{x, y, dw > 0 ? dw : w, dh > 0 ? dh : h};
    SDL_RenderCopy(renderer, cache.texture, nullptr, &rect);
}

// The scale and margin the OSD uses on a logical target `height` lines high.
static int osd_scale_for(int height) {
    const int e = height / 480;
    return e < 1 ? 1 : e > 8 ? 8 : e;
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
    int W = 0, H = 0;
    SDL_RenderGetLogicalSize(renderer, &W, &H);
    if (W <= 0 || H <= 0)
        SDL_GetRendererOutputSize(renderer, &W, &H);
    if (H <= 0)
        H = 480;
    if (W <= 0)
        W = 640;
    const int e = osd_scale_for(H), m = 8 * e;
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    if (psx_rewind_overlay_image(&pixels, &w, &h) && h > 0) {
        const int t = H * h < 3840 ? h : H * h / 480;
        const int y = H - (int)(t * psx_rewind_slide() + 0.5f);
        sdl_blit_argb(renderer, s_rewind_tex, pixels, w, h, 0, y, W, t);
    }
    if (psx_savestate_menu_overlay_image(&pixels, &w, &h))
        sdl_blit_argb(renderer, s_menu_tex, pixels, w, h, 0, 0, W, H);
    // The message and the bar go over the menus: a refusal pushed while a
    // menu stays open must be readable.
    if (host_osd_image(&pixels, &w, &h))
        sdl_blit_argb(renderer, s_text_tex, pixels, w, h, m, m, e * w, e * h);
    if (host_osd_volume_image(&pixels, &w, &h)) {
        const int x = W - m - kVolW * e > m ? W - m - kVolW * e : m;
        const int y = kVolH * e < H ? (H - kVolH * e) / 2 : m;
        sdl_blit_argb(renderer, s_vol_tex, pixels, w, h, x, y, kVolW * e, kVolH * e);
    }
}
