/* A dense switch that the compiler turns into a jump table (JR through a
 * loaded address), run over every case and the default. */
#include "guest.h"

static volatile unsigned k = 0x1234;

/* Each case computes differently, so the compiler cannot fold the switch
 * into a table of values and must branch through a table of addresses. */
static __attribute__((noinline)) unsigned classify(unsigned v) {
    switch (v) {
    case 0: return k + 0x11;
    case 1: return k * 3;
    case 2: return k << 4;
    case 3: return k ^ 0x5A5A;
    case 4: return k >> 2;
    case 5: return k - 0x99;
    case 6: return ~k;
    case 7: return k | 0xF000;
    case 8: return k & 0x0F0F;
    case 9: return k * k;
    default: return 0xEE;
    }
}

int main(void) {
    for (unsigned i = 0; i < 12; i++)
        GUEST_RESULT(1 + i) = classify(i);
    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
