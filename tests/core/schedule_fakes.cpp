/*
 * Fakes for the timer, serial, SPU and GPU services that the event schedule calls. Some of them
 * log their call into fakes::calls while fakes::recording is set. The rest answer from fixed
 * values or from the schedule_fakes globals, which reset() zeroes between cases.
 */
#include "tests/core/schedule_fakes.h"

#include "core/clock.h"
#include "media/spu.h"
#include "tests/core/device_fakes.h"

#include <string>

namespace schedule_fakes {

int pal;
uint64_t vblank_ticks;
uint16_t spu_control;
uint64_t card_busy_until;
int32_t s_seq;

void reset() {
    pal = 0;
    vblank_ticks = 0;
    spu_control = 0;
    card_busy_until = 0;
    s_seq = 0;
}

} // namespace schedule_fakes

namespace {

// Logs only the function name and its first argument; the other fields of the logged call stay
// zero or false.
void note(const char* fn, uint32_t a = 0) {
    if (fakes::recording)
        fakes::calls.push_back(fakes::Call{fn, a, 0, 0, 0, false});
}

} // namespace

extern "C" {

void timers_advance(uint32_t cycles) {
    note("timers_advance", cycles);
}
uint32_t timers_cycles_to_irq(uint32_t) {
    return 0xFFFFFFFFu;
}
// While the card window is open, each look advances the sequence, so a caller comparing successive
// values sees progress. From card_busy_until on, the value stays put.
int32_t sio_get_seq(void) {
    note("sio_get_seq");
    if (psx_cycle_count < schedule_fakes::card_busy_until)
        schedule_fakes::s_seq++;
    return schedule_fakes::s_seq;
}
// Uses the same window as sio_get_seq, so both report a transfer over exactly the same cycles.
int sio_card_protocol_active(void) {
    return psx_cycle_count < schedule_fakes::card_busy_until;
}
void spu_get_global_state(SpuGlobalState* out) {
    note("spu_get_global_state");
    if (out)
        out->control = schedule_fakes::spu_control;
}
void gpu_vblank_tick(void) {
    schedule_fakes::vblank_ticks++;
}
int32_t gpu_video_standard_is_pal(void) {
    return schedule_fakes::pal;
}

} // extern "C"
