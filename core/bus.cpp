// The guest memory map and bus: owns main RAM, scratchpad, BIOS ROM and the
// two mod arenas, decodes every guest address, routes the I/O window to the
// devices and keeps the guest's view of I_STAT and I_MASK. RAM stores do the
// code-tracking bookkeeping before they land. The interrupt controller's
// delivery logic and the devices themselves live elsewhere.
//
// Hot path: a RAM access costs the cache-control and KSEG2 compares, a mask
// and the copy; every hook beyond that sits behind one predictable branch.
#include "core/bus.h"

#include "core/bus_filters.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/lockstep.h"
#include "core/timers.h"
#include "debug/card_trace.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/parity_trace.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "loader/data_shard.h"
#include "loader/overlay_loader.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "platform/regular_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// load_le and store_le memcpy guest bytes straight into and out of host words, so their
// little-endian order holds only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "guest memory is copied as host words");

namespace {

// The five backing arrays are zeroed as statics. memory_init re-zeroes RAM and scratchpad, but
// never the ROM buffer before reading into it, nor the arenas.
alignas(64) uint8_t ram[PSX_RAM_SIZE];
alignas(64) uint8_t scratchpad[PSX_SCRATCHPAD_SIZE];
alignas(64) uint8_t bios_rom[PSX_BIOS_SIZE];
alignas(64) uint8_t mod_memory[PSX_MOD_ARENA_SIZE];
alignas(64) uint8_t mod_gpu_dma_memory[PSX_MOD_ARENA_SIZE];
// Bytes handed out by arena_alloc. The offset lookups accept an access only when it ends within
// this count, so an unallocated tail of an arena is not reachable.
uint32_t mod_memory_used;
uint32_t mod_gpu_dma_memory_used;

// Sixteen words back the register range 0x1F801000 to 0x1F80103F. They are plain storage with no
// side effects.
uint32_t mem_ctrl[16];
uint32_t ram_size_reg;
// Reachable only by word access at kCacheCtrlAddress. Narrower accesses to that address fall into
// the KSEG2 path.
uint32_t cache_ctrl;
// Set by memory_set_sr_ptr. While it is null, cache isolation never applies and memory_get_sr
// returns 0.
uint32_t* sr_ptr;
uint32_t s_bios_checksum;

// imask_trace_idx is the next slot to overwrite. imask_trace_count counts every write and keeps
// growing past PSX_IMASK_TRACE_SIZE.
ImaskTraceEntry imask_trace[PSX_IMASK_TRACE_SIZE];
int32_t imask_trace_idx;
int32_t imask_trace_count;
int32_t imask_bit7_set_count;
int32_t imask_bit7_clear_count;

// Keeps a lockstep recording hook that touches guest memory from being recorded itself.
bool s_ls_op_active;

constexpr uint32_t kCacheCtrlAddress = 0xFFFE0130u;
constexpr uint32_t kKseg2 = 0xC0000000u;
constexpr uint32_t kIsolateCache = 1u << 16;

// W = 4 is special-cased because 1u << 32 is undefined. For example, W = 2 gives 0xFFFF.
template <int W> constexpr uint32_t width_mask() {
    return W == 4 ? 0xFFFFFFFFu : (1u << (8 * W)) - 1;
}

// Little-endian access of W bytes at `offset` of a power-of-two array; an
// access that runs past the end wraps to its start instead of leaving it.
template <int W> inline uint32_t load_le(const uint8_t* mem, uint32_t size, uint32_t offset) {
    // size must be a power of two no smaller than W. For example, size 1024, offset 1022 and W = 4
    // take bytes 1022, 1023, 0 and 1.
    offset &= size - 1;
    uint32_t v = 0;
    if (offset <= size - W) {
        memcpy(&v, mem + offset, W);
        return v;
    }
    for (int i = 0; i < W; i++)
        v |= uint32_t(mem[(offset + i) & (size - 1)]) << (8 * i);
    return v;
}

template <int W> inline void store_le(uint8_t* mem, uint32_t size, uint32_t offset, uint32_t value) {
    // The same wrap rule as load_le, so a store straddling the end splits into the array's last
    // and first bytes.
    offset &= size - 1;
    if (offset <= size - W) {
        memcpy(mem + offset, &value, W);
        return;
    }
    for (int i = 0; i < W; i++)
        mem[(offset + i) & (size - 1)] = uint8_t(value >> (8 * i));
}

inline bool cache_isolated() {
    // Bit 16 of the CPU status register. While it is set, raw_write drops every store except a
    // word store to cache control.
    return sr_ptr && (*sr_ptr & kIsolateCache);
}

// Offset into the GPU-DMA arena when `width` bytes at `address` lie in its
// allocated part; the arena answers from every address above the RAM mirrors
// whose low 24 bits fall in it.
inline bool gpu_dma_arena_offset(uint32_t address, uint32_t width, uint32_t* off) {
    // For example, 0x80F00010 gives offset 0x10. Because the test looks only at the low 24 bits,
    // it also catches non-RAM regions whose low bits reach 0xF00000.
    uint32_t low = address & 0xFFFFFFu;
    if (low < 0xF00000u)
        return false;
    *off = low - 0xF00000u;
    return *off + width <= mod_gpu_dma_memory_used;
}

inline bool mod_arena_offset(uint32_t phys, uint32_t width, uint32_t* off) {
    // Checked before the expansion-region test in both decode paths, so the arena's allocated part
    // answers in place of expansion region 1's fixed value. psx_mod_memory_alloc's 0x9F000000 |
    // off decodes to phys 0x1F000000 + off.
    if (phys < 0x1F000000u)
        return false;
    *off = phys - 0x1F000000u;
    return *off + width <= mod_memory_used;
}

// ---------------------------------------------------------------------------
// Interrupt controller registers as the guest writes them

void istat_acknowledge(uint32_t v) {
    // Writing 0 to a low bit clears it and 1 keeps it. Bits from 11 up are never cleared by a
    // write. For example, i_stat 0x5 written with 0xFFFFFFFE becomes 0x4, and the cleared bit 0
    // counts a vblank acknowledge.
    uint32_t old = i_stat;
    i_stat = old & (v | 0xFFFFF800u);
    if ((old & 1) && !(i_stat & 1))
        g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

void imask_write(uint32_t value, uint32_t mask, uint8_t width_bits) {
    uint32_t old = i_mask;
    // Only the lanes in mask take the new value, and the result keeps 11 bits. For example, old
    // 0x0D, value 0x80 and mask 0xFF give 0x80.
    uint32_t m = (((value ^ old) & mask) ^ old) & 0x7FFu;
    // The serial port's memory-card workaround may keep the card interrupt
    // enabled while the guest is turning it off.
    if ((old & 0x80) && !(m & 0x80) && sio_card_should_hold_imask_bit7()) {
        m |= 0x80;
        // The held bit is also raised in I_STAT, so the held enable has a pending request to act
        // on.
        if (!(i_stat & 0x80))
            i_stat |= 0x80;
    }
    i_mask = m;

    // Every write is traced, including those that leave the mask unchanged.
    ImaskTraceEntry& e = imask_trace[imask_trace_idx];
    e.old_mask = old;
    e.new_mask = m;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width_bits = width_bits;
    e.bit7_set = !(old & 0x80) && (m & 0x80);
    e.bit7_cleared = (old & 0x80) && !(m & 0x80);
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    imask_bit7_set_count += e.bit7_set;
    imask_bit7_clear_count += e.bit7_cleared;
    imask_trace_idx = (imask_trace_idx + 1) % PSX_IMASK_TRACE_SIZE;
    imask_trace_count++;

    // The card handoff sees the final mask, including any held bit, before cause IP2 is recomputed
    // from it.
    sio_card_handoff_on_imask(old, m);
    psx_irq_refresh_cause_ip2();
}

// ---------------------------------------------------------------------------
// I/O window (physical addresses 0x1F801000-0x1F803FFF)

inline bool in(uint32_t a, uint32_t lo, uint32_t hi) {
    return a >= lo && a <= hi;
}

uint32_t open_bus_read() {
    // Unmapped I/O reads return 0 and are only counted.
    g_io_openbus_reads++;
    return 0;
}

void open_bus_write() {
    g_io_openbus_writes++;
}

void io_enter() {
    // Devices are brought up to date before any register is read or written, so a read observes
    // state current to this access.
    psx_devices_mmio_sync();
    g_mmio_access_count++;
    g_shadow_mmio_hits += uint64_t(int64_t(g_shadow_mmio_watch));
}

uint32_t io_read32(uint32_t a) {
    if (in(a, 0x1F801000, 0x1F80103F))
        return mem_ctrl[(a - 0x1F801000) >> 2];
    if (in(a, 0x1F801040, 0x1F80105F))
        return sio_read(a);
    if (a == 0x1F801060)
        return ram_size_reg;
    if (a == 0x1F801070) {
        // The serial port is ticked before I_STAT is returned, so a card interrupt it raises on
        // this tick is already visible.
        sio_tick(0);
        return i_stat;
    }
    if (a == 0x1F801074)
        return i_mask;
    if (in(a, 0x1F801080, 0x1F8010FF))
        return dma_read(a);
    if (in(a, 0x1F801100, 0x1F80112F))
        return timers_read(a);
    if (in(a, 0x1F801800, 0x1F801803))
        return cdrom_read(a);
    if (a == 0x1F801810)
        return gpu_read_gpuread();
    if (a == 0x1F801814)
        return gpu_read_gpustat();
    if (a == 0x1F801820 || a == 0x1F801824)
        return mdec_read(a);
    if (in(a, 0x1F801C00, 0x1F801FFF))
        return spu_read(a);
    // This range reads 0 without counting as open bus, and writes to it are dropped the same way.
    if (in(a, 0x1F802000, 0x1F802FFF))
        return 0;
    return open_bus_read();
}

uint32_t io_read16(uint32_t a) {
    // s is 16 for the upper half; for example, a halfword read at 0x1F801072 returns bits 16 to 31
    // of I_STAT.
    const uint32_t s = 8 * (a & 2);
    if (in(a, 0x1F801000, 0x1F80103F))
        return (mem_ctrl[(a - 0x1F801000) >> 2] >> s) & 0xFFFF;
    if (in(a, 0x1F801040, 0x1F80105F))
        return sio_read(a) & 0xFFFF;
    if (in(a, 0x1F801060, 0x1F801063))
        return (ram_size_reg >> s) & 0xFFFF;
    if (in(a, 0x1F801070, 0x1F801072)) {
        sio_tick(0);
        return (i_stat >> s) & 0xFFFF;
    }
    if (in(a, 0x1F801074, 0x1F801076))
        return (i_mask >> s) & 0xFFFF;
    if (in(a, 0x1F801080, 0x1F8010FF))
        return (dma_read(a & 0x1F8010FC) >> s) & 0xFFFF;
    if (in(a, 0x1F801100, 0x1F80112F))
        return timers_read(a) & 0xFFFF;
    if (in(a, 0x1F801820, 0x1F801827))
        return (mdec_read(a & 0x1F801824) >> s) & 0xFFFF;
    if (in(a, 0x1F801C00, 0x1F801FFF))
        return spu_read(a) & 0xFFFF;
    return open_bus_read();
}

uint32_t io_read8(uint32_t a) {
    const uint32_t s = 8 * (a & 3);
    if (in(a, 0x1F801000, 0x1F80103F))
        return (mem_ctrl[(a - 0x1F801000) >> 2] >> s) & 0xFF;
    if (in(a, 0x1F801040, 0x1F80104F))
        return sio_read(a & ~3u) & 0xFF; // the data register answers on every lane, unshifted
    if (in(a, 0x1F801060, 0x1F801063))
        return (ram_size_reg >> s) & 0xFF;
    if (in(a, 0x1F801070, 0x1F801073)) {
        sio_tick(0);
        return (i_stat >> s) & 0xFF;
    }
    if (in(a, 0x1F801074, 0x1F801077))
        return (i_mask >> s) & 0xFF;
    if (in(a, 0x1F801080, 0x1F8010FF))
        return (dma_read(a & 0x1F8010FC) >> s) & 0xFF;
    if (in(a, 0x1F801800, 0x1F801803))
        return cdrom_read(a) & 0xFF;
    if (in(a, 0x1F801820, 0x1F801827))
        return (mdec_read(a & 0x1F801824) >> s) & 0xFF;
    if (in(a, 0x1F802000, 0x1F802FFF))
        return 0;
    return open_bus_read();
}

void io_write32(uint32_t a, uint32_t v) {
    if (in(a, 0x1F801000, 0x1F80103F))
        mem_ctrl[(a - 0x1F801000) >> 2] = v;
    else if (in(a, 0x1F801040, 0x1F80105F))
        sio_write(a, v);
    else if (a == 0x1F801060)
        ram_size_reg = v;
    else if (a == 0x1F801070)
        istat_acknowledge(v);
    else if (a == 0x1F801074)
        imask_write(v, 0xFFFFFFFFu, 32);
    else if (in(a, 0x1F801080, 0x1F8010FF))
        dma_write(a, v);
    else if (in(a, 0x1F801100, 0x1F80112F))
        timers_write(a, v);
    else if (in(a, 0x1F801800, 0x1F801803))
        cdrom_write(a, v);
    else if (a == 0x1F801810) {
        // The GP0 source is set before each CPU word, so the GPU can tell these words apart from
        // other GP0 feeds.
        gpu_set_gp0_source(bus_filters_gp0_source());
        gpu_write_gp0(v);
    } else if (a == 0x1F801814)
        gpu_write_gp1(v);
    else if (a == 0x1F801820 || a == 0x1F801824)
        mdec_write(a, v);
    else if (in(a, 0x1F801C00, 0x1F801FFF))
        spu_write(a, v);
    else if (in(a, 0x1F802000, 0x1F802FFF))
        return;
    else
        open_bus_write();
}

inline uint32_t merge(uint32_t word, uint32_t v, uint32_t lane_mask, uint32_t s) {
    // For example, word 0x11223344, v 0xAB, lane mask 0xFF and s 8 give 0x1122AB44.
    return (word & ~(lane_mask << s)) | ((v & lane_mask) << s);
}

void io_write16(uint32_t a, uint32_t v) {
    const uint32_t s = 8 * (a & 2);
    if (in(a, 0x1F801000, 0x1F80103F)) {
        uint32_t& w = mem_ctrl[(a - 0x1F801000) >> 2];
        w = merge(w, v, 0xFFFF, s);
    } else if (in(a, 0x1F801040, 0x1F80105F))
        sio_write(a, v);
    else if (in(a, 0x1F801060, 0x1F801063))
        ram_size_reg = merge(ram_size_reg, v, 0xFFFF, s);
    else if (in(a, 0x1F801070, 0x1F801072))
        istat_acknowledge((v << s) | ~(0xFFFFu << s));
    else if (in(a, 0x1F801074, 0x1F801076))
        imask_write(v << s, 0xFFFFu << s, 16);
    else if (in(a, 0x1F801080, 0x1F8010FF))
        dma_write_masked(a & 0x1F8010FC, v << s, 0xFFFFu << s);
    else if (in(a, 0x1F801100, 0x1F80112F))
        timers_write(a, v);
    else if (in(a, 0x1F801820, 0x1F801827)) {
        // MDEC registers take whole words, so a narrow write reads the current word and merges the
        // lane into it.
        uint32_t r = mdec_read(a & 0x1F801824);
        mdec_write(a & 0x1F801824, merge(r, v, 0xFFFF, s));
    } else if (in(a, 0x1F801C00, 0x1F801FFF))
        spu_write(a, v);
    else
        open_bus_write();
}

void io_write8(uint32_t a, uint32_t v) {
    const uint32_t s = 8 * (a & 3);
    if (in(a, 0x1F801000, 0x1F80103F)) {
        uint32_t& w = mem_ctrl[(a - 0x1F801000) >> 2];
        w = merge(w, v, 0xFF, s);
    } else if (in(a, 0x1F801040, 0x1F80105F))
        sio_write(a & ~3u, v);
    else if (in(a, 0x1F801060, 0x1F801063))
        ram_size_reg = merge(ram_size_reg, v, 0xFF, s);
    else if (in(a, 0x1F801070, 0x1F801073))
        istat_acknowledge((v << s) | ~(0xFFu << s));
    else if (in(a, 0x1F801074, 0x1F801077))
        imask_write(v << s, 0xFFu << s, 8);
    else if (in(a, 0x1F801080, 0x1F8010FF))
        dma_write_masked(a & 0x1F8010FC, v << s, 0xFFu << s);
    else if (in(a, 0x1F801100, 0x1F80112F)) {
        // Counter registers take whole writes: merge the byte into the
        // current value (reading a mode clears its reached-flags).
        uint32_t r = timers_read(a & 0x1F80113C);
        timers_write(a & 0x1F80113C, (v << s) | (r & ~(0xFFu << s)));
    } else if (in(a, 0x1F801800, 0x1F801803))
        cdrom_write(a, v);
    else if (in(a, 0x1F801820, 0x1F801827)) {
        uint32_t r = mdec_read(a & 0x1F801824);
        mdec_write(a & 0x1F801824, merge(r, v, 0xFF, s));
    } else if (in(a, 0x1F802000, 0x1F802FFF))
        return;
    else
        open_bus_write();
}

template <int W> uint32_t mmio_read(uint32_t phys) {
    // The order is sync, then access, then trace, so the traced value is the one the device
    // returned.
    io_enter();
    uint32_t v = W == 4 ? io_read32(phys) : W == 2 ? io_read16(phys) : io_read8(phys);
    debug_server_trace_mmio_read(phys, v, W);
    return v;
}

template <int W> void mmio_write(uint32_t phys, uint32_t value) {
    io_enter();
    // Writes are traced before the device acts on them.
    debug_server_trace_mmio_write(phys, value, W);
    if (W == 4)
        io_write32(phys, value);
    else if (W == 2)
        io_write16(phys, value);
    else
        io_write8(phys, value);
}

// ---------------------------------------------------------------------------
// Raw decode

template <int W> __attribute__((noinline)) uint32_t read_beyond_ram(uint32_t address, uint32_t phys) {
    uint32_t off;
    // The arenas are checked first, then expansion, scratchpad, I/O and ROM. Any other address
    // reads 0.
    if (gpu_dma_arena_offset(address, W, &off))
        return load_le<W>(mod_gpu_dma_memory, PSX_MOD_ARENA_SIZE, off);
    if (mod_arena_offset(phys, W, &off))
        return load_le<W>(mod_memory, PSX_MOD_ARENA_SIZE, off);
    if (in(phys, 0x1F000000, 0x1F7FFFFF))
        return width_mask<W>(); // expansion region 1 floats high
    if (in(phys, 0x1F800000, 0x1F8003FF))
        return load_le<W>(scratchpad, PSX_SCRATCHPAD_SIZE, phys - 0x1F800000);
    if (in(phys, 0x1F801000, 0x1F803FFF))
        return mmio_read<W>(phys);
    if (in(phys, 0x1FC00000, 0x1FC7FFFF))
        return load_le<W>(bios_rom, PSX_BIOS_SIZE, phys - 0x1FC00000);
    return 0;
}

template <int W> inline uint32_t raw_read(uint32_t address) {
    // Only a word read at this exact address returns cache control. Narrower reads there hit the
    // KSEG2 rule.
    if (W == 4 && address == kCacheCtrlAddress)
        return cache_ctrl;
    if (address >= kKseg2) {
        g_kseg2_ignored_reads++;
        return 0;
    }
    const uint32_t phys = address & 0x1FFFFFFFu;
    // Any physical address below 0x800000 is RAM or one of its mirrors: the offset is masked by
    // the RAM size, so the mirrors alias the same bytes.
    if (__builtin_expect(phys < 0x800000u, 1)) {
        const uint32_t off = address & (PSX_RAM_SIZE - 1);
        const uint32_t v = load_le<W>(ram, PSX_RAM_SIZE, off);
        // The read watch is consulted only on word reads.
        if (W == 4 && __builtin_expect(g_ram_read_watch_active != 0, 0))
            debug_server_trace_ram_read_watch(off, v);
        return v;
    }
    return read_beyond_ram<W>(address, phys);
}

template <int W> __attribute__((noinline)) void ram_store_hooks(uint32_t offset, uint32_t value) {
    debug_server_trace_write_check(offset, load_le<W>(ram, PSX_RAM_SIZE, offset), value, W);
    // While a DMA runs, the store is charged to the PC that started the DMA instead of the last
    // CPU store.
    const uint32_t pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(offset, W, pc);
    card_data_writes_check(offset, value, W);
}

template <int W> void ram_store(uint32_t offset, uint32_t value) {
    // A bus filter may take over a word store. When it does, no hook, bookkeeping or RAM change
    // happens here.
    if (W == 4 && bus_filters_ram_word_candidate(offset, value) && bus_filters_ram_word_store(offset, value))
        return;
    if (__builtin_expect(g_ram_store_hooks != 0, 0))
        ram_store_hooks<W>(offset, value);
    // Code-tracking bookkeeping sees the store before the bytes change, as the file's rule
    // requires.
    dirty_ram_note_store(offset, W, value);
    store_le<W>(ram, PSX_RAM_SIZE, offset, value);
}

// write_access, raw_write and ram_store where none of their hooks applies.
template <int W> inline int ram_store_quiet(uint32_t address, uint32_t value) {
    // Returns 0 whenever any hook, filter, isolation or non-RAM address would apply, leaving the
    // caller to use the full write path. It returns 1 only after storing and counting the write.
    value &= width_mask<W>();
    if (g_overlay_flush_pending_cycles != nullptr || (g_ls_mode | g_ds_recording) != 0 || g_ram_store_hooks != 0 ||
        cache_isolated() || address >= kKseg2 || (address & 0x1FFFFFFFu) >= 0x800000u)
        return 0;
    const uint32_t off = address & (PSX_RAM_SIZE - 1);
    if (W == 4 && (bus_filters_drop_candidate(off) || bus_filters_ram_word_candidate(off, value)))
        return 0;
    // The dirty-RAM tracker may refuse the quiet store, in which case nothing is written.
    if (!dirty_ram_note_store_quiet(off, W, value))
        return 0;
    g_guest_store_count++;
    store_le<W>(ram, PSX_RAM_SIZE, off, value);
    return 1;
}

template <int W> __attribute__((noinline)) void write_beyond_ram(uint32_t address, uint32_t phys, uint32_t value) {
    uint32_t off;
    if (gpu_dma_arena_offset(address, W, &off))
        store_le<W>(mod_gpu_dma_memory, PSX_MOD_ARENA_SIZE, off, value);
    else if (mod_arena_offset(phys, W, &off))
        store_le<W>(mod_memory, PSX_MOD_ARENA_SIZE, off, value);
    else if (in(phys, 0x1F000000, 0x1F7FFFFF))
        return;
    else if (in(phys, 0x1F800000, 0x1F8003FF)) {
        off = phys - 0x1F800000;
        debug_server_trace_write_check(phys, load_le<W>(scratchpad, PSX_SCRATCHPAD_SIZE, off), value, W);
        store_le<W>(scratchpad, PSX_SCRATCHPAD_SIZE, off, value);
    } else if (in(phys, 0x1F801000, 0x1F803FFF))
        mmio_write<W>(phys, value);
    // Anything else, the ROM included, is dropped.
}

template <int W> inline void raw_write(uint32_t address, uint32_t value) {
    // Counted on entry, so dropped writes to cache control, KSEG2, isolated cache or ROM still
    // count.
    g_guest_store_count++;
    if (W == 4) {
        // For words, cache control is matched before the isolation test, so it stays writable
        // while the cache is isolated. For narrower widths, isolation comes first, so an isolated
        // KSEG2 byte or halfword store is not counted as ignored.
        if (address == kCacheCtrlAddress) {
            cache_ctrl = value;
            return;
        }
        if (address >= kKseg2) {
            g_kseg2_ignored_writes++;
            return;
        }
        if (cache_isolated())
            return;
    } else {
        if (cache_isolated())
            return;
        if (address >= kKseg2) {
            g_kseg2_ignored_writes++;
            return;
        }
    }
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (__builtin_expect(phys < 0x800000u, 1)) {
        const uint32_t off = address & (PSX_RAM_SIZE - 1);
        // A drop filter may discard a word store to RAM outright.
        if (W == 4 && bus_filters_drop_candidate(off) && bus_filters_drop_word_store(off))
            return;
        ram_store<W>(off, value);
        return;
    }
    write_beyond_ram<W>(address, phys, value);
}

// ---------------------------------------------------------------------------
// Access wrappers: lockstep and data-shard hooks around the raw decode

inline bool lockstep_recording() {
    // Nested guest accesses made while a recorded access runs are not recorded, nor are accesses
    // during suppression or DMA.
    return g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record <= 0 && g_dma_exec_depth <= 0;
}

template <int W> __attribute__((noinline)) uint32_t read_hooked(uint32_t address) {
    // Replay mode takes the value from the lockstep hook and never touches memory.
    if (g_ls_mode == 2)
        return ls_read_hook(address, W, 0) & width_mask<W>();
    // Every width: a byte input the recorder missed would let a replay run
    // over changed memory.
    if (g_ds_recording && g_dma_exec_depth <= 0 && !psx_get_in_exception())
        ds_note_read(address, W);
    if (lockstep_recording()) {
        s_ls_op_active = true;
        // The flag covers the raw access, so nested accesses are not recorded. The value is
        // recorded afterwards, except inside an exception.
        uint32_t v = raw_read<W>(address);
        s_ls_op_active = false;
        if (!psx_get_in_exception())
            ls_read_hook(address, W, v);
        return v;
    }
    return raw_read<W>(address);
}

template <int W> __attribute__((noinline)) void write_hooked(uint32_t address, uint32_t value) {
    if (g_ls_mode == 2) {
        ls_write_hook(address, W, value);
        return;
    }
    if (g_ds_recording) {
        if (g_dma_exec_depth > 0)
            ds_note_dma_write();
        else if (!psx_get_in_exception())
            ds_note_write(address, W);
    }
    if (lockstep_recording()) {
        // Recording comes before the store, so the log holds the value the guest wrote.
        if (!psx_get_in_exception())
            ls_write_hook(address, W, value);
        s_ls_op_active = true;
        raw_write<W>(address, value);
        s_ls_op_active = false;
        return;
    }
    raw_write<W>(address, value);
}

template <int W> inline uint32_t read_access(uint32_t address) {
    // With no lockstep or data-shard activity, one branch leads straight to the raw decode.
    if (__builtin_expect((g_ls_mode | g_ds_recording) != 0, 0))
        return read_hooked<W>(address);
    return raw_read<W>(address);
}

template <int W> inline void write_access(uint32_t address, uint32_t value) {
    value &= width_mask<W>();
    // A pending overlay flush runs before every write so the write lands after it.
    if (__builtin_expect(g_overlay_flush_pending_cycles != nullptr, 0))
        g_overlay_flush_pending_cycles();
    if (__builtin_expect((g_ls_mode | g_ds_recording) != 0, 0)) {
        write_hooked<W>(address, value);
        return;
    }
    raw_write<W>(address, value);
}

// Arena bump allocation; returns the arena offset or -1.
int64_t arena_alloc(uint8_t* arena, uint32_t* used, uint32_t length, uint32_t align) {
    // align 0 means 1. A zero length, an alignment above 4096, or one that is not a power of two
    // returns -1.
    if (align == 0)
        align = 1;
    if (length == 0 || align > 4096 || (align & (align - 1)) != 0)
        return -1;
    // For example, used 10 and align 8 give offset 16, and length 4 then sets used to 20.
    uint64_t off = (uint64_t(*used) + align - 1) & ~uint64_t(align - 1);
    // The 64-bit offset and the subtraction keep a huge length or alignment from wrapping past the
    // arena end.
    if (off > PSX_MOD_ARENA_SIZE || PSX_MOD_ARENA_SIZE - off < length)
        return -1;
    // Newly allocated bytes are zeroed.
    memset(arena + off, 0, length);
    *used = uint32_t(off + length);
    return int64_t(off);
}

} // namespace

extern "C" {

// Points at the same array that memory_get_ram_ptr returns.
uint8_t* g_psx_ram = ram;
uint32_t g_debug_last_store_pc;
uint32_t g_debug_current_func_addr;

uint64_t g_guest_store_count;
uint64_t g_kseg2_ignored_reads;
uint64_t g_kseg2_ignored_writes;
uint64_t g_mmio_access_count;
uint64_t g_shadow_mmio_hits;
uint64_t g_io_openbus_reads;
uint64_t g_io_openbus_writes;
uint64_t g_vblank_ack_count;

uint32_t psx_read_word(uint32_t address) {
    return read_access<4>(address);
}
uint32_t psx_read_half(uint32_t address) {
    return read_access<2>(address);
}
uint32_t psx_read_byte(uint32_t address) {
    return read_access<1>(address);
}
void psx_write_word(uint32_t address, uint32_t value) {
    write_access<4>(address, value);
}
void psx_write_half(uint32_t address, uint32_t value) {
    write_access<2>(address, value);
}
void psx_write_byte(uint32_t address, uint32_t value) {
    write_access<1>(address, value);
}
uint32_t g_ram_store_hooks;

void psx_ram_store_hook_set(uint32_t bit, int on) {
    if (on)
        g_ram_store_hooks |= bit;
    else
        g_ram_store_hooks &= ~bit;
}

// Any width other than 4 or 2 is stored as one byte.
int psx_ram_store_quiet(uint32_t address, uint32_t value, uint32_t width) {
    if (width == 4)
        return ram_store_quiet<4>(address, value);
    if (width == 2)
        return ram_store_quiet<2>(address, value);
    return ram_store_quiet<1>(address, value);
}

// These take the same hooked path as psx_read_word and its siblings.
uint32_t psx_guest_read_word(uint32_t address) {
    return psx_read_word(address);
}
uint32_t psx_guest_read_half(uint32_t address) {
    return psx_read_half(address);
}
uint32_t psx_guest_read_byte(uint32_t address) {
    return psx_read_byte(address);
}

void memory_init(const char* bios_path) {
    // RAM, scratchpad, memory control and the interrupt registers are cleared before the
    // bookkeeping resets.
    memset(ram, 0, sizeof ram);
    memset(scratchpad, 0, sizeof scratchpad);
    memset(mem_ctrl, 0, sizeof mem_ctrl);
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();

    // Only a regular file: a FIFO would block the start-up and a device
    // would fill the ROM with whatever it produces.
    const char* path = bios_path ? bios_path : "(null)";
    FILE* f = bios_path ? regular_file_open(bios_path, nullptr) : nullptr;
    if (!f) {
        fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path);
        exit(1);
    }
    // A file shorter than the ROM is fatal. A longer one is read only up to the ROM size.
    size_t got = fread(bios_rom, 1, sizeof bios_rom, f);
    fclose(f);
    if (got < sizeof bios_rom) {
        fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got, int(PSX_BIOS_SIZE));
        exit(1);
    }

    // Wrapping 32-bit sum of the ROM as little-endian words.
    uint32_t sum = 0;
    for (uint32_t off = 0; off < PSX_BIOS_SIZE; off += 4)
        sum += load_le<4>(bios_rom, PSX_BIOS_SIZE, off);
    s_bios_checksum = sum;
}

uint8_t* memory_get_ram_ptr(void) {
    return ram;
}
uint8_t* memory_get_scratchpad_ptr(void) {
    return scratchpad;
}
void memory_set_sr_ptr(uint32_t* sr) {
    sr_ptr = sr;
}
uint32_t memory_get_sr(void) {
    return sr_ptr ? *sr_ptr : 0;
}
uint32_t memory_get_bios_checksum(void) {
    return s_bios_checksum;
}
uint8_t* memory_get_bios_ptr(void) {
    return bios_rom;
}
void memory_clear_low_boot_scratch(void) {
    // Zeroes the first 16 RAM bytes directly, bypassing every store hook and the dirty-RAM
    // bookkeeping.
    memset(ram, 0, 16);
}

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t align) {
    int64_t off = arena_alloc(mod_memory, &mod_memory_used, length, align);
    // Returns 0 on failure. For example, offset 0x40 returns 0x9F000040, which decodes to phys
    // 0x1F000040 and so to the arena.
    return off < 0 ? 0 : 0x9F000000u | uint32_t(off);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t align) {
    int64_t off = arena_alloc(mod_gpu_dma_memory, &mod_gpu_dma_memory_used, length, align);
    // For example, offset 0x10 returns 0x80F00010, whose low 24 bits map back to the GPU-DMA
    // arena.
    return off < 0 ? 0 : 0x80F00000u + uint32_t(off);
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    // Word-aligns the address. An allocated arena word resolves to its 24-bit form, for example
    // 0x80F00012 gives 0xF00010. Anything else masks to 0x1FFFFC, for example 0x80012345 gives
    // 0x012344.
    uint32_t x = address & 0xFFFFFCu;
    if (x >= 0xF00000u && (x - 0xF00000u) + 4 <= mod_gpu_dma_memory_used)
        return x;
    return address & 0x1FFFFCu;
}

const ImaskTraceEntry* memory_get_imask_trace(int32_t* index_out, int32_t* count_out) {
    // The index is the next slot to overwrite, and the count may exceed the trace size, so a
    // caller must wrap around the fixed array.
    if (index_out)
        *index_out = imask_trace_idx;
    if (count_out)
        *count_out = imask_trace_count;
    return imask_trace;
}

int32_t memory_get_imask_bit7_set_count(void) {
    return imask_bit7_set_count;
}
int32_t memory_get_imask_bit7_clear_count(void) {
    return imask_bit7_clear_count;
}

} // extern "C"
