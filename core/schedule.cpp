// Device event schedule: advances the devices, in a fixed slice order, up to
// the guest count whenever the count passes the next service point, and
// generates vblank. The next service point is the nearest device event capped
// at 16,384 cycles ahead, so an idle machine is still serviced regularly.
//
// Every device event is reached by a slice of exactly one cycle: a span that
// ends on an event is cut into h - 1 and 1, so a device that raises its
// interrupt "on" cycle K sees the count land on K.
#include "core/clock.h"
#include "core/cycles.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "debug/debug_hooks.h"
#include "debug/event_ring.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/spu.h"

#include <stdlib.h>

extern "C" {

// Diagnostic counters for SPU sample events. The query below bumps one per call and one per reason
// it returns kNoEvent. The service bumps one per check, per grid boundary and per pump. Nothing in
// this file reads them.
uint64_t g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks, g_spu_sample_enabled_services,
    g_spu_sample_raw_boundaries, g_spu_sample_deferred_mismatches, g_spu_sample_service_pumps;
uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

} // extern "C"

namespace {

// All-ones "no event" distance: min_u32 against it leaves any real distance standing. horizon
// passes it to the device queries in the place where cycles_to_next_event passes i_mask.
constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
// Guest cycles between starvation watchdog checks; the next check falls due at the serviced target
// plus this period.
constexpr uint32_t kWatchdogPeriod = 0x10000;
constexpr uint32_t kPcSamplePeriod = 0x100000;
// Vblank periods a card transfer may go without SIO progress before a due vblank is raised anyway.
constexpr uint32_t kCardHoldPeriods = 10;
constexpr uint16_t kSpuIrqEnable = 1u << 6;

// Guest count the devices have been advanced to; servicing rolls psx_cycle_count back to it and
// replays the gap slice by slice.
uint64_t s_devices_synced_cycle;
uint64_t s_next_watchdog;
uint64_t s_next_pc_sample;

uint32_t s_cycles_since_vblank;
uint64_t s_vblank_raise_count;
int32_t s_last_sio_seq_seen;
uint64_t s_last_sio_progress_cycle;

int s_spu_sample_mode = -1; // -1 until read
psx_audio_pump_fn s_midframe_audio_pump;

inline uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

uint32_t vblank_period() {
    return gpu_video_standard_is_pal() ? PSX_VBLANK_PERIOD_PAL : PSX_VBLANK_PERIOD_NTSC;
}

// Only the exact value "0" turns sample events off; unset, empty, "00" or "off" all leave them on.
bool spu_sample_mode_on() {
    if (s_spu_sample_mode < 0) {
        const char* v = getenv("PSX_SPU_SAMPLE_EVENTS");
        s_spu_sample_mode = (v && v[0] == '0' && v[1] == '\0') ? 0 : 1;
    }
    return s_spu_sample_mode != 0;
}

// The order is a requirement: the serial port first (its IRQ 7 countdown
// feeds the card hold), the interrupt controller's vblank after the root
// counters, the SPU sample pump last.
void run_slice(uint32_t cycles) {
    psx_cycle_count += cycles;
    sio_advance(cycles);
    cdrom_advance(cycles);
    dma_advance(cycles);
    timers_advance(cycles);
    interrupts_advance_cycles(cycles);
    psx_spu_sample_event_service();
}

// Distance to the nearest device event of any source, masked or not. A 0 (an overdue or held
// vblank) becomes 1, so the service loop always advances. Example: vblank in 500, a timer in 120
// and the rest kNoEvent gives 120.
uint32_t horizon() {
    uint32_t h = interrupts_cycles_to_vblank();
    h = min_u32(h, timers_cycles_to_irq(kNoEvent));
    h = min_u32(h, cdrom_cycles_to_irq(kNoEvent));
    h = min_u32(h, dma_cycles_to_internal_event());
    h = min_u32(h, sio_cycles_to_irq(kNoEvent));
    h = min_u32(h, psx_spu_sample_event_cycles_to_next());
    return h ? h : 1;
}

// Example: count 5000 with nothing scheduled gives 5000 plus PSX_SERVICE_LOOKAHEAD, so even an
// idle machine is serviced.
void schedule_next_service() {
    psx_next_service_cycle = psx_cycle_count + min_u32(horizon(), PSX_SERVICE_LOOKAHEAD);
}

} // namespace

extern "C" {

// ---- Service loop ----------------------------------------------------------

void psx_devices_service_to_now(void) {
    if (psx_in_device_service)
        return;
    if (g_plp_cycle_diag)
        g_plp_svc_calls++;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;

    // Devices lag, so the count is rolled back to where they stopped and replayed forward.
    // Example: synced 1000, target 1300, horizon 120 gives slices of 119 and 1, reaching 1120.
    // With the next horizon 500, the remaining 180 goes in one slice.
    uint64_t target = psx_cycle_count;
    if (s_devices_synced_cycle < target) {
        psx_cycle_count = s_devices_synced_cycle;
        for (;;) {
            interrupts_service_scheduled_events();
            if (psx_cycle_count >= target)
                break;
            uint64_t remaining = target - psx_cycle_count;
            uint32_t h = horizon();
            uint32_t step = remaining < h ? uint32_t(remaining) : h;
            // step equals h only when the next event falls inside the remaining span; an h of 1 is
            // already a one-cycle slice and is not split.
            if (step >= 2 && step == h) {
                run_slice(h - 1);
                run_slice(1);
            } else {
                run_slice(step ? step : 1);
            }
        }
        s_devices_synced_cycle = target;
    }
    schedule_next_service();
    psx_in_device_service = 0;

    if (target >= s_next_watchdog) {
        s_next_watchdog = target + kWatchdogPeriod;
        starvation_watchdog_check();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + kPcSamplePeriod;
        starvation_ring_pc_sample();
    }
}

// After psx_cycles_fold the count is compared with the synced point. If the devices lag they are
// serviced; otherwise only the next service point is recomputed.
void psx_devices_mmio_sync(void) {
    psx_cycles_fold();
    if (s_devices_synced_cycle != psx_cycle_count)
        psx_devices_service_to_now();
    else
        schedule_next_service();
}

// Runs exactly `cycles` one-cycle slices with no horizon and leaves the next service point at 0,
// the lowest value a count can have. A zero argument still runs the scheduled vblank check.
void psx_schedule_step_conservative(uint32_t cycles) {
    psx_in_device_service = 1;
    interrupts_service_scheduled_events();
    for (uint32_t done = 0; done < cycles; done++)
        run_slice(1);
    psx_in_device_service = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
}

void psx_schedule_reset(uint64_t now) {
    s_devices_synced_cycle = now;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
}

void psx_schedule_resync(uint64_t now) {
    s_devices_synced_cycle = now;
}

void psx_cycles_watchdog_fire(void) {
    starvation_watchdog_check();
}

void psx_cycles_pc_sample_fire(void) {
    starvation_ring_pc_sample();
}

// ---- Vblank ----------------------------------------------------------------

void interrupts_schedule_reset(void) {
    s_cycles_since_vblank = 0;
    s_vblank_raise_count = 0;
    s_last_sio_seq_seen = sio_get_seq();
    s_last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_service_scheduled_events(void) {
    int32_t seq = sio_get_seq();
    if (seq != s_last_sio_seq_seen) {
        s_last_sio_seq_seen = seq;
        s_last_sio_progress_cycle = psx_get_cycle_count();
    }
    // Returning here leaves s_cycles_since_vblank at or past the period, so
    // interrupts_cycles_to_vblank reports 0 and the raise happens on a later call.
    if (psx_get_in_exception())
        return;
    uint32_t period = vblank_period();
    while (s_cycles_since_vblank >= period) {
        uint64_t now = psx_get_cycle_count();
        // A card transfer that still makes progress is not interrupted by a
        // vblank handler that would poll the pads in the middle of it.
        if (sio_card_protocol_active() && now - s_last_sio_progress_cycle < uint64_t(kCardHoldPeriods) * period)
            break;
        // Reached only when no card hold applies. Example with period P and last SIO progress at
        // cycle 1000: while the card protocol is active, a vblank due at 1000 + 5P waits, and one
        // at 1000 + 10P or later is raised.
        s_cycles_since_vblank -= period;
        interrupts_note_vblank_dispatch_reset();
        event_ring_record_aux(EVENT_RING_DEQ, EVENT_RING_SRC_VBLANK, int(uint32_t(now)));
        event_ring_record_aux(EVENT_RING_ENQ, EVENT_RING_SRC_VBLANK, int(uint32_t(now + period)));
        psx_irq_raise(0, 0);
        s_vblank_raise_count++;
        event_ring_record(EVENT_RING_ISTAT_RAISE, 0);
        psx_soft_exit_poll();
        gpu_vblank_tick();
        if (s_midframe_audio_pump)
            s_midframe_audio_pump();
        period = vblank_period();
    }
}

void interrupts_advance_cycles(uint32_t cycles) {
    s_cycles_since_vblank += cycles;
    interrupts_service_scheduled_events();
}

uint32_t interrupts_cycles_to_vblank(void) {
    uint32_t period = vblank_period();
    return s_cycles_since_vblank >= period ? 0 : period - s_cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank(void) {
    return s_cycles_since_vblank;
}

void interrupts_set_cycles_since_vblank(uint32_t cycles) {
    s_cycles_since_vblank = cycles;
}

uint64_t interrupts_vblank_raise_count(void) {
    return s_vblank_raise_count;
}

uint64_t interrupts_last_sio_progress_cycle(void) {
    return s_last_sio_progress_cycle;
}

void interrupts_resync_sio_progress(void) {
    s_last_sio_seq_seen = sio_get_seq();
    s_last_sio_progress_cycle = psx_get_cycle_count();
}

uint32_t cycles_to_next_event(void) {
    // Only unmasked sources count here: vblank only with bit 0 of i_mask set. Unlike horizon, a 0
    // is returned as is, and kNoEvent comes back when nothing is due.
    uint32_t h = (i_mask & 1u) ? interrupts_cycles_to_vblank() : kNoEvent;
    h = min_u32(h, timers_cycles_to_irq(i_mask));
    h = min_u32(h, cdrom_cycles_to_irq(i_mask));
    h = min_u32(h, dma_cycles_to_irq(i_mask));
    h = min_u32(h, sio_cycles_to_irq(i_mask));
    return h;
}

uint32_t psx_idle_cycles_to_next_observable_event(void) {
    // Vblank counts here whether masked or not. DMA uses its deliverable-IRQ query, and the SPU
    // sample event counts only with bit 9 of i_mask set.
    uint32_t h = interrupts_cycles_to_vblank();
    h = min_u32(h, timers_cycles_to_irq(i_mask));
    h = min_u32(h, cdrom_cycles_to_irq(i_mask));
    h = min_u32(h, dma_cycles_to_deliverable_irq(i_mask));
    h = min_u32(h, sio_cycles_to_irq(i_mask));
    if (i_mask & (1u << 9))
        h = min_u32(h, psx_spu_sample_event_cycles_to_next());
    return h ? h : 1;
}

// ---- SPU sample events -----------------------------------------------------

void psx_set_midframe_audio_pump(psx_audio_pump_fn pump) {
    s_midframe_audio_pump = pump;
}

void psx_audio_pump_to_now(void) {
    if (s_midframe_audio_pump)
        s_midframe_audio_pump();
}

// Gives the distance to the next multiple of PSX_SPU_SAMPLE_CYCLES on the visible count, between 1
// and the period; on the grid it is a full period, never 0. Example with period S: count 3S + 10
// gives phase 10 and delta S - 10.
uint32_t psx_spu_sample_event_cycles_to_next(void) {
    g_spu_sample_deadline_queries++;
    if (!spu_sample_mode_on()) {
        g_spu_sample_mode_rejects++;
        return kNoEvent;
    }
    if (!s_midframe_audio_pump) {
        g_spu_sample_pump_null_rejects++;
        return kNoEvent;
    }
    SpuGlobalState spu = {};
    spu_get_global_state(&spu);
    if (!(spu.control & kSpuIrqEnable)) {
        g_spu_sample_ctrl_rejects++;
        return kNoEvent;
    }
    g_spu_sample_enabled_queries++;
    uint32_t phase = uint32_t(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
    uint32_t delta = PSX_SPU_SAMPLE_CYCLES - phase;
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = delta;
    return delta;
}

void psx_spu_sample_event_service(void) {
    g_spu_sample_service_checks++;
    if (!spu_sample_mode_on() || !s_midframe_audio_pump)
        return;
    SpuGlobalState spu = {};
    spu_get_global_state(&spu);
    // The raw phase uses psx_cycle_count, while the pump decision uses psx_get_cycle_count. A raw
    // boundary that the visible count is not on is only counted as a mismatch, and no pump runs.
    uint32_t raw_phase = uint32_t(psx_cycle_count % PSX_SPU_SAMPLE_CYCLES);
    g_spu_sample_last_service_phase = raw_phase;
    uint64_t visible = psx_get_cycle_count();
    bool visible_on_grid = visible % PSX_SPU_SAMPLE_CYCLES == 0;
    if (raw_phase == 0) {
        g_spu_sample_raw_boundaries++;
        if (!visible_on_grid)
            g_spu_sample_deferred_mismatches++;
    }
    if (!(spu.control & kSpuIrqEnable))
        return;
    g_spu_sample_enabled_services++;
    if (visible_on_grid) {
        g_spu_sample_service_pumps++;
        s_midframe_audio_pump();
    }
}

} // extern "C"
