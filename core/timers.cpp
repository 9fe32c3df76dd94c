// The three root counters. They do not tick on their own: the cycle counter
// advances them by elapsed CPU cycles and asks how long until their next
// interrupt, so an advance jumps from event to event (target, wrap) instead
// of stepping every tick.
#include "core/timers.h"

#include "core/interrupts.h"
#include "debug/event_ring.h"

#include <stdio.h>
#include <string.h>

namespace {

struct RootCounter {
    uint16_t counter;
    uint32_t mode;
    uint16_t target;
    uint32_t irq_toggle;
};

enum : uint32_t {
    kResetOnTarget = 1u << 3,
    kIrqOnTarget = 1u << 4,
    kIrqOnWrap = 1u << 5,
    kRepeat = 1u << 6,
    kToggle = 1u << 7,
    kClockSource01 = 1u << 8, // counter 0: dot clock; counter 1: horizontal blank
    kClockSource2 = 1u << 9,  // counter 2: system clock / 8
    kLineHigh = 1u << 10,     // interrupt line, active low
    kReachedTarget = 1u << 11,
    kReachedWrap = 1u << 12,
};

constexpr uint32_t kTimersBase = 0x1F801100u;
constexpr uint32_t kTimersEnd = 0x1F80112Fu;
constexpr uint32_t kDotClockDivisor = 5;
constexpr uint32_t kHblankDivisor = 2146;
constexpr uint32_t kSysclockDiv8Divisor = 8;
constexpr uint32_t kHblanksPerFrame = 263;

RootCounter timers[3];
uint32_t timer_frac[3];
const int timer_irq[3] = {4, 5, 6};

// CPU cycles per tick of counter i under the given mode.
uint32_t divisor_for(int i, uint32_t mode) {
    if (i == 0 && (mode & kClockSource01))
        return kDotClockDivisor;
    if (i == 1 && (mode & kClockSource01))
        return kHblankDivisor;
    if (i == 2 && (mode & kClockSource2))
        return kSysclockDiv8Divisor;
    return 1;
}

uint32_t divisor(int i) {
    return divisor_for(i, timers[i].mode);
}

// Ticks until the counter next reaches its target: a counter already on its
// target reaches it again after a full turn.
uint32_t ticks_to_target(const RootCounter& t) {
    uint16_t d = uint16_t(t.target - t.counter);
    return d == 0 ? 0x10000u : d;
}

void fire(int i) {
    RootCounter& t = timers[i];
    g_timer_irq_fired[i]++;
    if (!(t.mode & kToggle)) {
        t.mode &= ~kLineHigh;
        psx_irq_raise(timer_irq[i], i);
        t.mode |= kLineHigh;
    } else {
        uint32_t was = t.irq_toggle;
        t.irq_toggle = was ^ 1;
        if (was) {
            t.mode |= kLineHigh;
        } else {
            t.mode &= ~kLineHigh;
            psx_irq_raise(timer_irq[i], i);
        }
    }
    if (!(t.mode & kRepeat))
        t.mode &= ~(kIrqOnTarget | kIrqOnWrap | kRepeat);
    event_ring_record_aux(10, uint8_t(0x18 + i), t.counter);
}

void advance_ticks(int i, uint64_t ticks) {
    RootCounter& t = timers[i];
    while (ticks > 0) {
        uint32_t d = ticks_to_target(t);
        uint32_t to_wrap = 0x10000u - t.counter;
        uint64_t step = ticks;
        if (step > d)
            step = d;
        if (step > to_wrap)
            step = to_wrap;
        uint32_t old = t.counter;
        t.counter = uint16_t(old + step);
        if (step == d) {
            t.mode |= kReachedTarget;
            if (t.mode & kIrqOnTarget)
                fire(i);
            if (t.mode & kResetOnTarget)
                t.counter = 0;
        }
        if (old + step > 0xFFFFu) {
            t.mode |= kReachedWrap;
            if (t.mode & kIrqOnWrap)
                fire(i);
        }
        ticks -= step;
    }
}

// One tick of the per-frame step.
void step_one(int i) {
    RootCounter& t = timers[i];
    uint16_t old = t.counter;
    t.counter = uint16_t(old + 1);
    if (t.counter == t.target) {
        t.mode |= kReachedTarget;
        if (t.mode & kIrqOnTarget)
            fire(i);
        if (t.mode & kResetOnTarget)
            t.counter = 0;
    }
    if (old == 0xFFFF) {
        t.mode |= kReachedWrap;
        if (t.mode & kIrqOnWrap)
            fire(i);
    }
}

// Why the last section read was refused ("" after a success).
const char* s_refusal = "";
char s_refusal_text[96];

// Whether a saved counter is one the registers and the advance can produce,
// with the reason when it is not. A mode write keeps bits 0-9 and raises the
// line (bit 10); the advance adds bits 11-12; a pulse restores the line at
// once, and in toggle mode the line is low exactly while the toggle is 1.
// A remainder is always below the divisor, which a mode write restarts: an
// out-of-range one would turn the next advance into thousands of events.
bool counter_reachable(int i, uint32_t mode, uint32_t toggle, uint32_t remainder, const char** why) {
    if (mode & ~0x1FFFu) {
        *why = "mode has bits above bit 12 set";
        return false;
    }
    if (toggle > 1) {
        *why = "interrupt toggle is neither 0 nor 1";
        return false;
    }
    bool line_low = !(mode & kLineHigh);
    if (mode & kToggle) {
        if (line_low != (toggle == 1)) {
            *why = "interrupt line does not match the toggle state";
            return false;
        }
    } else if (toggle != 0 || (line_low && (mode & 0x3FFu) != 0)) {
        // Only a counter whose mode was never written has its line low.
        *why = "interrupt line or toggle set outside toggle mode";
        return false;
    }
    if (remainder >= divisor_for(i, mode)) {
        *why = "clock remainder is not below the clock divisor";
        return false;
    }
    return true;
}

inline void put16(uint8_t*& p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p += 2;
}

inline void put32(uint8_t*& p, uint32_t v) {
    for (int k = 0; k < 4; k++)
        p[k] = uint8_t(v >> (8 * k));
    p += 4;
}

inline uint16_t get16(const uint8_t*& p) {
    uint16_t v = uint16_t(p[0] | (p[1] << 8));
    p += 2;
    return v;
}

inline uint32_t get32(const uint8_t*& p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    return v;
}

} // namespace

extern "C" {

uint64_t g_timer_irq_fired[3];

void timers_init(void) {
    memset(timers, 0, sizeof timers);
    memset(timer_frac, 0, sizeof timer_frac);
}

uint32_t timers_read(uint32_t address) {
    if (address < kTimersBase || address > kTimersEnd)
        return 0;
    const int i = int((address - kTimersBase) >> 4);
    RootCounter& t = timers[i];
    switch ((address - kTimersBase) & 0xF) {
    case 0:
        return t.counter;
    case 4: {
        uint32_t mode = t.mode;
        t.mode &= ~(kReachedTarget | kReachedWrap);
        return mode;
    }
    case 8:
        return t.target;
    default:
        return 0;
    }
}

void timers_write(uint32_t address, uint32_t value) {
    if (address < kTimersBase || address > kTimersEnd)
        return;
    const int i = int((address - kTimersBase) >> 4);
    RootCounter& t = timers[i];
    switch ((address - kTimersBase) & 0xF) {
    case 0:
        t.counter = uint16_t(value);
        break;
    case 4:
        // Bits 10-12 are not writable: the line goes inactive and both reached-flags clear.
        t.mode = (value & 0x3FFu) | kLineHigh;
        t.counter = 0;
        t.irq_toggle = 0;
        timer_frac[i] = 0;
        event_ring_record_aux(9, uint8_t(0x18 + i), t.target);
        break;
    case 8:
        t.target = uint16_t(value);
        break;
    default:
        break;
    }
}

void timers_advance(uint32_t cycles) {
    if (cycles == 0)
        return;
    for (int i = 0; i < 3; i++) {
        uint32_t div = divisor(i);
        uint64_t ticks = cycles;
        if (div != 1) {
            uint64_t c = uint64_t(cycles) + timer_frac[i];
            timer_frac[i] = uint32_t(c % div);
            ticks = c / div;
        }
        if (ticks)
            advance_ticks(i, ticks);
    }
}

uint32_t timers_cycles_to_irq(uint32_t mask) {
    uint32_t best = 0xFFFFFFFFu;
    for (int i = 0; i < 3; i++) {
        const RootCounter& t = timers[i];
        if (!(mask & (1u << (4 + i))) || !(t.mode & (kIrqOnTarget | kIrqOnWrap)))
            continue;
        uint32_t to_wrap = 0x10000u - t.counter;
        uint32_t ticks = to_wrap;
        if (t.mode & kIrqOnTarget) {
            ticks = ticks_to_target(t);
            if ((t.mode & kIrqOnWrap) && to_wrap < ticks)
                ticks = to_wrap;
        }
        uint64_t cycles = uint64_t(ticks) * divisor(i);
        cycles = cycles > timer_frac[i] ? cycles - timer_frac[i] : 0;
        if (cycles < best)
            best = uint32_t(cycles);
    }
    return best;
}

void timers_tick(uint32_t cycles) {
    if ((timers[1].mode & kClockSource01))
        for (uint32_t k = 0; k < kHblanksPerFrame; k++)
            step_one(1);
    for (int i = 0; i < 3; i++) {
        if (i < 2 && (timers[i].mode & kClockSource01))
            continue;
        uint32_t n = (i == 2 && (timers[2].mode & kClockSource2)) ? cycles / kSysclockDiv8Divisor : cycles;
        for (uint32_t k = 0; k < n; k++)
            step_one(i);
    }
}

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]) {
    for (int i = 0; i < 3; i++) {
        counters[i] = timers[i].counter;
        modes[i] = timers[i].mode;
        targets[i] = timers[i].target;
        toggles[i] = timers[i].irq_toggle;
        remainders[i] = timer_frac[i];
    }
}

void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t remainders[3]) {
    for (int i = 0; i < 3; i++) {
        timers[i].counter = counters[i];
        timers[i].mode = modes[i];
        timers[i].target = targets[i];
        timers[i].irq_toggle = toggles[i];
        timer_frac[i] = remainders[i];
    }
}

int timers_snapshot_write(uint8_t* buffer, int size) {
    if (!buffer || size != TIMERS_SNAPSHOT_SIZE)
        return 0;
    uint8_t* p = buffer;
    for (int i = 0; i < 3; i++)
        put16(p, timers[i].counter);
    for (int i = 0; i < 3; i++)
        put32(p, timers[i].mode);
    for (int i = 0; i < 3; i++)
        put16(p, timers[i].target);
    for (int i = 0; i < 3; i++)
        put32(p, timers[i].irq_toggle);
    for (int i = 0; i < 3; i++)
        put32(p, timer_frac[i]);
    return 1;
}

int timers_snapshot_read(const uint8_t* buffer, int size) {
    if (!buffer || size != TIMERS_SNAPSHOT_SIZE) {
        s_refusal = "section is not 48 bytes";
        return 0;
    }
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], remainders[3];
    const uint8_t* p = buffer;
    for (auto& v : counters)
        v = get16(p);
    for (auto& v : modes)
        v = get32(p);
    for (auto& v : targets)
        v = get16(p);
    for (auto& v : toggles)
        v = get32(p);
    for (auto& v : remainders)
        v = get32(p);
    for (int i = 0; i < 3; i++) {
        const char* why;
        if (!counter_reachable(i, modes[i], toggles[i], remainders[i], &why)) {
            snprintf(s_refusal_text, sizeof s_refusal_text, "root counter %d: %s", i, why);
            s_refusal = s_refusal_text;
            return 0;
        }
    }
    s_refusal = "";
    timers_set_snapshot(counters, modes, targets, toggles, remainders);
    return 1;
}

const char* timers_snapshot_refusal(void) {
    return s_refusal;
}

void timers_get_debug(int index, uint16_t* counter_out, uint16_t* target_out, uint32_t* mode_out, uint64_t* fired_out) {
    if (index < 0 || index > 2)
        return;
    if (counter_out)
        *counter_out = timers[index].counter;
    if (target_out)
        *target_out = timers[index].target;
    if (mode_out)
        *mode_out = timers[index].mode;
    if (fired_out)
        *fired_out = g_timer_irq_fired[index];
}

} // extern "C"
