// DMA controller: the seven channels' registers, DPCR and DICR, and the
// decision, per channel, whether a transfer runs at once when the guest sets
// the start bit or is paced by guest cycles.
//
// Runs at once: SPU, PIO, OTC and GPU blocks (the GPU and SPU complete later,
// through a delayed completion, because games poll CHCR and would otherwise
// see work finish faster than the console allowed). Paced: MDEC in and out,
// the CD-ROM and the GPU linked list, which move words in dma_advance as guest
// cycles pass. Only one paced transfer per channel exists; a second start
// while one runs is ignored.
//
// dma_advance and the cycles-to functions run in every device step of the
// event schedule, so the common case (nothing paced, nothing delayed) is a few
// flag tests. Every RAM address is MADR & 0x1FFFFC and wraps in 2 MB: no
// guest register value can reach outside RAM.
#include "media/dma.h"

#include "core/bus.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "debug/audio_trace.h"
#include "debug/event_ring.h"
#include "gpu/gpu.h"
#include "gpu/widescreen/widescreen.h"
#include "loader/overlay_loader.h"
#include "media/cdrom.h"
#include "media/dma_linked_list.h"
#include "media/mdec.h"
#include "media/spu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace {

// Channel registers start here, 16 bytes per channel in channel order: MADR, BCR, CHCR, then a
// word that reads as zero and ignores writes.
constexpr uint32_t kDmaBase = 0x1F801080u;
constexpr uint32_t kDpcrAddress = 0x1F8010F0u;
constexpr uint32_t kDicrAddress = 0x1F8010F4u;
// DPCR's value at start-up and after dma_init.
constexpr uint32_t kDpcrReset = 0x07654321u;

// Set means the words go from RAM to the device; clear means device to RAM.
constexpr uint32_t kChcrFromRam = 1u << 0;
// Set makes the RAM address move down by 4 per word instead of up.
constexpr uint32_t kChcrStepBack = 1u << 1;
// Cleared by complete_transfer and by a refused CD-ROM start; a CHCR write that clears it cancels
// the channel's paced or delayed work.
constexpr uint32_t kChcrStart = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;

// Keeps a word-aligned offset inside 2 MB, so 0x00201004 becomes 0x000004 and any guest MADR lands
// in RAM.
constexpr uint32_t kRamMask = 0x1FFFFCu;
// 0x80000 words is 2 MB, the whole of RAM; try_execute halts on a counted transfer asking for
// more.
constexpr uint32_t kMaxWords = 0x80000u;
// CD-ROM transfers above this start address never hold code worth capturing.
constexpr uint32_t kCaptureLimit = 0x1C0000u;
// Cycles each paced word costs: MDEC input takes one word per cycle, MDEC output one word per 14
// cycles.
constexpr uint32_t kMdecInCost = 1;
constexpr uint32_t kMdecOutCost = 14;
// Used only to size the SPU's delayed completion: 16 words finish after 768 cycles.
constexpr uint32_t kSpuCyclesPerWord = 48;

// Channel numbers match the hardware order: index c picks MADR at kDmaBase + 16 * c, DPCR bit 3 +
// 4 * c, DICR enable bit 16 + c and flag bit 24 + c.
enum { CH_MDEC_IN, CH_MDEC_OUT, CH_GPU, CH_CDROM, CH_SPU, CH_PIO, CH_OTC, CH_COUNT };

struct DmaChannel {
    uint32_t madr, bcr, chcr;
};

// State of one paced transfer, kept from its start until its last word or a cancel; an all-zero
// value means idle.
struct DmaAsyncTransfer {
    uint8_t active;
    uint8_t started;
    // Words the start asked for; `left` counts down from it, and `left == total` marks the first
    // advance.
    uint32_t total;
    uint32_t left;
    // Cycles banked but not yet spent on words; grows only while the device is ready.
    uint32_t budget;
    // RAM offset of the first word, used by the CD-ROM capture and log; MDEC transfers leave it
    // zero.
    uint32_t start;
};

// A completion held back after an immediate transfer, so CHCR's start bit stays set for `cycles`
// more guest cycles; `words` only feeds the debug state.
struct DmaDelayedCompletion {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles;
};

// Register files for the seven channels, DPCR and DICR as stored; DICR bit 31 is computed when
// read, not stored.
DmaChannel channels[CH_COUNT];
uint32_t dpcr = kDpcrReset;
uint32_t dicr;
// Indexed by channel number, which works because the two MDEC channels are 0 and 1.
DmaAsyncTransfer mdec_async[2];
DmaAsyncTransfer cdrom_async;
// The GPU linked-list walk, started in start_gpu and stepped in dma_advance; its callbacks end it
// through gpu_ll_complete.
GpuLinkedListWalk gpu_linked_list;
DmaDelayedCompletion delayed_complete[CH_COUNT];
// Guest PC of the store that last started each channel, published to the bus while that channel
// moves words.
uint32_t s_dma_ch_initiator_pc[CH_COUNT];

// Rings for the debug server: zero-initialised statics; clearing zeroes only
// what was written since the last clear.
DmaTraceEntry s_trace[DMA_TRACE_CAPACITY];
// Counts every entry ever written; the slot is seq masked by the capacity, so the ring keeps the
// newest DMA_TRACE_CAPACITY entries.
uint64_t s_trace_seq;
CdromDmaHistoryEntry s_history[DMA_CDROM_HISTORY_CAPACITY];
uint64_t s_history_seq;
CdromDmaHistoryEntry s_history_open;
// True between history_open and history_close: one CD-ROM transfer is being recorded in
// s_history_open.
bool s_history_open_active;
struct CdDmaLogEntry {
    uint32_t lba, address, length;
};
// Finished forward CD-ROM transfers below kCaptureLimit, with the drive's set location; same
// masked-ring scheme as the trace.
CdDmaLogEntry s_cd_log[CD_DMA_LOG_CAPACITY];
uint32_t s_cd_log_total;

// Cached state of an environment switch, read on first use by vorn_flap_last_enabled.
struct {
    int enabled = -1; // -1 unread, 0 off, 1 on
} gpu_ll_vorn_flap_last;

// ---- register helpers ------------------------------------------------------

bool master_flag(uint32_t d) {
    // DICR's master flag: bit 15 forces it, otherwise it needs master enable (bit 23) and at least
    // one channel flag in bits 24-30.
    return (d & 0x8000u) || ((d & 0x800000u) && (d & 0x7F000000u));
}

uint32_t dicr_as_read(uint32_t d) {
    // Bit 31 is never stored; every read recomputes it, so acknowledging the last flag drops it at
    // once.
    return (d & 0x7FFFFFFFu) | (master_flag(d) ? 0x80000000u : 0);
}

bool channel_enabled(int c) {
    // Channel c's enable is bit 3 + 4 * c of DPCR: bit 11 for the GPU (channel 2), bit 27 for the
    // OTC (channel 6).
    return (dpcr >> (3 + 4 * c)) & 1;
}

uint32_t sync_mode(uint32_t chcr) {
    // CHCR bits 9-10: 0 one block, 1 a count of blocks, 2 a linked list (only the GPU treats 2
    // specially).
    return (chcr >> 9) & 3;
}

uint32_t step_of(uint32_t chcr) {
    // uint32_t(-4) added under kRamMask steps back one word: (0x000000 - 4) & kRamMask = 0x1FFFFC.
    return (chcr & kChcrStepBack) ? uint32_t(-4) : 4u;
}

uint32_t block_size(uint32_t bcr) {
    const uint32_t lo = bcr & 0xFFFFu;
    // A zero low half of BCR counts as 0x10000 words, so this never returns zero.
    return lo ? lo : 0x10000u;
}

// Words the channel's registers ask for (traces, length check, paced set-up).
uint32_t word_count(int c) {
    const DmaChannel& ch = channels[c];
    uint32_t lo = block_size(ch.bcr);
    // A CD-ROM start with a zero low half takes the drive's sector size in words instead of
    // 0x10000.
    if (c == CH_CDROM && (ch.bcr & 0xFFFFu) == 0)
        lo = cdrom_dma_sector_word_count();
    // In block mode the result is block size times block count, saturating: BCR 0x00040010 gives
    // 16 * 4 = 64 words. With a zero count the block size alone is returned.
    if (sync_mode(ch.chcr) == 1 && ch.bcr >= 0x10000u) {
        const uint64_t n = uint64_t(lo) * (ch.bcr >> 16);
        return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
    }
    return lo;
}

// The GPU's blocks use the raw product of the two halves.
uint32_t gpu_block_words(uint32_t bcr) {
    // No zero-means-0x10000 rule here: BCR 0x00000010 or 0x00100000 gives 0 words, and start_gpu
    // then completes at once.
    return (bcr & 0xFFFFu) * (bcr >> 16);
}

// ---- diagnostics -----------------------------------------------------------

void record_trace(uint32_t kind, uint32_t channel, uint32_t words, uint32_t address, uint32_t value, uint32_t mask,
                  uint32_t dicr_before, uint32_t i_stat_before) {
    // The slot is the sequence masked by capacity minus one, which only forms a ring when the
    // capacity is a power of two.
    DmaTraceEntry& e = s_trace[s_trace_seq & (DMA_TRACE_CAPACITY - 1)];
    e.seq = s_trace_seq++;
    e.frame = uint32_t(interrupts_vblank_raise_count());
    e.kind = kind;
    e.channel = channel;
    e.words = words;
    e.address = address;
    e.value = value;
    e.mask = mask;
    // DICR writes pass channel 0xFFFFFFFF, which records zeroed channel registers.
    const DmaChannel ch = channel < CH_COUNT ? channels[channel] : DmaChannel{};
    e.madr = ch.madr;
    e.bcr = ch.bcr;
    e.chcr = ch.chcr;
    e.dpcr = dpcr;
    e.dicr_before = dicr_as_read(dicr_before);
    e.dicr_after = dicr_as_read(dicr);
    e.i_stat_before = i_stat_before;
    e.i_stat_after = i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
}

void zero_written(void* ring, size_t entry_size, uint64_t written, uint64_t capacity) {
    // Written entries fill slots from index 0 upward until the ring wraps, so zeroing the first
    // min(written, capacity) slots clears every entry in use.
    memset(ring, 0, entry_size * size_t(written < capacity ? written : capacity));
}

void history_open(uint32_t start, uint32_t words) {
    CdromDmaHistoryEntry& h = s_history_open;
    memset(&h, 0, sizeof h);
    const DmaChannel& ch = channels[CH_CDROM];
    h.frame_start = uint32_t(interrupts_vblank_raise_count());
    h.start_addr = start;
    h.final_addr = start;
    h.requested_words = words;
    h.bcr = ch.bcr;
    h.chcr = ch.chcr;
    h.dpcr = dpcr;
    h.dicr_start = dicr_as_read(dicr);
    h.i_stat_start = i_stat;
    h.func = g_debug_current_func_addr;
    h.pc = g_debug_last_store_pc;
    // The sector being drained, as the drive's own debug record sees it.
    CdromDebugState drive;
    cdrom_debug_snapshot(&drive);
    h.lba = uint32_t(drive.last_sector_lba);
    // Prefers the sector now open; when none is, falls back to the last sector's size.
    h.sector_size = uint32_t(drive.sector_size > 0 ? drive.sector_size : drive.last_sector_size);
    h.sector_read_pos_start = uint32_t(drive.sector_pos);
    h.sector_read_pos_end = h.sector_read_pos_start;
    // The last sector's mode is used when one has been read (LBA not negative); otherwise the
    // drive's current mode.
    h.mode = drive.last_sector_lba >= 0 ? drive.last_sector_mode : drive.mode;
    h.sector_available_start = uint8_t(drive.sector_avail ? 1 : 0);
    s_history_open_active = true;
}

// The drive's read position and whether it still has data, after words moved.
void history_note_drive() {
    if (!s_history_open_active)
        return;
    CdromDebugState drive;
    cdrom_debug_snapshot(&drive);
    s_history_open.sector_read_pos_end = uint32_t(drive.sector_pos);
    s_history_open.sector_available_end = uint8_t(drive.sector_avail ? 1 : 0);
}

void history_note_word(uint32_t address, uint32_t word) {
    CdromDmaHistoryEntry& h = s_history_open;
    if (!s_history_open_active)
        return;
    // The first 16 words moved stay fixed; later words go only into the sliding window below.
    if (h.first_count < 16)
        h.first_words[h.first_count++] = word;
    if (h.last_count < 16) {
        h.last_words[h.last_count++] = word;
    } else {
        // Once full, the window shifts down one word so it always holds the newest 16 words.
        memmove(h.last_words, h.last_words + 1, 15 * sizeof(uint32_t));
        h.last_words[15] = word;
    }
    h.moved_words++;
    h.final_addr = address;
}

void history_close(bool completed) {
    if (!s_history_open_active)
        return;
    CdromDmaHistoryEntry& h = s_history_open;
    history_note_drive();
    h.frame_end = uint32_t(interrupts_vblank_raise_count());
    h.dicr_end = dicr_as_read(dicr);
    h.i_stat_end = i_stat;
    h.completed = completed ? 1 : 0;
    h.seq = s_history_seq;
    // Closed records go into the history ring by sequence; the open record is reset by
    // history_open before the next transfer.
    s_history[s_history_seq & (DMA_CDROM_HISTORY_CAPACITY - 1)] = h;
    s_history_seq++;
    s_history_open_active = false;
}

// ---- transfer context the bus reads ------------------------------------------

void publish_context(int c) {
    // The bus reads these globals while the channel's words move; the depth counter says a
    // transfer is in progress.
    g_dma_exec_depth++;
    g_dma_cur_ch = uint32_t(c);
    g_dma_cur_madr = channels[c].madr;
    g_dma_cur_bcr = channels[c].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[c];
}

void withdraw_context() {
    g_dma_exec_depth--;
    // 0xFFFFFFFF is the no-channel value the globals start with.
    g_dma_cur_ch = 0xFFFFFFFFu;
}

// ---- overlay capture -------------------------------------------------------------

// Every transfer into RAM is shown to the overlay capture: before, so that
// executed code about to be overwritten is preserved, and after, for its
// block store. The span of `words` moved from `start` in the channel's
// direction is given lowest address first; one that wraps past the end of
// RAM is given as its two pieces.
template <typename Show> void for_each_ram_piece(uint32_t start, uint32_t step, uint32_t words, Show show) {
    // A span of the whole of RAM or more is shown as exactly 2 MB, so the multiply cannot overflow
    // and nothing is shown twice.
    const uint32_t bytes = words >= PSX_RAM_SIZE / 4 ? PSX_RAM_SIZE : words * 4;
    if (bytes == 0)
        return;
    // Going backward, the lowest word is start - 4 * (words - 1). Start 0x10 with 8 words gives
    // 0x1FFFF4, shown as (0x1FFFF4, 12) then (0, 20).
    const uint32_t low = step == 4 ? start & kRamMask : (start + 4 - bytes) & kRamMask;
    const uint32_t to_end = PSX_RAM_SIZE - low;
    // Fits before the end of RAM: one piece.
    if (bytes <= to_end) {
        show(low, bytes);
        return;
    }
    show(low, to_end);
    show(0, bytes - to_end);
}

void capture_before_write(uint32_t start, uint32_t step, uint32_t words) {
    for_each_ram_piece(start, step, words, overlay_capture_before_dma);
}

void capture_after_write(uint32_t start, uint32_t step, uint32_t words) {
    for_each_ram_piece(start, step, words, [](uint32_t address, uint32_t length) {
        overlay_capture_on_dma(address, length, memory_get_ram_ptr() + address);
    });
}

// ---- completion and cancel ---------------------------------------------------

void complete_transfer(int c) {
    const uint32_t dicr_before = dicr;
    const uint32_t i_stat_before = i_stat;
    // Clears the start bit (24) and trigger bit (28) together; the rest of CHCR is kept.
    channels[c].chcr &= 0xEEFFFFFFu;
    // A flag is only set when both the channel's enable bit and the master enable are on;
    // otherwise completion is silent.
    if ((dicr >> (16 + c) & 1) && (dicr & 0x800000u)) {
        const bool was_raised = master_flag(dicr);
        dicr |= 1u << (24 + c);
        // IRQ 3 is raised only when the master flag goes from clear to set; a second channel
        // finishing while it is already set adds its flag without a new raise.
        if (!was_raised)
            psx_irq_raise(3, int((dicr >> 24) & 0x7F));
    }
    record_trace(DMA_TRACE_COMPLETE, uint32_t(c), 0, 0, 0, 0, dicr_before, i_stat_before);
    event_ring_record_aux(EVENT_RING_DMA_DONE, unsigned(c), int(channels[c].chcr));
    event_ring_record_aux(EVENT_RING_DEQ, unsigned(EVENT_RING_SRC_DMA0 + c), int(channels[c].chcr));
}

void cancel_async_transfer(int c) {
    if (c == CH_MDEC_IN || c == CH_MDEC_OUT) {
        // Dropping an MDEC transfer keeps whatever words it already moved in RAM and MADR.
        mdec_async[c] = DmaAsyncTransfer{};
    } else if (c == CH_CDROM) {
        // The CD-ROM record is closed as not completed before its state goes.
        history_close(false);
        cdrom_async = DmaAsyncTransfer{};
    } else if (c == CH_GPU && gpu_linked_list.active) {
        gpu_ws_end_linked_list();
        dma_gpu_ll_cancel(&gpu_linked_list);
    }
    // Each cancel also drops any delayed completion, so no late flag or IRQ arrives for the
    // stopped transfer.
    delayed_complete[c] = DmaDelayedCompletion{};
}

void delay_completion(int c, uint32_t words, uint64_t cycles) {
    // Cycles above 32 bits are clamped to 0xFFFFFFFF.
    delayed_complete[c] = DmaDelayedCompletion{1, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles)};
    event_ring_record_aux(EVENT_RING_DMA_SCHED, unsigned(c), int(channels[c].chcr));
}

// ---- channel starts ------------------------------------------------------------

void start_gpu() {
    DmaChannel& ch = channels[CH_GPU];
    const uint32_t mode = sync_mode(ch.chcr);
    const uint32_t step = step_of(ch.chcr);
    uint32_t addr = ch.madr & kRamMask;
    if (ch.chcr & kChcrFromRam) {
        if (mode == 2) {
            // A second linked-list start during a walk is ignored; the walk keeps its own
            // position.
            if (gpu_linked_list.active)
                return;
            // The walk's first address goes through the mod hook, not through kRamMask.
            const uint32_t first = psx_mod_gpu_dma_resolve_address(ch.madr);
            gpu_ws_begin_linked_list();
            gpu_ws_prepass_linked_list(first);
            dma_gpu_ll_start(&gpu_linked_list, first, GPU_LL_NODE_LIMIT);
            event_ring_record_aux(EVENT_RING_DMA_SCHED, CH_GPU, int(ch.chcr));
            return;
        }
        // Mode 1 uses the raw block product, so a zero half moves nothing; other modes use the low
        // half with zero as 0x10000.
        const uint32_t n = mode == 1 ? gpu_block_words(ch.bcr) : block_size(ch.bcr);
        if (n == 0) {
            ch.madr = addr;
            complete_transfer(CH_GPU);
            return;
        }
        for (uint32_t i = 0; i < n; i++) {
            gpu_set_gp0_source(addr);
            gpu_write_gp0(psx_read_word(addr));
            addr = (addr + step) & kRamMask;
        }
        ch.madr = addr;
        // The words reach the GPU now, but the channel stays busy for one cycle per word, e.g. 64
        // cycles for 64 words.
        delay_completion(CH_GPU, n, n);
        return;
    }
    // GPU-to-RAM moves words only in block mode; any other mode completes at once with nothing
    // moved.
    const uint32_t n = mode == 1 ? gpu_block_words(ch.bcr) : 0;
    if (n == 0) {
        // MADR is rewritten (masked) only in block mode; the other modes leave it as the guest
        // wrote it.
        if (mode == 1)
            ch.madr = addr;
        complete_transfer(CH_GPU);
        return;
    }
    const uint32_t start = addr;
    // Shown before the loop so code about to be overwritten is preserved, and after for the new
    // contents.
    capture_before_write(start, step, n);
    for (uint32_t i = 0; i < n; i++) {
        psx_write_word(addr, gpu_read_gpuread());
        addr = (addr + step) & kRamMask;
    }
    capture_after_write(start, step, n);
    ch.madr = addr;
    delay_completion(CH_GPU, n, n);
}

void start_cdrom(uint32_t words) {
    DmaChannel& ch = channels[CH_CDROM];
    if (ch.chcr & kChcrFromRam) {
        // The drive takes no data: refused without a flag.
        ch.chcr &= ~(kChcrStart | kChcrTrigger);
        return;
    }
    // A second start while words are still moving is ignored.
    if (cdrom_async.active)
        return;
    cdrom_async = DmaAsyncTransfer{1, 0, words, words, 0, ch.madr & kRamMask};
    history_open(cdrom_async.start, words);
    // A zero-word request opens and closes its history record and completes at once, so the guest
    // still sees the flag.
    if (words == 0) {
        history_close(true);
        cdrom_async = DmaAsyncTransfer{};
        complete_transfer(CH_CDROM);
    }
}

void start_spu(uint32_t words) {
    DmaChannel& ch = channels[CH_SPU];
    // A request of zero words moves one word.
    const uint32_t n = words ? words : 1;
    const uint32_t start = ch.madr & kRamMask;
    const uint32_t step = step_of(ch.chcr);
    uint32_t addr = start;
    const bool to_spu = ch.chcr & kChcrFromRam;
    if (!to_spu)
        capture_before_write(start, step, n);
    for (uint32_t i = 0; i < n; i++) {
        if (to_spu)
            spu_dma_write(psx_read_word(addr));
        else
            psx_write_word(addr, spu_dma_read());
        addr = (addr + step) & kRamMask;
    }
    if (!to_spu)
        capture_after_write(start, step, n);
    ch.madr = addr;
    audio_trace_event(to_spu ? AUDIO_EV_DMA : AUDIO_EV_DMA_FROM_SPU, n, start);
    // The start bit stays set for 48 cycles per word moved.
    delay_completion(CH_SPU, n, uint64_t(n) * kSpuCyclesPerWord);
}

void start_pio(uint32_t words) {
    DmaChannel& ch = channels[CH_PIO];
    // Zero words counts as one, as for the SPU.
    const uint32_t n = words ? words : 1;
    const uint32_t step = step_of(ch.chcr);
    const uint32_t start = ch.madr & kRamMask;
    const bool to_ram = !(ch.chcr & kChcrFromRam);
    uint32_t addr = start;
    if (to_ram)
        capture_before_write(start, step, n);
    for (uint32_t i = 0; i < n; i++) {
        if (to_ram)
            psx_write_word(addr, 0);
        else
            (void)psx_read_word(addr);
        addr = (addr + step) & kRamMask;
    }
    if (to_ram)
        capture_after_write(start, step, n);
    ch.madr = addr;
    complete_transfer(CH_PIO);
}

// Ordering-table clear: each entry links to the one below it; the last ends the list.
void start_otc() {
    DmaChannel& ch = channels[CH_OTC];
    const uint32_t n = block_size(ch.bcr);
    const uint32_t start = ch.madr & kRamMask;
    uint32_t addr = start;
    // Always goes downward, whatever CHCR's step bit says, and MADR is left unchanged.
    capture_before_write(start, uint32_t(-4), n);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t below = (addr - 4) & kRamMask;
        // Each entry holds the address of the word below it within 24 bits. MADR 0x1000 with BCR 3
        // writes 0x1000 to 0xFFC, 0xFFC to 0xFF8, and 0xFF8 to GPU_LL_END.
        psx_write_word(addr, i + 1 == n ? GPU_LL_END : ((addr - 4) & 0xFFFFFCu));
        addr = below;
    }
    capture_after_write(start, uint32_t(-4), n);
    complete_transfer(CH_OTC);
}

void try_execute(int c) {
    DmaChannel& ch = channels[c];
    // A set start bit on a channel DPCR disables does nothing; a later DPCR write does not start
    // it, since only a CHCR write reaching the start bit calls this.
    if (!(ch.chcr & kChcrStart) || !channel_enabled(c))
        return;
    // The trigger bit is cleared by every accepted start, even one a busy paced channel then
    // ignores.
    ch.chcr &= ~kChcrTrigger;
    const uint32_t words = word_count(c);
    record_trace(DMA_TRACE_START, uint32_t(c), words, 0, 0, 0, dicr, i_stat);
    event_ring_record_aux(EVENT_RING_DMA_KICK, unsigned(c), int(ch.chcr));
    event_ring_record_aux(EVENT_RING_ENQ, unsigned(EVENT_RING_SRC_DMA0 + c), int(words));

    const bool linked_list = c == CH_GPU && sync_mode(ch.chcr) == 2;
    // Only the counted forms are checked (block mode, and CD-ROM starts sized by the sector); mode
    // 0 can ask for at most 0x10000 words.
    const bool checked = (c == CH_CDROM && (ch.bcr & 0xFFFFu) == 0) || sync_mode(ch.chcr) == 1;
    // More than all of RAM: emulation halts with the registers in the message rather than moving
    // it.
    if (!linked_list && checked && words > kMaxWords) {
        char reason[160];
        snprintf(reason, sizeof reason,
                 "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", c, words, ch.madr,
                 ch.bcr, ch.chcr);
        psx_fatal_halt(reason);
    }

    // Recorded before publish_context so the bus sees the starting store for this transfer.
    s_dma_ch_initiator_pc[c] = g_debug_last_store_pc;
    publish_context(c);
    switch (c) {
    case CH_MDEC_IN:
    case CH_MDEC_OUT: {
        DmaAsyncTransfer& t = mdec_async[c];
        // A start during a running MDEC transfer is ignored; the running one keeps its count.
        if (t.active)
            break;
        t = DmaAsyncTransfer{1, 0, words, words, 0, 0};
        if (c == CH_MDEC_IN)
            mdec_debug_dma_in_start(ch.madr & kRamMask);
        else
            mdec_debug_dma_out_start(ch.madr & kRamMask);
        t.started = 1;
        break;
    }
    case CH_GPU:
        start_gpu();
        break;
    case CH_CDROM:
        start_cdrom(words);
        break;
    case CH_SPU:
        start_spu(words);
        break;
    case CH_PIO:
        start_pio(words);
        break;
    case CH_OTC:
        start_otc();
        break;
    }
    withdraw_context();
}

// ---- register writes -----------------------------------------------------------

void write_dicr(uint32_t v, uint32_t m) {
    const uint32_t old = dicr;
    const uint32_t i_stat_before = i_stat;
    // Writable bits: 0-6, the force bit 15 and the enables 16-23. The flags 24-30 are not set by
    // writes and bit 31 is computed.
    const uint32_t w = m & 0x00FF807Fu;
    const uint32_t s = (old & ~w) | (v & w);
    // Writing 1 to a flag bit (24-30) acknowledges it: 0x04000000 clears channel 2's flag, and
    // zeros leave flags alone.
    const uint32_t next = s & (~(v & m) | 0x80FFFFFFu);
    dicr = next;
    // A raise comes from writing the force bit, or from turning master enable on while flags are
    // still pending.
    const bool raise = ((v & w) & 0x8000u) || ((s & 0x800000u) && (next & 0x7F000000u));
    // As in complete_transfer, IRQ 3 is raised only on a clear-to-set edge of the master flag.
    if (!master_flag(old) && raise)
        psx_irq_raise(3, int((next >> 24) & 0x7F));
    record_trace(DMA_TRACE_WRITE, 0xFFFFFFFFu, 0, kDicrAddress, v, m, old, i_stat_before);
}

void write_channel(int c, uint32_t reg, uint32_t v, uint32_t m) {
    DmaChannel& ch = channels[c];
    if (reg == 0) {
        // MADR and BCR take masked writes with no side effects; nothing moves until CHCR's start
        // bit is written.
        ch.madr = (ch.madr & ~m) | (v & m);
    } else if (reg == 1) {
        ch.bcr = (ch.bcr & ~m) | (v & m);
    } else {
        ch.chcr = (ch.chcr & ~m) | (v & m);
        // A CHCR write whose mask leaves out the start bit only changes the bits it covers.
        if (!(m & kChcrStart))
            return;
        // Writing the start bit as 0 cancels any paced or delayed work on this channel.
        if (!(v & kChcrStart))
            cancel_async_transfer(c);
        // Tested after the merge: writing 1 over a start bit already set starts again, which the
        // paced channels ignore while they run.
        if (ch.chcr & kChcrStart)
            try_execute(c);
    }
}

// ---- paced channels -------------------------------------------------------------

bool paced_runnable(int c, const DmaAsyncTransfer& t) {
    // A paced transfer moves words only while its start bit and DPCR enable stay set; clearing the
    // enable pauses it without cancelling.
    return t.active && (channels[c].chcr & kChcrStart) && channel_enabled(c);
}

uint32_t saturating_add(uint32_t a, uint32_t b) {
    const uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s);
}

void finish_async_mdec_transfer(int c) {
    DmaAsyncTransfer& t = mdec_async[c];
    const uint32_t addr = channels[c].madr & kRamMask;
    if (c == CH_MDEC_IN)
        mdec_debug_dma_in_end(addr, t.total);
    else
        mdec_debug_dma_out_end(addr, t.total);
    t = DmaAsyncTransfer{};
    delayed_complete[c] = DmaDelayedCompletion{};
    complete_transfer(c);
}

void advance_mdec_channel(int c, uint32_t cycles) {
    DmaAsyncTransfer& t = mdec_async[c];
    if (!paced_runnable(c, t))
        return;
    DmaChannel& ch = channels[c];
    const bool from_ram = ch.chcr & kChcrFromRam;
    // MDEC in must read from RAM and MDEC out write to it; the other direction ends the transfer
    // at once with a normal completion.
    if ((c == CH_MDEC_IN) != from_ram) {
        finish_async_mdec_transfer(c);
        return;
    }
    // No budget is banked while the device is not ready, so waiting cycles do not become a later
    // burst.
    const bool ready = c == CH_MDEC_IN ? mdec_dma_write_ready() : mdec_dma_read_ready();
    if (!ready)
        return;
    t.budget = saturating_add(t.budget, cycles);
    const uint32_t cost = c == CH_MDEC_IN ? kMdecInCost : kMdecOutCost;
    if (t.budget < cost)
        return;
    // Whole words the budget pays for: MDEC out with 30 banked cycles gets 30 / 14 = 2 words and
    // keeps 2.
    const uint32_t allowed = t.budget / cost;
    const uint32_t step = step_of(ch.chcr);
    uint32_t addr = ch.madr & kRamMask;
    uint32_t moved = 0;
    // On the first advance the whole transfer span is shown to the capture before any word is
    // written.
    if (c == CH_MDEC_OUT && t.left == t.total)
        capture_before_write(addr, step, t.total);
    publish_context(c);
    if (c == CH_MDEC_OUT) {
        while (moved < allowed && t.left > 0 && mdec_dma_read_ready()) {
            psx_write_word(addr, mdec_dma_read_word());
            addr = (addr + step) & kRamMask;
            t.left--;
            moved++;
        }
    } else if (step == 4) {
        const uint8_t* ram = memory_get_ram_ptr();
        while (moved < allowed && t.left > 0 && mdec_dma_write_ready()) {
            uint32_t block = t.left < allowed - moved ? t.left : allowed - moved;
            // Blocks stop at the end of RAM so the pointer never reads past it; the next round
            // starts again at offset 0.
            const uint32_t to_end = (PSX_RAM_SIZE - addr) / 4;
            if (block > to_end)
                block = to_end;
            const uint32_t accepted = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + addr), block);
            // A device that takes nothing ends this round; the remaining budget stays banked.
            if (accepted == 0)
                break;
            addr = (addr + 4 * accepted) & kRamMask;
            t.left -= accepted;
            moved += accepted;
        }
    } else {
        while (moved < allowed && t.left > 0 && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word(addr));
            addr = (addr + step) & kRamMask;
            t.left--;
            moved++;
        }
    }
    withdraw_context();
    if (moved) {
        // Only spent cycles leave the budget; the rest carries to the next advance.
        t.budget -= moved * cost;
        ch.madr = addr;
    }
    if (t.left == 0) {
        // MADR has moved over the whole transfer: its start lies that far back.
        if (c == CH_MDEC_OUT)
            capture_after_write(addr - t.total * step, step, t.total);
        finish_async_mdec_transfer(c);
    }
}

void advance_cdrom(uint32_t cycles) {
    DmaAsyncTransfer& t = cdrom_async;
    DmaChannel& ch = channels[CH_CDROM];
    // Nothing moves, and no budget is banked, until the drive has data ready; a RAM-to-drive
    // direction never runs.
    if (!paced_runnable(CH_CDROM, t) || (ch.chcr & kChcrFromRam) || !cdrom_dma_ready())
        return;
    t.budget = saturating_add(t.budget, cycles);
    // The first advance shows the capture the span from start to the end of RAM, not wrapping, and
    // only below kCaptureLimit.
    if (t.left == t.total && t.start < kCaptureLimit) {
        const uint32_t room = PSX_RAM_SIZE - t.start;
        overlay_capture_before_dma(t.start, t.total * 4 < room ? t.total * 4 : room);
    }
    const uint32_t step = step_of(ch.chcr);
    uint32_t addr = ch.madr & kRamMask;
    uint32_t moved = 0;
    publish_context(CH_CDROM);
    // One word per banked cycle, stopping early when the drive runs dry; left-over cycles stay
    // banked.
    while (moved < t.budget && t.left > 0 && cdrom_dma_ready()) {
        const uint32_t word = cdrom_dma_read();
        psx_write_word(addr, word);
        // Every word from the drive marks its RAM executable-dirty, whatever the address.
        dirty_ram_mark_executable_range(addr, 4);
        history_note_word(addr, word);
        addr = (addr + step) & kRamMask;
        t.left--;
        moved++;
    }
    withdraw_context();
    t.budget -= moved;
    ch.madr = addr;
    // Transfer still open: the history notes where the drive stands and the next advance
    // continues.
    if (t.left > 0) {
        history_note_drive();
        return;
    }
    history_close(true);
    // Only forward transfers of at least one word that start below kCaptureLimit are logged and
    // shown, clipped at the end of RAM.
    if (t.total && step == 4 && t.start < kCaptureLimit) {
        const uint32_t room = PSX_RAM_SIZE - t.start;
        const uint32_t len = t.total * 4 < room ? t.total * 4 : room;
        const int32_t lba = cdrom_get_setloc_lba();
        // A negative set location means no usable LBA; the capture still sees the data but the log
        // gets no entry.
        if (lba >= 0) {
            s_cd_log[s_cd_log_total & (CD_DMA_LOG_CAPACITY - 1)] = CdDmaLogEntry{uint32_t(lba), t.start, len};
            s_cd_log_total++;
        }
        overlay_capture_on_dma(t.start, len, memory_get_ram_ptr() + t.start);
    }
    t = DmaAsyncTransfer{};
    delayed_complete[CH_CDROM] = DmaDelayedCompletion{};
    complete_transfer(CH_CDROM);
}

uint32_t words_minus_budget(const DmaAsyncTransfer& t) {
    // Counts each remaining word as one cycle beyond the banked budget: 100 left with 30 banked
    // gives 70, and a budget covering everything gives 0.
    return t.left > t.budget ? t.left - t.budget : 0;
}

uint32_t cycles_to_completion(bool deliverable_only) {
    uint32_t best = 0xFFFFFFFFu;
    // For deliverable_only, a channel counts only when its enable and the master enable are set,
    // the same test complete_transfer uses to flag it.
    auto counts = [&](int c) { return !deliverable_only || ((dicr >> (16 + c) & 1) && (dicr & 0x800000u)); };
    auto take = [&](uint32_t v) {
        if (v < best)
            best = v;
    };
    // Returns the fewest cycles over paced transfers, the GPU walk and delayed completions;
    // 0xFFFFFFFF means none is pending.
    for (int c = CH_MDEC_IN; c <= CH_MDEC_OUT; c++)
        if (mdec_async[c].active && mdec_async[c].left && counts(c))
            take(words_minus_budget(mdec_async[c]));
    if (cdrom_async.active && cdrom_async.left && counts(CH_CDROM))
        take(words_minus_budget(cdrom_async));
    if (gpu_linked_list.active && counts(CH_GPU))
        take(dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int c = 0; c < CH_COUNT; c++)
        if (delayed_complete[c].pending && counts(c))
            take(delayed_complete[c].cycles);
    return best;
}

// ---- the linked-list operations -------------------------------------------------

// Out of line, like the filter itself: begin_node runs for every node, and
// with the switch off it should cost a load and a compare.
__attribute__((noinline)) bool vorn_flap_last_read() {
    // Read once: the second variable is consulted only when the first is unset or empty.
    const char* value = getenv("PSX_VORN_SIB_FLAP_LAST");
    if (!value || !*value)
        value = getenv("PSX_VORN_OT_OPAQUE_LAST");
    // Any value whose first character is not '0' enables the switch; an unset or empty value
    // disables it.
    gpu_ll_vorn_flap_last.enabled = value && value[0] && value[0] != '0' ? 1 : 0;
    if (gpu_ll_vorn_flap_last.enabled) {
        fputs("tarnis: PSX_VORN_SIB_FLAP_LAST enabled\n", stdout);
        fflush(stdout);
    }
    return gpu_ll_vorn_flap_last.enabled == 1;
}

bool vorn_flap_last_enabled() {
    // After the first read, the off case is a single compare; -1 triggers the read.
    if (__builtin_expect(gpu_ll_vorn_flap_last.enabled == 0, 1))
        return false;
    return gpu_ll_vorn_flap_last.enabled < 0 ? vorn_flap_last_read() : true;
}

int32_t sign_extend_11(uint32_t v) {
    // Low 11 bits as signed: 0x7FF gives -1, 0x118 gives 280.
    return int32_t((v & 0x7FFu) << 21) >> 21;
}

// Another title's scene draws an opaque flap over its siblings from late in
// the ordering table; with the switch on, those flaps (command 0x36 at ranks
// 1,600-2,099 reaching x 280 or more) are left out.
__attribute__((noinline)) bool vorn_flap_is_dropped(uint32_t node, uint32_t packet_words) {
    const int32_t rank = gpu_linked_list.rank;
    // Only packets of at least six words at ranks 1600-2099 are tested.
    if (packet_words < 6 || rank < 1600 || rank > 2099)
        return false;
    // Word index 0 is the first packet word after the node header at `node`; each read goes
    // through the mod address hook.
    auto word = [&](uint32_t index) { return psx_read_word(psx_mod_gpu_dma_resolve_address(node + 4 + 4 * index)); };
    if ((word(0) >> 24) != 0x36)
        return false;
    // The x coordinates are taken from packet words 1, 3 and 5; the widest decides.
    int32_t widest = sign_extend_11(word(1));
    for (uint32_t index : {3u, 5u}) {
        const int32_t x = sign_extend_11(word(index));
        if (x > widest)
            widest = x;
    }
    return widest >= 280;
}

int gpu_ll_begin_node(void*, uint32_t node, uint32_t packet_words) {
    if (vorn_flap_last_enabled() && vorn_flap_is_dropped(node, packet_words))
        return 0;
    // Returning 0 drops the node's packet; 1 lets the walk emit its words through
    // gpu_ll_emit_word.
    gpu_set_gp0_linked_list_node(node, packet_words);
    return 1;
}

void gpu_ll_emit_word(void*, uint32_t address, uint32_t word) {
    gpu_set_gp0_source(address);
    gpu_write_gp0(word);
}

void gpu_ll_complete(void*, int aborted) {
    // An aborted walk leaves MADR at the node it stopped on; a finished one leaves the end marker.
    channels[CH_GPU].madr = aborted ? gpu_linked_list.current : GPU_LL_END;
    gpu_ws_end_linked_list();
    complete_transfer(CH_GPU);
}

// ---- snapshot fields ------------------------------------------------------------

struct Cursor {
    uint8_t* out;
    const uint8_t* in;
    // One type serves both directions: a non-null `out` writes, otherwise `in` is read.
    void u8(uint8_t& v) {
        if (out)
            *out++ = v;
        else
            v = *in++;
    }
    void u32(uint32_t& v) {
        if (out) {
            for (int i = 0; i < 4; i++)
                *out++ = uint8_t(v >> (8 * i));
        } else {
            // Bytes are little-endian whatever the host order, so snapshots move between machines.
            v = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
            in += 4;
        }
    }
    void async(DmaAsyncTransfer& t) {
        u8(t.active);
        u8(t.started);
        u32(t.total);
        u32(t.left);
        u32(t.budget);
        u32(t.start);
    }
};

// One field list for both directions, so that write and read cannot drift apart.
void snapshot_fields(Cursor& c) {
    // The field order is the snapshot layout: 249 bytes in all, the size DMA_SNAPSHOT_BYTES has to
    // match, since dma_snapshot_read rejects any other length.
    for (DmaChannel& ch : channels) {
        c.u32(ch.madr);
        c.u32(ch.bcr);
        c.u32(ch.chcr);
    }
    c.u32(dpcr);
    c.u32(dicr);
    c.async(mdec_async[0]);
    c.async(mdec_async[1]);
    c.async(cdrom_async);
    GpuLinkedListWalk& w = gpu_linked_list;
    c.u8(w.active);
    c.u8(w.phase);
    c.u8(w.node_accepted);
    c.u8(w.aborted);
    c.u32(w.start);
    c.u32(w.current);
    c.u32(w.next);
    c.u32(w.packet_words);
    c.u32(w.cycles);
    c.u32(w.nodes_visited);
    c.u32(w.node_limit);
    c.u32(w.words);
    // The signed rank travels as its 32-bit pattern and is converted back after a read.
    uint32_t rank = uint32_t(w.rank);
    c.u32(rank);
    w.rank = int32_t(rank);
    for (DmaDelayedCompletion& d : delayed_complete) {
        c.u8(d.pending);
        c.u32(d.words);
        c.u32(d.cycles);
    }
}

// A section the channels could have written: flags are 0 or 1, a paced
// transfer is no longer than a start accepts (kMaxWords) with no more left
// than it began with, and a GPU packet has at most 255 words. Anything longer
// would make the next advance move billions of words in one call. Read into
// the live state and put back.
bool section_plausible(const uint8_t* in) {
    DmaChannel saved_channels[CH_COUNT];
    memcpy(saved_channels, channels, sizeof saved_channels);
    const uint32_t saved_dpcr = dpcr, saved_dicr = dicr;
    const DmaAsyncTransfer saved_mdec[2] = {mdec_async[0], mdec_async[1]};
    const DmaAsyncTransfer saved_cdrom = cdrom_async;
    const GpuLinkedListWalk saved_walk = gpu_linked_list;
    DmaDelayedCompletion saved_delayed[CH_COUNT];
    memcpy(saved_delayed, delayed_complete, sizeof saved_delayed);

    Cursor c{nullptr, in};
    snapshot_fields(c);
    bool ok = true;
    // Each bound stops a corrupt snapshot from asking the next advance to move a vast number of
    // words.
    for (const DmaAsyncTransfer* t : {&mdec_async[0], &mdec_async[1], &cdrom_async})
        ok = ok && t->active <= 1 && t->started <= 1 && t->total <= kMaxWords && t->left <= t->total;
    for (const DmaDelayedCompletion& d : delayed_complete)
        ok = ok && d.pending <= 1;
    // A node header's top byte counts the packet's words.
    const GpuLinkedListWalk& w = gpu_linked_list;
    // Walk fields other than the flags and packet length are not bounded here.
    ok = ok && w.active <= 1 && w.node_accepted <= 1 && w.aborted <= 1 && w.packet_words <= 0xFFu;

    // Everything read is put back, so a rejected section leaves the live state as it was.
    memcpy(channels, saved_channels, sizeof channels);
    dpcr = saved_dpcr;
    dicr = saved_dicr;
    mdec_async[0] = saved_mdec[0];
    mdec_async[1] = saved_mdec[1];
    cdrom_async = saved_cdrom;
    gpu_linked_list = saved_walk;
    memcpy(delayed_complete, saved_delayed, sizeof saved_delayed);
    return ok;
}

} // namespace

extern "C" {

// These globals are plain C data for the bus; 0xFFFFFFFF means no channel is moving words.
uint32_t g_dma_cur_ch = 0xFFFFFFFFu;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;

// The callbacks the linked-list walk calls for each node and word; dma_advance passes them with a
// null context.
const GpuLinkedListOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_begin_node, gpu_ll_emit_word,
                                     gpu_ll_complete};

// Returns the channels to reset state and clears the trace and CD-ROM history; the CD log and the
// environment switch are kept.
void dma_init(void) {
    memset(channels, 0, sizeof channels);
    dpcr = kDpcrReset;
    dicr = 0;
    memset(mdec_async, 0, sizeof mdec_async);
    cdrom_async = DmaAsyncTransfer{};
    memset(&gpu_linked_list, 0, sizeof gpu_linked_list);
    memset(delayed_complete, 0, sizeof delayed_complete);
    memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
    g_dma_cur_ch = 0xFFFFFFFFu;
    g_dma_cur_madr = 0;
    g_dma_cur_bcr = 0;
    g_dma_exec_depth = 0;
    g_dma_initiator_pc = 0;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
}

uint32_t dma_read(uint32_t address) {
    // The low two bits are dropped, so a byte or halfword access reads the whole register.
    address &= ~3u;
    if (address == kDpcrAddress)
        return dpcr;
    if (address == kDicrAddress)
        return dicr_as_read(dicr);
    const uint32_t offset = address - kDmaBase;
    // Offsets 0-0x6F cover the seven channels; DPCR and DICR sit just past them and are matched
    // first.
    if (address >= kDmaBase && offset < 16u * CH_COUNT) {
        const DmaChannel& ch = channels[offset >> 4];
        switch ((offset >> 2) & 3) {
        case 0:
            return ch.madr;
        case 1:
            return ch.bcr;
        case 2:
            return ch.chcr;
        default:
            return 0;
        }
    }
    // Any other address counts as an open-bus read and returns 0.
    g_io_openbus_reads++;
    return 0;
}

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
    address &= ~3u;
    if (address == kDpcrAddress) {
        // DPCR takes the masked value with no side effects.
        dpcr = (dpcr & ~mask) | (value & mask);
        return;
    }
    if (address == kDicrAddress) {
        write_dicr(value, mask);
        return;
    }
    const uint32_t offset = address - kDmaBase;
    if (address >= kDmaBase && offset < 16u * CH_COUNT) {
        const uint32_t reg = (offset >> 2) & 3;
        // Register 3 of each channel ignores writes.
        if (reg != 3)
            write_channel(int(offset >> 4), reg, value, mask);
        return;
    }
    g_io_openbus_writes++;
}

void dma_write(uint32_t address, uint32_t value) {
    dma_write_masked(address, value, 0xFFFFFFFFu);
}

void dma_advance(uint32_t cycles) {
    if (cycles == 0)
        return;
    // Order of service: MDEC in, MDEC out, the GPU walk, the CD-ROM, then delayed completions.
    advance_mdec_channel(CH_MDEC_IN, cycles);
    advance_mdec_channel(CH_MDEC_OUT, cycles);
    if (gpu_linked_list.active && (channels[CH_GPU].chcr & kChcrStart) && channel_enabled(CH_GPU)) {
        publish_context(CH_GPU);
        dma_gpu_ll_advance(&gpu_linked_list, cycles, &gpu_ll_ops, nullptr);
        withdraw_context();
    }
    advance_cdrom(cycles);
    // A delayed completion fires on the advance that reaches its count: 768 pending, then 500 and
    // 300 cycles, leaves 268 and then completes.
    for (int c = 0; c < CH_COUNT; c++) {
        DmaDelayedCompletion& d = delayed_complete[c];
        if (!d.pending)
            continue;
        if (d.cycles > cycles) {
            d.cycles -= cycles;
        } else {
            d = DmaDelayedCompletion{};
            complete_transfer(c);
        }
    }
}

uint32_t dma_cycles_to_irq(uint32_t mask) {
    // Bit 3 of the mask is the interrupt line complete_transfer raises; without it DMA has no IRQ
    // to offer.
    return (mask & 8) ? cycles_to_completion(false) : 0xFFFFFFFFu;
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) {
    return (mask & 8) ? cycles_to_completion(true) : 0xFFFFFFFFu;
}

uint32_t dma_cycles_to_internal_event(void) {
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t v) {
        if (v < best)
            best = v;
    };
    const DmaAsyncTransfer& in = mdec_async[CH_MDEC_IN];
    if (in.left && paced_runnable(CH_MDEC_IN, in)) {
        // An MDEC input set the wrong way asks for the next step, so dma_advance can finish it.
        if (!(channels[CH_MDEC_IN].chcr & kChcrFromRam) || mdec_dma_write_ready())
            take(1);
    }
    const DmaAsyncTransfer& out = mdec_async[CH_MDEC_OUT];
    if (out.left && paced_runnable(CH_MDEC_OUT, out)) {
        // MDEC output set the wrong way is also finished on the next step.
        if (channels[CH_MDEC_OUT].chcr & kChcrFromRam)
            take(1);
        else if (mdec_dma_read_ready())
            take(out.budget >= kMdecOutCost ? 1 : kMdecOutCost - out.budget);
    }
    if (cdrom_async.left && paced_runnable(CH_CDROM, cdrom_async)) {
        if ((channels[CH_CDROM].chcr & kChcrFromRam) || cdrom_dma_ready())
            take(1);
    }
    // The walk's own estimate is asked whenever the GPU channel is started and enabled.
    if ((channels[CH_GPU].chcr & kChcrStart) && channel_enabled(CH_GPU))
        take(dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (const DmaDelayedCompletion& d : delayed_complete)
        if (d.pending)
            take(d.cycles);
    return best;
}

int dma_cdrom_transfer_active(void) {
    const uint32_t chcr = channels[CH_CDROM].chcr;
    return cdrom_async.active && (chcr & kChcrStart) && channel_enabled(CH_CDROM) && !(chcr & kChcrFromRam);
}

uint32_t dma_get_dicr(void) {
    return dicr_as_read(dicr);
}

uint32_t dma_get_dpcr(void) {
    return dpcr;
}

uint32_t dma_snapshot_bytes(void) {
    return DMA_SNAPSHOT_BYTES;
}

void dma_snapshot_write(uint8_t* out) {
    Cursor c{out, nullptr};
    snapshot_fields(c);
}

int dma_snapshot_read(const uint8_t* in, uint32_t length) {
    if (!in || length != DMA_SNAPSHOT_BYTES)
        return 0;
    // Taken before the read, so the widescreen list of a walk being replaced can be ended.
    const bool was_walking = gpu_linked_list.active;
    // A null, wrongly sized or implausible section returns 0 and changes nothing.
    if (!section_plausible(in))
        return 0;
    Cursor c{nullptr, in};
    snapshot_fields(c);
    if (was_walking)
        gpu_ws_end_linked_list();
    // A restored walk rebuilds its widescreen list from its first node, then restores the rank it
    // had reached.
    if (gpu_linked_list.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(gpu_linked_list.start);
        gpu_ws_restore_linked_list_rank(gpu_linked_list.rank);
    }
    return 1;
}

void dma_debug_get_state(DmaDebugState* out) {
    if (!out)
        return;
    out->dpcr = dpcr;
    out->dicr = dicr_as_read(dicr);
    for (int c = 0; c < CH_COUNT; c++) {
        DmaDebugChannel& d = out->channels[c];
        d.madr = channels[c].madr;
        d.bcr = channels[c].bcr;
        d.chcr = channels[c].chcr;
        // Reported in order of precedence: a paced transfer, then the GPU walk, then any delayed
        // completion.
        const DmaAsyncTransfer* paced = c <= CH_MDEC_OUT ? &mdec_async[c] : c == CH_CDROM ? &cdrom_async : nullptr;
        if (paced && paced->active) {
            d.active = 1;
            d.words_left = paced->left;
            d.cycles = paced->budget;
        } else if (c == CH_GPU && gpu_linked_list.active) {
            d.active = 1;
            d.words_left = gpu_linked_list.packet_words;
            d.cycles = gpu_linked_list.cycles;
        } else {
            d.active = delayed_complete[c].pending;
            d.words_left = delayed_complete[c].words;
            d.cycles = delayed_complete[c].cycles;
        }
    }
}

uint64_t dma_debug_get_trace(DmaTraceEntry** out) {
    if (out)
        *out = s_trace;
    // The return value counts every entry ever written; only the newest DMA_TRACE_CAPACITY of them
    // are still in the ring.
    return s_trace_seq;
}

void dma_debug_clear_trace(void) {
    // Zeroes only slots that have been written, then restarts the sequence at 0.
    zero_written(s_trace, sizeof s_trace[0], s_trace_seq, DMA_TRACE_CAPACITY);
    s_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(CdromDmaHistoryEntry** out) {
    if (out)
        *out = s_history;
    return s_history_seq;
}

void dma_debug_clear_cdrom_history(void) {
    zero_written(s_history, sizeof s_history[0], s_history_seq, DMA_CDROM_HISTORY_CAPACITY);
    s_history_seq = 0;
    memset(&s_history_open, 0, sizeof s_history_open);
    s_history_open_active = false;
}

uint32_t cd_dma_log_get_total(void) {
    return s_cd_log_total;
}

void cd_dma_log_get_entry(uint32_t index, uint32_t* lba, uint32_t* address, uint32_t* length) {
    // Only indexes among the last CD_DMA_LOG_CAPACITY entries are valid; any other index sets *lba
    // to 0xFFFFFFFF and leaves the address and length untouched.
    if (index >= s_cd_log_total || s_cd_log_total - index > CD_DMA_LOG_CAPACITY) {
        if (lba)
            *lba = 0xFFFFFFFFu;
        return;
    }
    const CdDmaLogEntry& e = s_cd_log[index & (CD_DMA_LOG_CAPACITY - 1)];
    if (lba)
        *lba = e.lba;
    if (address)
        *address = e.address;
    if (length)
        *length = e.length;
}

} // extern "C"
