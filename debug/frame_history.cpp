// The frame recorder and the stores it fills. Nothing inside the runtime
// calls debug_server_record_frame: translated code, or a host embedding the
// runtime, calls it once per frame after the frame's guest work. The
// display ring's pixel memory (84 MiB) is one allocation made on the first
// captured frame and reused for the whole run; the other stores are fixed
// arrays whose untouched pages cost nothing.
#include "debug/frame_history.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/span_check.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "host/present.h"
#include "input/sio.h"
#include "render/gl/gl_renderer.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The whole of VRAM as 16-bit words (1024 by 512); every display slot carries a full copy of it
// after its displayed rectangle.
constexpr uint32_t kVramWords = 1024u * 512u;
constexpr size_t kSlotPixels = size_t(DISPLAY_RING_MAX_WIDTH) * DISPLAY_RING_MAX_HEIGHT;
// One slot's share of the single pixel allocation: the largest displayed rectangle first, then the
// VRAM copy.
constexpr size_t kSlotWords = kSlotPixels + kVramWords;
constexpr uint64_t kHashStart = 0x14650FB0739D0383ull;

// Stays null until frame_history_allocate succeeds; debug_server_record_frame records nothing
// while it is null.
FrameHistoryEntry* s_frame_history = nullptr;
uint64_t s_history_count = 0;
// Up to four guest addresses; record_entry copies 128 bytes from each one that is non-zero and
// active into every entry.
uint32_t s_snapshot_addrs[4];
uint32_t s_snapshot_active[4];

DisplayRingSlot s_disp_ring[DISPLAY_RING_SLOTS];
uint16_t* s_disp_ring_px = nullptr;
// The first display_ring_enabled call caches the answer: only a value beginning with '0' disables
// capture, and an unset variable enables it.
int s_disp_ring_capture = -1; // PSX_DISPLAY_RING: -1 not read yet

FrameFingerprintRecord s_fp_ring[FRAME_FINGERPRINT_SLOTS];
// Next fingerprint slot to overwrite; it wraps through the mask, while s_fp_total counts every
// record ever written.
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;

FrameRecordEntry s_rec_buf[FRAME_RECORD_CAPACITY];
uint32_t s_rec_count = 0;
// Reads dropped because s_rec_buf was already full for the armed frame.
uint32_t s_rec_overflow = 0;
int64_t s_rec_frame = -1;
// Half-open watch range [lo, hi) of RAM offsets; both zero means nothing matches.
uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;

bool display_ring_enabled(void) {
    if (s_disp_ring_capture < 0) {
        const char* v = getenv("PSX_DISPLAY_RING");
        s_disp_ring_capture = (v && v[0] == '0') ? 0 : 1;
    }
    return s_disp_ring_capture == 1;
}

// One malloc for all slots, carved so that each slot's pixels are followed by its VRAM copy; later
// calls return at once.
bool display_ring_allocate(void) {
    if (s_disp_ring_px)
        return true;
    s_disp_ring_px = (uint16_t*)malloc(kSlotWords * DISPLAY_RING_SLOTS * sizeof(uint16_t));
    if (!s_disp_ring_px)
        return false;
    for (uint32_t k = 0; k < DISPLAY_RING_SLOTS; k++) {
        s_disp_ring[k].pixels = s_disp_ring_px + k * kSlotWords;
        s_disp_ring[k].vram = s_disp_ring[k].pixels + kSlotPixels;
    }
    return true;
}

// The displayed rectangle and the whole VRAM of frame f, read from the
// OpenGL renderer when it holds them, else from the GPU core.
void display_ring_capture(uint64_t f) {
    // A failed allocation is tried again next frame.
    if (!display_ring_allocate())
        return;
    // valid is cleared before any early return, so a disabled or empty display leaves the slot
    // stamped with this frame but marked unusable.
    DisplayRingSlot& slot = s_disp_ring[f % DISPLAY_RING_SLOTS];
    slot.frame = uint32_t(f);
    slot.valid = 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0)
        return;
    // Clamped so the rectangle always fits the slot's fixed pixel area.
    const uint32_t w = uint32_t(info.width) < DISPLAY_RING_MAX_WIDTH ? uint32_t(info.width) : DISPLAY_RING_MAX_WIDTH;
    const uint32_t h =
        uint32_t(info.height) < DISPLAY_RING_MAX_HEIGHT ? uint32_t(info.height) : DISPLAY_RING_MAX_HEIGHT;
    slot.width = uint16_t(w);
    slot.height = uint16_t(h);
    slot.is24 = info.is24 ? 1 : 0;
    const uint32_t x = uint32_t(info.x), y = uint32_t(info.y);
    // The renderer is only asked for a rectangle that lies inside 1024 by 512; otherwise, or when
    // it declines, pixels come one at a time from the GPU core.
    const bool inside = rect_within(info.x, info.y, w, h, 1024, 512);
    if (!inside || !gl_renderer_fbo_peek(int(x), int(y), int(w), int(h), slot.pixels)) {
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t c = 0; c < w; c++)
                slot.pixels[r * w + c] = gpu_vram_peek(x + c, y + r);
    }
    if (!gl_renderer_fbo_peek(0, 0, 1024, 512, slot.vram))
        memcpy(slot.vram, gpu_get_vram(), kVramWords * sizeof(uint16_t));
    slot.valid = 1;
}

// The entry is zeroed first, so inactive snapshot windows and unset fields read as zero; the slot
// is f modulo the capacity, overwriting the frame FRAME_HISTORY_CAPACITY earlier.
void record_entry(uint64_t f, const CPUState* cpu) {
    FrameHistoryEntry& e = s_frame_history[f % FRAME_HISTORY_CAPACITY];
    memset(&e, 0, sizeof e);
    e.frame = uint32_t(f);
    e.verify_pass = -1;
    memcpy(e.gpr, cpu->gpr, sizeof e.gpr);
    e.hi = cpu->hi;
    e.lo = cpu->lo;
    e.cop0_sr = cpu->cop0[PSX_COP0_SR];
    e.cop0_cause = cpu->cop0[PSX_COP0_CAUSE];
    e.cop0_epc = cpu->cop0[PSX_COP0_EPC];
    e.i_stat = i_stat;
    e.i_mask = i_mask;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    e.disp_x = uint16_t(info.x);
    e.disp_y = uint16_t(info.y);
    e.disp_w = uint16_t(info.width);
    e.disp_h = uint16_t(info.height);
    e.disp_disabled = info.disabled ? 1 : 0;
    e.pad_buttons = sio_get_pad_buttons();
    e.sio_stat = sio_peek_stat();
    e.sio_ctrl = sio_peek_ctrl();
    e.total_dispatches = f;
    strcpy(e.last_func, "(no tracking)");
    for (int k = 0; k < 4; k++) {
        e.snap_addr[k] = s_snapshot_addrs[k];
        if (s_snapshot_addrs[k] != 0 && s_snapshot_active[k])
            for (uint32_t i = 0; i < 128; i++)
                e.snap_data[k][i] = psx_read_byte(s_snapshot_addrs[k] + i);
    }
}

} // namespace

extern "C" {

uint64_t g_fp_wr_hash = kHashStart;
uint64_t g_fp_pc_hash = kHashStart;
uint64_t g_fp_write_count = 0;
uint64_t g_fp_mmio_hash = kHashStart;
uint64_t g_fp_mmio_count = 0;
uint64_t g_fp_sp_hash = kHashStart;
uint64_t g_fp_sp_count = 0;

int32_t g_ram_read_watch_active = 0;

// A buffer that already exists is kept, but the count restarts and all four windows are cleared; a
// failed calloc leaves recording off.
void frame_history_allocate(void) {
    // calloc: untouched pages of the 36,000 entries cost nothing.
    if (!s_frame_history)
        s_frame_history = (FrameHistoryEntry*)calloc(FRAME_HISTORY_CAPACITY, sizeof(FrameHistoryEntry));
    s_history_count = 0;
    for (int k = 0; k < 4; k++)
        s_snapshot_addrs[k] = s_snapshot_active[k] = 0;
}

FrameHistoryEntry* frame_history_ring(void) {
    return s_frame_history;
}

uint64_t frame_history_count(void) {
    return s_history_count;
}

void frame_history_set_count(uint64_t count) {
    s_history_count = count;
}

// With capacity K and a count of K + 10, frames 10 through K + 9 are still held, so 10 is
// returned.
uint64_t frame_history_oldest(void) {
    return s_history_count < FRAME_HISTORY_CAPACITY ? 0 : s_history_count - FRAME_HISTORY_CAPACITY;
}

// Returns 3 with no buffer, 1 outside the held range, 2 when the slot holds another frame (as
// after quiet frames that advance the count without writing), 0 on success.
int frame_history_find(uint64_t f, const FrameHistoryEntry** out) {
    if (out)
        *out = nullptr;
    if (!s_frame_history)
        return 3;
    if (f < frame_history_oldest() || f >= s_history_count)
        return 1;
    const FrameHistoryEntry* e = &s_frame_history[f % FRAME_HISTORY_CAPACITY];
    if (e->frame != uint32_t(f))
        return 2;
    if (out)
        *out = e;
    return 0;
}

// Slots outside 0..3 are ignored; address 0 turns the window off.
void frame_history_set_window(int slot, uint32_t address) {
    if (slot < 0 || slot > 3)
        return;
    s_snapshot_addrs[slot] = address;
    s_snapshot_active[slot] = address != 0 ? 1 : 0;
}

uint32_t frame_history_window(int slot, int* active) {
    if (slot < 0 || slot > 3)
        return 0;
    if (active)
        *active = int(s_snapshot_active[slot]);
    return s_snapshot_addrs[slot];
}

// Null until the first capture has allocated pixel memory, so callers never see slots without
// storage.
const DisplayRingSlot* display_ring_slots(void) {
    return s_disp_ring_px ? s_disp_ring : nullptr;
}

const FrameFingerprintRecord* frame_fingerprint_ring(void) {
    return s_fp_ring;
}

uint32_t frame_fingerprint_head(void) {
    return s_fp_head;
}

uint64_t frame_fingerprint_total(void) {
    return s_fp_total;
}

const FrameRecordEntry* frame_record_entries(void) {
    return s_rec_buf;
}

uint32_t frame_record_count(void) {
    return s_rec_count;
}

uint32_t frame_record_overflow(void) {
    return s_rec_overflow;
}

int64_t frame_record_armed(void) {
    return s_rec_frame;
}

// Any negative frame disarms; arming or disarming also empties the buffer and its overflow count.
void frame_record_arm(int64_t frame) {
    s_rec_frame = frame < 0 ? -1 : frame;
    s_rec_count = 0;
    s_rec_overflow = 0;
}

// An empty or reversed range is ignored; once set, the global flag stays on until
// frame_history_reset_for_test.
void frame_record_set_watch(uint32_t lo, uint32_t hi) {
    if (lo >= hi)
        return;
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    g_ram_read_watch_active = 1;
}

// Numbers are read with base 0, so hexadecimal with 0x works; PSX_READ_WATCH is "lo,hi", cut to 63
// characters, and ignored without a comma.
void frame_history_configure_from_env(void) {
    const char* record = getenv("PSX_RECORD_FRAME");
    if (record && record[0])
        frame_record_arm(int64_t(strtoll(record, nullptr, 0)));
    const char* watch = getenv("PSX_READ_WATCH");
    if (watch && watch[0]) {
        char text[64];
        strncpy(text, watch, sizeof text - 1);
        text[sizeof text - 1] = '\0';
        char* comma = strchr(text, ',');
        if (comma) {
            *comma = '\0';
            frame_record_set_watch(uint32_t(strtoul(text, nullptr, 0)), uint32_t(strtoul(comma + 1, nullptr, 0)));
        }
    }
}

void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value) {
    // Records only reads inside the window made during the armed frame, matched against the
    // current frame count.
    if (offset < s_rwatch_lo || offset >= s_rwatch_hi || s_rec_frame < 0 || uint64_t(s_rec_frame) != s_frame_count)
        return;
    if (s_rec_count >= FRAME_RECORD_CAPACITY) {
        s_rec_overflow++;
        return;
    }
    s_rec_buf[s_rec_count++] = FrameRecordEntry{4, offset, value, 0, 0, psx_get_cycle_count()};
}

void debug_server_record_frame(void) {
    // Around full-motion video only the count goes on.
    if (debug_server_fmv_quiet()) {
        s_history_count = ++s_frame_count;
        return;
    }
    const CPUState* cpu = debug_cpu_ptr;
    // Without a buffer or a CPU pointer the frame count does not advance either.
    if (!s_frame_history || !cpu)
        return;
    // The entry and display slot use the count before the increment, the fingerprint the count
    // after: finishing frame 5 fills history entry 5 and a fingerprint stamped 6.
    const uint64_t f = s_frame_count;
    record_entry(f, cpu);
    if (display_ring_enabled())
        display_ring_capture(f);
    s_history_count = ++s_frame_count;
    FrameFingerprintRecord& fp = s_fp_ring[s_fp_head];
    fp = FrameFingerprintRecord{uint32_t(s_frame_count), g_fp_wr_hash,    g_fp_pc_hash,
                                g_fp_write_count,        g_fp_mmio_hash,  g_fp_mmio_count,
                                g_fp_sp_hash,            g_fp_sp_count,   psx_get_cycle_count()};
    s_fp_head = (s_fp_head + 1) & (FRAME_FINGERPRINT_SLOTS - 1);
    s_fp_total++;
}

// Clears counters, windows and the record buffer; the display pixel block stays allocated and
// fingerprint contents stay in place behind a zero head and total.
void frame_history_reset_for_test(void) {
    s_history_count = 0;
    if (s_frame_history)
        memset(s_frame_history, 0, FRAME_HISTORY_CAPACITY * sizeof(FrameHistoryEntry));
    for (int k = 0; k < 4; k++)
        s_snapshot_addrs[k] = s_snapshot_active[k] = 0;
    for (DisplayRingSlot& slot : s_disp_ring)
        slot.valid = 0, slot.frame = 0;
    s_disp_ring_capture = -1;
    s_fp_head = 0;
    s_fp_total = 0;
    frame_record_arm(-1);
    s_rwatch_lo = s_rwatch_hi = 0;
    g_ram_read_watch_active = 0;
}

} // extern "C"
