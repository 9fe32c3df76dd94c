// Diagnostic recorders of the GPU core: the ring of every GP0 command with
// its guest context, the CPU->VRAM and VRAM->CPU histories, and the census
// of drawn primitives. All are fed from the GP0 path, which is hot: a record
// is a fixed-size copy into a buffer allocated (zero-filled, so untouched
// pages cost nothing) on first use. Readers are the debug server's getters,
// on the same emulation thread.
#include "gpu/gpu_diag.h"

#include "core/bus.h"
#include "core/table_map.h"
#include "debug/debug_server.h"
#include "gpu/gpu_core.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The ring is mapped as one block of kRingEntries entries, so this size fixes its footprint: 104
// bytes times 1<<20 is 104 MiB.
static_assert(sizeof(Gp0RingEntry) == 104, "ring entry layout");

namespace {

// ---- GP0 ring ----------------------------------------------------------------

constexpr uint32_t kRingEntries = 1u << 20;
// Words kept per entry; longer commands are cut to the first 12, while word_count still records up
// to 255.
constexpr int32_t kRingWords = 12;

// Null until the first gp0_ring_record maps it; if mapping fails, that record and later ones are
// dropped and the next call tries again.
Gp0RingEntry* gp0_ring;
uint32_t gp0_ring_head;
// The count of every record ever made, never reduced; the head is this count modulo kRingEntries,
// and each entry stores its low 32 bits.
uint64_t gp0_ring_seq;
// The stack pointer seen at the most recent VRAM->VRAM copy, kept across records.
uint32_t g_gp0_last_copy_sp;

// A stack word counts as a return address only if it is word-aligned, lies within
// 0x80010000..0x8011FFFF, and the instruction two words before it is a call. A MIPS return address
// points past the call and its delay slot.
bool is_call_site(const uint8_t* ram, uint32_t value) {
    if ((value & 3) || value < 0x80010000u || value > 0x8011FFFFu)
        return false;
    uint32_t instruction;
    // The masked offset stays 4-aligned and below 0x200000, so the read stays inside the RAM
    // block.
    memcpy(&instruction, ram + ((value - 8) & 0x1FFFFC), 4);
    uint32_t op = instruction >> 26;
    // Primary opcode 3 is jal; primary opcode 0 with funct 9 is jalr.
    return op == 3 || (op == 0 && (instruction & 0x3F) == 9);
}

// A VRAM->VRAM copy is often a game's own screen effect; the return
// addresses on the guest stack say which routine asked for it.
void note_copy_call_sites(Gp0RingEntry& e) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram)
        return;
    g_gp0_last_copy_sp = debug_guest_sp();
    e.copy_sp = g_gp0_last_copy_sp;
    uint32_t sp = g_gp0_last_copy_sp;
    // Only a stack pointer with bits 23-28 clear is scanned. Otherwise copy_sp is kept and
    // call_sites stays zeroed.
    if (sp & 0x1F800000u)
        return;
    int found = 0;
    // Looks at up to 256 words up the stack and keeps at most six matches, nearest first.
    for (uint32_t k = 0; k < 256 && found < 6; k++) {
        uint32_t value;
        memcpy(&value, ram + ((sp + 4 * k) & 0x1FFFFC), 4);
        if (is_call_site(ram, value))
            e.call_sites[found++] = value;
    }
    if (found)
        return;
    // This fallback runs only when no word passed the call check. It keeps the first six aligned
    // words in the address range, whatever instruction precedes them.
    for (uint32_t k = 0; k < 256 && found < 6; k++) {
        uint32_t value;
        memcpy(&value, ram + ((sp + 4 * k) & 0x1FFFFC), 4);
        if (!(value & 3) && value >= 0x80010000u && value <= 0x8011FFFFu)
            e.call_sites[found++] = value;
    }
}

// Index of the oldest held entry and how many are held.
uint32_t ring_held(uint32_t* oldest) {
    // Before the first wrap, slots 0..seq-1 are filled in order. After it, the head is the next
    // slot to be overwritten and so the oldest. For example, seq = (1<<20) + 5 gives oldest slot 5
    // and 1<<20 entries held.
    if (gp0_ring_seq < kRingEntries) {
        *oldest = 0;
        return uint32_t(gp0_ring_seq);
    }
    *oldest = gp0_ring_head;
    return kRingEntries;
}

// ---- histories ----------------------------------------------------------------

struct A0HistoryEntry {
    uint16_t x, y, w, h;
    uint32_t first_words[4];
    int32_t word_count;
    uint32_t func;
    uint32_t sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};

struct C0HistoryEntry {
    uint16_t x, y, w, h;
    uint32_t func, sp, s1;
    uint32_t first_words[4];
    int32_t reads;
};

// The first 128 CPU->VRAM transfers are kept and later ones are not recorded, since the history
// never wraps; the VRAM->CPU history does the same with 32.
A0HistoryEntry a0_history[128];
int32_t a0_history_count;
// -1 means no entry is receiving words. history_open sets it to the new slot, or to -1 once the
// history is full, so words are never credited to a stale entry.
int32_t a0_capture_slot = -1;
C0HistoryEntry c0_history[32];
int32_t c0_history_count_fwd;
int32_t c0_capture_slot_fwd = -1;

// ---- census ---------------------------------------------------------------------

struct CensusRecord {
    uint32_t frame;
    uint32_t source;
    int16_t cam_x, cam_y;
    int16_t x, y;
    int16_t xmin, xmax;
    int16_t base_x;
    uint8_t opcode;
    uint8_t tagged;
};
static_assert(sizeof(CensusRecord) == 24, "census record layout");

constexpr uint32_t kCensusRecords = 1u << 21;
CensusRecord* ws_census;
uint64_t ws_census_seq;
// The census starts on. It is switched off by a failed mapping, and only gpu_ws_census_set turns
// it back on.
int32_t ws_census_on = 1;

// Treats bit 10 as the sign of an 11-bit field: 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF
// gives -1. Bits above 10 are discarded by the shift.
inline int32_t sign_extend_11(uint32_t v) {
    return int32_t(v << 21) >> 21;
}

// Starts the next entry of a transfer history with the rectangle and the caller's
// function, sp and s1; null (and no capture) once the history is full.
template <typename Entry, size_t N>
Entry* history_open(Entry (&history)[N], int32_t& count, int32_t& capture_slot, uint16_t x, uint16_t y, uint16_t w,
                    uint16_t h) {
    if (count >= int32_t(N)) {
        capture_slot = -1;
        return nullptr;
    }
    Entry& e = history[count];
    // The slot is cleared so that fields the caller does not fill, such as the stack copy and the
    // word counts, start at zero.
    memset(&e, 0, sizeof e);
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.func = g_debug_current_func_addr;
    if (const CPUState* cpu = debug_cpu_ptr) {
        e.sp = cpu->gpr[29];
        e.s1 = cpu->gpr[17];
    }
    // The capture slot is this new index, and count moves past it.
    capture_slot = count++;
    return &e;
}

} // namespace

extern "C" {

void gp0_ring_record(const uint32_t* words, int32_t n) {
    if (!gp0_ring) {
        gp0_ring = static_cast<Gp0RingEntry*>(table_map_zeroed(size_t(kRingEntries) * sizeof(Gp0RingEntry)));
        if (!gp0_ring)
            return;
    }
    Gp0RingEntry& e = gp0_ring[gp0_ring_head];
    e.frame = uint32_t(s_frame_count);
    e.seq = uint32_t(gp0_ring_seq);
    e.source = uint32_t(g_gpu.gp0_cmd_source_addr);
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ra = debug_guest_ra();
    e.opcode = uint8_t(words[0] >> 24);
    // A negative n stores word_count 1 and copies no words; an n above 255 is clamped to 255.
    e.word_count = uint8_t(n < 0 ? 1 : n > 255 ? 255 : n);
    e.ot_rank = uint16_t(gp0_ot_rank);
    int32_t copied = n < 0 ? 0 : n > kRingWords ? kRingWords : n;
    memcpy(e.words, words, size_t(copied) * 4);
    memset(e.words + copied, 0, size_t(kRingWords - copied) * 4);
    // Slots are reused after the wrap, so the copy-only fields are cleared for every record before
    // any copy fills them.
    memset(e.call_sites, 0, sizeof e.call_sites);
    e.copy_sp = 0;
    if (e.opcode == 0x80)
        note_copy_call_sites(e);
    // The mask works as a modulo only because kRingEntries is a power of two.
    gp0_ring_head = (gp0_ring_head + 1) & (kRingEntries - 1);
    gp0_ring_seq++;
}

uint64_t gpu_gp0_ring_total(void) {
    return gp0_ring_seq;
}

uint32_t gpu_gp0_ring_capacity(void) {
    return kRingEntries;
}

int32_t gpu_gp0_ring_max_words(void) {
    return kRingWords;
}

int32_t gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingEntry* out, int32_t max) {
    if (!gp0_ring || !out || max <= 0)
        return 0;
    uint32_t oldest;
    uint32_t held = ring_held(&oldest);
    int32_t copied = 0;
    // Scans every held entry from oldest to newest, even after max is reached for earlier frames,
    // and returns matches in issue order.
    for (uint32_t k = 0; k < held && copied < max; k++) {
        const Gp0RingEntry& e = gp0_ring[(oldest + k) & (kRingEntries - 1)];
        if (e.frame == frame)
            out[copied++] = e;
    }
    return copied;
}

void gpu_gp0_ring_frame_span(uint32_t* oldest_frame, uint32_t* newest_frame) {
    uint32_t oldest = 0, newest = 0;
    uint32_t first;
    uint32_t held = gp0_ring ? ring_held(&first) : 0;
    if (held) {
        oldest = gp0_ring[first].frame;
        // The newest entry sits one slot behind the head. When the head has wrapped to 0, the mask
        // turns 0-1 into the last slot, 0xFFFFF.
        newest = gp0_ring[(gp0_ring_head - 1) & (kRingEntries - 1)].frame;
    }
    if (oldest_frame)
        *oldest_frame = oldest;
    if (newest_frame)
        *newest_frame = newest;
}

void gpu_get_draw_area(int32_t out[6]) {
    const GpuState& s = g_gpu;
    out[0] = s.draw_area_left;
    out[1] = s.draw_area_top;
    out[2] = s.draw_area_right;
    out[3] = s.draw_area_bottom;
    out[4] = s.draw_offset_x;
    out[5] = s.draw_offset_y;
}

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
    // Coordinates outside 1024x512 read as 0, the same as a black pixel. Inside, the read goes
    // through the renderer.
    return x < 1024 && y < 512 ? gr_vram_read(int32_t(x), int32_t(y)) : 0;
}

// ---- CPU->VRAM history ----------------------------------------------------------


void gpu_a0_history_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    A0HistoryEntry* entry = history_open(a0_history, a0_history_count, a0_capture_slot, x, y, w, h);
    if (!entry)
        return;
    A0HistoryEntry& e = *entry;
    if (const CPUState* cpu = debug_cpu_ptr) {
        e.ra = cpu->gpr[31];
        e.s2 = cpu->gpr[18];
        e.a0 = cpu->gpr[4];
        e.a1 = cpu->gpr[5];
    }
    e.frame = uint32_t(s_frame_count);
    uint32_t offset = e.sp & 0x1FFFFF;
    // The loop reads up to ten words and stops before the offset would pass 0x1FFFFC. For example,
    // an offset of 0x1FFFF0 reads four words.
    if (offset <= 0x1FFFFC) {
        for (uint32_t k = 0; k < 10 && offset + 4 * k <= 0x1FFFFC; k++)
            e.stack[k] = psx_read_word(e.sp + 4 * k);
    }
}

void gpu_a0_history_note_word(uint32_t word) {
    if (a0_capture_slot < 0)
        return;
    A0HistoryEntry& e = a0_history[a0_capture_slot];
    // Only the first four words are stored, but word_count counts every word, so it gives the
    // transfer's full length.
    if (e.word_count < 4)
        e.first_words[e.word_count] = word;
    e.word_count++;
}

int32_t gpu_get_a0_count(void) {
    return a0_history_count;
}

int gpu_get_a0_history(int32_t i, int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t* word0, int32_t* word1,
                       int32_t* words) {
    if (i < 0 || i >= a0_history_count)
        return 0;
    const A0HistoryEntry& e = a0_history[i];
    *x = e.x;
    *y = e.y;
    *w = e.w;
    *h = e.h;
    *word0 = int32_t(e.first_words[0]);
    *word1 = int32_t(e.first_words[1]);
    *words = e.word_count;
    return 1;
}

int gpu_get_a0_extra(int32_t i, int32_t* func, int32_t* sp, int32_t* ra, int32_t* s1, uint32_t stack[10]) {
    if (i < 0 || i >= a0_history_count)
        return 0;
    const A0HistoryEntry& e = a0_history[i];
    *func = int32_t(e.func);
    *sp = int32_t(e.sp);
    *ra = int32_t(e.ra);
    *s1 = int32_t(e.s1);
    memcpy(stack, e.stack, sizeof e.stack);
    return 1;
}

int gpu_get_a0_src(int32_t i, int32_t* s2, int32_t* a0, int32_t* a1, int32_t* frame) {
    if (i < 0 || i >= a0_history_count)
        return 0;
    const A0HistoryEntry& e = a0_history[i];
    *s2 = int32_t(e.s2);
    *a0 = int32_t(e.a0);
    *a1 = int32_t(e.a1);
    *frame = int32_t(e.frame);
    return 1;
}

// ---- VRAM->CPU history ----------------------------------------------------------

void gpu_c0_history_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    history_open(c0_history, c0_history_count_fwd, c0_capture_slot_fwd, x, y, w, h);
}

void gpu_c0_history_note_read(uint32_t word) {
    if (c0_capture_slot_fwd < 0)
        return;
    C0HistoryEntry& e = c0_history[c0_capture_slot_fwd];
    if (e.reads < 4)
        e.first_words[e.reads] = word;
    e.reads++;
}

// Detaches the capture so that reads after the transfer do not land in its entry.
void gpu_c0_history_close(void) {
    c0_capture_slot_fwd = -1;
}

int32_t gpu_get_c0_count(void) {
    return c0_history_count_fwd;
}

int gpu_get_c0_history(int32_t i, int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t* func, int32_t* sp,
                       int32_t* s1, int32_t* word0, int32_t* word1, int32_t* reads) {
    if (i < 0 || i >= c0_history_count_fwd)
        return 0;
    const C0HistoryEntry& e = c0_history[i];
    *x = e.x;
    *y = e.y;
    *w = e.w;
    *h = e.h;
    *func = int32_t(e.func);
    *sp = int32_t(e.sp);
    *s1 = int32_t(e.s1);
    *word0 = int32_t(e.first_words[0]);
    *word1 = int32_t(e.first_words[1]);
    *reads = e.reads;
    return 1;
}

// ---- primitive census -------------------------------------------------------------

void gpu_census_note_primitive(void) {
    if (!ws_census_on)
        return;
    if (!ws_census) {
        ws_census = static_cast<CensusRecord*>(table_map_zeroed(size_t(kCensusRecords) * sizeof(CensusRecord)));
        // A failed mapping turns the census off instead of retrying on each primitive.
        if (!ws_census) {
            ws_census_on = 0;
            return;
        }
    }
    const GpuState& s = g_gpu;
    const uint32_t word = s.gp0_cmd_buf[0];
    const uint32_t opcode = word >> 24;
    CensusRecord& r = ws_census[ws_census_seq & (kCensusRecords - 1)];
    r.frame = uint32_t(s_frame_count);
    r.source = uint32_t(s.gp0_cmd_source_addr);
    // Two guest halfwords at fixed addresses are sampled with every primitive.
    r.cam_x = int16_t(psx_read_half(0x1F800176u));
    r.cam_y = int16_t(psx_read_half(0x1F800186u));
    int32_t x = sign_extend_11(s.gp0_cmd_buf[1]);
    r.x = int16_t(x);
    r.y = int16_t(sign_extend_11(s.gp0_cmd_buf[1] >> 16));
    int32_t xmin = x, xmax = x;
    if ((opcode & 0xE0) == 0x20) {
        // For polygons (opcodes 0x20-0x3F), each vertex takes its position word plus one word if
        // Gouraud (bit 28) and one if textured (bit 26). For example, opcode 0x3C has a stride of
        // 3 and four vertices, at words 1, 4, 7 and 10. Other opcodes leave xmin and xmax at the
        // first x.
        const int stride = 1 + ((word >> 28) & 1) + ((word >> 26) & 1);
        const int vertices = (word >> 27) & 1 ? 4 : 3;
        for (int i = 1; i < vertices; i++) {
            int32_t vx = sign_extend_11(s.gp0_cmd_buf[1 + i * stride]);
            xmin = vx < xmin ? vx : xmin;
            xmax = vx > xmax ? vx : xmax;
        }
    }
    r.xmin = int16_t(xmin);
    r.xmax = int16_t(xmax);
    r.base_x = int16_t(s.draw_area_left);
    r.opcode = uint8_t(opcode);
    r.tagged = uint8_t(psx_ws_prim_is_tagged());
    ws_census_seq++;
}

void gpu_ws_census_set(int32_t on) {
    ws_census_on = on != 0;
}

uint64_t gpu_ws_census_seq(void) {
    return ws_census_seq;
}

int32_t gpu_ws_census_write(uint32_t first_frame, uint32_t last_frame, FILE* f) {
    fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    // Holds at most the ring's capacity; once the ring has wrapped, only the newest 1<<21 records
    // remain. With no ring mapped, only the header row is written.
    const uint64_t held = !ws_census ? 0 : ws_census_seq < kCensusRecords ? ws_census_seq : kCensusRecords;
    int32_t rows = 0;
    for (uint64_t k = ws_census_seq - held; k < ws_census_seq; k++) {
        const CensusRecord& r = ws_census[k & (kCensusRecords - 1)];
        if (r.frame < first_frame || r.frame > last_frame)
            continue;
        fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.source, r.cam_x, r.cam_y, r.x, r.y, r.xmin,
                r.xmax, r.base_x, r.opcode, unsigned(r.tagged));
        rows++;
    }
    // The result is the row count, limited to records whose frame lies within
    // first_frame..last_frame inclusive, or -1 if the flush or the stream reports an error.
    return fflush(f) == 0 && !ferror(f) ? rows : -1;
}

int32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path) {
    // With nothing recorded, no file is created and 0 is returned. A failure to open or close the
    // file gives -1.
    if (!ws_census || ws_census_seq == 0)
        return 0;
    FILE* f = fopen(path, "w");
    if (!f)
        return -1;
    const int32_t rows = gpu_ws_census_write(first_frame, last_frame, f);
    return fclose(f) == 0 ? rows : -1;
}

} // extern "C"
