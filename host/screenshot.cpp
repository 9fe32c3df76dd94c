// Screenshots of exactly what the player sees. A request arrives on the
// debug server's thread and is fulfilled by the next present on the
// emulation thread: the file, already begun in the debug folder, crosses
// under a mutex, and the result is published by storing the outcome before a
// release increment of the sequence, which the requester reads with acquire.
#include "host/screenshot.h"

#include "debug/debug_paths.h"
#include "debug/png.h"
#include "host/host_services.h"
#include "host/present_window.h"
#include "host/startup.h"
#include "platform/sdl3.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

static std::mutex s_present_shot_mtx;
static DebugOutput s_present_shot_pending; // staged, not yet taken
static DebugOutput s_present_shot_taken;   // the presenter's, until present_shot_done
// Whether one is staged, read by every present without the lock.
static std::atomic<bool> s_present_shot_staged{false};
static std::atomic<bool> s_present_shot_ok{false};
static std::atomic<uint32_t> s_present_shot_seq{0};

bool present_shot_request(DebugOutput* out) {
    if (!out || !out->file || g_headless || g_vk_active)
        return false;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (s_present_shot_pending.file)
        debug_output_finish(&s_present_shot_pending, 0);
    s_present_shot_pending = *out;
    *out = DebugOutput{};
    s_present_shot_staged.store(true, std::memory_order_release);
    return true;
}

void present_shot_discard(void) {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    s_present_shot_staged.store(false, std::memory_order_relaxed);
    if (s_present_shot_pending.file)
        debug_output_finish(&s_present_shot_pending, 0);
    if (s_present_shot_taken.file)
        debug_output_finish(&s_present_shot_taken, 0);
}

uint32_t present_shot_seq(void) {
    return s_present_shot_seq.load(std::memory_order_acquire);
}

bool present_shot_ok(void) {
    return s_present_shot_ok.load(std::memory_order_relaxed);
}

extern "C" {

FILE* present_shot_take(void) {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending.file)
        return nullptr;
    if (s_present_shot_taken.file)
        debug_output_finish(&s_present_shot_taken, 0);
    s_present_shot_taken = s_present_shot_pending;
    s_present_shot_pending = DebugOutput{};
    s_present_shot_staged.store(false, std::memory_order_relaxed);
    return s_present_shot_taken.file;
}

bool present_shot_pending(void) {
    return s_present_shot_staged.load(std::memory_order_acquire);
}

void present_shot_done(bool ok) {
    if (s_present_shot_taken.file)
        ok = debug_output_finish(&s_present_shot_taken, ok) && ok;
    s_present_shot_ok.store(ok, std::memory_order_relaxed);
    s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

} // extern "C"

bool present_shot_capture(SDL_Renderer* renderer, FILE* file) {
    // The whole output target, not the logical view: the shot holds the
    // letterbox bars and the OSD exactly as shown.
    SDL_Surface* read = SDL_RenderReadPixels(renderer, nullptr);
    if (!read)
        return false;
    SDL_Surface* rgb = SDL_ConvertSurface(read, SDL_PIXELFORMAT_RGB24);
    SDL_DestroySurface(read);
    if (!rgb)
        return false;
    const int w = rgb->w, h = rgb->h;
    std::vector<uint8_t> rows;
    if (w > 0 && h > 0) {
        rows.resize((size_t)w * 3 * h);
        for (int y = 0; y < h; y++)
            memcpy(rows.data() + (size_t)y * w * 3, (const uint8_t*)rgb->pixels + (size_t)y * rgb->pitch,
                   (size_t)w * 3);
    }
    SDL_DestroySurface(rgb);
    if (rows.empty())
        return false;
    return png_write_rgb(file, rows.data(), (uint32_t)w, (uint32_t)h) == 1;
}
