// Generated-code loader: native libraries compiled from captured guest code.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pending-cycle flush of the generated library executing now; null when none.
extern void (*g_overlay_flush_pending_cycles)(void);
// Set while a candidate library runs in a shadow run; the bus sums it per I/O access.
extern int32_t g_shadow_mmio_watch;

// A guest store hit a watched page: negative lazy-load answers are stale.
void overlay_loader_note_code_write(void);
// Blacklists an executing candidate whose code range the store hits; returns
// the nesting depth of executing candidates.
int32_t overlay_loader_active_write_check(uint32_t address, uint32_t width);

// Guest address of the generated-library function currently executing,
// 0 when no native overlay function runs.
uint32_t overlay_loader_get_inprogress(void);

// Calls into generated native code in progress; cleared on scheduler escapes.
extern int32_t g_call_unit_depth;

void overlay_loader_shadow_scheduler_escape_fixup(void);

void overlay_loader_shadow_escape_fixup(uint64_t exception_epoch);

// 1 when an open shadow comparison makes the caller abandon a thread switch.
int overlay_loader_shadow_native_thread_switch_bail(void);

int overlay_loader_load_frozen(void);

uint32_t overlay_loader_registered_count(void);

// Every out-pointer is optional.
void overlay_loader_get_status(uint32_t* active, uint32_t* valid_count, uint32_t* regions_checked, char* cache_dir,
                               uint32_t cache_dir_cap, char* game_id, uint32_t game_id_cap, uint32_t* regions,
                               uint32_t regions_cap, uint32_t* region_count, uint32_t* last_crc,
                               uint32_t* last_file_found);

void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* zero, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, uint32_t* loads_again,
                                 uint32_t* revalidations);

// Why automatic compilation is degraded, or null.
const char* autocompile_degraded_reason(void);

// Poisons a running data-shard recording at a guest thread switch.
void ds_note_thread_switch(void);

typedef struct CPUState CPUState;
// General registers, hi and lo, as the native-call log keeps them.
typedef struct OverlayRegsSnap {
    uint32_t regs[34];
} OverlayRegsSnap;
// Runs the generated native function for `target` when one exists; 1 when
// native code ran (`pc` nonzero afterwards: where it left the callee).
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
// Nonzero when generated native code ran for `target`.
int overlay_loader_dispatch(CPUState* cpu, uint32_t target);
// 1 when the physical address is an exact entry of a loaded library.
int overlay_loader_is_candidate(uint32_t phys);
// 0 when overlay_loader_is_candidate answers 0 for every address.
int overlay_loader_has_candidates(void);
// The native-call log (PSX_OVERLAY_FP_LOG).
int overlay_fp_enabled(void);
int overlay_fp_log(uint32_t target, const OverlayRegsSnap* before, CPUState* cpu, int phase);
void overlay_regs_snap(OverlayRegsSnap* out, const CPUState* cpu);
// CRC-32 of general registers 1 to 31, hi and lo (132 little-endian bytes).
uint32_t overlay_regs_crc(const CPUState* cpu);
// Writes the log's records, oldest first, as a JSON array to `path` or to an
// open stream; the count, or -1.
int overlay_loader_write_fp_file(const char* path);
int overlay_loader_write_fp_stream(FILE* f);

// Shadow verification: selected native functions are first compared with the
// interpreter on the live machine (PSX_OVERLAY_DIFF).
void overlay_loader_set_diff_mode(int on);
void overlay_loader_get_shadow_summary(uint64_t* out_calls, uint64_t* out_divergences, uint32_t* out_detail_entry);
int overlay_loader_dump_shadow(char* out, int cap);
int overlay_loader_dump_shadow_detail(char* out, int cap);
// After a RAM restore every candidate is validated again before it runs.
void overlay_loader_resync_validation_after_restore(void);

// A DMA is about to overwrite guest RAM [address, address + length) that may
// hold executed code: keeps the outgoing bytes for the capture store.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// A DMA wrote `length` bytes at guest RAM `address` (host copy at `bytes`).
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);

// Shut-down of the capture and compile tools: autocompile stops, autocapture
// stops, pending capture writes finish, then the capture file is written.
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);

// ---- Start-up, rescans and settings ----
// Scans this build's cache under cache_root/game_id, preflights the ABI,
// builds the lazy index, preloads BIOS-resident libraries, reads the loader's
// environment switches and activates the loader.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
void overlay_loader_rescan(void);
int overlay_loader_set_load_freeze(int freeze);
const char* overlay_loader_arch_abi(void);
// The loader's last decision or refusal; it prints nothing itself.
const char* overlay_loader_last_msg(void);
// The message `back` steps before the last (0 = the last); null past the 16 kept.
const char* overlay_loader_msg_history(int back);

// Guest-visible switch of translated code: range entries into the middle of
// generated functions.
extern int32_t g_psx_cps_mode;
// Set by a generated function that was entered where it cannot run.
extern int32_t g_native_bad_entry;

// ---- Loading ----
typedef struct ManifestFunction ManifestFunction;
// Loads one library (handle: null, or an opened library this call now owns).
// Candidates registered; 0 when none; -1 for a duplicate of a loaded pair.
int load_one_dll(const char* path, void* handle);
// Loads the best cached library for the region of physical `pc`; 1 when one
// registered candidates.
int overlay_loader_try_load_region(uint32_t pc);
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key);
int loaded_pair_find(int32_t backend, int32_t provenance, uint64_t pair_id, const ManifestFunction* records,
                     int32_t count);
void loaded_pair_commit(int32_t backend, int32_t provenance, uint64_t pair_id, const ManifestFunction* records,
                        int32_t count);
typedef struct PublishedLibrary PublishedLibrary;
PublishedLibrary* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(PublishedLibrary* record);
void overlay_loader_discard_prepared(PublishedLibrary* record);

// ---- Dispatch ----
void overlay_loader_clear_lazy_miss(void);
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
int overlay_loader_native_block_add(uint32_t address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(uint32_t* out, int max);
uint64_t overlay_loader_native_block_hits(void);
void overlay_loader_cps_probe_set(uint32_t pc);
// Outcome: -1 range candidate found, 0 none, 1 mismatch, 2 ran, 3 device
// touch, 4 native off or blocked.
void overlay_loader_cps_probe_get(uint32_t* pc, uint32_t* count, uint32_t* found, int32_t* cand, int32_t* nranges,
                                  int32_t* matched, int32_t* outcome, uint32_t* containing);
int overlay_unit_defer_enabled(void);
int overlay_find_by_range(uint32_t pc);
uint32_t overlay_loader_native_inprogress(void);

// ---- Callback table entries the loader owns ----
typedef struct OverlayRuntimeCallbacks OverlayRuntimeCallbacks;
const OverlayRuntimeCallbacks* overlay_loader_callbacks(void);
int overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address);
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc);
void overlay_advance_cycles(uint32_t cycles);
void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t pc);
void overlay_loader_bad_entry_stats(uint32_t* out_owner, uint32_t* out_pc, uint64_t* out_count);
void overlay_loader_set_irq_suppress(int flag, uint32_t rate_limit);
void overlay_loader_get_irq_suppress(int32_t* out_flag, uint32_t* out_rate_limit, uint64_t* out_suppressed);
void overlay_loader_set_irq_cdrom(int cd_only, int defer);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* not_needed, uint64_t* entered);
int32_t overlay_loader_call_unit_depth(void);

// ---- Read-outs for the debug server ----
void overlay_loader_get_reload_debug(uint32_t* valid, uint32_t* selfmod, uint32_t* used, uint32_t* owners,
                                     uint32_t* last_crc, uint32_t* rehashes, uint32_t* rehash_misses,
                                     uint32_t* last_crc_again);
uint64_t overlay_loader_would_run_count(void);
uint64_t overlay_loader_gen_fastpath(void);
int32_t overlay_loader_range_link_count(void);
int32_t overlay_loader_range_index_overflow(void);
int32_t overlay_loader_lazy_manifest_count(void);
int32_t overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c);
int overlay_loader_take_hot_native(uint32_t* out_entry, uint64_t* out_calls);
// JSON into out[cap]; each returns the length written.
int overlay_loader_dump_candidates(char* out, int cap);
int overlay_loader_dump_candidates_at(uint32_t pc, char* out, int cap);
int overlay_loader_dump_lazy_at(uint32_t pc, char* out, int cap);
int overlay_loader_dump_native_ring(char* out, int cap);

#ifdef __cplusplus
}
#endif
