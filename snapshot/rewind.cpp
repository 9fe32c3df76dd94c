/*
 * Keeps a rolling series of raw machine snapshots with thumbnails and lets a strip at the bottom
 * of the picture browse and resume them. psx_rewind_note_frame counts frames and marks a capture
 * due by interval. psx_rewind_poll, at the interrupt check's poll points, then performs either a
 * staged load or a due capture. Each capture is stored in the snap ring under its frame tick,
 * while parallel tick and slot arrays index a pool of thumbnails. The browser's input calls only
 * move the selection or stage a load. psx_rewind_configure must succeed before any of this is
 * usable, and the settings are resolved once, on first use.
 */
#include "snapshot/rewind.h"

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "host/host_services.h"
#include "input/host_input.h"
#include "media/cdrom.h"
#include "media/mdec.h"
#include "snapshot/boot_state.h"
#include "snapshot/netplay.h"
#include "snapshot/overlay_draw.h"
#include "snapshot/snap_ring.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Host shell hook called after a loaded snapshot has been applied; the savestate path calls it
// too.
extern "C" void psx_frontend_on_savestate_loaded(void);

namespace {

// Tri-state so that the environment and the preferences are read only once; it stays Unresolved
// until rewind_wanted first runs.
enum class Wanted { Unresolved, Off, On };

// Sentinel for s_last_capture meaning nothing has been captured since configure, so the next noted
// frame makes a capture due at once.
constexpr uint32_t kNoCapture = 0xFFFFFFFFu;
// The only depth and interval values allowed; settings and environment values are snapped to the
// nearest of these.
constexpr uint32_t kDepths[] = {50, 100, 150, 200};
constexpr uint32_t kIntervals[] = {1, 4, 8, 12, 15};
// Pixel counts of one thumbnail (128x96, 12288 words, 48 KB) and of the strip (640x176, 112640
// words).
constexpr uint32_t kThumbPixels = REWIND_THUMB_WIDTH * REWIND_THUMB_HEIGHT;
constexpr uint32_t kStripPixels = REWIND_STRIP_WIDTH * REWIND_STRIP_HEIGHT;
constexpr int kHotkeyRewind = 5;

constexpr uint32_t kStripBg = 0xE0101218u;
constexpr uint32_t kAccent = 0xFFFFD24Du;
constexpr uint32_t kHint = 0xFFE2E5EBu;
constexpr uint32_t kNeighbourFrame = 0xFF3A3A3Au;

// Settings: the user's preferences, then what was resolved from them and
// the environment.
int s_pref_enabled = -1;
// Depth and interval preferences, stored already snapped; 0 means fall back to 50 and 15.
// s_pref_enabled above stays -1 until it is set, which rewind_wanted reads as off.
uint32_t s_pref_depth, s_pref_interval; // 0: unset
Wanted s_wanted = Wanted::Unresolved;
// The resolved values. The initial numbers are only defaults until rewind_wanted resolves them.
// s_fmv_interval is the shorter period used while video or streamed audio plays.
uint32_t s_depth = 50, s_interval = 15, s_fmv_interval = 4;

// What configure allocated; the list never grows past s_capacity. Entry i
// of the list (0 = oldest) has tick s_ticks[i] and its thumbnail in pool
// slot s_slots[i]; s_slots is a permutation of the pool, the slots past the
// count being free. Dropping the oldest entry then moves two small arrays
// down by one, not depth thumbnails of 48 KB each.
RbeSnapRing* s_ring;
RewindThumb* s_thumbs;
uint32_t* s_ticks;
uint32_t* s_slots;
// Fixed at the depth configure allocated; a later depth change only reaches the tables at the next
// configure.
uint32_t s_capacity;
// s_count entries are in use and s_selection indexes them, 0 being the oldest; the selection stays
// 0 while the list is empty.
int32_t s_count, s_selection;
// Passed unchanged to every save and load, so every image is made and checked against the values
// configure received.
uint32_t s_bios_checksum, s_entry_pc;
bool s_configured;
// Storage for the next capture: the image the ring handed back when the
// last capture displaced its oldest. A full ring thus takes each snapshot
// into memory that is already there instead of a fresh 5 MB buffer.
uint8_t* s_spare;
// Byte size of s_spare; 0 while s_spare is null.
size_t s_spare_capacity;

// s_frame counts noted frames since configure, and each capture is keyed by it; a load winds it
// back to the loaded tick.
uint32_t s_frame, s_last_capture = kNoCapture;
// Set by note_frame and cleared only by a successful capture, so a capture refused at one poll
// point is retried at the next.
bool s_capture_due;
bool s_open;
// A load is staged by the browser and carried out at the next poll, where the machine can be
// replaced and resumed.
bool s_load_pending;
uint32_t s_load_tick;

// s_slide runs from 0 to 1 as the strip slides in. s_anim_dir is +1 while opening, -1 while
// closing and 0 at rest. s_anim_origin is the animation's start in ms, or 0 until the first
// present tick.
float s_slide;
int32_t s_anim_dir;
uint32_t s_anim_origin;
// Held state of each browser input at the previous call, used to detect presses. Also the
// auto-repeating direction and the time of its next repeat.
bool s_prev_left, s_prev_right, s_prev_accept, s_prev_cancel;
int32_t s_repeat_dir;
uint32_t s_next_repeat;

// Cleared whenever anything the strip shows changes; the strip is redrawn only when it is both
// visible and stale.
bool s_strip_current;
uint32_t s_strip[kStripPixels];

// Returns the candidate nearest to value. On a tie the earlier, smaller candidate stays, because
// only a strictly smaller distance replaces it. Example: 10 against the intervals is 2 from both 8
// and 12, so the result is 8.
uint32_t snap_to(uint32_t value, const uint32_t* candidates, size_t n) {
    uint32_t best = candidates[0];
    for (size_t i = 1; i < n; i++) {
        const uint32_t c = candidates[i];
        const uint32_t d = value > c ? value - c : c - value;
        const uint32_t bd = value > best ? value - best : best - value;
        if (d < bd)
            best = c;
    }
    return best;
}

uint32_t snap_depth(uint32_t v) {
    return snap_to(v, kDepths, sizeof kDepths / sizeof kDepths[0]);
}
uint32_t snap_interval(uint32_t v) {
    return snap_to(v, kIntervals, sizeof kIntervals / sizeof kIntervals[0]);
}

// Treats an unset variable and an empty one alike, returning null for both.
const char* env_value(const char* name) {
    const char* v = getenv(name);
    return v && v[0] ? v : nullptr;
}

// Resolves on the first call only. PSX_REWIND, if set, takes precedence over the enabled
// preference; any value not starting with '0' turns rewind on. Then the interval, the video
// interval and the depth are read from the preferences and the environment, clamped and snapped.
// Later calls return the cached answer.
bool rewind_wanted() {
    if (s_wanted != Wanted::Unresolved)
        return s_wanted == Wanted::On;
    if (const char* v = env_value("PSX_REWIND"))
        s_wanted = v[0] != '0' ? Wanted::On : Wanted::Off;
    else
        s_wanted = s_pref_enabled == 1 ? Wanted::On : Wanted::Off;

    // Negative values read as huge unsigned numbers and take the top.
    uint32_t interval = s_pref_interval ? s_pref_interval : 15;
    if (const char* v = env_value("PSX_REWIND_INTERVAL")) {
        const unsigned long n = strtoul(v, nullptr, 10);
        // 0 becomes 1 and anything from 60 up becomes 60 before snapping; for example, 60 snaps to
        // 15.
        interval = n == 0 ? 1 : n >= 60 ? 60 : uint32_t(n);
    }
    s_interval = snap_interval(interval);

    s_fmv_interval = 4;
    if (const char* v = env_value("PSX_REWIND_FMV_INTERVAL")) {
        const unsigned long n = strtoul(v, nullptr, 10);
        // The video interval is clamped to 1..16 but not snapped.
        s_fmv_interval = n == 0 ? 1 : n > 16 ? 16 : uint32_t(n);
    }

    uint32_t depth = s_pref_depth ? s_pref_depth : 50;
    if (const char* v = env_value("PSX_REWIND_DEPTH")) {
        const unsigned long n = strtoul(v, nullptr, 10);
        // Depth is capped at 200; a 0 stays and then snaps to 50.
        depth = n > 200 ? 200 : uint32_t(n);
    }
    s_depth = snap_depth(depth);
    return s_wanted == Wanted::On;
}

// True only after a successful configure, and only while rewind stays wanted. A later
// psx_rewind_set_enabled(0) makes it false without freeing the storage.
bool usable() {
    return rewind_wanted() && s_configured && s_ring;
}

// Nulls the pointers and zeroes the capacity after freeing, so usable() and the tables see no
// storage afterwards.
void release_storage() {
    rbe_snap_ring_destroy(s_ring);
    free(s_spare);
    s_spare = nullptr;
    s_spare_capacity = 0;
    free(s_thumbs);
    free(s_ticks);
    free(s_slots);
    s_ring = nullptr;
    s_thumbs = nullptr;
    s_ticks = nullptr;
    s_slots = nullptr;
    s_capacity = 0;
}

// Resets the list and the browser but leaves the settings and s_frame alone.
void clear_state() {
    s_count = 0;
    s_selection = 0;
    s_configured = false;
    s_open = false;
    s_slide = 0.0f;
    s_anim_dir = 0;
    s_anim_origin = 0;
    s_load_pending = false;
    s_capture_due = false;
    s_strip_current = false;
}

// Maps a list index to its pool thumbnail through s_slots; entry must be below s_capacity.
RewindThumb& thumb(int32_t entry) {
    return s_thumbs[s_slots[entry]];
}

// Starts the slide-out; an origin of 0 makes the next present tick take its own time as the start.
void close_browser() {
    s_open = false;
    s_anim_dir = -1;
    s_anim_origin = 0;
}

// A pc a snapshot may resume at: nonzero, word aligned, dispatchable and not one of three excluded
// addresses.
bool pc_usable(uint32_t pc) {
    return pc != 0 && (pc & 3) == 0 && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != 0x80000080u &&
           pc != 0xBFC00180u;
}

// Context check handed to boot_state_load_checked. The stack pointer argument is ignored here, so
// only the pc is tested.
int resumable_context(uint32_t pc, uint32_t) {
    return pc_usable(pc) ? 1 : 0;
}

// Tries the candidates in order and returns the first usable one, or 0 when none qualifies. The
// interrupt-site pc only counts while a snapshot site is active.
uint32_t choose_resume_pc(const CPUState* cpu, uint32_t resume_pc) {
    const uint32_t candidates[] = {
        psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
        resume_pc,
        cpu->pc,
        psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(),
        psx_netplay_rb_sticky_bb_pc(),
        cpu->gpr[31],
    };
    for (uint32_t pc : candidates)
        if (pc_usable(pc))
            return pc;
    return 0;
}

// Nearest-neighbour downscale of the displayed picture to 128x96 with alpha forced to full. A
// disabled display gives an all-zero thumbnail. Example: on a 320-wide display, thumbnail column
// 64 samples source column 64*320/128 = 160.
void make_thumbnail(uint32_t* out) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled) {
        memset(out, 0, kThumbPixels * sizeof *out);
        return;
    }
    // A zero width or height falls back to 320 or 240.
    const uint32_t w = info.width ? uint32_t(info.width) : 320u;
    const uint32_t h = info.height ? uint32_t(info.height) : 240u;
    for (uint32_t r = 0; r < REWIND_THUMB_HEIGHT; r++)
        for (uint32_t c = 0; c < REWIND_THUMB_WIDTH; c++)
            out[r * REWIND_THUMB_WIDTH + c] =
                gpu_display_pixel_argb(&info, int32_t(c * w / REWIND_THUMB_WIDTH), r * h / REWIND_THUMB_HEIGHT) |
                0xFF000000u;
}

// Acts only when a capture is due, the browser is closed, netplay is off and a cpu is given. It
// saves a copy of the CPU with its pc replaced by the chosen resume pc, reusing the spare buffer.
// The image goes into the ring under the current tick, and any displaced image comes back as the
// next spare. The tick is then filed in the list, evicting the oldest entry when the list is full,
// and the entry's thumbnail is redrawn.
void capture(CPUState* cpu, uint32_t resume_pc) {
    if (!s_capture_due || s_open || psx_netplay_active() || !cpu)
        return;
    const uint32_t tick = s_frame;
    const uint32_t pc = choose_resume_pc(cpu, resume_pc);
    const int safe = psx_irq_resume_context_snapshot_safe_at(pc);
    if (!pc || !safe)
        return;
    CPUState copy = *cpu;
    copy.pc = pc;
    // The spare is taken before the save. blob and capacity are passed by address and may come
    // back changed, so on failure they are written back as the spare.
    uint8_t* blob = s_spare;
    size_t capacity = s_spare_capacity, size = 0;
    s_spare = nullptr;
    s_spare_capacity = 0;
    if (!boot_state_save_buffer_raw_reuse(&copy, s_bios_checksum, s_entry_pc, &blob, &capacity, &size) || !size) {
        s_spare = blob;
        s_spare_capacity = capacity;
        return;
    }
    // A fresh buffer has room to spare; the ring keeps depth of them, so
    // each is trimmed to its image (a shrink, which stays in place).
    if (capacity != size)
        if (uint8_t* trimmed = static_cast<uint8_t*>(realloc(blob, size)))
            blob = trimmed;
    uint8_t* displaced = nullptr;
    uint64_t displaced_size = 0;
    // A refused store returns with s_capture_due still set, so the next poll tries again; s_spare
    // stays null meanwhile.
    if (!rbe_snap_ring_store_reclaim(s_ring, tick, blob, size, &displaced, &displaced_size))
        return;
    s_spare = displaced;
    s_spare_capacity = size_t(displaced_size);

    // A tick that is already listed reuses its entry and only gets a fresh thumbnail.
    int32_t entry = -1;
    for (int32_t i = 0; i < s_count; i++)
        if (s_ticks[i] == tick)
            entry = i;
    if (entry < 0) {
        // Full list: rotate. Example with capacity 3 and slots [2,0,1]: slot 2 is kept aside, the
        // others shift to [0,1], the count drops to 2, and slot 2 goes to index 2. The new entry
        // therefore lands in the freed thumbnail.
        if (uint32_t(s_count) >= s_capacity) {
            // The oldest entry's thumbnail slot becomes the new entry's.
            const uint32_t oldest = s_slots[0];
            memmove(&s_slots[0], &s_slots[1], size_t(s_count - 1) * sizeof *s_slots);
            memmove(&s_ticks[0], &s_ticks[1], size_t(s_count - 1) * sizeof *s_ticks);
            s_count--;
            s_slots[s_count] = oldest;
        }
        entry = s_count++;
        s_ticks[entry] = tick;
        thumb(entry).tick = tick;
        // A new capture moves the selection to the newest entry.
        s_selection = entry;
    }
    make_thumbnail(thumb(entry).pixels);
    s_strip_current = false;
    s_last_capture = s_frame;
    s_capture_due = false;
}

// Carries out the staged load. It closes the browser, refuses without the HLE scheduler, fetches
// the image for s_load_tick from the ring and applies it only if boot_state_load_checked accepts
// it. On success the ring and the list drop every later tick, and the frame counter winds back to
// the loaded tick. The machine state is resynced, and the scheduler resumes at the restored pc.
void load(CPUState* cpu) {
    const uint32_t tick = s_load_tick;
    // The pending flag is cleared first, so any early return abandons this load instead of
    // retrying it at every poll.
    s_load_pending = false;
    close_browser();
    if (!cpu)
        return;
    if (!psx_hle_scheduler_enabled()) {
        fprintf(stderr, "tarnis: rewind load needs HLE scheduler\n");
        return;
    }
    uint64_t size = 0;
    const uint8_t* blob = rbe_snap_ring_peek(s_ring, tick, &size);
    if (!blob || !size)
        return;
    // A snapshot that could not be resumed is refused before it replaces
    // the running machine.
    if (!boot_state_load_checked(blob, size_t(size), s_bios_checksum, s_entry_pc, cpu, resumable_context, nullptr, 0))
        return;

    // Newer snapshots are discarded from the ring and then from the list, keeping entries at or
    // before the tick in their order.
    rbe_snap_ring_drop_after(s_ring, tick);
    int32_t kept = 0;
    for (int32_t i = 0; i < s_count; i++) {
        if (s_ticks[i] > tick)
            continue;
        // Swapping keeps the slots a permutation; dropped entries' slots
        // end up past the count, free.
        const uint32_t slot = s_slots[kept];
        s_slots[kept] = s_slots[i];
        s_slots[i] = slot;
        s_ticks[kept] = s_ticks[i];
        kept++;
    }
    s_count = kept;
    // Keeps the selection in range after the list shrinks; an empty list leaves it at 0.
    if (s_selection >= s_count)
        s_selection = s_count ? s_count - 1 : 0;
    s_strip_current = false;
    // The counter restarts at the loaded tick and counts as just captured, so the next capture
    // comes a full period later.
    s_frame = tick;
    s_last_capture = tick;

    // Timing, interrupts and the CD-ROM are resynced to the restored image, and the host is told,
    // before control goes back to the scheduler.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    psx_frontend_on_savestate_loaded();
    host_osd_push("Rewind loaded", 1200);
    psx_scheduler_resume_at(cpu->pc);
}

// Clamps to the list, so moving past either end stays on that end; the strip is marked stale.
void move_selection(int delta) {
    if (!delta || !s_open || !s_count)
        return;
    int64_t next = int64_t(s_selection) + delta;
    if (next < 0)
        next = 0;
    if (next > s_count - 1)
        next = s_count - 1;
    s_selection = int32_t(next);
    s_strip_current = false;
}

// Stages the selected entry by its tick, the key the ring uses, rather than by its index.
void request_load() {
    s_load_tick = s_ticks[s_selection];
    s_load_pending = true;
    close_browser();
}

// Lays the thumbnails out around the selection. The selected one is 120x90 at x 260 with a 3-pixel
// accent frame; the others are 96x72 every 106 pixels, shifted 24 further right past the
// selection. Example with selection 5: entry 6 sits at 106+284 = 390 and entry 4 at -106+260 =
// 154. Thumbnails wholly outside 0..639 are skipped, and partly visible ones are clipped per
// column.
void draw_thumb(const OverlayImage& image, int32_t i) {
    const bool selected = i == s_selection;
    const int32_t w = selected ? 120 : 96, h = selected ? 90 : 72, y = selected ? 20 : 28;
    const int32_t t = selected ? 3 : 1;
    const int32_t x = (i - s_selection) * 106 + (i <= s_selection ? 260 : 284);
    if (x > 639 || x + w < 0)
        return;
    fill_rect(image, x - t, y - t, w + 2 * t, h + 2 * t, selected ? kAccent : kNeighbourFrame);
    const uint32_t* src = thumb(i).pixels;
    for (int32_t r = 0; r < h; r++) {
        // Nearest-neighbour sampling from the 128x96 thumbnail to w by h.
        const uint32_t* row = src + (r * REWIND_THUMB_HEIGHT / h) * REWIND_THUMB_WIDTH;
        uint32_t* dst = image.pixels + (y + r) * kOverlayWidth;
        for (int32_t c = 0; c < w; c++)
            if (x + c >= 0 && x + c < kOverlayWidth)
                dst[x + c] = row[c * REWIND_THUMB_WIDTH / w];
    }
}

// Redraws the whole strip: background, title, the position (1-based, with the selected tick shown
// as F<tick>), button hints, the host's key label for the rewind hotkey, then every thumbnail.
void draw_strip() {
    const OverlayImage image{s_strip, REWIND_STRIP_HEIGHT, 163, kStripBg};
    fill_rect(image, 0, 0, REWIND_STRIP_WIDTH, REWIND_STRIP_HEIGHT, kStripBg);
    draw_text(image, 12, 8, "REWIND", kAccent, 1);
    char text[64];
    if (s_count) {
        snprintf(text, sizeof text, "%d / %u   F%u", s_selection + 1, unsigned(s_count), s_ticks[s_selection]);
        draw_text(image, 120, 8, text, 0xFFE8E8E8u, 1);
    } else {
        draw_text(image, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u, 1);
    }
    draw_psx_button(image, 12, 'd');
    draw_text(image, 36, 159, "SEEK", kHint, 1);
    draw_psx_button(image, 116, 'x');
    draw_text(image, 140, 159, "LOAD", kHint, 1);
    draw_psx_button(image, 216, 'o');
    draw_text(image, 240, 159, "CLOSE", kHint, 1);
    char key[32];
    key[0] = '\0';
    // key starts empty, so a host that writes nothing leaves the F8 fallback.
    host_keymap_label(kHotkeyRewind, key, int(sizeof key));
    snprintf(text, sizeof text, "%s MENU", key[0] ? key : "F8");
    draw_text(image, 512, 159, text, 0xFFAAAAAAu, 1);
    for (int32_t i = 0; i < s_count; i++)
        draw_thumb(image, i);
}

} // namespace

extern "C" {

// Records the preference. Once the settings are resolved it takes effect at once, unless
// PSX_REWIND overrides it.
void psx_rewind_set_enabled(int enabled) {
    s_pref_enabled = enabled ? 1 : 0;
    if (s_wanted != Wanted::Unresolved && !env_value("PSX_REWIND"))
        s_wanted = enabled ? Wanted::On : Wanted::Off;
}

// Stored snapped. After resolution s_depth changes too, but the allocated capacity only follows at
// the next configure.
void psx_rewind_set_depth(uint32_t depth) {
    s_pref_depth = snap_depth(depth);
    if (s_wanted != Wanted::Unresolved)
        s_depth = s_pref_depth;
}

// After resolution the new interval applies from the next noted frame.
void psx_rewind_set_interval(uint32_t interval) {
    s_pref_interval = snap_interval(interval);
    if (s_wanted != Wanted::Unresolved)
        s_interval = s_pref_interval;
}

// Does nothing unless rewind is wanted. Otherwise it frees any earlier storage and history, then
// allocates the ring and the depth-sized thumbnail, tick and slot tables. If any allocation fails,
// everything is freed and rewind is marked as not wanted.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
    if (!rewind_wanted())
        return;
    release_storage();
    clear_state();
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_ring = rbe_snap_ring_create(s_depth);
    s_thumbs = static_cast<RewindThumb*>(calloc(s_depth, sizeof(RewindThumb)));
    s_ticks = static_cast<uint32_t*>(calloc(s_depth, sizeof(uint32_t)));
    s_slots = static_cast<uint32_t*>(calloc(s_depth, sizeof(uint32_t)));
    if (!s_ring || !s_thumbs || !s_ticks || !s_slots) {
        release_storage();
        clear_state();
        fprintf(stderr, "tarnis: rewind alloc failed — disabled\n");
        s_wanted = Wanted::Off;
        return;
    }
    s_capacity = s_depth;
    // Identity permutation: entry i starts on thumbnail i.
    for (uint32_t i = 0; i < s_capacity; i++)
        s_slots[i] = i;
    s_configured = true;
    s_frame = 0;
    s_last_capture = kNoCapture;
    // The seconds figure assumes 60 frames per second; depth 50 at interval 15 gives 12.5 s.
    fprintf(stderr, "tarnis: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", s_interval,
            s_fmv_interval, s_depth, double(s_depth) * double(s_interval) / 60.0);
}

void psx_rewind_shutdown(void) {
    release_storage();
    clear_state();
}

int psx_rewind_enabled(void) {
    return usable() ? 1 : 0;
}

int psx_rewind_is_open(void) {
    return s_open ? 1 : 0;
}

int psx_rewind_selection(void) {
    return s_selection;
}

// Also true while animating or until the slide settles near zero, so the host keeps presenting
// until the strip is gone.
int psx_rewind_needs_present(void) {
    return s_open || s_anim_dir != 0 || s_slide > 0.01f ? 1 : 0;
}

// Frames are not counted while the browser is open or netplay runs. The period drops to the video
// interval while the display is 24-bit, MDEC was recently active or an XA stream plays. Example
// with interval 15 and video interval 4: the fourth frame after a capture makes the next one due.
void psx_rewind_note_frame(void) {
    if (!usable() || s_open || psx_netplay_active())
        return;
    s_frame++;
    uint32_t period = s_interval;
    if ((gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active()) && s_fmv_interval < period)
        period = s_fmv_interval;
    // Unsigned difference; after a load the two values are equal, so counting starts from zero.
    if (s_last_capture == kNoCapture || s_frame - s_last_capture >= period)
        s_capture_due = true;
}

// A pending load takes precedence; the capture waits for a later poll.
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc) {
    if (!usable())
        return;
    if (s_load_pending)
        load(cpu);
    else
        capture(cpu, resume_pc);
}

// Opening selects the newest entry and starts the slide-in.
int psx_rewind_toggle(void) {
    if (!usable()) {
        host_osd_push("Rewind is off — enable it in Settings", 1800);
        return 0;
    }
    if (psx_netplay_active()) {
        host_osd_push("Rewind off during netplay", 1500);
        return 0;
    }
    if (s_open) {
        close_browser();
        return 1;
    }
    s_open = true;
    s_anim_dir = 1;
    s_anim_origin = 0;
    // Inputs already held act only after being released and pressed again.
    s_prev_left = s_prev_right = s_prev_accept = s_prev_cancel = true;
    s_repeat_dir = 0;
    if (s_count)
        s_selection = s_count - 1;
    s_strip_current = false;
    host_osd_push(s_count ? "Rewind" : "Rewind (no snaps yet)", 1200);
    return 1;
}

int psx_rewind_cancel(void) {
    if (!s_open)
        return 0;
    close_browser();
    return 1;
}

// Only stages the load; it is carried out at the next psx_rewind_poll.
int psx_rewind_accept(void) {
    if (!s_open || !s_count)
        return 0;
    request_load();
    return 1;
}

void psx_rewind_move(int delta) {
    move_selection(delta);
}

// Detects presses against the previous call. Cancel wins over accept, and accept wins over a new
// direction. A new left or right press moves once and arms a repeat 280 ms later; holding the same
// direction then moves again at most every 70 ms. Example: right pressed at 1000 moves then, again
// at the first call at or after 1280, then 70 ms after that.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms) {
    if (!s_open)
        return;
    const bool l = left, r = right, a = accept, c = cancel;
    const bool l_new = l && !s_prev_left, r_new = r && !s_prev_right;
    const bool a_new = a && !s_prev_accept, c_new = c && !s_prev_cancel;
    s_prev_left = l;
    s_prev_right = r;
    s_prev_accept = a;
    s_prev_cancel = c;
    if (c_new) {
        close_browser();
    } else if (a_new) {
        if (s_count)
            request_load();
    } else if (l_new || r_new) {
        move_selection(l_new ? -1 : 1);
        s_repeat_dir = l_new ? -1 : 1;
        s_next_repeat = now_ms + 280;
    } else if (l || r) {
        const int32_t dir = l ? -1 : 1;
        if (dir == s_repeat_dir && now_ms >= s_next_repeat) {
            move_selection(dir);
            s_next_repeat = now_ms + 70;
        }
    } else {
        // Releasing both directions disarms the repeat.
        s_repeat_dir = 0;
    }
}

// Eases the slide with 1-(1-t)^2 over 180 ms from the first tick's time. Example: 90 ms into
// opening, t is 0.5, p is 0.5 and the slide is 0.75. Closing gives 1 minus that, 0.25.
void psx_rewind_present_tick(uint32_t now_ms) {
    if (!s_anim_dir)
        return;
    // A time of 0 would read as unset, so the stored origin is at least 1.
    if (!s_anim_origin)
        s_anim_origin = now_ms ? now_ms : 1;
    float t = float(now_ms - s_anim_origin) / 180.0f;
    if (t > 1.0f)
        t = 1.0f;
    const float p = 1.0f - t;
    const float eased = 1.0f - p * p;
    s_slide = s_anim_dir > 0 ? eased : 1.0f - eased;
    if (s_anim_dir > 0 && s_slide >= 0.999f) {
        s_slide = 1.0f;
        s_anim_dir = 0;
        s_anim_origin = 0;
    } else if (s_anim_dir < 0 && s_slide <= 0.001f) {
        s_slide = 0.0f;
        s_anim_dir = 0;
        s_anim_origin = 0;
    }
}

float psx_rewind_slide(void) {
    return s_slide;
}

// Draws the strip only when it is visible and stale, then hands it out through overlay_image_out.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    const bool shown = s_slide > 0.01f;
    if (shown && !s_strip_current) {
        draw_strip();
        s_strip_current = true;
    }
    return overlay_image_out(shown, s_strip, REWIND_STRIP_WIDTH, REWIND_STRIP_HEIGHT, pixels, width, height);
}

} // extern "C"
