/* Counts vblanks by polling I_STAT with interrupts disabled: the wait loop
 * spins in RAM without ever leaving it, so only the instruction guard gives
 * the host a chance to run. */
#include "guest.h"

#define REG(a) (*(volatile unsigned*)(a))
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)

int main(void) {
    GUEST_RESULT(0) = 0;
    I_STAT = 0;
    I_MASK = 1;
    GUEST_RESULT(1) = GUEST_DONE_MAGIC;
    for (;;) {
        while (!(I_STAT & 1))
            ;
        I_STAT = ~1u;
        GUEST_RESULT(0)++;
    }
}
