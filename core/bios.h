// BIOS backend dispatch and the high-level (native) BIOS calls.
//
// The guest BIOS exists as translated code, a backend record linked into the
// product. psx_dispatch and psx_dispatch_call are the two entry points
// through which the whole runtime runs guest code; both forward to the active
// backend. The hook bios_hle_dispatch, called by the translated BIOS at its
// A0/B0/C0 vectors and at the shell entry, performs the B0 event calls
// natively and can skip the BIOS shell at boot.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BiosImageHeader {
    uint32_t kbless_ram_lo, kbless_ram_hi; // RAM window of the kernel-bless check
    uint32_t kbless_rom_off;               // matching offset in the ROM image
    uint32_t shell_entry_phys;             // BIOS shell entry; 0 = no boot skip
    uint32_t deliver_event_ret;            // return address for event handlers; 0 = no native event calls
    uint32_t size, crc32, image_wordsum;
    const char* sha256;
    const char* image_id;
    uint32_t bundled; // 1 = the backend carries its ROM image
} BiosImageHeader;

typedef struct BiosKernelBody {
    uint32_t entry_pc;
    uint32_t size;
} BiosKernelBody;

typedef struct BiosBackend {
    const BiosImageHeader* header;
    void (*dispatch)(CPUState* cpu, uint32_t pc);
    void (*dispatch_call)(CPUState* cpu, uint32_t target, uint32_t return_address);
    const BiosKernelBody* kernel_bodies; // sorted by entry PC
    uint32_t kernel_body_count;
} BiosBackend;

extern BiosBackend* psx_bios_active;
extern BiosImageHeader psx_bios_image;
extern const BiosKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern BiosBackend* const psx_bios_registry[];
extern const uint32_t psx_bios_registry_count;

// Nesting depth of guest dispatches, kept by translated code.
extern int32_t g_psx_dispatch_depth;

typedef int (*psx_bios_hle_hook_fn)(CPUState* cpu, uint32_t vector_or_pc);
extern psx_bios_hle_hook_fn g_psx_bios_hle_hook;

// Both do nothing while no backend is active.
void psx_dispatch(CPUState* cpu, uint32_t pc);
void psx_dispatch_call(CPUState* cpu, uint32_t target, uint32_t return_address);

// 1 when `backend` (with an image header) became active; native calls and
// boot skip start off.
int psx_bios_activate(BiosBackend* backend);
BiosBackend* psx_bios_find(const char* image_id);
BiosBackend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);

typedef struct BiosHlePlanRequest {
    int native_calls_requested;
    int keep_intro_requested;
    int fast_boot_requested;
    int header_has_deliver_event_ret;
    int header_has_shell_entry;
    int entry_pc_known;
} BiosHlePlanRequest;

typedef struct BiosHlePlan {
    int enable_native_calls;
    int warn_native_calls_unavailable;
    int enable_boot_skip;
    int warn_boot_skip_unavailable;
} BiosHlePlan;

BiosHlePlan psx_bios_hle_plan(BiosHlePlanRequest request);
void psx_bios_hle_configure(int calls, int boot_skip);
// 1 = performed natively (v0 set), 0 = left to the translated BIOS.
int bios_hle_dispatch(CPUState* cpu, uint32_t vector_or_pc);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
int psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);

#define PSX_HLE_RING_SIZE 16384u

typedef struct BiosHleRingEntry {
    uint64_t seq;
    uint64_t first_cycle, last_cycle;
    uint32_t vector;   // 0xA0, 0xB0, 0xC0 or the shell entry
    uint32_t function; // t1
    uint32_t a0, a1, a2, a3, ra;
    uint32_t result;
    uint32_t repeat_count;
    uint32_t current_tcb;
    uint8_t outcome; // 0 left to the translated BIOS, 1 handled natively, 2 shell skipped
    uint8_t in_exception;
} BiosHleRingEntry;

uint64_t psx_hle_ring_seq(void);
// The entry for `seq` while it is still in the ring, else null.
const BiosHleRingEntry* psx_hle_ring_entry(uint64_t seq);

// Interpreter debugging stubs of this build.
void interp_init(void);
int interp_step(void);
int interp_run(void);
int interp_hit_breakpoint(void);
int interp_break_add(uint32_t pc);
int interp_break_remove(uint32_t pc);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_trace_count(void);
const void* interp_trace_get(int index);

#ifdef __cplusplus
}
#endif
