// The guest address space: main RAM with its mirrors, scratchpad, BIOS ROM,
// the two mod arenas, the cache-control word and the I/O window, which routes
// register accesses to the devices. Every guest access of translated code,
// the interpreter and the runtime's own guest-facing code goes through here.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_SIZE 0x200000u
#define PSX_SCRATCHPAD_SIZE 0x400u
#define PSX_BIOS_SIZE 0x80000u
#define PSX_MOD_ARENA_SIZE 0x100000u

// Main RAM, for translated code and the fast load paths.
extern uint8_t* g_psx_ram;

// Kept current by translated code: PC of the store being executed and entry
// of the guest function being executed.
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;

// Diagnostics, never reset.
extern uint64_t g_guest_store_count; // every store call, dropped ones included
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_mmio_access_count;
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count; // I_STAT writes that cleared a set bit 0

// Guest accesses; the address is virtual, reads zero-extend, stores truncate
// the value to the width.
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);
uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);

// Modules that must see every RAM store, one bit each, set while the
// module's hook would do anything: the parity trace while armed and not
// frozen, the memory-card write trace while armed, the debug server's
// write trace while it records. RAM stores call those hooks only while the
// bit is set, so a store with no bit set is the same whether or not it
// calls them.
enum {
    PSX_STORE_HOOK_PARITY = 1u << 0,
    PSX_STORE_HOOK_CARD = 1u << 1,
    PSX_STORE_HOOK_WRITE_TRACE = 1u << 2,
};
extern uint32_t g_ram_store_hooks;
void psx_ram_store_hook_set(uint32_t bit, int on);

// A guest store of `width` bytes (4, 2 or 1) that psx_write_* would only
// copy into RAM after the code-tracking bookkeeping, done here whole: no
// store hook, lockstep or shard recording, overlay flush, cache isolation
// or store filter concerned, and a user-RAM page that no overlay watches.
// 0, with nothing changed, for any other store, which then needs
// psx_write_*. Touches neither the clock nor any device.
int psx_ram_store_quiet(uint32_t address, uint32_t value, uint32_t width);

// Clears RAM, scratchpad, memory-control registers, I_STAT, I_MASK and the
// code-tracking state, then loads the BIOS image; a missing or short file
// ends the process with status 1.
void memory_init(const char* bios_path);
// Bulk access without hooks (DMA, GPU, snapshots, loader, diagnostics).
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
uint8_t* memory_get_bios_ptr(void); // the 512 KB ROM image
// The status register whose bit 16 (isolate cache) turns stores into no-ops.
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void); // 0 while none is registered
// Wrapping sum of the 131,072 little-endian words of the BIOS image.
uint32_t memory_get_bios_checksum(void);
void memory_clear_low_boot_scratch(void); // zeroes RAM bytes 0-15

// Bump allocation in the mod arena (guest 0x9F000000 + offset) and the mod
// GPU-DMA arena (guest 0x80F00000 + offset): zeroed bytes, or 0 when `length`
// is 0, `align` is not a power of two up to 4,096 (0 counts as 1) or the
// arena is full. There is no free.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t align);
// Linked-list node address as the GPU and DMA walkers use it: inside the
// allocated GPU-DMA arena, or a word-aligned RAM offset.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);

// One I_MASK write as the trace ring keeps it.
typedef struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func_addr;
    uint32_t store_pc;
    uint8_t width_bits; // 8, 16 or 32
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
} ImaskTraceEntry;

#define PSX_IMASK_TRACE_SIZE 4096

// The I_MASK trace ring; writes the next index and the total when the pointers are non-null.
const ImaskTraceEntry* memory_get_imask_trace(int32_t* index_out, int32_t* count_out);
int32_t memory_get_imask_bit7_set_count(void);
int32_t memory_get_imask_bit7_clear_count(void);

#ifdef __cplusplus
}
#endif
