// Fakes of the services the event schedule calls besides the devices of
// device_fakes: root counters, the serial port's progress and card state,
// the SPU control register and the GPU's vblank tick and video standard.
// Linked with SUBSTITUTES next to device_fakes.
#pragma once

#include <stdint.h>

namespace schedule_fakes {

extern int pal;               // gpu_video_standard_is_pal
extern uint64_t vblank_ticks; // gpu_vblank_tick calls
extern uint16_t spu_control;  // what spu_get_global_state reports
// While psx_cycle_count < card_busy_until, a card transfer runs and makes
// progress (the port's sequence changes at every look).
extern uint64_t card_busy_until;

void reset();

} // namespace schedule_fakes
