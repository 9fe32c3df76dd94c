// The three 16-bit root counters (timers) and their interrupts 4-6. They
// move only when the cycle counter advances them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TIMERS_SNAPSHOT_SIZE 48

// Diagnostic count of interrupt conditions reached per counter.
extern uint64_t g_timer_irq_fired[3];

void timers_init(void); // zeroes the counters and remainders, not the fired counts
// Registers at 0x1F801100 + 16n: +0 counter, +4 mode, +8 target. Reading a
// mode clears its two reached-flags. Other addresses read 0 and ignore writes.
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
// Advances all counters by `cycles` CPU cycles.
void timers_advance(uint32_t cycles);
// CPU cycles until the next interrupt of the counters whose IRQ bit (4, 5, 6)
// is set in `mask`; 0xFFFFFFFF when none.
uint32_t timers_cycles_to_irq(uint32_t mask);
// Per-frame step for translated code: 263 horizontal blanks, then `cycles`
// single ticks of the system-clocked counters.
void timers_tick(uint32_t cycles);

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]);
void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t remainders[3]);
// The 48-byte little-endian snapshot section. The writer fills `buffer` when
// `size` is exactly 48 and returns 1; the reader accepts exactly 48 bytes,
// returns 1 and replaces the whole state, or returns 0 and changes nothing:
// also for counters the registers cannot produce (stray mode bits, a line
// or toggle out of step, a clock remainder not below its divisor).
int timers_snapshot_write(uint8_t* buffer, int size);
int timers_snapshot_read(const uint8_t* buffer, int size);
// Why the last timers_snapshot_read refused its section, for the caller's
// message; "" after a success.
const char* timers_snapshot_refusal(void);

// For index <= 2, copies the counter state into the non-null pointers.
void timers_get_debug(int index, uint16_t* counter_out, uint16_t* target_out, uint32_t* mode_out, uint64_t* fired_out);

#ifdef __cplusplus
}
#endif
