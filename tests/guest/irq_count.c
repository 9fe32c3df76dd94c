/* Counts interrupts in a handler: vblank (IRQ 0) and a periodic root
 * counter 2 interrupt (IRQ 6). The vector stub written to 0x80000080 jumps
 * to irq_handler (irq_handler.S), which keeps the counts in result words 0
 * and 1. Main then spins with interrupts enabled. */
#include "guest.h"

void irq_handler(void);

#define REG(a) (*(volatile unsigned*)(a))
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)
#define T2_COUNT REG(0x1F801120u)
#define T2_MODE REG(0x1F801124u)
#define T2_TARGET REG(0x1F801128u)

int main(void) {
    volatile unsigned* vector = (volatile unsigned*)0x80000080u;
    const unsigned h = (unsigned)irq_handler;
    vector[0] = 0x3C1A0000u | (h >> 16);    /* lui  k0, hi(handler) */
    vector[1] = 0x375A0000u | (h & 0xFFFF); /* ori  k0, k0, lo(handler) */
    vector[2] = 0x03400008u;                /* jr   k0 */
    vector[3] = 0;                          /* nop */

    GUEST_RESULT(0) = 0;
    GUEST_RESULT(1) = 0;
    I_STAT = 0;
    /* Counter 2 on the system clock / 8: reset at the target, repeated
     * interrupt on each target match. */
    T2_TARGET = 0x3000;
    T2_COUNT = 0;
    T2_MODE = (1u << 3) | (1u << 4) | (1u << 6) | (2u << 8);
    I_MASK = 0x41;
    GUEST_RESULT(2) = GUEST_DONE_MAGIC;
    __asm__ volatile("mtc0 %0, $12" ::"r"(0x401u)); /* IEc + IM2 */
    for (;;)
        GUEST_RESULT(3)++;
}
