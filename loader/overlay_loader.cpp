// Generated-code loader: finds native libraries of guest functions in this
// build's cache, checks each against its manifest and the ABI, validates every
// function's code ranges against live guest RAM by CRC-32, and runs them in
// place of the interpreter.
//
// The hot operation is overlay_loader_dispatch on a valid candidate whose
// pages were not written: one hash probe and one sum of page generations, no
// CRC and no allocation. A miss in interpreted RAM costs one compare in the
// miss cache. Everything that touches files (index, preflight, loading) runs
// at start-up, at a rescan or the first time the guest reaches a region.
//
// The cache directory is outside input. Names are parsed before use, every
// library passes the ownership test of the POSIX layer before it is opened
// (opening runs its constructors), and no file is ever deleted: a refused
// library stays where it is and its region runs interpreted.
//
// Decisions are never printed: each goes into the 256-character last-message
// buffer that the debug server reads.
#include "loader/overlay_loader.h"

#include "config/codegen_hash.h"
#include "core/bios.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/crossing_probe.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/load_timing.h"
#include "core/lockstep.h"
#include "core/precise.h"
#include "core/stall.h"
#include "core/traps.h"
#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_draw.h"
#include "host/present.h"
#include "loader/data_shard.h"
#include "loader/overlay_abi.h"
#include "loader/overlay_manifest.h"
#include "loader/overlay_posix.h"
#include "snapshot/netplay.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

extern "C" {
// Above zero while overlay_loader_call_native defers interrupts around a dispatch; irq_check_gate
// turns every check point away while it is positive and counts each one in skip_unit.
int32_t g_call_unit_depth = 0;
// Raised by psx_native_bad_entry from inside a library call; run_native reads and clears it after
// the native function returns, then reports the call as not run so that the caller interprets it.
int32_t g_native_bad_entry = 0;
// Nonzero turns on the range path of overlay_loader_dispatch: a pc with no exact candidate may run
// a candidate whose ranges contain it, chosen by find_by_range.
int32_t g_psx_cps_mode = 0;
// Flush hook of the library whose function is running natively, or null. run_native and the shadow
// replay arm it with the callee owner's hook, call it after the return and put back the enclosing
// value; the escape fix-ups call it and then clear it.
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
}

namespace {

// ---- Limits ----
constexpr int kCacheIndexCap = 4096;
constexpr int kLazyCap = 65536;
constexpr int kLazyLinkCap = 524288;
constexpr int kCandCap = 32768;
constexpr int kRangeLinkCap = 262144;
// Must stay 65536, because index_insert and index_head wrap their probes with the literal mask
// 0xFFFF, and entry_hash uses the same mask for the 65536 lazy chain heads.
constexpr int kIndexSlots = 65536;
// kLookupSlots, kMissSlots and kRingSize are all masked with size - 1 when indexed, so each of
// them must stay a power of two.
constexpr int kLookupSlots = 16384;
constexpr int kMissSlots = 16384;
constexpr int kOwnerCap = 4096;
constexpr int kLoadedCap = 4096;
constexpr int kPairCap = 4096;
constexpr int kExaminedCap = 256;
constexpr int kActiveCap = 64;
constexpr int kRingSize = 16384;
constexpr int kHotSlots = 256;
constexpr int kBlockCap = 64;
// 512 pages of 4 KB cover the 2 MB of guest RAM in kRamBytes; the per-page lists and the
// per-function dedup bitmaps of kPages / 32 words are sized from this.
constexpr uint32_t kPages = 512;
constexpr uint32_t kRamBytes = 0x200000;
// Backend ids order candidates and libraries: the higher id wins the tie-breaks in index_insert,
// better and find_by_range, so backend 2 outranks backend 1 for the same function.
constexpr uint8_t kBackendGcc = 2, kBackendTcc = 1;

// ---- Start-up state and the last message ----
bool s_active = false;
// While set, try_load_region, overlay_loader_rescan and overlay_loader_commit_published load
// nothing; candidates already registered keep running.
bool s_load_frozen = false;
char s_cache_root[512];
char s_game_id[64];
uint32_t s_config_hash = 0;
// Computed on the first publication check and reused until overlay_loader_init clears
// s_canonical_root_done for a new root.
char s_canonical_root[OVERLAY_PATH_MAX];
bool s_canonical_root_done = false;
// Holds only the newest loader_log message; earlier ones survive in s_msg_history.
char s_last_msg[256];
bool s_hot_stats = false;
// Index 0 is the gcc directory and index 1 the tcc one, the same order as the backends array in
// scan_cache.
char s_backend_dir[2][OVERLAY_PATH_MAX]; // gcc, tcc

// Earlier messages, for the debug server: a start-up sweep writes several
// in a row and only its summary would otherwise survive.
constexpr int kMsgHistory = 16;
// Ring of the last kMsgHistory messages, slot s_msg_count % 16; s_msg_count counts every message
// ever logged.
char s_msg_history[kMsgHistory][256];
uint32_t s_msg_count = 0;

// Formats into s_last_msg, cut at 255 characters, then copies the whole buffer into the next
// history slot, so the newest message sits in both places.
__attribute__((format(printf, 1, 2))) void loader_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
    memcpy(s_msg_history[s_msg_count++ % kMsgHistory], s_last_msg, sizeof s_last_msg);
}

// Any non-empty value that does not start with '0' counts as on: "1" and "yes" are on, "0", "00"
// and "" are off.
bool env_on(const char* name) {
    const char* v = getenv(name);
    return v && *v && *v != '0';
}

// ---- Interrupt check points (callback slots 1 and 2) ----
struct IrqCheckState {
    // With suppress set, rate_limit 0 turns away every check point; rate_limit N lets only every
    // Nth call through, counted in calls.
    int32_t suppress = 0;
    uint32_t rate_limit = 0;
    uint32_t calls = 0;
    uint64_t suppressed = 0;
    // Minimum guest cycles between permitted checks, shared with the post-return pump in
    // run_native; last_permitted holds ~0 until a check is permitted, so the first one always
    // passes.
    uint32_t budget = 0;
    uint64_t last_permitted = ~0ull;
    // cd_only, defer_cd and post_pump come from the environment or overlay_loader_set_irq_cdrom;
    // see irq_check_gate, run_check and run_native for their effect.
    int32_t cd_only = 0;
    int32_t defer_cd = 0;
    int32_t post_pump = 0;
    // One counter per gate step that turned a check point away, and entered for those let through;
    // overlay_loader_get_ci_skip_diag reads all six.
    uint64_t skip_unit = 0, skip_suppressed = 0, skip_none = 0, skip_sr = 0, skip_not_needed = 0, entered = 0;
} s_irq;

// ---- Shadow verification state ----
constexpr int kShadowRecords = 512;
// A divergence record is kept only while fewer than 512 exist and fewer than 16 share its entry;
// kShadowPassCap clean passes end comparison of a candidate unless a shadow address is set;
// kShadowReplayRounds bounds the continuation loop of a replay.
constexpr int kShadowRecordsPerEntry = 16;
constexpr uint32_t kShadowPassCap = 32;
constexpr int kShadowReplayRounds = 8192;

// One divergence as overlay_loader_dump_shadow prints it; kind follows shadow_compare's numbering,
// with 18 for a scheduler bail that found no other difference. This file leaves ram_off at -1 and
// the ram_ values at 0.
struct ShadowDivergence {
    uint64_t seq;
    uint32_t entry;
    uint32_t kind;
    int32_t index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

struct ShadowState {
    // diff_mode turns comparison on; addr_set, with addr nonzero, limits it to the candidates
    // cand_selected_for_diff picks.
    bool diff_mode = false;
    bool addr_set = false;
    uint32_t addr = 0; // physical
    bool in_shadow = false;
    // The candidate whose native replay is running, -1 otherwise; dispatch lets only this
    // candidate call itself natively, and escape cleanup uses it to tell a replay escape from one
    // in the interpreted run.
    int32_t replay_cand = -1;
    // The exception setjmp epoch taken as the comparison began, matched against by
    // overlay_loader_shadow_escape_fixup.
    uint64_t epoch = 0;
    // Set when a thread switch bailed out of the native replay; the candidate is then blacklisted.
    bool sched_bail = false;
    // Saved while a comparison runs.
    int32_t suppress = 0;
    // All of these come back in shadow_escape_cleanup; shadow_finish restores only native_exec and
    // suppress, so shadow_compare_candidate puts the others back itself before comparing.
    bool native_exec = true;
    int32_t mmio_watch = 0;
    int32_t phase = 0;
    uint32_t call_bail = 0;
    uint32_t func_addr = 0;
    uint32_t calls = 0;
    uint64_t suppressed = 0;
    // During the native replay: the flush hook and phase it replaced.
    void (*replay_saved_flush)(void) = nullptr;
    int32_t replay_saved_phase = 0;
    // Counters.
    uint64_t shadow_calls = 0, divergences = 0, skipped = 0;
    // shadow_calls counts interpreted runs, skipped those without a usable trace; escapes counts
    // longjmp exits from a comparison, escapes_native those taken during the replay.
    uint32_t escapes = 0, escapes_native = 0;
    // First divergence.
    bool captured = false;
    // Filled once, by the first divergence ever seen (captured), for
    // overlay_loader_dump_shadow_detail.
    uint32_t detail_entry = 0;
    uint32_t native_gpr[32], interp_gpr[32];
    uint32_t native_hi, interp_hi, native_lo, interp_lo;
    ShadowDivergence records[kShadowRecords];
    int record_count = 0;
} s_shadow;

// ---- Cache index ----
struct CacheIndexEntry {
    // Both come from the parsed file name; region is matched against region_of(pc) in
    // try_load_region, and both against the arguments of overlay_loader_has_cached_crc.
    uint32_t region, key;
    // Ranks libraries in better(): within one backend the newer file wins.
    int64_t mtime;
    // manifest_count counts records of the .ranges file, lazy_count those that entered the lazy
    // table; equal and positive means fully indexed, which library_complete,
    // load_bios_resident_shards and overlay_loader_has_cached_crc require.
    int32_t manifest_count;
    int32_t lazy_count;
    uint8_t backend;
    uint8_t parsed;
    // Set by try_load_region after a load that registered nothing; rescans keep existing entries,
    // so the library stays skipped by try_load_region and has_cached_crc.
    uint8_t load_failed;
    // A ".resident" marker beside the library names it a BIOS resident shard, which
    // load_bios_resident_shards loads eagerly.
    int32_t resident;
    // Set once the candidate table had too little room for this library; library_usable,
    // load_bios_resident_shards and load_one_dll refuse it from then on.
    int32_t shortfall;
    // The ABI preflight's handle of a library it kept: the load takes it
    // over instead of mapping the file a second time (null when none).
    void* preflight_handle;
    char path[OVERLAY_PATH_MAX];
};
CacheIndexEntry s_cache_idx[kCacheIndexCap];
int s_cache_idx_count = 0;

struct LazyManifestEntry {
    // Every valid manifest record of an indexed library, loaded or not, so dispatch can find which
    // library to load for a pc.
    int32_t cache_index;
    ManifestFunction fn;
    // gen_sum and state cache the last CRC verdict; lazy_man_matches reuses it while the ranges'
    // page generations add up to the same sum.
    uint32_t gen_sum;
    uint8_t state; // 255 not compared, 0 matches, 1 does not
    // next_hash chains the entries of one entry_hash slot; next_bundle chains one library's
    // entries from s_lazy_bundle.
    int32_t next_hash;
    int32_t next_bundle;
};
LazyManifestEntry s_lazy[kLazyCap];
int s_lazy_used = 0;
// Chain heads per entry_hash slot, newest first, -1 when empty; s_lazy_hash_first holds the first
// item put into each slot, which ends its chain.
int32_t s_lazy_hash_head[65536];
int32_t s_lazy_hash_first[65536];
// Per cache index, the head of that library's entries, newest record first.
int32_t s_lazy_bundle[kCacheIndexCap];
// Per 4 KB page, the lazy entries whose ranges touch it, in insertion order through s_lazy_links.
int32_t s_lazy_page_head[kPages], s_lazy_page_tail[kPages];
struct Link {
    int32_t item, next;
};
// When links or entries run out, s_lazy_overflow is set and indexing stops, so functions past the
// cut are absent from the page lists and hash chains.
Link s_lazy_links[kLazyLinkCap];
int s_lazy_links_used = 0;
bool s_lazy_overflow = false;
// One bit per word-aligned address of RAM: 2 MB / 4 = 524288 bits in 16384 words, set for lazy
// record entries and candidates and read by overlay_loader_is_candidate.
uint32_t s_exact_bitmap[16384];
// CRC of the latest recomputation, shown by the status and reload read-outs.
uint32_t s_last_crc = 0;

// Multiplicative hash to 65536 chain heads. Example: every multiple of 0x10000 lands in slot 0,
// since the product's low 16 bits are then zero.
uint32_t entry_hash(uint32_t phys) {
    return (phys * 31153u) & 0xFFFFu;
}

// Example: phys 0x1084 sets word 0x1084 >> 7 = 0x21, bit (0x1084 >> 2) & 31 = 1. Unaligned
// addresses and those past 2 MB are ignored.
void exact_bit_set(uint32_t phys) {
    if (phys < kRamBytes && !(phys & 3))
        s_exact_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
}

// ---- Candidates ----
struct NativeCandidate {
    uint32_t entry;
    void (*fn)(CPUState*);
    // Physical starts, masked to 29 bits when copied from the manifest, so they compare directly
    // with masked pcs.
    uint32_t range_start[OVERLAY_MAX_RANGES];
    uint32_t range_length[OVERLAY_MAX_RANGES];
    int32_t range_count;
    // val_gen is the page-generation sum when state was last decided; candidate_validate skips the
    // CRC while the sum is unchanged.
    uint32_t expected_crc;
    uint32_t val_gen;
    // State 2 comes from a self-modifying write (overlay_loader_active_write_check) or a scheduler
    // bail during comparison; dispatch, find_by_range and the write check skip such candidates.
    int32_t state; // 0 valid, 1 stale, 2 blacklisted
    // Index into s_owner_flush for the library that registered this candidate.
    int32_t owner;
    uint8_t backend;
    // Next candidate with the same entry in the index chain, -1 at the end.
    int32_t next;
    // diff_passes counts clean comparisons up to kShadowPassCap; device_touch, set by a divergence
    // or a replay escape, sends every later dispatch of the candidate to the interpreter, and only
    // registration zeroes it.
    uint32_t diff_passes;
    uint32_t device_touch;
};
NativeCandidate s_cand[kCandCap];
int s_cand_used = 0;
// Candidates in state 0, kept in step by register_record, candidate_validate and every
// blacklisting path; read out as the registered count.
int32_t s_valid_count = 0;
// Records refused for want of candidate room, including the estimated count of a library refused
// for shortfall.
uint64_t s_dropped = 0;
// Libraries that turned out to duplicate a pair already loaded.
uint64_t s_pair_aliases = 0;

struct IndexSlot {
    // Open-addressed slot keyed by physical entry; key 0 marks a free slot, which is why entry 0
    // is never indexed.
    uint32_t key;
    int32_t head;
};
IndexSlot s_idx[kIndexSlots];

// Per page, the candidates whose ranges touch it; on overflow find_by_range scans every candidate
// instead.
int32_t s_range_page_head[kPages], s_range_page_tail[kPages];
Link s_range_links[kRangeLinkCap];
int s_range_links_used = 0;
bool s_range_overflow = false;
// Advanced on every registration and kept off 0; a lookup slot stamped with an older value is
// recomputed.
uint32_t s_range_gen = 1;
struct LookupSlot {
    // Caches find_by_range's answer for one pc under one s_range_gen.
    uint32_t pc, gen;
    int32_t cand;
};
LookupSlot s_lookup[kLookupSlots];

// Per owner, the library's overlay_flush_cycles export; an owner is a library that registered at
// least one candidate.
void (*s_owner_flush[kOwnerCap])(void);
int s_owner_count = 0;

// Paths load_one_dll accepted, duplicates included; path_loaded keeps each from loading twice.
char s_loaded_paths[kLoadedCap][OVERLAY_PATH_MAX];
int s_loaded_count = 0;

struct LoadedPair {
    // A copy of the records of a fully registered pair, so another library with the same backend,
    // provenance, pair id and records is taken for a duplicate.
    uint64_t pair_id;
    ManifestFunction* records;
    int32_t count;
    int32_t backend;
    int32_t provenance;
};
LoadedPair s_pairs[kPairCap];
int s_pair_count = 0;

// Regions try_load_region was asked about, without repeats and at most 256, for
// overlay_loader_get_status; rescans and overlay_loader_clear_lazy_miss empty it.
uint32_t s_examined[kExaminedCap];
int s_examined_count = 0;
// 1 once try_load_region has tried to load a library it chose.
int s_last_file_found = 0;

// ---- Dispatch state ----
struct MissSlot {
    // A remembered miss: dispatch at pc found nothing while the three generations had these
    // values; a change to any one of them voids it.
    uint32_t pc, code_gen, watch_gen, loader_gen;
};
MissSlot s_miss[kMissSlots];
// Both start at 1 and advance_gen keeps them off 0, so a zeroed MissSlot never matches.
uint32_t s_watch_gen = 1;
uint32_t s_loader_gen = 1;

// Candidates running natively, innermost last; a call beyond 64 deep still runs but is not pushed.
int32_t s_active_stack[kActiveCap];
int s_active_depth = 0;

struct RingRecord {
    // One native call: its entry, or the interior pc on the range path, expected CRC, frame count,
    // sequence from 1 and whether it returned.
    uint32_t entry, crc, frame;
    uint64_t seq;
    uint32_t returned;
};
RingRecord s_ring[kRingSize];
// Native calls so far; a record's seq is this count just after it was bumped, so slot (seq - 1) &
// mask holds it.
uint64_t s_ring_seq = 0;

struct HotSlot {
    // Call counts per entry, kept only with PSX_RUNTIME_PERF_DIAG; a colliding entry takes over
    // the slot and restarts at 1.
    uint32_t entry;
    uint64_t calls;
};
HotSlot s_hot[kHotSlots];

// Physical entries that must not run natively; dispatch interprets them and counts each hit.
uint32_t s_block[kBlockCap];
int s_block_count = 0;
uint64_t s_block_hits = 0;

// Off makes dispatch interpret what it would have run, counted as would_run; a comparison switches
// it off for its interpreted run and back after.
bool s_native_exec = true;
// Read by the phase sampler's thread.
RelaxedAtomic<uint32_t> s_inprogress{0};

struct Probe {
    // Range-path diagnostics for one armed pc. outcome: 0 no candidate, 2 ran natively, 3
    // device_touch, 4 native off or blocked, 5 held back by the comparison gate; the initial -2
    // and -1 mean not yet recorded.
    uint32_t pc = 0;
    uint32_t count = 0;
    uint32_t found = 0;
    int32_t cand = -2;
    int32_t nranges = -1;
    int32_t matched = -1;
    int32_t outcome = -1;
    uint32_t containing = 0;
    bool armed = false;
} s_probe;

struct Counters {
    // native and interp count dispatch outcomes; would_run those refused only by native off or the
    // block list; fast_path validations that reused the sum; rehashes CRC recomputations and
    // rehash_misses the failing ones; selfmod and last_write_* the latest self-modifying write.
    uint64_t native = 0, interp = 0, would_run = 0, calls_total = 0, fast_path = 0;
    uint32_t rehashes = 0, rehash_misses = 0, revalidations = 0;
    uint64_t invalidations = 0, stale_blocked = 0;
    uint32_t selfmod = 0;
    uint64_t diff_gate = 0;
    uint32_t last_write_pc = 0, last_write_addr = 0, last_write_size = 0;
} s_count;

// The latest bad-entry report from a library and how many have arrived.
uint32_t s_bad_entry_owner = 0, s_bad_entry_pc = 0;
uint64_t s_bad_entry_count = 0;

// Example: a generation at 0xFFFFFFFF steps to 0, so the miss cache is wiped, because its stored
// values could match again, and the generation restarts at 1.
void advance_gen(uint32_t* gen) {
    if (++*gen == 0) {
        memset(s_miss, 0, sizeof s_miss);
        *gen = 1;
    }
}

// ---- Callback table ----
OverlayPgxpHooks s_pgxp_hooks;
// The table each library receives through overlay_init; fill_callbacks must run before the first
// load.
OverlayRuntimeCallbacks s_callbacks;

// True when phys lies in a range of the innermost native function on the active stack; false when
// no native call is running.
bool range_in_active_innermost(uint32_t phys) {
    if (s_active_depth == 0)
        return false;
    const NativeCandidate& c = s_cand[s_active_stack[s_active_depth - 1]];
    for (int32_t r = 0; r < c.range_count; r++)
        if (phys >= c.range_start[r] && phys - c.range_start[r] < c.range_length[r])
            return true;
    return false;
}

// Steps 1 to 6 of a check point; true when the check proceeds.
bool irq_check_gate(CPUState* cpu) {
    // Step 1: no check at all while a call unit defers interrupts.
    if (g_call_unit_depth > 0) {
        s_irq.skip_unit++;
        return false;
    }
    // Step 2: turned away during a comparison, under suppress except on every rate_limit-th call,
    // or with cd_only when bit 2 is the only pending enabled interrupt. Example: rate_limit 4 lets
    // calls 4, 8 and 12 through.
    if (s_shadow.in_shadow || (s_irq.suppress && (s_irq.rate_limit == 0 || (++s_irq.calls % s_irq.rate_limit) != 0)) ||
        (s_irq.cd_only && (i_mask & i_stat) == 4)) {
        s_irq.suppressed++;
        s_irq.skip_suppressed++;
        return false;
    }
    // Step 3: with a budget, a check sooner than budget cycles after the last permitted one is
    // dropped; only a permitted check moves the stamp.
    if (s_irq.budget) {
        const uint64_t now = psx_get_cycle_count();
        if (s_irq.last_permitted != ~0ull && now - s_irq.last_permitted < s_irq.budget) {
            s_irq.suppressed++;
            s_irq.skip_suppressed++;
            return false;
        }
        s_irq.last_permitted = now;
    }
    // Step 4: nothing both pending and enabled.
    if ((i_mask & i_stat) == 0) {
        s_irq.skip_none++;
        return false;
    }
    // Step 5: both bits of mask 0x401 must be set in the status register.
    if ((cpu->cop0[PSX_COP0_SR] & 0x401u) != 0x401u) {
        s_irq.skip_sr++;
        return false;
    }
    // Step 6: psx_interrupt_delivery_needed decides last; only a check that passes every step is
    // counted in entered.
    if (!psx_interrupt_delivery_needed(cpu)) {
        s_irq.skip_not_needed++;
        return false;
    }
    s_irq.entered++;
    return true;
}

// With defer_cd, bit 2 of i_stat is hidden during the check and set again afterwards, so this
// check does not deliver it and the bit stays pending; at selects the resume-pc form.
void run_check(CPUState* cpu, bool at, uint32_t resume_pc) {
    const bool defer = s_irq.defer_cd && (i_stat & 4u);
    if (defer)
        i_stat &= ~4u;
    if (at)
        psx_check_interrupts_at(cpu, resume_pc);
    else
        psx_check_interrupts(cpu);
    if (defer)
        i_stat |= 4u;
}

} // namespace

extern "C" {

// Callback for a library's call to a guest address: notes the call before and after, runs it in
// exec phase 3, restores the caller's phase and returns the second note's result.
int overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address) {
    dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, return_address);
    g_exec_phase = phase;
    return dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
}

// Check point with no resume address: the gate decides and run_check delivers.
void overlay_ci_wrapper(CPUState* cpu) {
    if (irq_check_gate(cpu))
        run_check(cpu, false, 0);
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc) {
    if (!irq_check_gate(cpu))
        return;
    const uint32_t phys = resume_pc & 0x1FFFFFFFu;
    // A resume point equal to the return address in ra, or inside the innermost native function's
    // own ranges, raises g_idle_note_suppress for the duration of the check.
    const bool idle_hint = phys == (cpu->gpr[31] & 0x1FFFFFFFu) || range_in_active_innermost(phys);
    if (idle_hint)
        g_idle_note_suppress++;
    run_check(cpu, true, resume_pc);
    if (idle_hint)
        g_idle_note_suppress--;
}

// The machine core's psx_advance_cycles, as the table hands it to libraries.
void overlay_advance_cycles(uint32_t cycles) {
    // Services devices unless servicing is already under way, when no service time is set (0) or
    // the count has reached it.
    auto service_if_due = [] {
        if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
            psx_devices_service_to_now();
    };
    // A pending batch is folded into this advance and cleared with its limit. Example: batch 100
    // and cycles 20 advance by 120 at once; batch 0xFFFFFFF0 with cycles 0x20 would pass 32 bits,
    // so the batch is added and serviced on its own first.
    if (g_psx_cyc_batch) {
        const uint32_t batch = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if ((uint64_t)batch + cycles > 0xFFFFFFFFull) {
            psx_cycle_count += batch;
            service_if_due();
        } else {
            cycles += batch;
        }
    }
    if (cycles == 0)
        return;
    // Conservative stepping and lockstep replay take the slow path with the combined cycles.
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(cycles);
        return;
    }
    psx_cycle_count += cycles;
    service_if_due();
}

// Callback: records owner and pc of a bad entry and raises the flag that makes run_native report
// the call as not run.
void psx_native_bad_entry(CPUState*, uint32_t owner, uint32_t pc) {
    g_native_bad_entry = 1;
    s_bad_entry_owner = owner;
    s_bad_entry_pc = pc;
    s_bad_entry_count++;
}

} // extern "C"

namespace {

// Filled on every overlay_loader_init before any load; reserved7 stays null and pgxp points at the
// static hook table of this file.
void fill_callbacks() {
    s_pgxp_hooks = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};
    OverlayRuntimeCallbacks& t = s_callbacks;
    t.dispatch_call = overlay_dispatch_call_probed;
    t.check_interrupts = overlay_ci_wrapper;
    t.check_interrupts_at = overlay_ci_at_wrapper;
    t.advance_cycles = overlay_advance_cycles;
    t.gte_execute = gte_execute;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.reserved7 = nullptr;
    t.restore_state_escape = psx_restore_state_escape;
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.native_bad_entry = psx_native_bad_entry;
    t.load_word = psx_cyc_load_word_slow;
    t.load_half = psx_cyc_load_half_slow;
    t.load_byte = psx_cyc_load_byte;
    t.lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = psx_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.pgxp = &s_pgxp_hooks;
}

// ---- Library opening ----

// Opens a library after the ownership test; null with the reason logged.
void* open_trusted(const char* path, char* err, uint32_t err_size) {
    // The ownership test comes before opening because opening runs the library's constructors; an
    // empty cache root is passed as null. Callers recognise this refusal by the exact error text
    // "unsafe library".
    if (!psx_overlay_posix_library_trusted(path, s_cache_root[0] ? s_cache_root : nullptr)) {
        loader_log("refusing unsafe library %s", path);
        snprintf(err, err_size, "unsafe library");
        return nullptr;
    }
    void* lib = psx_overlay_posix_library_open(path, err, err_size);
    return lib;
}

// ---- Cache index ----

int cache_index_find(const char* path) {
    for (int i = 0; i < s_cache_idx_count; i++)
        if (strcmp(s_cache_idx[i].path, path) == 0)
            return i;
    return -1;
}

// Example: "d/0001_x.so" becomes "d/0001_x.resident"; the last three characters are replaced
// whatever they are. Only the first 255 bytes are read, with NUL bytes turned into spaces so
// strstr looks past them.
bool path_is_resident(const char* path) {
    std::string marker(path);
    if (marker.size() < 3)
        return false;
    marker.replace(marker.size() - 3, 3, ".resident");
    FILE* f = fopen(marker.c_str(), "rb");
    if (!f)
        return false;
    char head[256];
    const size_t n = fread(head, 1, 255, f);
    fclose(f);
    head[n] = 0;
    for (size_t i = 0; i < n; i++)
        if (head[i] == 0)
            head[i] = ' ';
    return strstr(head, "tarnis bios resident shard v1") != nullptr;
}

struct ScanContext {
    uint8_t backend;
};

// Scan callback: accepts names of 20 or 29 characters with '_' at index 8, skips paths already
// indexed by an earlier scan, and returns 1 only when the index is full. New entries start zeroed:
// no preflight handle, no failure, no shortfall.
int add_posix_cache_file(const CacheFileInfo* info, void* user) {
    const ScanContext* ctx = (const ScanContext*)user;
    const size_t n = strlen(info->name);
    if ((n != 20 && n != 29) || info->name[8] != '_')
        return 0;
    if (s_cache_idx_count >= kCacheIndexCap) {
        loader_log("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run "
                   "interpreted. Raise CACHE_IDX_CAP.",
                   kCacheIndexCap, info->path);
        return 1;
    }
    if (cache_index_find(info->path) >= 0)
        return 0;
    CacheIndexEntry& e = s_cache_idx[s_cache_idx_count++];
    memset(&e, 0, sizeof e);
    e.region = info->region;
    e.key = info->key;
    e.mtime = info->mtime;
    e.backend = ctx->backend;
    e.resident = path_is_resident(info->path) ? 1 : 0;
    snprintf(e.path, sizeof e.path, "%s", info->path);
    return 0;
}

// Closes a kept preflight handle, then moves the last entry into slot i; other indices shift, so
// s_lazy and s_lazy_bundle hold valid indices only after rebuild_lazy_index, which scan_cache runs
// after its sweeps.
void cache_index_remove(int i) {
    psx_overlay_posix_library_close(s_cache_idx[i].preflight_handle);
    s_cache_idx_count--;
    if (i != s_cache_idx_count)
        s_cache_idx[i] = s_cache_idx[s_cache_idx_count];
}

struct SweepContext {
    int rejected = 0;
    int kept = 0;
};

// Opens each library of the directory to read overlay_abi. An indexed library with the current ABI
// keeps its first handle for load_one_dll; every other handle is closed. A rejected library leaves
// the index but its file stays.
int posix_abi_sweep_file(const CacheFileInfo* info, void* user) {
    SweepContext* ctx = (SweepContext*)user;
    char err[256] = "";
    bool rejected = false;
    if (!psx_overlay_posix_library_trusted(info->path, s_cache_root[0] ? s_cache_root : nullptr)) {
        loader_log("refusing unsafe library %s", info->path);
        rejected = true;
    } else {
        void* lib = psx_overlay_posix_library_open(info->path, err, sizeof err);
        if (!lib) {
            loader_log("ABI preflight rejecting unloadable %s: %s", info->path, err);
            rejected = true;
        } else {
            auto abi_fn = (uint32_t(*)(void))psx_overlay_posix_library_symbol(lib, "overlay_abi");
            const uint32_t abi = abi_fn ? abi_fn() : 0;
            const int i = abi == OVERLAY_ABI_VERSION ? cache_index_find(info->path) : -1;
            if (i >= 0 && !s_cache_idx[i].preflight_handle)
                s_cache_idx[i].preflight_handle = lib; // mapped once: its load reuses it
            else
                psx_overlay_posix_library_close(lib);
            if (abi == OVERLAY_ABI_VERSION) {
                ctx->kept++;
            } else {
                loader_log("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", info->path, abi, OVERLAY_ABI_VERSION);
                rejected = true;
            }
        }
    }
    if (rejected) {
        const int i = cache_index_find(info->path);
        if (i >= 0)
            cache_index_remove(i);
        ctx->rejected++;
    }
    return 0;
}

// The marker ".abi_<version>.ok" skips the sweep for a directory already found clean under this
// ABI; only a sweep that rejected nothing writes it, so after any rejection the next scan sweeps
// again. A missing directory is neither swept nor marked.
void abi_preflight_sweep(const char* dir) {
    char marker[OVERLAY_PATH_MAX + 32];
    snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, OVERLAY_ABI_VERSION);
    struct stat st;
    if (stat(marker, &st) == 0)
        return;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    SweepContext ctx;
    psx_overlay_posix_scan_cache_dir(dir, posix_abi_sweep_file, &ctx);
    if (ctx.rejected) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", ctx.rejected, ctx.kept, dir);
        return;
    }
    if (FILE* f = fopen(marker, "wb"))
        fclose(f);
}

// Appends at the page's tail so each page lists its items in insertion order; with no links left
// it sets the overflow flag and fails.
bool lazy_link_page(int32_t item, uint32_t page) {
    if (s_lazy_links_used >= kLazyLinkCap) {
        s_lazy_overflow = true;
        return false;
    }
    const int32_t link = s_lazy_links_used++;
    s_lazy_links[link] = {item, -1};
    if (s_lazy_page_tail[page] < 0)
        s_lazy_page_head[page] = link;
    else
        s_lazy_links[s_lazy_page_tail[page]].next = link;
    s_lazy_page_tail[page] = link;
    return true;
}

// Links one function into every page its ranges touch, once per page.
bool lazy_link_ranges(int32_t item, const ManifestFunction& fn) {
    // Each range also goes to overlay_watch_set_range, even outside RAM. Example: start 0x1FF0 and
    // length 0x20 span pages 1 and 2; a second range in page 2 is not linked again thanks to this
    // bitmap. A range running past 2 MB stops at page 511.
    uint32_t linked[kPages / 32] = {};
    for (int32_t r = 0; r < fn.range_count; r++) {
        const uint32_t start = fn.range_start[r] & 0x1FFFFFFFu;
        overlay_watch_set_range(start, fn.range_length[r]);
        if (start >= kRamBytes)
            continue;
        uint32_t last = (start + fn.range_length[r] - 1) >> 12;
        if (last > kPages - 1)
            last = kPages - 1;
        for (uint32_t page = start >> 12; page <= last; page++) {
            if (linked[page >> 5] & (1u << (page & 31)))
                continue;
            linked[page >> 5] |= 1u << (page & 31);
            if (!lazy_link_page(item, page))
                return false;
        }
    }
    return true;
}

// Rebuilds the lazy table from the .ranges manifests of indexed ".so" files after clearing every
// list and the exact bitmap; each entry's counts are reset first, so a library without a manifest
// shows zero.
void rebuild_lazy_index() {
    memset(s_exact_bitmap, 0, sizeof s_exact_bitmap);
    s_lazy_used = 0;
    s_lazy_links_used = 0;
    s_lazy_overflow = false;
    memset(s_lazy_hash_head, 0xFF, sizeof s_lazy_hash_head);
    memset(s_lazy_hash_first, 0xFF, sizeof s_lazy_hash_first);
    memset(s_lazy_bundle, 0xFF, sizeof s_lazy_bundle);
    memset(s_lazy_page_head, 0xFF, sizeof s_lazy_page_head);
    memset(s_lazy_page_tail, 0xFF, sizeof s_lazy_page_tail);
    bool stop = false;
    for (int i = 0; i < s_cache_idx_count && !stop; i++) {
        CacheIndexEntry& e = s_cache_idx[i];
        e.manifest_count = 0;
        e.lazy_count = 0;
        e.parsed = 0;
        const size_t n = strlen(e.path);
        if (n <= 2 || strcmp(e.path + n - 3, ".so") != 0)
            continue;
        std::string manifest(e.path);
        manifest.replace(manifest.size() - 3, 3, ".ranges");
        int32_t count = 0;
        ManifestFunction* records = parse_manifest(manifest.c_str(), &count, nullptr, nullptr, nullptr);
        if (!records)
            continue;
        e.parsed = 1;
        e.manifest_count = count;
        for (int32_t k = 0; k < count && !stop; k++) {
            const ManifestFunction& fn = records[k];
            if (!fn.valid || fn.range_count < 1)
                continue;
            const uint32_t entry = fn.entry & 0x1FFFFFFFu;
            // Set before the capacity check, so even the record that hits the cap is reported by
            // overlay_loader_is_candidate.
            exact_bit_set(entry);
            if (s_lazy_used >= kLazyCap) {
                s_lazy_overflow = true;
                stop = true;
                break;
            }
            const int32_t item = s_lazy_used++;
            LazyManifestEntry& le = s_lazy[item];
            le.cache_index = i;
            le.fn = fn;
            le.gen_sum = 0;
            le.state = 255;
            // Pushed on the front: a library's bundle and each hash chain list the newest record
            // first.
            le.next_bundle = s_lazy_bundle[i];
            s_lazy_bundle[i] = item;
            const uint32_t slot = entry_hash(entry);
            if (s_lazy_hash_head[slot] < 0)
                s_lazy_hash_first[slot] = item;
            le.next_hash = s_lazy_hash_head[slot];
            s_lazy_hash_head[slot] = item;
            e.lazy_count++;
            // Running out of links also stops the whole rebuild; the item just added keeps only
            // the pages linked so far.
            if (!lazy_link_ranges(item, fn))
                stop = true;
        }
        free(records);
    }
    // The bitmap was cleared above, so the entries of candidates already registered are marked
    // again.
    for (int c = 0; c < s_cand_used; c++)
        exact_bit_set(s_cand[c].entry);
}

// Run only when nothing was indexed: the tag is the last component of this build's gcc cache
// directory, and a directory with any other tag under either backend is reported as a mismatch.
void report_other_tags() {
    const std::string tag =
        TarnisV4::overlay_cache_directories("", "", s_config_hash)
            .gcc.substr(TarnisV4::overlay_cache_directories("", "", s_config_hash).gcc.rfind('/') + 1);
    const char* backends[2] = {"gcc", "tcc"};
    for (const char* backend : backends) {
        char arch_dir[OVERLAY_PATH_MAX];
        snprintf(arch_dir, sizeof arch_dir, "%s/%s/%s/%s", s_cache_root, s_game_id, backend,
                 TarnisV4::kOverlayCachePlatform);
        char other[256];
        if (psx_overlay_posix_find_other_cache_tag(arch_dir, tag.c_str(), other, sizeof other))
            loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                       "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                       "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
                       "to match THIS build's framework.",
                       backend, tag.c_str(), backend, other);
    }
}

// Lists the index on stderr only when PSX_OVERLAY_CACHE_INVENTORY is on.
void print_inventory() {
    if (!env_on("PSX_OVERLAY_CACHE_INVENTORY"))
        return;
    fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_idx_count,
            TarnisV4::kOverlayCachePlatform);
    for (int i = 0; i < s_cache_idx_count; i++) {
        const CacheIndexEntry& e = s_cache_idx[i];
        const char* slash = strrchr(e.path, '/');
        fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.region,
                e.lazy_count, e.resident ? ", BIOS-resident" : "");
    }
    fflush(stderr);
}

// Each backend directory is indexed and then swept, so the sweep attaches preflight handles to
// fresh entries and removes rejected ones before the lazy index is built over the survivors.
// Resident flags are recomputed for all entries, older ones included.
void scan_cache() {
    const uint8_t backends[2] = {kBackendGcc, kBackendTcc};
    for (int b = 0; b < 2; b++) {
        ScanContext ctx{backends[b]};
        psx_overlay_posix_scan_cache_dir(s_backend_dir[b], add_posix_cache_file, &ctx);
        abi_preflight_sweep(s_backend_dir[b]);
    }
    for (int i = 0; i < s_cache_idx_count; i++)
        s_cache_idx[i].resident = path_is_resident(s_cache_idx[i].path) ? 1 : 0;
    rebuild_lazy_index();
    if (s_cache_idx_count == 0)
        report_other_tags();
    print_inventory();
}

// Linear search of the loaded paths; exact string match.
bool path_loaded(const char* path) {
    for (int i = 0; i < s_loaded_count; i++)
        if (strcmp(s_loaded_paths[i], path) == 0)
            return true;
    return false;
}

} // namespace

// ---- Library loading ----
namespace {

// Reads the backend from a path component named gcc or tcc in any case, gcc winning when both
// appear; an indexed path takes its entry's backend instead. The index position goes to
// *index_position, -1 when not indexed.
uint8_t backend_of_path(const char* path, int* index_position) {
    uint8_t backend = 0;
    bool gcc = false, tcc = false;
    const char* p = path;
    while (*p) {
        const char* end = p + strcspn(p, "/\\");
        const size_t n = (size_t)(end - p);
        if (n == 3 && strncasecmp(p, "gcc", 3) == 0)
            gcc = true;
        else if (n == 3 && strncasecmp(p, "tcc", 3) == 0)
            tcc = true;
        p = *end ? end + 1 : end;
    }
    backend = gcc ? kBackendGcc : tcc ? kBackendTcc : 0;
    *index_position = cache_index_find(path);
    if (*index_position >= 0)
        backend = s_cache_idx[*index_position].backend;
    return backend;
}

// Compares what identifies a pair: entry, CRC, validity, range count and each range with its start
// masked to the physical address.
bool same_records(const ManifestFunction* a, const ManifestFunction* b, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        if (a[i].entry != b[i].entry || a[i].expected_crc != b[i].expected_crc || a[i].valid != b[i].valid ||
            a[i].range_count != b[i].range_count)
            return false;
        for (int32_t r = 0; r < a[i].range_count; r++)
            if ((a[i].range_start[r] & 0x1FFFFFFFu) != (b[i].range_start[r] & 0x1FFFFFFFu) ||
                a[i].range_length[r] != b[i].range_length[r])
                return false;
    }
    return true;
}

} // namespace

// Provenance -1 never matches, so such libraries are never taken for duplicates; a match needs
// equal backend, provenance, id and identical records.
extern "C" int loaded_pair_find(int32_t backend, int32_t provenance, uint64_t pair_id, const ManifestFunction* records,
                                int32_t count) {
    if (provenance == -1)
        return -1;
    for (int i = 0; i < s_pair_count; i++) {
        const LoadedPair& p = s_pairs[i];
        if (p.backend == backend && p.provenance == provenance && p.pair_id == pair_id && p.records &&
            p.count == count && same_records(p.records, records, count))
            return i;
    }
    return -1;
}

// Keeps a private copy of the records; provenance -1, no records, a full table or an existing
// match commits nothing.
extern "C" void loaded_pair_commit(int32_t backend, int32_t provenance, uint64_t pair_id,
                                   const ManifestFunction* records, int32_t count) {
    if (provenance == -1 || count <= 0 || s_pair_count >= kPairCap ||
        loaded_pair_find(backend, provenance, pair_id, records, count) >= 0)
        return;
    ManifestFunction* copy = (ManifestFunction*)malloc((size_t)count * sizeof(ManifestFunction));
    if (!copy)
        return;
    memcpy(copy, records, (size_t)count * sizeof(ManifestFunction));
    s_pairs[s_pair_count++] = {pair_id, copy, count, backend, provenance};
}

namespace {

// The sum wraps in 32 bits; the code here takes an equal sum to mean the pages were not written.
uint32_t pagegen_sum(const uint32_t* starts, const uint32_t* lengths, int32_t count) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < count; r++)
        sum += overlay_watch_pagegen_sum(starts[r] & 0x1FFFFFFFu, lengths[r]);
    return sum;
}

// Matches only when the CRC of live RAM equals the expected one and ranges_delay_slots_hashed
// agrees; the CRC goes to crc_out either way.
bool ranges_match_ram(const uint32_t* starts, const uint32_t* lengths, int32_t count, uint32_t expected,
                      uint32_t* crc_out) {
    const uint32_t crc = overlay_ranges_crc(starts, lengths, count);
    *crc_out = crc;
    return crc == expected && ranges_delay_slots_hashed(starts, lengths, count);
}

// Linear probing from the hashed slot; candidates with one entry share a slot's chain, highest
// backend first and newest first within a backend. Example: chain A(2), B(1); a new C(2) goes
// before A, a new D(1) between A and B. Entry 0 or a full table leaves it unindexed.
void index_insert(int32_t c) {
    NativeCandidate& cand = s_cand[c];
    const uint32_t key = cand.entry;
    if (key == 0)
        return;
    uint32_t slot = (key * 31153u) & 0xFFFFu;
    for (int probe = 0; probe < kIndexSlots; probe++, slot = (slot + 1) & 0xFFFFu) {
        IndexSlot& s = s_idx[slot];
        if (s.key == key) {
            if (s_cand[s.head].backend > cand.backend) {
                int32_t at = s.head;
                while (s_cand[at].next >= 0 && s_cand[s_cand[at].next].backend > cand.backend)
                    at = s_cand[at].next;
                cand.next = s_cand[at].next;
                s_cand[at].next = c;
            } else {
                cand.next = s.head;
                s.head = c;
            }
            return;
        }
        if (s.key == 0) {
            s.key = key;
            s.head = c;
            cand.next = -1;
            return;
        }
    }
}

// Stops at the first free slot; no slot is ever emptied, so a probe run never has gaps.
int32_t index_head(uint32_t phys) {
    if (phys == 0)
        return -1;
    uint32_t slot = (phys * 31153u) & 0xFFFFu;
    for (int probe = 0; probe < kIndexSlots; probe++, slot = (slot + 1) & 0xFFFFu) {
        const IndexSlot& s = s_idx[slot];
        if (s.key == phys)
            return s.head;
        if (s.key == 0)
            return -1;
    }
    return -1;
}

// Same page linking as lazy_link_ranges but for candidates and without watch ranges; overflow
// makes find_by_range scan every candidate.
void range_link(int32_t c) {
    const NativeCandidate& cand = s_cand[c];
    uint32_t linked[kPages / 32] = {};
    for (int32_t r = 0; r < cand.range_count; r++) {
        const uint32_t start = cand.range_start[r];
        if (start >= kRamBytes)
            continue;
        uint32_t last = (start + cand.range_length[r] - 1) >> 12;
        if (last > kPages - 1)
            last = kPages - 1;
        for (uint32_t page = start >> 12; page <= last; page++) {
            if (linked[page >> 5] & (1u << (page & 31)))
                continue;
            linked[page >> 5] |= 1u << (page & 31);
            if (s_range_links_used >= kRangeLinkCap) {
                s_range_overflow = true;
                return;
            }
            const int32_t link = s_range_links_used++;
            s_range_links[link] = {c, -1};
            if (s_range_page_tail[page] < 0)
                s_range_page_head[page] = link;
            else
                s_range_links[s_range_page_tail[page]].next = link;
            s_range_page_tail[page] = link;
        }
    }
}

// Registers one manifest record; true when a candidate was made.
bool register_record(void* lib, const ManifestFunction& fn, int32_t owner, uint8_t backend) {
    // Checks in order: the entry export, room in the table, then structure; only running out of
    // room is counted in s_dropped.
    auto native = (void (*)(CPUState*))psx_overlay_posix_library_entry(lib, fn.entry);
    if (!native)
        return false;
    if (s_cand_used >= kCandCap) {
        s_dropped++;
        return false;
    }
    if (!man_structurally_valid(&fn))
        return false;
    const int32_t c = s_cand_used++;
    NativeCandidate& cand = s_cand[c];
    memset(&cand, 0, sizeof cand);
    cand.entry = fn.entry & 0x1FFFFFFFu;
    cand.fn = native;
    cand.owner = owner;
    cand.backend = backend;
    cand.next = -1;
    cand.range_count = fn.range_count;
    for (int32_t r = 0; r < fn.range_count; r++) {
        cand.range_start[r] = fn.range_start[r] & 0x1FFFFFFFu;
        cand.range_length[r] = fn.range_length[r];
        // Registered with overlay_watch_set_range, as lazy records are.
        overlay_watch_set_range(cand.range_start[r], cand.range_length[r]);
    }
    cand.expected_crc = fn.expected_crc;
    // The baseline sum and an immediate CRC check make the candidate valid (0) or stale (1) from
    // the start.
    cand.val_gen = pagegen_sum(cand.range_start, cand.range_length, cand.range_count);
    uint32_t crc;
    cand.state =
        ranges_match_ram(cand.range_start, cand.range_length, cand.range_count, cand.expected_crc, &crc) ? 0 : 1;
    index_insert(c);
    exact_bit_set(cand.entry);
    range_link(c);
    // A new candidate can change find_by_range's answer for pcs in its ranges, so every cached
    // lookup is voided.
    if (++s_range_gen == 0)
        s_range_gen = 1;
    if (cand.state == 0)
        s_valid_count++;
    return true;
}

// Refusal cleanup after the manifest was parsed and the library opened.
void free_refused(ManifestFunction* records, void* lib) {
    free(records);
    psx_overlay_posix_library_close(lib);
}

} // namespace

// Returns the count registered, -1 for a duplicate pair that reuses an existing bundle, 0 on
// refusal. A handle passed in belongs to this call: every path uses or closes it.
extern "C" int load_one_dll(const char* path, void* handle) {
    int index_position = -1;
    const uint8_t backend = backend_of_path(path, &index_position);
    // The preflight's handle holds the very file it checked; every refusal
    // below closes it like any other handle.
    if (index_position >= 0 && s_cache_idx[index_position].preflight_handle) {
        if (!handle)
            handle = s_cache_idx[index_position].preflight_handle;
        else
            psx_overlay_posix_library_close(s_cache_idx[index_position].preflight_handle);
        s_cache_idx[index_position].preflight_handle = nullptr;
    }
    if (s_loaded_count >= kLoadedCap) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                   "MAX_LOADED_DLLS.",
                   kLoadedCap, path);
        psx_overlay_posix_library_close(handle);
        return 0;
    }

    // Example: "c/1234_ab.so" gives "c/1234_ab.ranges"; a path without ".so" gets ".ranges"
    // appended.
    char manifest[800];
    const size_t n = strlen(path);
    if (n >= 3 && strcmp(path + n - 3, ".so") == 0)
        snprintf(manifest, sizeof manifest, "%.*s.ranges", (int)(n - 3), path);
    else
        snprintf(manifest, sizeof manifest, "%s.ranges", path);
    int32_t count = 0, has_pair = 0, provenance = 0;
    uint64_t pair_id = 0;
    ManifestFunction* records = parse_manifest(manifest, &count, &pair_id, &has_pair, &provenance);
    if (!records) {
        loader_log("no/empty manifest %s — DLL left to interpreter", manifest);
        psx_overlay_posix_library_close(handle);
        return 0;
    }
    // A duplicate needs a pair id in the manifest and an identical pair already committed.
    const bool duplicate = has_pair && loaded_pair_find(backend, provenance, pair_id, records, count) >= 0;

    const int room = kCandCap - s_cand_used;
    // Only indexed, non-duplicate libraries meet this early check; unindexed ones meet the room
    // check later. Example: with 0 slots left and lazy_count 12, 12 go into s_dropped, otherwise
    // count does; the message is logged once per entry.
    if (index_position >= 0 && !duplicate) {
        CacheIndexEntry& e = s_cache_idx[index_position];
        if (e.shortfall || room < count) {
            if (!e.shortfall) {
                const int32_t want = room == 0 ? (e.lazy_count > 0       ? e.lazy_count
                                                  : e.manifest_count > 0 ? e.manifest_count
                                                                         : 1)
                                               : count;
                e.shortfall = 1;
                s_dropped += (uint64_t)want;
                loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots "
                           "remain); native coverage is falling back to the interpreter",
                           kCandCap, e.path, want, room);
            }
            free_refused(records, handle);
            return 0;
        }
    }

    // Without a preflight or published handle the file is opened here, after the ownership test.
    void* lib = handle;
    if (!lib) {
        char err[256] = "";
        lib = open_trusted(path, err, sizeof err);
        if (!lib) {
            if (strcmp(err, "unsafe library") != 0)
                loader_log("dlopen(%s) failed: %s", path, err);
            free(records);
            return 0;
        }
    }
    auto abi_fn = (uint32_t(*)(void))psx_overlay_posix_library_symbol(lib, "overlay_abi");
    const uint32_t abi = abi_fn ? abi_fn() : 0;
    // Each refusal from here on closes the library and frees the records, leaving the file where
    // it is.
    if (abi != OVERLAY_ABI_VERSION) {
        loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", path, abi,
                   OVERLAY_ABI_VERSION);
        free_refused(records, lib);
        return 0;
    }
    auto pair_fn = (uint64_t(*)(void))psx_overlay_posix_library_symbol(lib, "overlay_pair_id");
    // The pair id export must exist exactly when the manifest has a pair id, and the two values
    // must be equal.
    if ((pair_fn != nullptr) != (has_pair != 0) || (pair_fn && pair_fn() != pair_id)) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                   path);
        free_refused(records, lib);
        return 0;
    }
    auto init_fn = (void (*)(const OverlayRuntimeCallbacks*))psx_overlay_posix_library_symbol(lib, "overlay_init");
    if (!init_fn) {
        loader_log("no overlay_init in %s", path);
        free_refused(records, lib);
        return 0;
    }
    // Every manifest entry must be exported; a single missing one rejects the whole library.
    for (int32_t i = 0; i < count; i++) {
        if (!psx_overlay_posix_library_entry(lib, records[i].entry)) {
            loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path,
                       records[i].entry);
            free_refused(records, lib);
            return 0;
        }
    }
    auto flush_fn = (void (*)(void))psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles");
    if (!flush_fn) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
        free_refused(records, lib);
        return 0;
    }

    int result = 0;
    // A duplicate is closed but still recorded as loaded, so it is not tried again, and it takes
    // no owner slot.
    if (duplicate) {
        s_pair_aliases++;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        psx_overlay_posix_library_close(lib);
        result = -1;
    } else {
        // The owner is the next free slot; s_owner_count grows only when registration succeeds, so
        // a failed attempt's slot is reused.
        const int32_t owner = s_owner_count;
        if (owner >= kOwnerCap) {
            loader_log("overlay DLL owner table full for %s", path);
            free_refused(records, lib);
            return 0;
        }
        if (kCandCap - s_cand_used < count) {
            s_dropped += (uint64_t)count;
            loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                       "native coverage is falling back to the interpreter",
                       kCandCap, path, count);
            free_refused(records, lib);
            return 0;
        }
        // overlay_init runs before any function is registered, handing the library the callback
        // table.
        init_fn(&s_callbacks);
        s_owner_flush[owner] = flush_fn;
        const uint64_t dropped_before = s_dropped;
        int registered = 0;
        // Records with entry 0 or no ranges are skipped; registered then falls short of count, so
        // the pair is not committed.
        for (int32_t i = 0; i < count; i++)
            if (records[i].entry != 0 && records[i].range_count != 0 &&
                register_record(lib, records[i], owner, backend))
                registered++;
        if (has_pair && registered == count)
            loaded_pair_commit(backend, provenance, pair_id, records, count);
        const uint64_t dropped = s_dropped - dropped_before;
        if (dropped == 0)
            loader_log("loaded %s -> %d manifest candidates", path, registered);
        else
            loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                       "falling back to the interpreter. Raise CAND_CAP.",
                       kCandCap, path, registered, (unsigned long long)dropped);
        // Nothing registered: the owner's flush slot is cleared and the library closed.
        if (registered == 0) {
            s_owner_flush[owner] = nullptr;
            free_refused(records, lib);
            return 0;
        }
        result = registered;
    }
    free(records);
    // A new library can serve pcs remembered as misses, so the loader generation voids the miss
    // cache.
    advance_gen(&s_loader_gen);
    snprintf(s_loaded_paths[s_loaded_count++], OVERLAY_PATH_MAX, "%s", path);
    if (result > 0)
        s_owner_count++;
    return result;
}

// ---- Lazy region loading ----
namespace {

// Returns the cached verdict while the sum is unchanged; the initial state 255 forces the first
// CRC. A structurally invalid record is marked not matching without a CRC.
bool lazy_man_matches(LazyManifestEntry& le) {
    if (!man_structurally_valid(&le.fn)) {
        le.state = 1;
        return false;
    }
    const uint32_t sum = pagegen_sum(le.fn.range_start, le.fn.range_length, le.fn.range_count);
    if (le.state <= 1 && sum == le.gen_sum)
        return le.state == 0;
    uint32_t crc;
    const bool match =
        ranges_match_ram(le.fn.range_start, le.fn.range_length, le.fn.range_count, le.fn.expected_crc, &crc);
    le.gen_sum = sum;
    s_last_crc = crc;
    le.state = match ? 0 : 1;
    return match;
}

// Not failed, not refused for shortfall and not yet loaded.
bool library_usable(int ci) {
    const CacheIndexEntry& e = s_cache_idx[ci];
    return !e.load_failed && !e.shortfall && !path_loaded(e.path);
}

// Example: a manifest of 10 with 9 in the lazy table, the cap having cut it, is never complete;
// otherwise every record must match live RAM now.
bool library_complete(int ci) {
    const CacheIndexEntry& e = s_cache_idx[ci];
    if (e.manifest_count <= 0 || e.manifest_count != e.lazy_count)
        return false;
    for (int32_t item = s_lazy_bundle[ci]; item >= 0; item = s_lazy[item].next_bundle)
        if (!lazy_man_matches(s_lazy[item]))
            return false;
    return true;
}

// Example: two builds of one region with the same backend: the newer mtime wins, and equal times
// fall back to the larger path.
bool better(int a, int b) { // is library a better than b
    if (b < 0)
        return true;
    const CacheIndexEntry &x = s_cache_idx[a], &y = s_cache_idx[b];
    if (x.backend != y.backend)
        return x.backend > y.backend;
    if (x.mtime != y.mtime)
        return x.mtime > y.mtime;
    return strcmp(x.path, y.path) > 0;
}

bool range_contains(const ManifestFunction& fn, uint32_t phys) {
    for (int32_t r = 0; r < fn.range_count; r++) {
        const uint32_t start = fn.range_start[r] & 0x1FFFFFFFu;
        if (phys >= start && phys - start < fn.range_length[r])
            return true;
    }
    return false;
}

// Walks down while the page below is marked dirty, never below the floor page. Example: pc 0x12345
// under g_overlay_region_floor with pages 0x11 and 0x10 dirty gives region 0x10000, page 16 being
// the floor.
uint32_t region_of(uint32_t pc) {
    uint32_t page = pc >> 12;
    uint32_t floor_page = pc <= 0xFFFF ? 0 : pc < g_overlay_region_floor ? 16 : g_overlay_region_floor >> 12;
    while (page > floor_page && page - 1 < kPages &&
           (dirty_ram_get_bitmap_word((page - 1) >> 5) >> ((page - 1) & 31) & 1))
        page--;
    return page << 12;
}

// Each round picks one library for pc and loads it; a load that registers nothing, a duplicate
// included, marks the library failed and the next round looks again, at most once per indexed
// library. Returns 1 once a load registered candidates.
int try_load_region(uint32_t pc) {
    if (s_load_frozen || psx_netplay_is_resimulating())
        return 0;
    const uint32_t region = region_of(pc);
    bool known = false;
    for (int i = 0; i < s_examined_count; i++)
        known |= s_examined[i] == region;
    if (!known && s_examined_count < kExaminedCap)
        s_examined[s_examined_count++] = region;

    for (int round = 0; round < s_cache_idx_count; round++) {
        // best_exact: a usable library of pc's own region whose matching record starts at pc;
        // best_complete: any usable, complete library with such a record, of any region.
        int best_exact = -1, best_complete = -1;
        const uint32_t slot = entry_hash(pc);
        for (int32_t item = s_lazy_hash_head[slot]; item >= 0; item = s_lazy[item].next_hash) {
            LazyManifestEntry& le = s_lazy[item];
            const int ci = le.cache_index;
            if ((le.fn.entry & 0x1FFFFFFFu) != pc || !library_usable(ci) || !lazy_man_matches(le))
                continue;
            if (s_cache_idx[ci].region == region && better(ci, best_exact))
                best_exact = ci;
            if (library_complete(ci) && better(ci, best_complete))
                best_complete = ci;
        }
        int best_range = -1;
        // Only without an exact match: libraries of pc's region with a matching function that
        // contains pc but starts elsewhere, found through the page lists.
        if (best_exact < 0 && pc < kRamBytes) {
            for (int32_t link = s_lazy_page_head[pc >> 12]; link >= 0; link = s_lazy_links[link].next) {
                LazyManifestEntry& le = s_lazy[s_lazy_links[link].item];
                const int ci = le.cache_index;
                if ((le.fn.entry & 0x1FFFFFFFu) == pc || s_cache_idx[ci].region != region || !library_usable(ci) ||
                    !range_contains(le.fn, pc) || !lazy_man_matches(le))
                    continue;
                if (better(ci, best_range))
                    best_range = ci;
                if (library_complete(ci) && better(ci, best_complete))
                    best_complete = ci;
            }
        }
        // A complete library wins unless the other choice has a strictly higher backend. Example:
        // exact with backend 1 and complete with backend 2 picks the complete one; exact 2 and
        // complete 1 picks the exact one.
        const int other = best_exact >= 0 ? best_exact : best_range;
        int chosen;
        if (best_complete < 0)
            chosen = other;
        else if (other >= 0 && s_cache_idx[other].backend > s_cache_idx[best_complete].backend)
            chosen = other;
        else
            chosen = best_complete;
        if (chosen < 0)
            return 0;
        CacheIndexEntry& e = s_cache_idx[chosen];
        if (library_usable(chosen) && e.manifest_count > 0) {
            s_last_file_found = 1;
            if (load_one_dll(e.path, nullptr) > 0)
                return 1;
        }
        // Marking the failure keeps later rounds and later dispatches from choosing this library
        // again.
        e.load_failed = 1;
    }
    return 0;
}

} // namespace

// Masks pc to its physical address first.
extern "C" int overlay_loader_try_load_region(uint32_t pc) {
    return try_load_region(pc & 0x1FFFFFFFu);
}

// ---- Published hand-over ----
struct PublishedLibrary {
    // Opened by overlay_loader_prepare_published and either handed to
    // overlay_loader_commit_published or closed by overlay_loader_discard_prepared; path is
    // canonical.
    void* handle;
    char path[OVERLAY_PATH_MAX];
};

namespace {

// Example: root "/cache/" is trimmed to "/cache"; "/cache/g/x.so" passes the prefix test,
// "/cachex/x.so" fails because the next character is not a separator. The file name must then
// parse as a cache name; nothing passes before the loader is active.
bool published_path_valid(const char* path, char* canonical, uint32_t canonical_size) {
    if (!s_active || !path || !*path)
        return false;
    if (!s_canonical_root_done) {
        if (!overlay_path_canonicalize(s_cache_root, s_canonical_root, sizeof s_canonical_root)) {
            loader_log("publication rejected: cache root %s does not canonicalize", s_cache_root);
            return false;
        }
        s_canonical_root_done = true;
    }
    if (!overlay_path_canonicalize(path, canonical, canonical_size))
        return false;
    size_t n = strlen(s_canonical_root);
    while (n > 1 && (s_canonical_root[n - 1] == '/' || s_canonical_root[n - 1] == '\\'))
        n--;
    if (strncmp(canonical, s_canonical_root, n) != 0 || (canonical[n] != '/' && canonical[n] != '\\'))
        return false;
    const char* name = strrchr(canonical, '/');
    return psx_overlay_cache_name_parse(name ? name + 1 : canonical, nullptr, nullptr) != 0;
}

} // namespace

extern "C" {

// Opening here runs the library's constructors; nothing is registered until commit.
PublishedLibrary* overlay_loader_prepare_published(const char* path) {
    char canonical[OVERLAY_PATH_MAX];
    if (!published_path_valid(path, canonical, sizeof canonical))
        return nullptr;
    char err[256];
    void* lib = open_trusted(canonical, err, sizeof err);
    if (!lib)
        return nullptr;
    PublishedLibrary* record = (PublishedLibrary*)calloc(1, sizeof(PublishedLibrary));
    if (!record) {
        psx_overlay_posix_library_close(lib);
        return nullptr;
    }
    record->handle = lib;
    snprintf(record->path, sizeof record->path, "%s", canonical);
    return record;
}

// Checks the path again; a frozen or resimulating loader, or a path already loaded, closes the
// handle instead. Otherwise load_one_dll owns it. The record is always freed and the result is
// load_one_dll's, -1 for a duplicate.
int overlay_loader_commit_published(PublishedLibrary* record) {
    if (!record)
        return 0;
    int result = 0;
    char canonical[OVERLAY_PATH_MAX];
    if (s_load_frozen || psx_netplay_is_resimulating()) {
        psx_overlay_posix_library_close(record->handle);
    } else if (published_path_valid(record->path, canonical, sizeof canonical) && !path_loaded(record->path)) {
        result = load_one_dll(record->path, record->handle);
    } else {
        psx_overlay_posix_library_close(record->handle);
    }
    free(record);
    return result;
}

// Closes the handle and frees a record that will not be committed.
void overlay_loader_discard_prepared(PublishedLibrary* record) {
    if (!record)
        return;
    psx_overlay_posix_library_close(record->handle);
    free(record);
}

// 1 when some parsed, fully indexed, not failed library for region and key has every record
// matching live RAM; CRCs are computed afresh and no cached state is changed.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t key) {
    for (int i = 0; i < s_cache_idx_count; i++) {
        const CacheIndexEntry& e = s_cache_idx[i];
        if (!e.parsed || e.load_failed || e.region != region || e.key != key || e.manifest_count <= 0 ||
            e.manifest_count != e.lazy_count)
            continue;
        bool all = true;
        for (int32_t item = s_lazy_bundle[i]; item >= 0 && all; item = s_lazy[item].next_bundle) {
            const ManifestFunction& fn = s_lazy[item].fn;
            uint32_t crc;
            all = ranges_match_ram(fn.range_start, fn.range_length, fn.range_count, fn.expected_crc, &crc);
        }
        if (all)
            return 1;
    }
    return 0;
}

} // extern "C"

// ---- Dispatch ----
namespace {

// Validates a candidate against RAM; `count_revalidation` for the chain walk.
bool candidate_validate(NativeCandidate& c, bool count_revalidation) {
    // Callers skip blacklisted (state 2) candidates first. With an unchanged sum a valid candidate
    // passes and a stale one fails without a CRC; otherwise the CRC decides, and the state, the
    // valid count and the counters follow the change.
    const uint32_t sum = pagegen_sum(c.range_start, c.range_length, c.range_count);
    if (sum == c.val_gen) {
        if (c.state == 0) {
            s_count.fast_path++;
            return true;
        }
        if (c.state == 1)
            return false;
    }
    uint32_t crc;
    const bool match = ranges_match_ram(c.range_start, c.range_length, c.range_count, c.expected_crc, &crc);
    s_count.rehashes++;
    s_last_crc = crc;
    c.val_gen = sum;
    if (match) {
        if (c.state != 0) {
            if (count_revalidation)
                s_count.revalidations++;
            s_valid_count++;
        }
        c.state = 0;
        return true;
    }
    s_count.rehash_misses++;
    if (c.state == 0) {
        s_count.invalidations++;
        if (s_valid_count > 0)
            s_valid_count--;
    }
    c.state = 1;
    s_count.stale_blocked++;
    return false;
}

// Only a candidate whose entry is the lowest start among its ranges may run from an interior pc.
// Example: ranges at 0x1000 and 0x1800 with entry 0x1000 qualify for pc 0x1804; with entry 0x1800
// they would not.
bool range_candidate_matches(int32_t ci, uint32_t p) {
    NativeCandidate& c = s_cand[ci];
    if (c.state == 2 || c.range_count == 0)
        return false;
    bool inside = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int32_t r = 0; r < c.range_count; r++) {
        inside |= p >= c.range_start[r] && p - c.range_start[r] < c.range_length[r];
        if (c.range_start[r] < lowest)
            lowest = c.range_start[r];
    }
    if (!inside || lowest != c.entry)
        return false;
    return candidate_validate(c, false);
}

// Linear over at most 64 entries; each hit is counted.
bool native_blocked(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_block_count; i++)
        if (s_block[i] == p) {
            s_block_hits++;
            return true;
        }
    return false;
}

// True when some lazy record starts exactly at p, whether or not its library is loaded.
bool lazy_exact_exists(uint32_t p) {
    for (int32_t item = s_lazy_hash_head[entry_hash(p)]; item >= 0; item = s_lazy[item].next_hash)
        if ((s_lazy[item].fn.entry & 0x1FFFFFFFu) == p)
            return true;
    return false;
}

// Runs candidate ci natively (step 13); 1 when it ran.
int run_native(CPUState* cpu, int32_t ci, uint32_t pc, bool range_path) {
    // Ring record, in-progress address and active stack are set before the call and undone after;
    // s_inprogress gets the caller's value back, so nested calls show the innermost one.
    NativeCandidate& c = s_cand[ci];
    RingRecord& rec = s_ring[s_ring_seq & (kRingSize - 1)];
    rec = {range_path ? pc : c.entry, c.expected_crc, (uint32_t)s_frame_count, ++s_ring_seq, 0};
    const uint64_t seq = rec.seq;
    s_count.calls_total++;
    const uint32_t saved_inprogress = s_inprogress;
    s_inprogress = c.entry;
    if (s_hot_stats) {
        // Multiplicative hash of the word index into 256 slots.
        HotSlot& h = s_hot[((c.entry >> 2) * 177u) & 0xFFu];
        if (h.entry == c.entry)
            h.calls++;
        else
            h = {c.entry, 1};
    }
    // Only what this call pushed is popped: a call beyond the stack's depth
    // must not take its caller's record with it.
    const bool pushed = s_active_depth < kActiveCap;
    if (pushed)
        s_active_stack[s_active_depth++] = ci;
    s_count.native++;
    // On the range path the native function starts with cpu->pc holding the interior pc.
    if (range_path)
        cpu->pc = pc;

    // An enclosing native call's pending cycles are flushed before the callee owner's hook is
    // armed; after the call the armed hook, if still set, runs and the enclosing hook and phase
    // come back.
    const int32_t saved_phase = g_exec_phase;
    void (*saved_flush)(void) = g_overlay_flush_pending_cycles;
    if (saved_flush)
        saved_flush();
    void (*armed)(void) = (c.owner >= 0 && c.owner < kOwnerCap) ? s_owner_flush[c.owner] : nullptr;
    g_overlay_flush_pending_cycles = armed;
    g_exec_phase = 2;
    c.fn(cpu);
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = saved_flush;
    g_exec_phase = saved_phase;

    // With post_pump, interrupts are checked after the return under the same budget as the check
    // points but none of the other gate steps; a nonzero pc is used as the resume point.
    if (s_irq.post_pump && !s_shadow.in_shadow) {
        bool pump = true;
        if (s_irq.budget) {
            const uint64_t now = psx_get_cycle_count();
            if (s_irq.last_permitted != ~0ull && now - s_irq.last_permitted < s_irq.budget) {
                s_irq.suppressed++;
                s_irq.skip_suppressed++;
                pump = false;
            } else {
                s_irq.last_permitted = now;
            }
        }
        if (pump) {
            if (cpu->pc)
                psx_check_interrupts_at(cpu, cpu->pc);
            else
                psx_check_interrupts(cpu);
        }
    }

    if (pushed && s_active_depth > 0)
        s_active_depth--;
    // Marked returned only if nested calls have not wrapped the ring over this record's slot.
    RingRecord& done = s_ring[(seq - 1) & (kRingSize - 1)];
    if (done.seq == seq)
        done.returned = 1;
    s_inprogress = saved_inprogress;
    // A bad entry reported during the call undoes the native count; 0 tells the caller to
    // interpret.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        s_count.native--;
        s_count.interp++;
        return 0;
    }
    return 1;
}

// ---- Shadow verification ----

// Whether candidate c is compared: every candidate without a shadow address,
// else those at, around or overlapping the address's own function.
bool cand_selected_for_diff(const NativeCandidate& c) {
    if (!s_shadow.addr_set)
        return true;
    const uint32_t a = s_shadow.addr;
    if ((c.entry & 0x1FFFFFFFu) == a)
        return true;
    for (int32_t r = 0; r < c.range_count; r++)
        if (a >= c.range_start[r] && a - c.range_start[r] < c.range_length[r])
            return true;
    // Half-open overlap with any candidate whose entry is the address. Example: [0x1000, 0x1100)
    // and [0x10F0, 0x1200) overlap; [0x1000, 0x1100) and [0x1100, 0x1200) do not.
    for (int32_t oi = 0; oi < s_cand_used; oi++) {
        const NativeCandidate& o = s_cand[oi];
        if ((o.entry & 0x1FFFFFFFu) != a)
            continue;
        for (int32_t r = 0; r < o.range_count; r++)
            for (int32_t q = 0; q < c.range_count; q++)
                if (o.range_start[r] < c.range_start[q] + c.range_length[q] &&
                    c.range_start[q] < o.range_start[r] + o.range_length[r])
                    return true;
    }
    return false;
}

// Saves everything a comparison changes, for shadow_finish, shadow_escape_cleanup and the restores
// in shadow_compare_candidate.
void shadow_save(void) {
    s_shadow.suppress = s_irq.suppress;
    s_shadow.native_exec = s_native_exec;
    s_shadow.mmio_watch = g_shadow_mmio_watch;
    s_shadow.phase = g_exec_phase;
    s_shadow.call_bail = g_psx_call_bail;
    s_shadow.func_addr = g_debug_current_func_addr;
    s_shadow.calls = s_irq.calls;
    s_shadow.suppressed = s_irq.suppressed;
}

// Ends a comparison: what it switched off is switched on again.
void shadow_finish(void) {
    // Restores only what the comparison switched off; the other saved globals are put back by
    // shadow_compare_candidate before it compares.
    s_native_exec = s_shadow.native_exec;
    s_shadow.in_shadow = false;
    s_irq.suppress = s_shadow.suppress;
}

// A guest exception, RFE or thread switch left the interpreted run or the
// native replay by longjmp: undo what the comparison had set up.
void shadow_escape_cleanup(void) {
    // A replay escape counts like a divergence for gating: passes reset and device_touch set, so
    // the candidate runs interpreted from then on. The replay's side systems are ended and every
    // saved global comes back.
    const bool replaying = s_shadow.replay_cand >= 0;
    if (replaying) {
        NativeCandidate& c = s_cand[s_shadow.replay_cand];
        c.diff_passes = 0;
        c.device_touch = 1;
    }
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    s_shadow.escapes++;
    if (replaying) {
        s_shadow.escapes_native++;
        gte_precision_speculative_end();
    }
    s_native_exec = s_shadow.native_exec;
    s_irq.suppress = s_shadow.suppress;
    g_shadow_mmio_watch = s_shadow.mmio_watch;
    g_exec_phase = s_shadow.phase;
    g_psx_call_bail = s_shadow.call_bail;
    g_debug_current_func_addr = s_shadow.func_addr;
    s_irq.calls = s_shadow.calls;
    s_irq.suppressed = s_shadow.suppressed;
    s_shadow.in_shadow = false;
    s_shadow.replay_cand = -1;
}

// The first difference found: kind and index, plus register values for kind 2 and flags for hi or
// lo.
struct ShadowDiff {
    uint32_t kind = 0;
    int32_t index = 0;
    int32_t reg = -1;
    uint32_t reg_native = 0, reg_interp = 0;
    int32_t hi = 0, lo = 0;
};

// The first difference between the two end states, in record order; kind 0
// when there is none.
ShadowDiff shadow_compare(const CPUState& n, const CPUState& i, bool replay_ok, uint64_t native_cycles,
                          uint64_t interp_cycles) {
    // Kinds in checking order: 16 replay failed, 1 pc, 2 gpr, 3 hi, 4 lo, 5 cop0, 6 GTE data, 7
    // GTE control, 8 and 9 ready cycles, 10 to 14 load-delay state, 15 elapsed cycles.
    ShadowDiff d;
    auto word = [&](uint32_t kind, int32_t index, uint32_t a, uint32_t b) {
        if (d.kind || a == b)
            return;
        d.kind = kind;
        d.index = index;
    };
    if (!replay_ok) {
        d.kind = 16;
        return d;
    }
    word(1, 0, n.pc, i.pc);
    for (int r = 0; r < 32 && !d.kind; r++)
        if (n.gpr[r] != i.gpr[r]) {
            d.kind = 2;
            d.index = r;
            d.reg = r;
            d.reg_native = n.gpr[r];
            d.reg_interp = i.gpr[r];
        }
    if (!d.kind && n.hi != i.hi) {
        d.kind = 3;
        d.hi = 1;
    }
    if (!d.kind && n.lo != i.lo) {
        d.kind = 4;
        d.lo = 1;
    }
    for (int r = 0; r < 32; r++)
        word(5, r, n.cop0[r], i.cop0[r]);
    for (int r = 0; r < 32; r++)
        word(6, r, n.gte_data[r], i.gte_data[r]);
    for (int r = 0; r < 32; r++)
        word(7, r, n.gte_ctrl[r], i.gte_ctrl[r]);
    if (!d.kind && n.muldiv_ready_cycle != i.muldiv_ready_cycle)
        d.kind = 8;
    if (!d.kind && n.gte_ready_cycle != i.gte_ready_cycle)
        d.kind = 9;
    for (int b = 0; b < 33; b++)
        word(10, b, n.load_countdown[b], i.load_countdown[b]);
    word(11, 0, n.load_countdown_reg, i.load_countdown_reg);
    word(12, 0, n.load_retired_reg, i.load_retired_reg);
    word(13, 0, n.load_pending_reg, i.load_pending_reg);
    word(14, 0, n.load_stall_cycles, i.load_stall_cycles);
    if (!d.kind && native_cycles != interp_cycles)
        d.kind = 15;
    return d;
}

// Compares candidate ci at pc: the interpreter runs on the live machine and
// its result stands; the native function is then replayed against the
// interpreter's memory trace from the same start. 1: the address was handled.
int shadow_compare_candidate(CPUState* cpu, int32_t ci, uint32_t pc) {
    NativeCandidate& c = s_cand[ci];
    // Interrupt checks are suppressed and native execution is off for the interpreted run, so its
    // callees run interpreted too.
    s_shadow.in_shadow = true;
    s_shadow.epoch = psx_exception_setjmp_epoch();
    shadow_save();
    s_irq.suppress = 1;
    s_native_exec = false;
    s_shadow.sched_bail = false;

    // The state, cycle and return address both runs start from.
    const CPUState start = *cpu;
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint32_t ret = cpu->gpr[31];

    psx_icache_shadow_record_begin();
    const bool recording = ls_shadow_record_begin() != 0;
    // Runs the function interpreted on the live machine while its memory traffic is recorded; this
    // result stands whatever the comparison finds.
    dirty_ram_dispatch(cpu, pc, ret);
    uint32_t trace_ops = 0, saw_exception = 0;
    const bool recorded = recording && ls_shadow_record_end(&trace_ops, &saw_exception) != 0;
    s_shadow.shadow_calls++;
    const CPUState interp = *cpu;
    const uint64_t interp_cycle = psx_get_cycle_count();

    // No usable trace, or an exception in the interpreted run: no replay, counted as skipped. The
    // function has already run, so 1 is returned.
    if (!recorded || saw_exception) {
        s_shadow.skipped++;
        psx_icache_shadow_abort();
        shadow_finish();
        return 1;
    }

    CPUState copy = start;
    uint64_t native_cycle = start_cycle;
    uint32_t replay_ops = 0, tkind = 0, tpc = 0, taddr = 0, texp = 0, tact = 0;
    bool replay_ok = false;
    // The replay needs the trace, icache, clock and GTE side effects all in replay mode; if any
    // failed to start, the native function is not run and replay_ok stays false, giving kind 16.
    if (ls_shadow_replay_begin()) {
        const bool icache = psx_icache_shadow_replay_begin() != 0;
        const bool clock = psx_cycle_replay_begin(start_cycle) != 0;
        const bool gte = gte_replay_side_effects_begin() != 0;
        if (icache && clock && gte) {
            s_shadow.replay_cand = ci;
            s_shadow.replay_saved_phase = g_exec_phase;
            s_shadow.replay_saved_flush = g_overlay_flush_pending_cycles;
            if (s_shadow.replay_saved_flush)
                s_shadow.replay_saved_flush();
            g_overlay_flush_pending_cycles = (c.owner >= 0 && c.owner < kOwnerCap) ? s_owner_flush[c.owner] : nullptr;
            // Callees run as they would live: the interpreter replays no
            // cycles of its own, so an interpreted callee would make every
            // function that calls another differ in elapsed cycles.
            s_native_exec = s_shadow.native_exec;
            g_exec_phase = 2;
            c.fn(&copy);
            if (g_overlay_flush_pending_cycles)
                g_overlay_flush_pending_cycles();
            g_overlay_flush_pending_cycles = s_shadow.replay_saved_flush;
            g_exec_phase = s_shadow.replay_saved_phase;
            // A continuation left in pc is run until it reaches the return address.
            bool continued = false;
            // Up to 8192 dispatches while pc is nonzero, no bail is raised and pc has not reached
            // the return address.
            for (int round = 0; copy.pc != 0 && g_psx_call_bail == 0 &&
                                (copy.pc & 0x1FFFFFFFu) != (ret & 0x1FFFFFFFu) && round < kShadowReplayRounds;
                 round++) {
                const uint32_t next = copy.pc;
                copy.pc = 0;
                const int32_t phase = g_exec_phase;
                g_exec_phase = 3;
                psx_dispatch_call(&copy, next, ret);
                g_exec_phase = phase;
                continued = true;
            }
            // A dispatched call that returned leaves pc 0, as every call does.
            if (continued && copy.pc == 0 && g_psx_call_bail == 0)
                copy.pc = ret;
            s_shadow.replay_cand = -1;
            s_native_exec = false;
        }
        if (gte)
            gte_replay_side_effects_end();
        // Cycle count at the end of the replay, compared with the interpreter's elapsed cycles.
        native_cycle = psx_cycle_replay_end();
        if (icache)
            psx_icache_shadow_replay_end();
        replay_ok =
            ls_shadow_replay_end(&replay_ops, &tkind, &tpc, &taddr, &texp, &tact) != 0 && icache && clock && gte;
    } else {
        ls_shadow_abort();
    }
    // Counters and globals the interpreted run moved go back to their saved values before
    // comparing.
    psx_icache_shadow_abort();
    g_debug_current_func_addr = s_shadow.func_addr;
    s_irq.calls = s_shadow.calls;
    s_irq.suppressed = s_shadow.suppressed;
    g_psx_call_bail = s_shadow.call_bail;

    const ShadowDiff d =
        shadow_compare(copy, interp, replay_ok, native_cycle - start_cycle, interp_cycle - start_cycle);
    // A clean pass counts toward kShadowPassCap unless a thread switch bailed the replay.
    if (d.kind == 0 && !s_shadow.sched_bail) {
        if (c.diff_passes < kShadowPassCap)
            c.diff_passes++;
        shadow_finish();
        return 1;
    }

    // Any divergence resets the passes and sets device_touch, so later dispatches of this
    // candidate interpret.
    c.diff_passes = 0;
    c.device_touch = 1;
    s_shadow.divergences++;
    uint32_t kind = d.kind;
    // A scheduler bail blacklists the candidate for good and takes kind 18 when nothing else
    // differed.
    if (s_shadow.sched_bail) {
        if (kind == 0)
            kind = 18;
        if (c.state != 2) {
            c.state = 2;
            if (s_valid_count > 0)
                s_valid_count--;
            loader_log("blacklist shadow scheduler divergence 0x%08X", c.entry);
        }
    }
    if (!s_shadow.captured) {
        s_shadow.captured = true;
        s_shadow.detail_entry = c.entry;
        memcpy(s_shadow.native_gpr, copy.gpr, sizeof copy.gpr);
        memcpy(s_shadow.interp_gpr, interp.gpr, sizeof interp.gpr);
        s_shadow.native_hi = copy.hi;
        s_shadow.interp_hi = interp.hi;
        s_shadow.native_lo = copy.lo;
        s_shadow.interp_lo = interp.lo;
    }
    int for_entry = 0;
    for (int k = 0; k < s_shadow.record_count; k++)
        if (s_shadow.records[k].entry == c.entry)
            for_entry++;
    // Kept within 512 records in all and 16 per entry; further ones are counted but not stored.
    if (s_shadow.record_count < kShadowRecords && for_entry < kShadowRecordsPerEntry) {
        ShadowDivergence& r = s_shadow.records[s_shadow.record_count++];
        r = ShadowDivergence{};
        r.seq = s_shadow.shadow_calls;
        r.entry = c.entry;
        r.kind = kind;
        r.index = d.index;
        r.cycle_native = native_cycle - start_cycle;
        r.cycle_interp = interp_cycle - start_cycle;
        r.trace_ops = trace_ops;
        r.replay_ops = replay_ops;
        r.trace_kind = int32_t(tkind);
        r.trace_pc = tpc;
        r.trace_addr = taddr;
        r.trace_expected = texp;
        r.trace_actual = tact;
        r.reg = d.reg;
        r.reg_native = d.reg_native;
        r.reg_interp = d.reg_interp;
        r.hi = d.hi;
        r.lo = d.lo;
        r.ram_off = -1;
    }
    // The interpreter already ran the function, so dispatch must not run it again.
    shadow_finish();
    return 1;
}

int find_by_range(uint32_t p);

} // namespace

// Masks pc to its physical address first.
extern "C" int overlay_find_by_range(uint32_t pc) {
    return find_by_range(pc & 0x1FFFFFFFu);
}

namespace {

// Answers from the lookup slot when pc and generation match and the cached candidate still
// validates; a cached -1 is never reused, so misses search again. Best means the highest backend,
// then the highest, latest registered, index.
int find_by_range(uint32_t p) {
    if (!s_active || p >= kRamBytes)
        return -1;
    LookupSlot& slot = s_lookup[(p * 14769u) & (kLookupSlots - 1)];
    if (slot.pc == p && slot.gen == s_range_gen && slot.cand >= 0 && range_candidate_matches(slot.cand, p))
        return slot.cand;
    int32_t best = -1;
    auto consider = [&](int32_t ci) {
        if (!range_candidate_matches(ci, p))
            return;
        if (best < 0 || s_cand[ci].backend > s_cand[best].backend ||
            (s_cand[ci].backend == s_cand[best].backend && ci > best))
            best = ci;
    };
    if (s_range_overflow) {
        for (int32_t ci = 0; ci < s_cand_used; ci++)
            consider(ci);
    } else {
        for (int32_t link = s_range_page_head[p >> 12]; link >= 0; link = s_range_links[link].next)
            consider(s_range_links[link].item);
    }
    slot = {p, s_range_gen, best};
    return best;
}

} // namespace

extern "C" {

// Returns 1 when a native function ran or a comparison handled the call, 0 when the caller must
// interpret.
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (!s_active)
        return 0;
    // Lazy loading and the miss cache apply only below 0x10000, from g_overlay_region_floor up,
    // and in dirty pages; elsewhere only registered candidates are used.
    const bool lazy_zone = p < 0x10000 || p >= g_overlay_region_floor || dirty_ram_is_dirty(p);
    // Example: slot (p >> 2) & 16383, so pcs 64 KB apart share a slot and displace each other.
    MissSlot& miss = s_miss[(p >> 2) & (kMissSlots - 1)];
    if (lazy_zone && miss.pc == p && miss.code_gen == g_dirty_ram_code_gen && miss.watch_gen == s_watch_gen &&
        miss.loader_gen == s_loader_gen) {
        s_count.interp++;
        return 0;
    }
    // A successful load restarts the loop at most once, after which no load is tried; a failed try
    // resets may_load so the no-candidate branch below may try once more.
    bool may_load = true;
    int32_t range_cand = -1;
    bool range_searched = false;
    for (;;) {
        int32_t head = index_head(p);
        // No exact candidate in the lazy zone: in range mode a load is wanted only when no range
        // candidate exists, or when an exact lazy record exists and the range candidate is held
        // back by device_touch.
        if (head < 0 && lazy_zone) {
            const bool exact_lazy = lazy_exact_exists(p);
            bool want = true;
            if (g_psx_cps_mode) {
                range_cand = find_by_range(p);
                range_searched = true;
                want = range_cand < 0 || (exact_lazy && s_cand[range_cand].device_touch);
            }
            if (want && may_load) {
                may_load = false;
                if (try_load_region(p))
                    continue;
                may_load = true;
            }
        }

        int32_t chosen = -1;
        bool range_path = false;
        // Range mode with no exact candidate takes the range path; otherwise the exact chain is
        // walked.
        if (g_psx_cps_mode && head < 0) {
            if (!range_searched)
                range_cand = find_by_range(p);
            const bool probing = s_probe.armed && s_probe.pc == p;
            if (probing) {
                s_probe.count++;
                s_probe.cand = range_cand;
                s_probe.containing = 0;
                for (int32_t ci = 0; ci < s_cand_used; ci++) {
                    const NativeCandidate& c = s_cand[ci];
                    if (c.state == 2)
                        continue;
                    for (int32_t r = 0; r < c.range_count; r++)
                        if (p >= c.range_start[r] && p - c.range_start[r] < c.range_length[r]) {
                            s_probe.containing++;
                            break;
                        }
                }
                s_probe.found = range_cand >= 0 ? s_cand[range_cand].entry : 0;
                s_probe.nranges = range_cand >= 0 ? s_cand[range_cand].range_count : -1;
                s_probe.matched = -1;
                s_probe.outcome = range_cand >= 0 ? -1 : 0;
            }
            if (range_cand >= 0) {
                // find_by_range validated it already.
                if (probing)
                    s_probe.matched = 1;
                chosen = range_cand;
                range_path = true;
            }
        } else {
            // The first non-blacklisted candidate that validates wins, in the chain's backend
            // order.
            for (int32_t ci = head; ci >= 0; ci = s_cand[ci].next) {
                NativeCandidate& c = s_cand[ci];
                if (c.state == 2)
                    continue;
                if (candidate_validate(c, true)) {
                    chosen = ci;
                    break;
                }
            }
        }

        // No candidate: one more load attempt, then the miss is remembered in the lazy zone.
        if (chosen < 0) {
            if (may_load && lazy_zone) {
                may_load = false;
                if (try_load_region(p))
                    continue;
            }
            if (lazy_zone)
                miss = {p, g_dirty_ram_code_gen, s_watch_gen, s_loader_gen};
            s_count.interp++;
            return 0;
        }

        NativeCandidate& c = s_cand[chosen];
        const bool probing = range_path && s_probe.armed && s_probe.pc == p;
        // A candidate with device_touch always runs interpreted.
        if (c.device_touch) {
            if (probing)
                s_probe.outcome = 3;
            s_count.interp++;
            return 0;
        }
        // The candidate under comparison calls itself again during its own
        // replay: that call runs natively as part of the replay.
        if (range_path && s_shadow.in_shadow && s_shadow.replay_cand == chosen) {
            if (probing)
                s_probe.outcome = 2;
            return run_native(cpu, chosen, pc, range_path);
        }
        // Comparison gate: diff mode, no comparison running, pc of 0x10000 or more as given,
        // selected, and an address set or fewer than 32 clean passes. Range-path calls and calls
        // during an exception are interpreted instead.
        if (s_shadow.diff_mode && !s_shadow.in_shadow && pc >= 0x10000 && cand_selected_for_diff(c) &&
            (s_shadow.addr_set || c.diff_passes < kShadowPassCap)) {
            if (range_path || psx_get_in_exception()) {
                if (probing)
                    s_probe.outcome = 5;
                s_count.diff_gate++;
                s_count.interp++;
                return 0;
            }
            return shadow_compare_candidate(cpu, chosen, pc);
        }
        // On the range path both the function's entry and pc are checked against the block list.
        const bool blocked = range_path ? (native_blocked(c.entry) || native_blocked(p)) : native_blocked(c.entry);
        if (!s_native_exec || blocked) {
            if (probing)
                s_probe.outcome = 4;
            s_count.would_run++;
            s_count.interp++;
            return 0;
        }
        if (probing)
            s_probe.outcome = 2;
        return run_native(cpu, chosen, pc, range_path);
    }
}

// Pcs with neither a candidate nor a lazy record at that exact address return 0 without dispatch,
// so interior pcs never run through here. With unit defer on, g_call_unit_depth rises around the
// dispatch; only a native run is logged.
int overlay_loader_call_native(CPUState* cpu, uint32_t pc) {
    if (!s_active || !s_native_exec)
        return 0;
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (index_head(p) < 0 && !lazy_exact_exists(p))
        return 0;
    OverlayRegsSnap before;
    const bool log = overlay_fp_enabled() != 0;
    if (log)
        overlay_regs_snap(&before, cpu);
    const bool defer = overlay_unit_defer_enabled() != 0;
    const int32_t depth = g_call_unit_depth;
    if (defer)
        g_call_unit_depth++;
    const int r = overlay_loader_dispatch(cpu, pc);
    g_call_unit_depth = depth;
    if (log && r == 1)
        overlay_fp_log(pc, &before, cpu, 1);
    return r != 0;
}

int overlay_loader_has_candidates(void) {
    return s_active ? 1 : 0;
}

// Reads the exact bitmap; unaligned pcs and pcs past 2 MB are never candidates.
int overlay_loader_is_candidate(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (!s_active || p >= kRamBytes || (pc & 3))
        return 0;
    return (s_exact_bitmap[p >> 7] >> ((p >> 2) & 31)) & 1;
}

// A write overlapping any range of a function on the active stack blacklists it for good. Example:
// a 4-byte write at 0x80010010 against range [0x10000, 0x10100) matches, since it masks to
// 0x10010. Returns the active depth.
int32_t overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    const uint32_t lo = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_active_depth; i++) {
        NativeCandidate& c = s_cand[s_active_stack[i]];
        if (c.state == 2)
            continue;
        for (int32_t r = 0; r < c.range_count; r++) {
            if (lo < c.range_start[r] + c.range_length[r] && c.range_start[r] < lo + size) {
                c.state = 2;
                s_count.selfmod++;
                if (s_valid_count > 0)
                    s_valid_count--;
                s_count.last_write_pc = g_debug_last_store_pc;
                s_count.last_write_addr = address;
                s_count.last_write_size = size;
                loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
                break;
            }
        }
    }
    return s_active_depth;
}

// A code write can change any cached miss, so the miss cache is voided.
void overlay_loader_note_code_write(void) {
    advance_gen(&s_watch_gen);
}

// Voids remembered misses and forgets the examined regions.
void overlay_loader_clear_lazy_miss(void) {
    advance_gen(&s_loader_gen);
    s_examined_count = 0;
}

// Example: val_gen 5 becomes 0x80000005, so the next validation recomputes the CRC unless the
// current sum differs by exactly that amount. Lazy records keep their cached sums.
void overlay_loader_resync_validation_after_restore(void) {
    for (int i = 0; i < s_cand_used; i++)
        s_cand[i].val_gen -= 0x80000000u;
}

void overlay_loader_set_native_exec(int on) {
    s_native_exec = on != 0;
}
int overlay_loader_get_native_exec(void) {
    return s_native_exec ? 1 : 0;
}

// Returns the list size, unchanged for a repeat, -1 when all 64 slots are used; read_environment
// counts an addition by the size growing.
int overlay_loader_native_block_add(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_block_count; i++)
        if (s_block[i] == p)
            return s_block_count;
    if (s_block_count >= kBlockCap)
        return -1;
    s_block[s_block_count++] = p;
    return s_block_count;
}
void overlay_loader_native_block_clear(void) {
    s_block_count = 0;
    s_block_hits = 0;
}
// Copies up to max entries but returns the full count.
int overlay_loader_native_block_list(uint32_t* out, int max) {
    for (int i = 0; i < s_block_count && i < max && out; i++)
        out[i] = s_block[i];
    return s_block_count;
}
uint64_t overlay_loader_native_block_hits(void) {
    return s_block_hits;
}

// Resets every probe field before arming it for pc.
void overlay_loader_cps_probe_set(uint32_t pc) {
    s_probe = Probe{};
    s_probe.pc = pc & 0x1FFFFFFFu;
    s_probe.armed = true;
}
void overlay_loader_cps_probe_get(uint32_t* pc, uint32_t* count, uint32_t* found, int32_t* cand, int32_t* nranges,
                                  int32_t* matched, int32_t* outcome, uint32_t* containing) {
    if (pc)
        *pc = s_probe.pc;
    if (count)
        *count = s_probe.count;
    if (found)
        *found = s_probe.found;
    if (cand)
        *cand = s_probe.cand;
    if (nranges)
        *nranges = s_probe.nranges;
    if (matched)
        *matched = s_probe.matched;
    if (outcome)
        *outcome = s_probe.outcome;
    if (containing)
        *containing = s_probe.containing;
}

// Read once and on by default; only a value starting with 0, n or N turns it off, unlike env_on.
int overlay_unit_defer_enabled(void) {
    static int cached = -1;
    if (cached < 0) {
        const char* v = getenv("PSX_OVERLAY_UNIT_DEFER");
        cached = (v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N')) ? 0 : 1;
    }
    return cached;
}

} // extern "C"

// ---- Start-up and rescans ----
namespace {

// Lookup slots get pc 0xFFFFFFFF, which find_by_range never asks for since it only looks up pcs
// below 2 MB.
void reset_candidate_range_index() {
    memset(s_range_page_head, 0xFF, sizeof s_range_page_head);
    memset(s_range_page_tail, 0xFF, sizeof s_range_page_tail);
    s_range_links_used = 0;
    s_range_overflow = false;
    for (LookupSlot& slot : s_lookup)
        slot = {0xFFFFFFFFu, 0xFFFFFFFFu, -1};
}

// Loads every resident, fully indexed library not refused and not yet loaded, at start-up and each
// rescan, before the guest reaches it.
void load_bios_resident_shards() {
    int libraries = 0, candidates = 0;
    for (int i = 0; i < s_cache_idx_count; i++) {
        const CacheIndexEntry& e = s_cache_idx[i];
        if (!e.resident || e.manifest_count <= 0 || e.manifest_count != e.lazy_count || e.shortfall ||
            path_loaded(e.path))
            continue;
        char path[OVERLAY_PATH_MAX];
        snprintf(path, sizeof path, "%s", e.path); // the index may move during the load
        const int n = load_one_dll(path, nullptr);
        if (n > 0) {
            libraries++;
            candidates += n;
        }
    }
    if (libraries)
        loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
}

void read_environment() {
    // Example: "0x80010000, 0x1F00" adds two entries; strtoul base 0 reads hex with 0x and octal
    // with a leading 0, a token that does not parse is skipped to the next separator, and 0 is
    // ignored.
    if (const char* v = getenv("PSX_NATIVE_BLOCK"); v && *v) {
        int added = 0;
        const char* p = v;
        while (*p) {
            while (*p == ' ' || *p == '\t' || *p == ',')
                p++;
            if (!*p)
                break;
            char* end = nullptr;
            const unsigned long value = strtoul(p, &end, 0);
            if (end == p) {
                p += strcspn(p, " \t,");
                continue;
            }
            p = end;
            if (value == 0)
                continue;
            const int before = s_block_count;
            if (overlay_loader_native_block_add((uint32_t)value) > before)
                added++;
        }
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", v);
    }
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = false;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    bool suppress_set = false;
    // PSX_OVERLAY_IRQ_SUPPRESS wins and the rate limit is then ignored; a rate limit below 1
    // becomes 1, which lets every call through.
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        suppress_set = true;
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    }
    if (const char* v = getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v && !suppress_set) {
        const unsigned long n = strtoul(v, nullptr, 0);
        const uint32_t limit = n < 1 ? 1u : (uint32_t)n;
        overlay_loader_set_irq_suppress(1, limit);
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", limit);
    }
    // Resetting last_permitted lets the first check after start-up pass.
    if (const char* v = getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        s_irq.budget = (uint32_t)strtoul(v, nullptr, 0);
        s_irq.last_permitted = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", s_irq.budget);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        s_irq.cd_only = 1;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        s_irq.defer_cd = 1;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        s_irq.post_pump = 1;
        s_irq.last_permitted = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_on("PSX_OVERLAY_DIFF")) {
        s_shadow.diff_mode = true;
        loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    // An address of 0 leaves the restriction off.
    if (const char* v = getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        s_shadow.addr = uint32_t(strtoul(v, nullptr, 0)) & 0x1FFFFFFFu;
        s_shadow.addr_set = s_shadow.addr != 0;
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_shadow.addr);
    }
}

} // namespace

extern "C" {

// The callback table is filled before anything can call overlay_init, the index is built before
// resident shards load, and the environment is read after those loads. s_active is set last; until
// then dispatch answers 0 and lookups -1.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    s_hot_stats = env_on("PSX_RUNTIME_PERF_DIAG");
    reset_candidate_range_index();
    snprintf(s_cache_root, sizeof s_cache_root, "%s", cache_root ? cache_root : "");
    snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
    s_canonical_root_done = false;
    ds_init(s_cache_root, s_game_id);
    const TarnisV4::OverlayCacheDirectories dirs =
        TarnisV4::overlay_cache_directories(s_cache_root, s_game_id, config_hash);
    snprintf(s_backend_dir[0], sizeof s_backend_dir[0], "%s", dirs.gcc.c_str());
    snprintf(s_backend_dir[1], sizeof s_backend_dir[1], "%s", dirs.tcc.c_str());
    fill_callbacks();
    scan_cache();
    load_bios_resident_shards();
    read_environment();
    s_active = true;
}

// Does nothing before init, while frozen or during resimulation; the environment is not read
// again, and misses remembered before the rescan are voided so they are tried again.
void overlay_loader_rescan(void) {
    if (!s_active || s_load_frozen || psx_netplay_is_resimulating())
        return;
    scan_cache();
    load_bios_resident_shards();
    s_examined_count = 0;
    advance_gen(&s_loader_gen);
}

// Returns the new setting as 0 or 1.
int overlay_loader_set_load_freeze(int freeze) {
    s_load_frozen = freeze != 0;
    return s_load_frozen ? 1 : 0;
}
int overlay_loader_load_frozen(void) {
    return s_load_frozen ? 1 : 0;
}
const char* overlay_loader_arch_abi(void) {
    return TarnisV4::kOverlayCachePlatform;
}
const char* overlay_loader_last_msg(void) {
    return s_last_msg;
}
// back 0 is the newest. Example: after 20 messages back 0 reads slot 19 % 16 = 3 and back 15 slot
// 4; back 16 or more, or beyond the count, gives null.
const char* overlay_loader_msg_history(int back) {
    if (back < 0 || back >= kMsgHistory || (uint32_t)back >= s_msg_count)
        return nullptr;
    return s_msg_history[(s_msg_count - 1 - (uint32_t)back) % kMsgHistory];
}

// Changing the setting also restarts the call and suppression counters.
void overlay_loader_set_irq_suppress(int flag, uint32_t rate_limit) {
    s_irq.suppress = flag ? 1 : 0;
    s_irq.rate_limit = rate_limit;
    s_irq.calls = 0;
    s_irq.suppressed = 0;
}
void overlay_loader_get_irq_suppress(int32_t* out_flag, uint32_t* out_rate_limit, uint64_t* out_suppressed) {
    if (out_flag)
        *out_flag = s_irq.suppress;
    if (out_rate_limit)
        *out_rate_limit = s_irq.rate_limit;
    if (out_suppressed)
        *out_suppressed = s_irq.suppressed;
}
void overlay_loader_set_irq_cdrom(int cd_only, int defer) {
    s_irq.cd_only = cd_only ? 1 : 0;
    s_irq.defer_cd = defer ? 1 : 0;
}
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* not_needed, uint64_t* entered) {
    const uint64_t values[6] = {s_irq.skip_unit, s_irq.skip_suppressed, s_irq.skip_none,
                                s_irq.skip_sr,   s_irq.skip_not_needed, s_irq.entered};
    uint64_t* outs[6] = {unit, suppressed, none, sr, not_needed, entered};
    for (int i = 0; i < 6; i++)
        if (outs[i])
            *outs[i] = values[i];
}
int32_t overlay_loader_call_unit_depth(void) {
    return g_call_unit_depth;
}
void overlay_loader_bad_entry_stats(uint32_t* out_owner, uint32_t* out_pc, uint64_t* out_count) {
    if (out_owner)
        *out_owner = s_bad_entry_owner;
    if (out_pc)
        *out_pc = s_bad_entry_pc;
    if (out_count)
        *out_count = s_bad_entry_count;
}
const OverlayRuntimeCallbacks* overlay_loader_callbacks(void) {
    return &s_callbacks;
}

uint32_t overlay_loader_get_inprogress(void) {
    return s_inprogress;
}
uint32_t overlay_loader_native_inprogress(void) {
    return s_inprogress;
}

// ---- Read-outs ----

uint32_t overlay_loader_registered_count(void) {
    return (uint32_t)s_valid_count;
}

// Null outputs are skipped; the region list is copied up to regions_cap and its length reported.
void overlay_loader_get_status(uint32_t* active, uint32_t* valid_count, uint32_t* regions_checked, char* cache_dir,
                               uint32_t cache_dir_cap, char* game_id, uint32_t game_id_cap, uint32_t* regions,
                               uint32_t regions_cap, uint32_t* region_count, uint32_t* last_crc,
                               uint32_t* last_file_found) {
    if (active)
        *active = s_active ? 1 : 0;
    if (valid_count)
        *valid_count = (uint32_t)s_valid_count;
    if (regions_checked)
        *regions_checked = (uint32_t)s_examined_count;
    if (cache_dir && cache_dir_cap)
        snprintf(cache_dir, cache_dir_cap, "%s", s_cache_root);
    if (game_id && game_id_cap)
        snprintf(game_id, game_id_cap, "%s", s_game_id);
    uint32_t copied = 0;
    for (; regions && copied < regions_cap && copied < (uint32_t)s_examined_count; copied++)
        regions[copied] = s_examined[copied];
    if (region_count)
        *region_count = copied;
    if (last_crc)
        *last_crc = s_last_crc;
    if (last_file_found)
        *last_file_found = (uint32_t)s_last_file_found;
}

// loads and loads_again both report the owner count, and zero is always 0.
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* zero, uint64_t* disp_native,
                                 uint64_t* disp_interp, uint64_t* stale_blocked, uint32_t* last_write_pc,
                                 uint32_t* last_write_addr, uint32_t* last_write_size, uint32_t* loads_again,
                                 uint32_t* revalidations) {
    if (loads)
        *loads = (uint32_t)s_owner_count;
    if (invalidations)
        *invalidations = (uint32_t)s_count.invalidations;
    if (zero)
        *zero = 0;
    if (disp_native)
        *disp_native = s_count.native;
    if (disp_interp)
        *disp_interp = s_count.interp;
    if (stale_blocked)
        *stale_blocked = s_count.stale_blocked;
    if (last_write_pc)
        *last_write_pc = s_count.last_write_pc;
    if (last_write_addr)
        *last_write_addr = s_count.last_write_addr;
    if (last_write_size)
        *last_write_size = s_count.last_write_size;
    if (loads_again)
        *loads_again = (uint32_t)s_owner_count;
    if (revalidations)
        *revalidations = s_count.revalidations;
}

void overlay_loader_get_reload_debug(uint32_t* valid, uint32_t* selfmod, uint32_t* used, uint32_t* owners,
                                     uint32_t* last_crc, uint32_t* rehashes, uint32_t* rehash_misses,
                                     uint32_t* last_crc_again) {
    const uint32_t values[8] = {(uint32_t)s_valid_count, s_count.selfmod, (uint32_t)s_cand_used,
                                (uint32_t)s_owner_count, s_last_crc,      s_count.rehashes,
                                s_count.rehash_misses,   s_last_crc};
    uint32_t* outs[8] = {valid, selfmod, used, owners, last_crc, rehashes, rehash_misses, last_crc_again};
    for (int i = 0; i < 8; i++)
        if (outs[i])
            *outs[i] = values[i];
}

uint64_t overlay_loader_would_run_count(void) {
    return s_count.would_run;
}
uint64_t overlay_loader_gen_fastpath(void) {
    return s_count.fast_path;
}
int32_t overlay_loader_range_link_count(void) {
    return s_range_links_used;
}
int32_t overlay_loader_range_index_overflow(void) {
    return s_range_overflow ? 1 : 0;
}
int32_t overlay_loader_lazy_manifest_count(void) {
    return s_lazy_used;
}
int32_t overlay_loader_lazy_manifest_overflow(void) {
    return s_lazy_overflow ? 1 : 0;
}
uint64_t overlay_loader_candidate_overflow(void) {
    return s_dropped;
}
uint64_t overlay_loader_pair_aliases(void) {
    return s_pair_aliases;
}
// Every output is set to 0.
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
    if (a)
        *a = 0;
    if (b)
        *b = 0;
    if (c)
        *c = 0;
}
// 0 when statistics are off or nothing was counted; otherwise reports the busiest slot and zeroes
// every count, so each read covers the time since the last.
int overlay_loader_take_hot_native(uint32_t* out_entry, uint64_t* out_calls) {
    if (!s_hot_stats)
        return 0;
    int best = -1;
    for (int i = 0; i < kHotSlots; i++)
        if (s_hot[i].calls && (best < 0 || s_hot[i].calls > s_hot[best].calls))
            best = i;
    if (best < 0)
        return 0;
    if (out_entry)
        *out_entry = s_hot[best].entry;
    if (out_calls)
        *out_calls = s_hot[best].calls;
    for (HotSlot& h : s_hot)
        h.calls = 0;
    return 1;
}

} // extern "C"

// ---- JSON dumps ----
namespace {

// Appends to a bounded buffer; never writes past cap - 1.
struct Json {
    // Every write stops at cap - 1, so the text stays terminated and len never exceeds cap - 1.
    char* out;
    int cap;
    int len = 0;
    // Once len reaches cap - 1 nothing more is added; a cut write leaves len at cap - 1.
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        if (len >= cap - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(out + len, (size_t)(cap - len), fmt, ap);
        va_end(ap);
        if (n > 0)
            len = len + n < cap - 1 ? len + n : cap - 1;
    }
    int room() const { return cap - len; }
    // A record goes in whole or not at all, leaving room for the closing text.
    __attribute__((format(printf, 2, 3))) bool record(const char* fmt, ...) {
        // Example: cap 100 and len 80 accept a 16-character piece, since 80 + 16 + 3 = 99 is not
        // above 99, but refuse 17; a piece of 512 characters or more is always refused.
        char piece[512];
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(piece, sizeof piece, fmt, ap);
        va_end(ap);
        if (n < 0 || n >= (int)sizeof piece || len + n + 3 > cap - 1)
            return false;
        memcpy(out + len, piece, (size_t)n + 1);
        len += n;
        return true;
    }
};

// CRC of live RAM over the candidate's ranges, with no state changed.
uint32_t live_crc(const NativeCandidate& c) {
    return overlay_ranges_crc(c.range_start, c.range_length, c.range_count);
}

} // namespace

extern "C" {

// Saved by shadow_save and put back when a comparison escapes.
int32_t g_shadow_mmio_watch = 0;

void overlay_loader_set_diff_mode(int on) {
    s_shadow.diff_mode = on != 0;
}

void overlay_loader_get_shadow_summary(uint64_t* out_calls, uint64_t* out_divergences, uint32_t* out_detail_entry) {
    if (out_calls)
        *out_calls = s_shadow.shadow_calls;
    if (out_divergences)
        *out_divergences = s_shadow.divergences;
    if (out_detail_entry)
        *out_detail_entry = s_shadow.captured ? s_shadow.detail_entry : 0;
}

// Runs and drops any armed flush hook, whose restore the longjmp skipped; the comparison is
// unwound only when it started at or after the given epoch.
void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    if (s_shadow.in_shadow && s_shadow.epoch >= epoch)
        shadow_escape_cleanup();
}

// Same as the epoch form, but unwinds any running comparison.
void overlay_loader_shadow_scheduler_escape_fixup(void) {
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    if (s_shadow.in_shadow)
        shadow_escape_cleanup();
}

// Acts only during a native replay: raises the bail flag the callback table exposes and marks the
// scheduler bail, which blacklists the candidate afterwards. Returns 1 when it acted.
int overlay_loader_shadow_native_thread_switch_bail(void) {
    if (s_shadow.replay_cand < 0)
        return 0;
    s_shadow.sched_bail = true;
    g_psx_call_bail = 1;
    return 1;
}

// Records stop below 200 bytes of room or at the first that does not fit whole; interior_gated is
// the diff_gate count, skipped_device the comparisons without a usable trace.
int overlay_loader_dump_shadow(char* out, int cap) {
    if (!out || cap <= 0)
        return 0;
    Json j{out, cap};
    j.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
          "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
          "\"records\":[",
          s_shadow.diff_mode ? 1 : 0, (unsigned long long)s_shadow.shadow_calls,
          (unsigned long long)s_shadow.divergences, (unsigned long long)s_shadow.skipped,
          (unsigned long long)s_count.diff_gate, s_shadow.in_shadow ? 1 : 0, s_native_exec ? 1 : 0, s_shadow.escapes,
          s_shadow.escapes_native);
    for (int i = 0; i < s_shadow.record_count && j.room() >= 200; i++) {
        const ShadowDivergence& r = s_shadow.records[i];
        if (!j.record("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":"
                      "\"0x%08X\",\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":"
                      "\"0x%08X\",\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,"
                      "\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":"
                      "\"0x%08X\",\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                      i ? "," : "", (unsigned long long)r.seq, r.entry, int(r.kind), r.index, r.reg, r.reg_native,
                      r.reg_interp, r.hi, r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp,
                      (unsigned long long)r.cycle_native, (unsigned long long)r.cycle_interp, r.trace_ops, r.replay_ops,
                      r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual))
            break;
    }
    j.add("]}");
    return j.len;
}

// Lists only the registers that differed in the first captured divergence, with their conventional
// names.
int overlay_loader_dump_shadow_detail(char* out, int cap) {
    static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    if (!out || cap <= 0)
        return 0;
    Json j{out, cap};
    j.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_shadow.captured ? 1 : 0,
          s_shadow.captured ? s_shadow.detail_entry : 0);
    bool first = true;
    for (int r = 0; r < 32 && s_shadow.captured; r++) {
        if (s_shadow.native_gpr[r] == s_shadow.interp_gpr[r])
            continue;
        j.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kNames[r], s_shadow.native_gpr[r], s_shadow.interp_gpr[r]);
        first = false;
    }
    j.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":"
          "\"0x%08X\"}}",
          s_shadow.native_hi, s_shadow.interp_hi, s_shadow.native_lo, s_shadow.interp_lo);
    return j.len;
}

// Computes a live CRC for every candidate shown; gen is the current sum, printed beside val_gen.
int overlay_loader_dump_candidates(char* out, int cap) {
    if (!out || cap <= 0)
        return 0;
    Json j{out, cap};
    out[0] = 0;
    j.add("[");
    bool first = true;
    for (int i = 0; i < s_cand_used; i++) {
        if (j.room() < 160 + 2)
            break;
        const NativeCandidate& c = s_cand[i];
        const uint32_t live = live_crc(c);
        if (!j.record("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                      "\"match\":%d,"
                      "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                      first ? "" : ",", c.entry, c.state, c.range_count, c.expected_crc, live,
                      live == c.expected_crc ? 1 : 0, c.val_gen,
                      pagegen_sum(c.range_start, c.range_length, c.range_count), c.owner, c.diff_passes))
            break;
        first = false;
    }
    j.add("]");
    return j.len;
}

// Only candidates whose entry is exactly pc, with their table index and device_touch.
int overlay_loader_dump_candidates_at(uint32_t pc, char* out, int cap) {
    if (!out || cap <= 0)
        return 0;
    Json j{out, cap};
    out[0] = 0;
    const uint32_t p = pc & 0x1FFFFFFFu;
    j.add("[");
    bool first = true;
    for (int i = 0; i < s_cand_used; i++) {
        const NativeCandidate& c = s_cand[i];
        if (c.entry != p)
            continue;
        if (j.room() < 180 + 2)
            break;
        const uint32_t live = live_crc(c);
        if (!j.record("%s{\"index\":%d,\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":"
                      "\"0x%08X\","
                      "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,\"device_touch\":%d}",
                      first ? "" : ",", i, c.entry, c.state, c.range_count, c.expected_crc, live,
                      live == c.expected_crc ? 1 : 0, c.val_gen,
                      pagegen_sum(c.range_start, c.range_length, c.range_count), c.owner, c.diff_passes,
                      (int)c.device_touch))
            break;
        first = false;
    }
    j.add("]");
    return j.len;
}

// region_of's answer for pc and every lazy record starting at pc, with its file, counts, loaded
// flag, CRCs and whether its ranges contain pc.
int overlay_loader_dump_lazy_at(uint32_t pc, char* out, int cap) {
    if (!out || cap <= 0)
        return 0;
    Json j{out, cap};
    out[0] = 0;
    const uint32_t p = pc & 0x1FFFFFFFu;
    j.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", region_of(p));
    bool first = true;
    for (int32_t item = s_lazy_hash_head[entry_hash(p)]; item >= 0; item = s_lazy[item].next_hash) {
        const LazyManifestEntry& le = s_lazy[item];
        if ((le.fn.entry & 0x1FFFFFFFu) != p)
            continue;
        if (j.room() < 320 + 3)
            break;
        const CacheIndexEntry& e = s_cache_idx[le.cache_index];
        const char* slash = strrchr(e.path, '/');
        const uint32_t live = overlay_ranges_crc(le.fn.range_start, le.fn.range_length, le.fn.range_count);
        char name[64];
        snprintf(name, sizeof name, "%s", slash ? slash + 1 : e.path); // library names are plain hex
        if (!j.record("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,"
                      "\"loaded\":%d,"
                      "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
                      first ? "" : ",", item, le.cache_index, e.region, name, e.manifest_count, e.lazy_count,
                      path_loaded(e.path) ? 1 : 0, le.fn.expected_crc, live, live == le.fn.expected_crc ? 1 : 0,
                      range_contains(le.fn, p) ? 1 : 0))
            break;
        first = false;
    }
    j.add("]}");
    return j.len;
}

// Newest first; stops at a slot never written, whose seq is 0, or when room runs short.
int overlay_loader_dump_native_ring(char* out, int cap) {
    if (!out || cap <= 0)
        return 0;
    Json j{out, cap};
    out[0] = 0;
    j.add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          s_native_exec ? 1 : 0, (unsigned long long)s_count.calls_total, (unsigned long long)s_count.would_run,
          s_inprogress.load());
    bool first = true;
    for (uint64_t k = 0; k < (uint64_t)kRingSize && k < s_ring_seq; k++) {
        if (j.room() < 140 + 3)
            break;
        const RingRecord& r = s_ring[(s_ring_seq - 1 - k) & (kRingSize - 1)];
        if (r.seq == 0)
            break;
        if (!j.record("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                      first ? "" : ",", r.entry, r.crc, r.frame, (unsigned long long)r.seq, (int)r.returned))
            break;
        first = false;
    }
    j.add("]}");
    return j.len;
}

} // extern "C"
