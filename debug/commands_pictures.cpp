// What the console displays, for tools: PNG screenshots at native
// resolution, at the renderer's internal scale and with the widescreen
// margins; exports of the display ring's pictures and VRAM copies; a fixed
// VRAM rectangle; raw VRAM words; a screenshot staged for the next present;
// and the host's present ring. Every file lands in the debug folder
// (debug_output_open). A picture's memory is had before its file is begun,
// and a file is renamed into place only once written whole, so a failed
// command never leaves an empty or cut file behind.
#include "debug/debug_commands.h"

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/path_reply.h"
#include "debug/png.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/widescreen.h"
#include "host/present_ring.h"
#include "host/screenshot.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

// Every path buffer, and the path writes in request_path and ring_request, are held to 512 bytes.
constexpr size_t kPathText = 512;
// vram_peek reads at most 128x128 words.
constexpr int32_t kPeekSideMax = 128;
// present_ring lists at most 4096 events and budgets 160 bytes of text per event.
constexpr int32_t kPresentRingMax = 4096;
constexpr size_t kPresentRecordText = 160;
// Screenshots read at most 640x512 pixels from the display origin.
constexpr uint32_t kMaxWidth = 640, kMaxHeight = 512;
// 4194304 words, that is 16 MiB of 32-bit pixels, for the whole wide surface.
constexpr uint32_t kWideFullPixels = 4194304;
// VRAM is 1024x512 16-bit words, 524288 in all, so the raw export is 1 MiB.
constexpr uint32_t kVramWords = 1024u * 512u;
const char kUnavailable[] = "present_shot unavailable (headless, or the Vulkan backend which has no present readback)";

int32_t clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : value > hi ? hi : value;
}

// The request's path, or `fallback` when the key is absent.
void request_path(const char* line, const char* fallback, char* path) {
    // Unlike ring_request, a missing path here is not an error: the handler's default file name is
    // used.
    if (!json_get_str(line, "path", path, kPathText))
        snprintf(path, kPathText, "%s", fallback);
}

bool display_disabled(const GpuDisplayInfo& info) {
    // A zero or negative size is treated like a disabled display, so no picture of 0 pixels is
    // made.
    return info.disabled || info.width <= 0 || info.height <= 0;
}

// Begins the request path's file inside the debug folder; null on success,
// else the error text.
const char* open_in_debug_folder(const char* request, DebugOutput* out) {
    // reason is static so the returned pointer outlives the call. Each later failure overwrites
    // it.
    static char reason[64];
    if (debug_output_open(request, out, reason, sizeof reason))
        return nullptr;
    // The generic "open failed" is reworded. Any other reason passes through unchanged.
    return strcmp(reason, "open failed") == 0 ? "cannot open file" : reason;
}

// Writes the RGB picture as a PNG; null on success, else the error text.
const char* write_png(const char* request, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
    DebugOutput out;
    if (const char* error = open_in_debug_folder(request, &out))
        return error;
    // The encoder's result decides whether the finished file is kept. A failed encode reports "png
    // encode failed".
    const int ok = png_write_rgb(out.file, rgb.data(), width, height);
    return debug_output_finish(&out, ok) ? nullptr : "png encode failed";
}

// 0x00RRGGBB words to RGB bytes.
void argb_to_rgb(const uint32_t* argb, size_t count, std::vector<uint8_t>& rgb) {
    // Red comes from bits 16-23, green from 8-15 and blue from 0-7; the top byte is dropped. For
    // example, 0x00FF8000 gives 255, 128, 0.
    rgb.resize(count * 3);
    for (size_t i = 0; i < count; i++) {
        rgb[3 * i] = uint8_t(argb[i] >> 16);
        rgb[3 * i + 1] = uint8_t(argb[i] >> 8);
        rgb[3 * i + 2] = uint8_t(argb[i]);
    }
}

// Memory for a picture, or false (no exception escapes into the server).
template <typename T> bool reserve(std::vector<T>& v, size_t count) {
    try {
        // assign zero-fills count elements. A bad_alloc is caught here, so callers only see false.
        v.assign(count, T());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void send_picture_reply(int id, const char* path, uint32_t width, uint32_t height, int scale) {
    char tail[96];
    // A scale above 0 adds a "scale" member. Passing 0 leaves it out.
    if (scale > 0)
        snprintf(tail, sizeof tail, ",\"width\":%u,\"height\":%u,\"scale\":%d}", width, height, scale);
    else
        snprintf(tail, sizeof tail, ",\"width\":%u,\"height\":%u}", width, height);
    send_path_reply(id, "", "path", path, tail);
}

// Pixels through the display read-out of `info`: w x h from its origin.
bool display_rgb(const GpuDisplayInfo& info, uint32_t w, uint32_t h, std::vector<uint8_t>& rgb) {
    if (!reserve(rgb, size_t(w) * h * 3))
        return false;
    for (uint32_t row = 0; row < h; row++)
        for (uint32_t column = 0; column < w; column++) {
            uint8_t* p = &rgb[(size_t(row) * w + column) * 3];
            // Each pixel is read through the display readout at its column and row from the origin
            // in info, then stored as 3 bytes in row-major order.
            gpu_display_pixel_rgb(&info, column, row, &p[0], &p[1], &p[2]);
        }
    return true;
}

// The frame and path both ring exports require, and the slot that holds
// exactly that frame; null after the error reply.
const DisplayRingSlot* ring_request(int id, const char* line, int32_t* frame, char* path) {
    *frame = json_get_int(line, "frame", -1);
    // A negative frame, including the absent default, is refused before the path is read.
    if (*frame < 0) {
        send_error(id, "missing frame");
        return nullptr;
    }
    if (!json_get_str(line, "path", path, kPathText)) {
        send_error(id, "missing path");
        return nullptr;
    }
    const DisplayRingSlot* slots = display_ring_slots();
    if (!slots) {
        send_error(id, "display ring not started");
        return nullptr;
    }
    // The slot index is the frame modulo the slot count, and the stored frame must match. So with
    // N slots, frame f and frame f+N share one slot, and asking for f after f+N has overwritten it
    // is refused.
    const DisplayRingSlot* slot = &slots[uint32_t(*frame) % DISPLAY_RING_SLOTS];
    if (!slot->valid || slot->frame != uint32_t(*frame)) {
        send_error(id, "frame not in display ring");
        return nullptr;
    }
    return slot;
}

} // namespace

extern "C" {

void handle_vram_peek(int id, const char* line) {
    const int32_t x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    // w defaults to 8 and h to 1, each clamped to 1..128. x and y are not clamped.
    const int32_t w = clamp(json_get_int(line, "w", 8), 1, kPeekSideMax);
    const int32_t h = clamp(json_get_int(line, "h", 1), 1, kPeekSideMax);
    // Four hex digits per word plus 160 bytes for the header. The largest case, 128x128, needs
    // 65536 + 160 = 65696 bytes.
    const size_t size = size_t(w) * size_t(h) * 4 + 160;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w,
                 h);
    // Negative coordinates wrap to large ones, which lie outside VRAM (0000).
    for (int32_t row = 0; row < h; row++)
        for (int32_t column = 0; column < w; column++)
            text_appendf(text, size, &len, "%04x",
                         gpu_vram_peek(uint32_t(x) + uint32_t(column), uint32_t(y) + uint32_t(row)));
    text_appendf(text, size, &len, "\"}");
    debug_server_send_line(text);
    free(text);
}

void handle_present_ring(int id, const char* line) {
    // n defaults to 300 and is clamped to 1..4096.
    const int32_t n = clamp(json_get_int(line, "n", 300), 1, kPresentRingMax);
    const size_t size = size_t(n) * kPresentRecordText + 128;
    char* text = (char*)malloc(size);
    if (!text) {
        send_error(id, "alloc failed");
        return;
    }
    static const char* const kKinds[] = {"blank", "native43", "wide", "canonical"};
    const uint64_t total = present_ring_total();
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, size, &len, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    bool first = true;
    // The walk starts at total - n, or at 0 when fewer events exist. For example, total 1000 with
    // n 300 walks sequences 700 to 999.
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total; seq++) {
        PresentRingEntry e;
        // Sequences the ring no longer holds, or cannot return, are skipped and do not count
        // toward n.
        if (!present_ring_get(seq, &e))
            continue;
        // Each event is a positional array. A kind outside 0..3 prints "?".
        text_appendf(text, size, &len, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u]", first ? "" : ",",
                     (unsigned long long)seq, e.frame, e.kind < 4 ? kKinds[e.kind] : "?", e.presented_width,
                     e.display_width, e.present_height, e.gameplay, e.forced_43, e.wide_fallback, e.frames_since_tag,
                     e.native_wide_extra, e.gte_vertices, e.overhangs);
        first = false;
    }
    text_appendf(text, size, &len, "]}");
    debug_server_send_line(text);
    free(text);
}

void handle_screenshot_file(int id, const char* line) {
    char path[kPathText];
    request_path(line, "psx_screenshot.png", path);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (display_disabled(info)) {
        send_error(id, "display disabled");
        return;
    }
    // Both renderer syncs run before the read unless the scanout is 24-bit. In that case the read
    // goes ahead without them.
    if (!info.is24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    // The capture is capped at 640x512: a 1024x600 display writes only the 640x512 from its
    // origin.
    const uint32_t w = uint32_t(info.width) < kMaxWidth ? uint32_t(info.width) : kMaxWidth;
    const uint32_t h = uint32_t(info.height) < kMaxHeight ? uint32_t(info.height) : kMaxHeight;
    std::vector<uint8_t> rgb;
    if (!display_rgb(info, w, h, rgb)) {
        send_error(id, "alloc failed");
        return;
    }
    if (const char* error = write_png(path, rgb, w, h)) {
        send_error(id, error);
        return;
    }
    send_picture_reply(id, path, w, h, 0);
}

void handle_screenshot_hires(int id, const char* line) {
    char path[kPathText];
    request_path(line, "psx_screenshot_hires.png", path);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (display_disabled(info)) {
        send_error(id, "display disabled");
        return;
    }
    if (info.is24) {
        send_error(id, "24bpp scanout (unsupported)");
        return;
    }
    // A gr_scale below 2 counts as 1.
    int scale = gr_scale() > 1 ? gr_scale() : 1;
    const uint32_t w = uint32_t(info.width) < kMaxWidth ? uint32_t(info.width) : kMaxWidth;
    const uint32_t h = uint32_t(info.height) < kMaxHeight ? uint32_t(info.height) : kMaxHeight;
    // For example, scale 4 with a 320x240 display gives 1280x960, with a stride of width * 4 bytes
    // per row below.
    uint32_t width = uint32_t(scale) * w, height = uint32_t(scale) * h;
    std::vector<uint32_t> argb;
    if (!reserve(argb, size_t(width) * height)) {
        send_error(id, "alloc failed");
        return;
    }
    int32_t n = gr_render_display_hires(argb.data(), int32_t(width * 4), info.x, info.y, int32_t(w), int32_t(h));
    if (n < int32_t(width * height)) {
        // The backend has no picture at its scale: the 1x one instead.
        scale = 1;
        width = w;
        height = h;
        // The same argb buffer, already sized for the scaled picture, holds the 1x picture at a
        // stride of w * 4. Only its first w * h words are converted.
        n = gr_render_display(argb.data(), int32_t(w * 4), info.x, info.y, int32_t(w), int32_t(h));
        if (n < int32_t(w * h)) {
            send_error(id, "no display surface");
            return;
        }
    }
    std::vector<uint8_t> rgb;
    argb_to_rgb(argb.data(), size_t(width) * height, rgb);
    if (const char* error = write_png(path, rgb, width, height)) {
        send_error(id, error);
        return;
    }
    send_picture_reply(id, path, width, height, scale);
}

void handle_wide_shot(int id, const char* line) {
    char path[kPathText];
    request_path(line, "psx_wide.png", path);
    // Only the GL renderer is synced here, before the check for wide support.
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) {
        send_error(id, "active backend has no wide compositor");
        return;
    }
    const int32_t extra = ws_nw_extra();
    if (extra <= 0) {
        send_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
        return;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (display_disabled(info)) {
        send_error(id, "display disabled");
        return;
    }
    const uint32_t scale = gr_scale() > 1 ? uint32_t(gr_scale()) : 1;
    // Width adds the extra wide columns to the display width before scaling. For example, extra
    // 106, width 320 and scale 2 give a width of 2 * 426 = 852.
    const uint32_t width = scale * uint32_t(extra + info.width), height = scale * uint32_t(info.height);
    std::vector<uint32_t> argb;
    if (!reserve(argb, size_t(width) * height)) {
        send_error(id, "alloc failed");
        return;
    }
    // A result below 1 means the backend had no wide picture for the buffer being displayed.
    if (gr_render_wide_display(argb.data(), int32_t(width * 4), info.x, info.y, info.height) < 1) {
        send_error(id, "no wide surface for displayed buffer");
        return;
    }
    std::vector<uint8_t> rgb;
    argb_to_rgb(argb.data(), argb.size(), rgb);
    if (const char* error = write_png(path, rgb, width, height)) {
        send_error(id, error);
        return;
    }
    send_picture_reply(id, path, width, height, 0);
}

void handle_screenshot(int id, const char* line) {
    // The wide shot is taken when the backend supports wide compositing and extra columns are
    // engaged. Otherwise the native one is taken. Each uses its own default file name.
    if (gr_wide_supported() && ws_nw_extra() > 0)
        handle_wide_shot(id, line);
    else
        handle_screenshot_file(id, line);
}

void handle_wide_full(int id, const char* line) {
    char path[kPathText];
    request_path(line, "psx_wide_full.png", path);
    // base_x is passed straight to the backend; the handler does nothing else with it.
    const int32_t base_x = json_get_int(line, "base_x", 0);
    gl_renderer_sync_cpu();
    std::vector<uint32_t> argb;
    // A fixed buffer of 4194304 words. The backend reports the picture's size, and a zero size, or
    // one larger than the buffer, is refused.
    if (!reserve(argb, kWideFullPixels)) {
        send_error(id, "alloc failed");
        return;
    }
    int32_t width = 0, height = 0;
    if (gr_wide_dump_full(argb.data(), int32_t(kWideFullPixels), &width, &height, base_x) < 1 || width <= 0 ||
        height <= 0 || uint64_t(width) * uint64_t(height) > kWideFullPixels) {
        send_error(id, "no wide surface (SW backend? native-wide engaged?)");
        return;
    }
    std::vector<uint8_t> rgb;
    argb_to_rgb(argb.data(), size_t(width) * size_t(height), rgb);
    if (const char* error = write_png(path, rgb, uint32_t(width), uint32_t(height))) {
        send_error(id, error);
        return;
    }
    send_picture_reply(id, path, uint32_t(width), uint32_t(height), 0);
}

void handle_dump_buffer(int id, const char* line) {
    char path[kPathText];
    request_path(line, "psx_buffer.png", path);
    const int32_t y = json_get_int(line, "y", 0);
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    // A zeroed info with only y, width and height set. The read is then a 512x240 window at x 0
    // and the requested y, and is24 stays false.
    GpuDisplayInfo info = {};
    info.y = y;
    info.width = 512;
    info.height = 240;
    std::vector<uint8_t> rgb;
    if (!display_rgb(info, 512, 240, rgb)) {
        send_error(id, "alloc failed");
        return;
    }
    if (const char* error = write_png(path, rgb, 512, 240)) {
        send_error(id, error);
        return;
    }
    char tail[32];
    snprintf(tail, sizeof tail, ",\"y\":%d}", y);
    send_path_reply(id, "", "path", path, tail);
}

void handle_present_shot(int id, const char* line) {
    char path[kPathText];
    request_path(line, "psx_present_shot.png", path);
    // An empty path counts as unavailable rather than as an open failure.
    if (!path[0]) {
        send_error(id, kUnavailable);
        return;
    }
    DebugOutput out;
    if (const char* error = open_in_debug_folder(path, &out)) {
        send_error(id, error);
        return;
    }
    // If staging is refused, the output is finished as failed, so no file is left behind.
    if (!present_shot_request(&out)) {
        debug_output_finish(&out, 0);
        send_error(id, kUnavailable);
        return;
    }
    char tail[64];
    // The reply carries the current sequence number. present_shot_seq reports it later, together
    // with whether the write succeeded.
    snprintf(tail, sizeof tail, ",\"staged\":true,\"seq\":%u}", present_shot_seq());
    send_path_reply(id, "", "path", path, tail);
}

void handle_present_shot_seq(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d}", id, present_shot_seq(),
                          present_shot_ok() ? 1 : 0);
}

void handle_display_ring_get(int id, const char* line) {
    int32_t frame;
    char path[kPathText];
    const DisplayRingSlot* slot = ring_request(id, line, &frame, path);
    if (!slot)
        return;
    const char* error = nullptr;
    // 24-bit frames are refused before any memory is taken.
    if (slot->is24) {
        send_error(id, "frame is 24bpp scanout (unsupported)");
        return;
    }
    const uint32_t w = slot->width, h = slot->height;
    std::vector<uint8_t> rgb;
    if (!reserve(rgb, size_t(w) * h * 3)) {
        send_error(id, "alloc failed");
        return;
    }
    for (size_t i = 0; i < size_t(w) * h; i++) {
        const uint16_t p = slot->pixels[i];
        // 15-bit colour: bits 0-4 are red, 5-9 green and 10-14 blue, each shifted left by 3; bit
        // 15 is dropped. For example, 0x7FFF gives 248, 248, 248.
        rgb[3 * i] = uint8_t((p & 0x1F) << 3);
        rgb[3 * i + 1] = uint8_t(((p >> 5) & 0x1F) << 3);
        rgb[3 * i + 2] = uint8_t(((p >> 10) & 0x1F) << 3);
    }
    if ((error = write_png(path, rgb, w, h))) {
        send_error(id, error);
        return;
    }
    char lead[32], tail[64];
    snprintf(lead, sizeof lead, "\"frame\":%d,", frame);
    snprintf(tail, sizeof tail, ",\"width\":%u,\"height\":%u}", w, h);
    send_path_reply(id, lead, "path", path, tail);
}

void handle_display_ring_aux(int id, const char* line) {
    int32_t frame;
    char path[kPathText];
    const DisplayRingSlot* slot = ring_request(id, line, &frame, path);
    if (!slot)
        return;
    const char* error = nullptr;
    std::vector<uint8_t> bytes;
    // The slot's VRAM copy is written raw as little-endian 16-bit words, 1 MiB in all. Unlike
    // ring_get, it does not look at is24.
    if (!reserve(bytes, size_t(kVramWords) * 2)) {
        send_error(id, "alloc failed");
        return;
    }
    for (uint32_t i = 0; i < kVramWords; i++) {
        bytes[2 * i] = uint8_t(slot->vram[i]);
        bytes[2 * i + 1] = uint8_t(slot->vram[i] >> 8);
    }
    DebugOutput out;
    if ((error = open_in_debug_folder(path, &out))) {
        send_error(id, error);
        return;
    }
    // A short write, or a failed finish, reports "cannot write file" and leaves no file behind.
    const bool written = fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size();
    if (!debug_output_finish(&out, written)) {
        send_error(id, "cannot write file");
        return;
    }
    char lead[32], tail[32];
    snprintf(lead, sizeof lead, "\"frame\":%d,", frame);
    snprintf(tail, sizeof tail, ",\"vram_words\":%u}", kVramWords);
    send_path_reply(id, lead, "path", path, tail);
}

void handle_display_ring_stats(int id, const char*) {
    const DisplayRingSlot* slots = display_ring_slots();
    uint32_t valid = 0, oldest = 0, newest = 0;
    // oldest and newest are the smallest and largest frame over the valid slots. With no ring, or
    // no valid slot, both stay 0, and so does valid.
    for (uint32_t k = 0; slots && k < DISPLAY_RING_SLOTS; k++) {
        if (!slots[k].valid)
            continue;
        const uint32_t f = slots[k].frame;
        if (valid == 0 || f < oldest)
            oldest = f;
        if (valid == 0 || f > newest)
            newest = f;
        valid++;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, DISPLAY_RING_SLOTS, valid, oldest, newest);
}

} // extern "C"
