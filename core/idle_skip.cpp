// Idle skipper (Part 1.106, "PSX_IDLE_SKIP"): a guest loop that polls the
// same check point with nothing stored, nothing read from I/O and at most
// one register counting down by one is waiting for an interrupt; the
// skipper jumps the clock over whole iterations up to the next event the
// guest could observe, so the loop's own arithmetic stays consistent.
#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/precise.h"
#include "snapshot/netplay.h"
#include "snapshot/savestate.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

int32_t g_idle_skip_enabled = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

} // extern "C"

namespace {

constexpr int32_t kNoPattern = -2;
constexpr int32_t kNothingChanged = -1;
constexpr uint32_t kQuantumMax = 0x8000;
constexpr uint64_t kSkipMax = 1200000;
constexpr uint32_t kStreakUncounted = 999999;

struct IdleState {
    uint32_t pc;
    bool snapshot_valid;
    uint32_t gpr[32]; // r1..r31 used
    uint32_t hi, lo;
    uint64_t last_cycle;
    uint64_t last_stores;
    uint64_t last_io;
    uint32_t quantum;
    int32_t progress_reg;
    int32_t progress_delta;
    uint32_t streak;
};

IdleState s_idle = {0, false, {}, 0, 0, 0, 0, 0, 0, kNoPattern, 0, 0};

void take_snapshot(const CPUState* cpu, uint64_t now) {
    memcpy(s_idle.gpr, cpu->gpr, sizeof s_idle.gpr);
    s_idle.hi = cpu->hi;
    s_idle.lo = cpu->lo;
    s_idle.snapshot_valid = true;
    s_idle.last_cycle = now;
    s_idle.last_stores = g_guest_store_count;
    s_idle.last_io = g_mmio_access_count;
}

void reset_pattern() {
    s_idle.streak = 0;
    s_idle.quantum = 0;
    s_idle.progress_reg = kNoPattern;
    s_idle.progress_delta = 0;
}

} // namespace

extern "C" {

bool psx_idle_skip_is_enabled(void) {
    if (g_idle_skip_enabled < 0) {
        const char* v = getenv("PSX_IDLE_SKIP");
        g_idle_skip_enabled = (v && v[0] == '1') ? 1 : 0;
    }
    return g_idle_skip_enabled > 0 && !g_ls_replay_active && !psx_netplay_active() && !psx_selfcheck_enabled();
}

void psx_idle_forget(uint64_t now) {
    s_idle.pc = 0;
    s_idle.streak = 0;
    s_idle.snapshot_valid = false;
    s_idle.progress_reg = kNoPattern;
    s_idle.last_cycle = now;
}

void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
    if (!psx_idle_skip_is_enabled() || g_idle_note_suppress)
        return;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        s_idle.pc = 0;
        s_idle.streak = 0;
        s_idle.snapshot_valid = false;
        return;
    }
    uint64_t now = psx_cycle_count;
    bool quiet = g_guest_store_count == s_idle.last_stores && g_mmio_access_count == s_idle.last_io;
    if (pc != s_idle.pc || !s_idle.snapshot_valid || !quiet) {
        if (pc == s_idle.pc && quiet) {
            take_snapshot(cpu, now);
        } else {
            s_idle.pc = pc;
            s_idle.snapshot_valid = false;
            s_idle.last_cycle = now;
            s_idle.last_stores = g_guest_store_count;
            s_idle.last_io = g_mmio_access_count;
        }
        reset_pattern();
        return;
    }

    int changed = 0, changed_reg = 0;
    for (int r = 1; r < 32; r++)
        if (cpu->gpr[r] != s_idle.gpr[r]) {
            changed++;
            changed_reg = r;
        }
    int32_t progress_reg;
    int32_t delta = 0;
    if (cpu->hi != s_idle.hi || cpu->lo != s_idle.lo || changed >= 2)
        progress_reg = kNoPattern;
    else if (changed == 1)
        progress_reg = cpu->gpr[changed_reg] == s_idle.gpr[changed_reg] - 1 ? changed_reg : kNoPattern;
    else
        progress_reg = kNothingChanged;
    if (progress_reg > 0)
        delta = -1;

    uint32_t quantum = uint32_t(now - s_idle.last_cycle);
    bool skip = false;
    if (progress_reg == kNoPattern || quantum < 1 || quantum > kQuantumMax) {
        reset_pattern();
    } else if (quantum == s_idle.quantum && progress_reg == s_idle.progress_reg && delta == s_idle.progress_delta) {
        if (s_idle.streak > kStreakUncounted) {
            skip = true;
        } else {
            skip = s_idle.streak >= 3;
            s_idle.streak++;
        }
    } else {
        s_idle.quantum = quantum;
        s_idle.progress_reg = progress_reg;
        s_idle.progress_delta = delta;
        s_idle.streak = 1;
    }
    take_snapshot(cpu, now);
    if (!skip)
        return;

    uint32_t horizon = psx_idle_cycles_to_next_observable_event();
    if (horizon <= quantum)
        return;
    uint64_t k = (uint64_t(horizon) + quantum - 1) / quantum;
    if (progress_reg > 0) {
        uint32_t value = cpu->gpr[progress_reg];
        uint64_t room = value ? uint64_t(value) - 1 : 0;
        if (room < k)
            k = room;
    }
    if (k == 0 || k * quantum > kSkipMax)
        return;
    if (progress_reg > 0)
        cpu->gpr[progress_reg] -= uint32_t(k);
    g_idle_skip_count++;
    g_idle_skip_cycles += k * quantum;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = quantum;
    psx_advance_cycles(uint32_t(k * quantum));
    s_idle.streak = 0;
    take_snapshot(cpu, psx_cycle_count);
}

} // extern "C"
