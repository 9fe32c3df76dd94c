// Guest cycle clock: the committed count and the two places where cycles wait
// before they are committed (the batch and an attached local accumulator).
//
// Adding cycles is the hottest operation of the runtime. psx_cyc_charge
// usually only adds to the batch; a commit adds to the count and calls the
// device schedule only when the next service point has been reached, so the
// common case stays a compare and an add. Servicing itself lives in
// schedule.cpp; lockstep replay and conservative stepping take the slow
// commit path.
#include "core/clock.h"

#include "core/cycles.h"
#include "core/dirty_dispatch.h"
#include "core/lockstep.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint64_t psx_next_service_cycle = 0;
int32_t psx_in_device_service = 0;
int32_t g_event_step_conservative = 0;
uint64_t g_psx_cycle_fast_limit = 0;
int32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;

} // extern "C"

namespace {

constexpr uint32_t kLocalAccMax = 0x0FFFFFFFu;

uint64_t s_cycle_replay_live;
int s_cycle_replay_active;

inline bool slow_commit() {
    return g_ls_replay_active || g_event_step_conservative;
}

inline void commit(uint32_t cycles) {
    if (__builtin_expect(slow_commit(), 0)) {
        psx_advance_cycles_slow(cycles);
        return;
    }
    psx_cycle_count += cycles;
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// Empties the batch and commits it together with `extra`; a sum that would
// overflow 32 bits is committed in two parts.
inline void commit_batch_with(uint32_t extra) {
    uint32_t batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    uint32_t sum;
    if (__builtin_add_overflow(batch, extra, &sum)) {
        commit(batch);
        commit(extra);
    } else if (sum) {
        commit(sum);
    }
}

} // namespace

extern "C" {

uint64_t psx_get_cycle_count(void) {
    return psx_cycle_count_now();
}

void psx_advance_cycles(uint32_t cycles) {
    if (g_psx_cyc_batch)
        commit_batch_with(cycles);
    else if (cycles)
        commit(cycles);
}

void psx_advance_cycles_slow(uint32_t cycles) {
    if (g_ls_replay_active) {
        if (s_cycle_replay_active)
            psx_cycle_count += cycles;
        return;
    }
    if (cycles == 0)
        return;
    if (psx_in_device_service) {
        // A device callback adding cycles: the running service accounts for them.
        psx_cycle_count += cycles;
        return;
    }
    if (g_event_step_conservative) {
        psx_schedule_step_conservative(cycles);
        return;
    }
    psx_cycle_count += cycles;
    if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle)
        psx_devices_service_to_now();
}

void psx_cyc_charge(uint32_t n) {
    if (__builtin_expect(slow_commit(), 0)) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        uint32_t sum;
        if (!__builtin_add_overflow(*acc, n, &sum) && sum <= kLocalAccMax) {
            *acc = sum;
            return;
        }
        uint32_t old = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        if (old)
            commit_batch_with(old);
        *acc = n;
        g_psx_cyc_local_acc = acc;
        return;
    }
    uint32_t batch = g_psx_cyc_batch;
    uint32_t sum;
    if (__builtin_add_overflow(batch, n, &sum)) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        commit(batch);
        commit(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = sum;
        return;
    }
    if (batch) {
        if (sum >= g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            commit(sum);
        } else {
            g_psx_cyc_batch = sum;
        }
        return;
    }
    const uint32_t limit = psx_cyc_batch_limit_now();
    if (n < limit) {
        g_psx_cyc_batch = n;
        g_psx_cyc_batch_limit = limit;
    } else {
        commit(n);
    }
}

void psx_cycles_fold(void) {
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        uint32_t v = *acc;
        if (v) {
            g_psx_cyc_local_acc = nullptr;
            *acc = 0;
            commit_batch_with(v);
            g_psx_cyc_local_acc = acc;
        }
    }
    if (g_psx_cyc_batch)
        commit_batch_with(0);
}

void psx_event_step_conservative_env_init(void) {
    const char* v = getenv("PSX_EVENT_STEP_CONSERVATIVE");
    if (v && v[0] == '1')
        g_event_step_conservative = 1;
}

void psx_cycles_reset_for_boot(void) {
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    psx_schedule_reset(0);
}

void psx_cycles_resync_after_restore(CPUState* cpu) {
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_schedule_resync(psx_cycle_count);
    psx_idle_forget(psx_cycle_count);
    if (cpu) {
        cpu->muldiv_ready_cycle = psx_cycle_count;
        cpu->gte_ready_cycle = psx_cycle_count;
        memset(cpu->load_countdown, 0, sizeof cpu->load_countdown);
        cpu->load_countdown_reg = 0;
        cpu->load_retired_reg = 32;
        cpu->load_pending_reg = 32;
        cpu->load_stall_cycles = 0;
    }
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

int psx_cycle_replay_begin(uint64_t start) {
    if (!g_ls_replay_active || s_cycle_replay_active)
        return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start;
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    uint64_t replayed = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return replayed;
}

} // extern "C"
