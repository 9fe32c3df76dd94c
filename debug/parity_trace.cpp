// The parity trace: two 25 MiB static rings (records and read latches) over
// file-level state, emulation thread only. The write latch runs on every
// main-RAM store, so disarmed it returns after one load and a branch.
#include "debug/parity_trace.h"

#include "core/bus.h"
#include "core/dispatch.h"
#include "core/table_map.h"

#include <string.h>

namespace {

constexpr uint32_t kPcbPointer = 0x108; // guest word holding the PCB address
// Main RAM is 2 MiB, mirrored up to this bound; physical() folds any address below it onto the
// first 2 MiB.
constexpr uint32_t kRamSize = 0x200000;
constexpr uint32_t kRamMirrorEnd = 0x800000;

// 0 keeps records of every thread and leaves each record's epc and state at 0.
uint32_t s_watched_tcb = 0;
uint32_t s_trigger = 0;
int32_t s_epc_off = 0x88;
int32_t s_state_off = 0;
int32_t s_watch_count = 0;
// A 0 entry is an unused slot that overlaps_watch and parity_trace_record skip.
uint32_t s_watch[PARITY_WATCH_MAX];

int32_t s_armed = 0;
// Set only when a record reaches the trigger and cleared only by parity_trace_reset, so arming
// again does not resume recording.
uint8_t s_frozen = 0;
// Records ever appended; masked with the power-of-two capacity it gives the next slot, so a full
// ring overwrites its oldest record.
uint64_t s_seq = 0;
ParityTraceRecord (&s_ring)[PARITY_TRACE_CAPACITY] = table_map_array<ParityTraceRecord, PARITY_TRACE_CAPACITY>();
uint64_t s_rseq = 0;
ParityTraceRecord (&s_rring)[PARITY_TRACE_CAPACITY] = table_map_array<ParityTraceRecord, PARITY_TRACE_CAPACITY>();
// Slots from 0 that may hold data, so a reset zeroes only those. The read
// ring needs its own mark: the configuration restarts its count without
// clearing it.
uint64_t s_ring_used = 0;
uint64_t s_rring_used = 0;

// Write latches per watch slot: writer PC, cycle, frame and thread of the latest overlapping
// store, all 0 until such a store follows the last config or reset.
uint32_t s_wpc[PARITY_WATCH_MAX];
uint64_t s_wcycle[PARITY_WATCH_MAX];
uint32_t s_wframe[PARITY_WATCH_MAX];
uint32_t s_wtcb[PARITY_WATCH_MAX];
// Write latches stamp this thread, so it can lag a thread switch made after the latest
// parity_trace_record call.
uint32_t s_last_current_tcb = 0;

// The bus calls parity_trace_note_write only while the trace is armed and
// not frozen.
void update_store_hook() {
    psx_ram_store_hook_set(PSX_STORE_HOOK_PARITY, s_armed && !s_frozen);
}

void clear_latches() {
    memset(s_wpc, 0, sizeof(s_wpc));
    memset(s_wcycle, 0, sizeof(s_wcycle));
    memset(s_wframe, 0, sizeof(s_wframe));
    memset(s_wtcb, 0, sizeof(s_wtcb));
}

// Physical address, with main RAM's mirrors folded onto its 2 MB, so that
// every view of one RAM word compares equal.
uint32_t physical(uint32_t address) {
    // Example: 0x80200010 masks to 0x00200010 and folds to 0x10, the same word as 0x80000010.
    uint32_t p = address & 0x1FFFFFFF;
    return p < kRamMirrorEnd ? p & (kRamSize - 1) : p;
}

bool overlaps_watch(int slot, uint32_t start, uint32_t size) {
    if (s_watch[slot] == 0)
        return false;
    uint64_t w = physical(s_watch[slot]);
    // Half-open overlap with the word's four bytes, in 64 bits so start + size cannot wrap; with
    // the word at 0x1000, a byte store at 0x1003 overlaps and one at 0x1004 does not.
    return (uint64_t)start < w + 4 && w < (uint64_t)start + size;
}

void copy_latches(ParityTraceRecord& r) {
    memcpy(r.wwpc, s_wpc, sizeof(s_wpc));
    memcpy(r.wwcy, s_wcycle, sizeof(s_wcycle));
    memcpy(r.wwf, s_wframe, sizeof(s_wframe));
    memcpy(r.wwt, s_wtcb, sizeof(s_wtcb));
}

uint32_t copy_newest(const ParityTraceRecord* ring, uint64_t total, ParityTraceRecord* dst, uint32_t n) {
    if (!dst || n == 0)
        return 0;
    uint64_t m = n;
    if (m > total)
        m = total;
    if (m > PARITY_TRACE_CAPACITY)
        m = PARITY_TRACE_CAPACITY;
    // Copies the newest m records, oldest first; a total of 131080 and n of 10 read slots 131070
    // and 131071, then 0 to 7.
    for (uint64_t k = 0; k < m; k++)
        dst[k] = ring[(total - m + k) & (PARITY_TRACE_CAPACITY - 1)];
    return (uint32_t)m;
}

} // namespace

extern "C" {

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int32_t epc_off, int32_t state_off,
                         const uint32_t* watch, int32_t count) {
    s_watched_tcb = watched_tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    // A null list or a negative count means no watches.
    if (!watch || count < 0)
        count = 0;
    if (count > PARITY_WATCH_MAX)
        count = PARITY_WATCH_MAX;
    s_watch_count = count;
    // Zeroing the rest stops addresses from an earlier config from matching.
    for (int i = 0; i < PARITY_WATCH_MAX; i++)
        s_watch[i] = i < count ? watch[i] : 0;
    clear_latches();
    // Only the read count restarts, so parity_trace_reads_get returns just the reads under the new
    // watches; the main ring stays.
    s_rseq = 0;
}

void parity_trace_arm(int32_t flag) {
    s_armed = flag != 0;
    update_store_hook();
}

void parity_trace_reset(void) {
    memset(s_ring, 0, s_ring_used * sizeof(ParityTraceRecord));
    memset(s_rring, 0, s_rring_used * sizeof(ParityTraceRecord));
    s_ring_used = 0;
    s_rring_used = 0;
    s_seq = 0;
    s_rseq = 0;
    s_frozen = 0;
    update_store_hook();
    clear_latches();
    s_last_current_tcb = 0;
}

int32_t parity_trace_is_armed(void) {
    return s_armed;
}

int32_t parity_trace_is_frozen(void) {
    return s_frozen;
}

uint64_t parity_trace_total(void) {
    return s_seq;
}

const char* parity_kind_str(uint32_t kind) {
    static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "?";
}

void parity_trace_record(int32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWordFn read_word, CPUState* cpu) {
    if (!read_word || !s_armed || s_frozen)
        return;
    // The current TCB is the first word of the PCB; a PCB address of 0 gives 0.
    uint32_t pcb = read_word(cpu, kPcbPointer);
    uint32_t current = pcb ? read_word(cpu, pcb) : 0;
    // Stored before the filter, so write latches know the thread even when this record is dropped.
    s_last_current_tcb = current;
    if (s_watched_tcb != 0 && s_watched_tcb != current)
        return;

    uint32_t slot = (uint32_t)(s_seq & (PARITY_TRACE_CAPACITY - 1));
    ParityTraceRecord& r = s_ring[slot];
    r.seq = s_seq;
    r.frame = parity_host_frame();
    r.kind = (uint32_t)kind;
    r.cycle = parity_host_cycle();
    r.cur_tcb = current;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    // Offsets are added in unsigned 32 bits, so a negative one reads below the TCB.
    r.epc = s_watched_tcb ? read_word(cpu, s_watched_tcb + (uint32_t)s_epc_off) : 0;
    r.state = s_watched_tcb ? read_word(cpu, s_watched_tcb + (uint32_t)s_state_off) : 0;
    r.target = target;
    for (int i = 0; i < PARITY_WATCH_MAX; i++)
        r.w[i] = (i < s_watch_count && s_watch[i] != 0) ? read_word(cpu, s_watch[i]) : 0;
    copy_latches(r);
    s_seq++;
    if (slot + 1 > s_ring_used)
        s_ring_used = slot + 1;

    // Checked once the record is complete, so the record that reaches the trigger stays as the
    // last one, relabelled PARITY_KIND_TRIGGER.
    if (s_trigger != 0 && target == s_trigger) {
        r.kind = PARITY_KIND_TRIGGER;
        s_frozen = 1;
        update_store_hook();
    }
}

void parity_trace_note_write(uint32_t address, uint32_t size, uint32_t writer_pc) {
    if (__builtin_expect(!s_armed, 1) || s_frozen)
        return;
    uint32_t start = physical(address);
    // Size 0 counts as one byte so the store can still overlap a watch.
    if (size == 0)
        size = 1;
    // Every overlapping slot latches the store, not just the first.
    for (int i = 0; i < s_watch_count; i++) {
        if (!overlaps_watch(i, start, size))
            continue;
        s_wpc[i] = writer_pc;
        s_wcycle[i] = parity_host_cycle();
        s_wframe[i] = parity_host_frame();
        s_wtcb[i] = s_last_current_tcb;
    }
}

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
    if (!s_armed || s_frozen)
        return;
    uint32_t start = physical(address);
    // Reads count as four bytes from address; the return below stops at the first overlapping
    // slot, so one read appends at most one record.
    for (int i = 0; i < s_watch_count; i++) {
        if (!overlaps_watch(i, start, 4))
            continue;
        uint32_t slot = (uint32_t)(s_rseq & (PARITY_TRACE_CAPACITY - 1));
        ParityTraceRecord& r = s_rring[slot];
        memset(&r, 0, sizeof(r));
        r.seq = s_rseq;
        r.frame = parity_host_frame();
        r.cycle = parity_host_cycle();
        // Read records reuse the layout: kind is always PARITY_KIND_DISPATCH, epc holds the
        // unfolded read address, target the value, and every other slot's fields stay zeroed.
        r.kind = PARITY_KIND_DISPATCH;
        r.pc = pc;
        r.epc = address;
        r.target = value;
        r.w[i] = value;
        r.wwpc[i] = s_wpc[i];
        r.wwcy[i] = s_wcycle[i];
        r.wwf[i] = s_wframe[i];
        r.wwt[i] = s_wtcb[i];
        s_rseq++;
        if (slot + 1 > s_rring_used)
            s_rring_used = slot + 1;
        return;
    }
}

uint32_t parity_trace_get(ParityTraceRecord* dst, uint32_t n) {
    return copy_newest(s_ring, s_seq, dst, n);
}

uint32_t parity_trace_reads_get(ParityTraceRecord* dst, uint32_t n) {
    return copy_newest(s_rring, s_rseq, dst, n);
}

uint64_t parity_trace_reads_total(void) {
    return s_rseq;
}

} // extern "C"
