// Interrupt controller state: the I_STAT and I_MASK words and the CPU's
// pending-interrupt bit (CAUSE bit 10) derived from them. Devices raise lines
// here; the guest's register accesses go through the bus.
#include "core/interrupts.h"

#include "debug/device_trace.h"

#include <assert.h>

namespace {

uint32_t* s_cause_ptr;

constexpr uint32_t kCauseIp2 = 1u << 10;

} // namespace

extern "C" {

uint32_t i_stat;
uint32_t i_mask;

void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause_ptr)
        return;
    if (i_stat & i_mask & 0x7FFu)
        *s_cause_ptr |= kCauseIp2;
    else
        *s_cause_ptr &= ~kCauseIp2;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(int line, int detail) {
    assert(line >= 0 && line <= 10);
    i_stat |= 1u << line;
    psx_irq_refresh_cause_ip2();
    device_trace_note(line, detail);
}

} // extern "C"
