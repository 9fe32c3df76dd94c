// Guest cycle counter: the committed count, the batch that psx_cyc_charge
// fills, the local accumulator that generated code may attach, and the commit
// path that services devices when their next event falls due.
#pragma once

#include "core/cpu_state.h"
#include "core/lockstep.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t psx_cycle_count;        // committed guest cycles since boot
extern uint32_t g_psx_cyc_batch;        // charged, not yet committed
extern uint32_t g_psx_cyc_batch_limit;  // batch size that commits; 0 whenever the batch is empty
extern int32_t g_psx_cyc_bb_defer;      // while positive the batch grows without limit
extern uint32_t* g_psx_cyc_local_acc;   // attached accumulator; its value belongs to the clock
extern uint64_t psx_next_service_cycle; // 0 = service at the next commit
extern int32_t psx_in_device_service;   // commits meanwhile only add to the count
extern int32_t g_event_step_conservative;
extern uint64_t g_psx_cycle_fast_limit; // bound of the poll-proof shortcut; cleared by every service
extern int32_t g_plp_cycle_diag;        // when set, services are counted in g_plp_svc_calls
extern uint64_t g_plp_svc_calls;

// Largest batch allowed to build up before a commit.
#define PSX_CYC_BATCH_LIMIT_CAP 64u

// Count + batch + attached accumulator.
uint64_t psx_get_cycle_count(void);
// Commits n together with the batch; the local accumulator is not touched.
void psx_advance_cycles(uint32_t cycles);
// Commit path of lockstep replay and conservative stepping.
void psx_advance_cycles_slow(uint32_t cycles);
// Adds n cycles through the batch.
void psx_cyc_charge(uint32_t cycles);
// Folds the attached accumulator and the batch into the count, servicing
// devices when due (start of every interrupt check).
void psx_cycles_fold(void);

// ---- Inline common cases ----
// The interpreter, the interrupt check and the load-timing routines use the
// clock several times per guest instruction. These do what the routines
// above do when nothing but the batch or the count changes, and call them
// otherwise.

// psx_get_cycle_count.
static inline uint64_t psx_cycle_count_now(void) {
    uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc)
        now += *g_psx_cyc_local_acc;
    return now;
}

// psx_cycles_fold, which has nothing to do unless cycles wait somewhere.
static inline void psx_cycles_fold_inline(void) {
    if (g_psx_cyc_local_acc || g_psx_cyc_batch)
        psx_cycles_fold();
}

// Batch size at which a commit is due when the batch starts empty.
static inline uint32_t psx_cyc_batch_limit_now(void) {
    if (psx_next_service_cycle <= psx_cycle_count)
        return 1;
    const uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
    return ahead < PSX_CYC_BATCH_LIMIT_CAP ? (uint32_t)ahead : PSX_CYC_BATCH_LIMIT_CAP;
}

// psx_cyc_charge(n) where it only grows the batch.
static inline void psx_cyc_charge_inline(uint32_t n) {
    if (__builtin_expect(!g_psx_cyc_local_acc && !psx_in_device_service && !g_event_step_conservative &&
                             !g_ls_replay_active && g_psx_cyc_bb_defer <= 0,
                         1)) {
        const uint32_t batch = g_psx_cyc_batch;
        const uint32_t sum = batch + n;
        if (batch && sum > batch && sum < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = sum;
            return;
        }
        if (!batch) {
            const uint32_t limit = psx_cyc_batch_limit_now();
            if (n < limit) {
                g_psx_cyc_batch = n;
                g_psx_cyc_batch_limit = limit;
                return;
            }
        }
    }
    psx_cyc_charge(n);
}

// Whether psx_advance_cycles(n) would only add the batch and n to the count:
// no device falls due and nothing else needs the full routine.
static inline bool psx_advance_cycles_is_plain(uint32_t n) {
    const uint32_t batch = g_psx_cyc_batch;
    return !g_event_step_conservative && !g_ls_replay_active && psx_next_service_cycle != 0 && (batch | n) != 0 &&
           batch != 0xFFFFFFFFu && psx_cycle_count + batch + n < psx_next_service_cycle;
}

// psx_advance_cycles(n) once psx_advance_cycles_is_plain(n) holds.
static inline void psx_advance_cycles_plain(uint32_t n) {
    const uint32_t batch = g_psx_cyc_batch;
    psx_cycle_count += (uint64_t)batch + n;
    // Only a batch that held cycles is emptied, as the commit does.
    if (batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
    }
}

// psx_advance_cycles(n).
static inline void psx_advance_cycles_inline(uint32_t n) {
    if (__builtin_expect(psx_advance_cycles_is_plain(n), 1))
        psx_advance_cycles_plain(n);
    else
        psx_advance_cycles(n);
}

// "PSX_EVENT_STEP_CONSERVATIVE" starting with "1" turns conservative stepping on.
void psx_event_step_conservative_env_init(void);
void psx_cycles_reset_for_boot(void);
// After a snapshot load has set the count; cpu may be null.
void psx_cycles_resync_after_restore(CPUState* cpu);

// Replay clock of the lockstep verifier: begin works only during a replay and
// when no replay clock runs (returns 1); end returns the replay count and puts
// the live count back.
int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end(void);

#ifdef __cplusplus
}
#endif
