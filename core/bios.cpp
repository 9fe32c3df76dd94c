// BIOS backend dispatch and the high-level BIOS calls.
//
// Native event calls work on the guest kernel's event control blocks, which
// stay in guest RAM and are reached only through the CPU record's bus: the
// translated BIOS and this hook must see the same blocks at every moment.
// Every call through the hook lands in a 16,384-entry ring for the debug
// server; identical calls in a row are folded into one entry's repeat count.
#include "core/bios.h"

#include "core/clock.h"
#include "core/dirty_dispatch.h"
#include "core/fntrace.h"
#include "core/interrupts.h"

#include <string.h>

extern "C" {

// The backend that psx_dispatch and psx_dispatch_call forward to. It stays null until
// psx_bios_activate succeeds, and until then both entry points do nothing.
BiosBackend* psx_bios_active = nullptr;
// A by-value copy of the active backend's header, taken at activation. psx_bios_hle_configure and
// bios_hle_dispatch read deliver_event_ret and shell_entry_phys from this copy, not from the
// backend.
BiosImageHeader psx_bios_image;
const BiosKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
int32_t g_psx_dispatch_depth = 0;
// Null unless native calls or boot skip survived the checks in psx_bios_hle_configure, which
// installs bios_hle_dispatch here.
psx_bios_hle_hook_fn g_psx_bios_hle_hook = nullptr;

} // extern "C"

namespace {

constexpr uint32_t kEventTableAddress = 0xA0000120;
constexpr uint32_t kEventTableSizeAddress = 0xA0000124;
constexpr uint32_t kEventBlockSize = 28;
// 4,096 blocks take 4,096 × 28 = 0x1C000 bytes. The extra 27 bytes let a size with a partial
// trailing block pass the check, and size / 28 still yields 4,096.
constexpr uint32_t kEventTableMaxSize = 0x1C01B; // 4,096 blocks

// Values of the status word at block offset 0x04. deliver_event serves a block only when its
// status equals kEventEnabled exactly.
constexpr uint32_t kEventFree = 0;
constexpr uint32_t kEventDisabled = 0x1000;
constexpr uint32_t kEventEnabled = 0x2000;
constexpr uint32_t kEventDelivered = 0x4000;
// Values of the mode word at block offset 0x0C, which deliver_event compares for equality, not as
// bits.
constexpr uint32_t kModeCallHandler = 0x1000;
constexpr uint32_t kModeMarkDelivered = 0x2000;

// Stored in BiosHleRingEntry::outcome and equal to the header's 0/1/2 meanings.
enum { kOutcomeLeft = 0, kOutcomeNative = 1, kOutcomeShellSkipped = 2 };

// Set only by psx_bios_hle_configure. s_shell_skipped lets the shell skip fire at most once per
// configure.
bool s_native_calls = false;
bool s_boot_skip = false;
bool s_shell_skipped = false;

// Indexed by seq & (PSX_HLE_RING_SIZE - 1), which needs the size to be a power of two. s_ring_seq
// counts entries ever created, so past 16,384 each new entry overwrites the oldest slot.
BiosHleRingEntry s_ring[PSX_HLE_RING_SIZE];
uint64_t s_ring_seq = 0;

// Reads the pointer word at 0xA0000108 and then the word it points to, through the 0xA0000000
// mirror. A zero pointer, or one whose physical part is at or above 0x200000, records 0, so
// recording never reads outside that window.
uint32_t current_tcb_for_record(CPUState* cpu) {
    uint32_t pcb = cpu->read_word(0xA0000108);
    if (pcb == 0 || (pcb & 0x1FFFFFFF) >= 0x200000)
        return 0;
    return cpu->read_word(0xA0000000 | (pcb & 0x1FFFFFFF));
}

// Folds the call into one of up to eight newest entries when every compared field matches, and
// bumps that entry's repeat count and last cycle. Otherwise it appends a fresh entry. Because
// eight entries are searched, a match can be folded even when other calls came between.
void hle_record(CPUState* cpu, uint32_t vector, uint32_t function, uint8_t outcome, uint32_t result) {
    BiosHleRingEntry probe = {};
    probe.vector = vector;
    probe.function = function;
    probe.a0 = cpu->gpr[4];
    probe.a1 = cpu->gpr[5];
    probe.a2 = cpu->gpr[6];
    probe.a3 = cpu->gpr[7];
    probe.ra = cpu->gpr[31];
    probe.result = result;
    probe.current_tcb = current_tcb_for_record(cpu);
    probe.outcome = outcome;
    probe.in_exception = psx_get_in_exception() ? 1 : 0;
    uint64_t now = psx_get_cycle_count();

    // With s_ring_seq at 3, only entries 2, 1 and 0 are compared, so the unsigned index never goes
    // below zero.
    uint64_t newest = s_ring_seq < 8 ? s_ring_seq : 8;
    for (uint64_t k = 1; k <= newest; k++) {
        BiosHleRingEntry* e = &s_ring[(s_ring_seq - k) & (PSX_HLE_RING_SIZE - 1)];
        if (e->vector == probe.vector && e->function == probe.function && e->outcome == probe.outcome &&
            e->a0 == probe.a0 && e->a1 == probe.a1 && e->a2 == probe.a2 && e->a3 == probe.a3 && e->ra == probe.ra &&
            e->result == probe.result && e->current_tcb == probe.current_tcb && e->in_exception == probe.in_exception) {
            e->repeat_count++;
            e->last_cycle = now;
            return;
        }
    }
    // The seq is taken before the increment, so it equals the slot's position in the stream, as
    // psx_hle_ring_entry expects.
    probe.seq = s_ring_seq;
    probe.first_cycle = probe.last_cycle = now;
    probe.repeat_count = 1;
    s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)] = probe;
    s_ring_seq++;
}

// Block i starts at table + i × 28. For example, index 2 at offset 0x10 reads table + 0x48.
uint32_t block_word(CPUState* cpu, uint32_t table, uint32_t index, uint32_t offset) {
    return cpu->read_word(table + index * kEventBlockSize + offset);
}

void set_block_word(CPUState* cpu, uint32_t table, uint32_t index, uint32_t offset, uint32_t value) {
    cpu->write_word(table + index * kEventBlockSize + offset, value);
}

// B0:07. Handlers run as nested guest calls returning to deliver_event_ret.
void deliver_event(CPUState* cpu, uint32_t table, uint32_t count) {
    // a0 is the class and a1 the spec. The loop serves every enabled block whose two words match,
    // not only the first, and re-reads each block through the bus, so it sees changes made by
    // earlier handlers.
    uint32_t event_class = cpu->gpr[4];
    uint32_t spec = cpu->gpr[5];
    for (uint32_t i = 0; i < count; i++) {
        if (block_word(cpu, table, i, 0x04) != kEventEnabled || block_word(cpu, table, i, 0x00) != event_class ||
            block_word(cpu, table, i, 0x08) != spec)
            continue;
        uint32_t mode = block_word(cpu, table, i, 0x0C);
        uint32_t handler = block_word(cpu, table, i, 0x10);
        // A handler with a zero address does nothing. ra and g_exec_phase are saved around the
        // nested dispatch and restored afterwards, so the guest caller's return address and the
        // caller's phase survive the handler, which returns to deliver_event_ret.
        if (mode == kModeCallHandler && handler != 0) {
            uint32_t saved_ra = cpu->gpr[31];
            int32_t saved_phase = g_exec_phase;
            cpu->gpr[31] = psx_bios_image.deliver_event_ret;
            g_exec_phase = 3;
            psx_dispatch_call(cpu, handler, psx_bios_image.deliver_event_ret);
            g_exec_phase = saved_phase;
            cpu->gpr[31] = saved_ra;
        } else if (mode == kModeMarkDelivered) {
            set_block_word(cpu, table, i, 0x04, kEventDelivered);
        }
    }
    // v0 is 0 whether or not any block matched.
    cpu->gpr[2] = 0;
    // The cost grows with the table length, not with the number of matches. For example, count 16
    // costs 12 × 16 + 36 = 228 cycles.
    psx_advance_cycles(12 * count + 36);
}

// B0:08.
void open_event(CPUState* cpu, uint32_t table, uint32_t count) {
    uint32_t index = 0;
    // Takes the first block whose status is free, in table order.
    while (index < count && block_word(cpu, table, index, 0x04) != kEventFree)
        index++;
    if (index < count) {
        // a0 to a3 become class, spec, mode and handler. The status is written last, as disabled,
        // so a fresh event cannot match deliver_event until it is enabled.
        set_block_word(cpu, table, index, 0x00, cpu->gpr[4]);
        set_block_word(cpu, table, index, 0x08, cpu->gpr[5]);
        set_block_word(cpu, table, index, 0x0C, cpu->gpr[6]);
        set_block_word(cpu, table, index, 0x10, cpu->gpr[7]);
        set_block_word(cpu, table, index, 0x04, kEventDisabled);
        // The handle carries the index in its low bits. For example, index 2 returns 0xF1000002
        // and costs 6 × 3 + 40 = 58 cycles. handle_b0 recovers the index from the low 16 bits.
        cpu->gpr[2] = 0xF1000000u | index;
        psx_advance_cycles(6 * (index + 1) + 40);
    } else {
        // With no free block, v0 is all ones and the cost is that of scanning the whole table.
        cpu->gpr[2] = 0xFFFFFFFFu;
        psx_advance_cycles(6 * count + 40);
    }
}

// B0:09, 0B, 0C, 0D on an index already checked against the table.
void handle_event_call(CPUState* cpu, uint32_t function, uint32_t table, uint32_t index) {
    // Read once before the switch. Only 0x0B and 0x0C/0x0D look at it.
    uint32_t status = block_word(cpu, table, index, 0x04);
    switch (function) {
    case 0x09:
        // Frees the block whatever its status. The early return makes this cost 36 cycles instead
        // of the shared 40.
        set_block_word(cpu, table, index, 0x04, kEventFree);
        cpu->gpr[2] = 1;
        psx_advance_cycles(36);
        return;
    case 0x0B:
        // Only a delivered event is re-armed to enabled and returns 1. Any other status leaves the
        // block untouched and returns 0.
        if (status == kEventDelivered) {
            set_block_word(cpu, table, index, 0x04, kEventEnabled);
            cpu->gpr[2] = 1;
        } else {
            cpu->gpr[2] = 0;
        }
        break;
    case 0x0C:
    case 0x0D:
        // A free block is left free, so enabling or disabling a closed handle cannot revive it. v0
        // is 1 either way.
        if (status != kEventFree)
            set_block_word(cpu, table, index, 0x04, function == 0x0C ? kEventEnabled : kEventDisabled);
        cpu->gpr[2] = 1;
        break;
    }
    psx_advance_cycles(40);
}

int handle_b0(CPUState* cpu) {
    // The function number arrives in t1 (gpr 9). With native calls off, the table is never read
    // and stays 0, so every B0 call is recorded as left to the translated BIOS.
    uint32_t function = cpu->gpr[9];
    uint32_t table = s_native_calls ? cpu->read_word(kEventTableAddress) : 0;
    uint32_t size = table ? cpu->read_word(kEventTableSizeAddress) : 0;
    // A null table, or a size below one block or above the 4,096-block limit, leaves the call to
    // the translated BIOS.
    bool usable = table != 0 && size >= kEventBlockSize && size <= kEventTableMaxSize;
    bool known = function == 0x07 || function == 0x08 || function == 0x09 || function == 0x0B || function == 0x0C ||
                 function == 0x0D;
    if (!usable || !known) {
        hle_record(cpu, 0xB0, function, kOutcomeLeft, 0);
        return 0;
    }
    // For example, a size of 0x1C0 gives 16 blocks, and any remainder is ignored.
    uint32_t count = size / kEventBlockSize;
    if (function == 0x07) {
        deliver_event(cpu, table, count);
    } else if (function == 0x08) {
        open_event(cpu, table, count);
    } else {
        // A handle whose index lies beyond the table is the translated BIOS's
        // business: never touch memory past the blocks.
        uint32_t index = cpu->gpr[4] & 0xFFFF;
        // The handle's low 16 bits are the index, so 0xF1000005 gives 5 and passes only when the
        // table has at least 6 blocks.
        if (index >= count) {
            hle_record(cpu, 0xB0, function, kOutcomeLeft, 0);
            return 0;
        }
        handle_event_call(cpu, function, table, index);
    }
    // The result recorded is v0 as the call left it, which is what the guest receives.
    hle_record(cpu, 0xB0, function, kOutcomeNative, cpu->gpr[2]);
    return 1;
}

} // namespace

extern "C" {

// Forwards only when a backend is active and provides the function pointer. Otherwise the call
// returns with no effect.
void psx_dispatch(CPUState* cpu, uint32_t pc) {
    if (psx_bios_active && psx_bios_active->dispatch)
        psx_bios_active->dispatch(cpu, pc);
}

void psx_dispatch_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
    if (psx_bios_active && psx_bios_active->dispatch_call)
        psx_bios_active->dispatch_call(cpu, target, return_address);
}

// Rejects a backend without a header. The header is copied, the kernel-body list and count are
// taken over, and then both native calls and boot skip are turned off with the hook cleared.
// Callers must enable them afterwards through psx_bios_hle_configure.
int psx_bios_activate(BiosBackend* backend) {
    if (!backend || !backend->header)
        return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->header;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}

// Returns the first registry entry whose image_id compares equal by strcmp. Null slots, headers
// and ids are skipped, and a null image_id returns null.
BiosBackend* psx_bios_find(const char* image_id) {
    if (!image_id)
        return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        BiosBackend* b = psx_bios_registry[i];
        if (b && b->header && b->header->image_id && strcmp(b->header->image_id, image_id) == 0)
            return b;
    }
    return nullptr;
}

// Returns the first entry in registry order that carries its ROM image, or null.
BiosBackend* psx_bios_bundled(void) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        BiosBackend* b = psx_bios_registry[i];
        if (b && b->header && b->header->bundled)
            return b;
    }
    return nullptr;
}

// Returns 1 when at least one registered backend with a header is not bundled.
int psx_bios_has_selectable(void) {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        BiosBackend* b = psx_bios_registry[i];
        if (b && b->header && !b->header->bundled)
            return 1;
    }
    return 0;
}

// Native calls need deliver_event_ret in the header. Skip is wanted for native calls without
// keep-intro, or for fast boot. For example, fast boot with entry_pc_known but no shell entry
// gives no skip and sets warn_boot_skip_unavailable. An unknown entry PC produces neither skip nor
// warning.
BiosHlePlan psx_bios_hle_plan(BiosHlePlanRequest r) {
    BiosHlePlan plan;
    plan.enable_native_calls = r.native_calls_requested && r.header_has_deliver_event_ret;
    plan.warn_native_calls_unavailable = r.native_calls_requested && !r.header_has_deliver_event_ret;
    bool skip_wanted = (r.native_calls_requested && !r.keep_intro_requested) || r.fast_boot_requested;
    plan.enable_boot_skip = skip_wanted && r.entry_pc_known && r.header_has_shell_entry;
    plan.warn_boot_skip_unavailable = skip_wanted && r.entry_pc_known && !r.header_has_shell_entry;
    return plan;
}

// The header fields are checked again here, so a zero deliver_event_ret or shell_entry_phys
// disables its feature whatever the caller asks. Clearing s_shell_skipped lets the skip fire again
// after each reconfigure.
void psx_bios_hle_configure(int calls, int boot_skip) {
    s_native_calls = calls && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip = boot_skip && psx_bios_image.shell_entry_phys != 0;
    s_shell_skipped = false;
    g_psx_bios_hle_hook = (s_native_calls || s_boot_skip) ? bios_hle_dispatch : nullptr;
}

int bios_hle_dispatch(CPUState* cpu, uint32_t v) {
    // A0 and C0 calls are never performed natively, only recorded with their t1 function number.
    if (v == 0xA0 || v == 0xC0) {
        hle_record(cpu, v, cpu->gpr[9], kOutcomeLeft, 0);
        return 0;
    }
    if (v == 0xB0)
        return handle_b0(cpu);
    // Taken once per configure, only before fntrace reports the game started. The v != 0 test
    // keeps a zero shell_entry_phys from matching. The guest sees v0 = 0, and the hook reports it
    // as handled.
    if (v != 0 && v == psx_bios_image.shell_entry_phys && s_boot_skip && !s_shell_skipped &&
        !fntrace_is_game_started()) {
        s_shell_skipped = true;
        cpu->gpr[2] = 0;
        hle_record(cpu, v, 0, kOutcomeShellSkipped, 0);
        return 1;
    }
    return 0;
}

int psx_bios_hle_enabled(void) {
    return s_native_calls;
}
int psx_bios_hle_boot_skip_enabled(void) {
    return s_boot_skip;
}
int psx_bios_hle_boot_turbo_active(void) {
    // Stays true after the skip has fired, until the game is reported started.
    return s_boot_skip && !fntrace_is_game_started();
}
const char* psx_bios_hle_backend_name(void) {
    return s_native_calls ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

// Counts created entries only; folded repeats do not advance it.
uint64_t psx_hle_ring_seq(void) {
    return s_ring_seq;
}

const BiosHleRingEntry* psx_hle_ring_entry(uint64_t seq) {
    // The valid window is the last 16,384 sequence numbers. For example, with s_ring_seq at 20000,
    // seqs 3616 to 19999 resolve. A returned entry may still gain repeats later.
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE)
        return nullptr;
    return &s_ring[seq & (PSX_HLE_RING_SIZE - 1)];
}

// Interpreter debugging stubs: this build has no interactive interpreter.
void interp_init(void) {}
int interp_step(void) {
    return 0;
}
int interp_run(void) {
    return 0;
}
int interp_hit_breakpoint(void) {
    return 0;
}
// Always returns -1: this build accepts no breakpoint.
int interp_break_add(uint32_t) {
    return -1;
}
int interp_break_remove(uint32_t) {
    return 0;
}
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_trace_count(void) {
    return 0;
}
const void* interp_trace_get(int) {
    return nullptr;
}

} // extern "C"
