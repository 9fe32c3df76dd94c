/* A dense switch that the compiler turns into a jump table (JR through a
 * loaded address), run over every case and the default. */
#include "guest.h"

static __attribute__((noinline)) unsigned classify(unsigned v) {
    switch (v) {
    case 0: return 0x11;
    case 1: return 0x22;
    case 2: return 0x35;
    case 3: return 0x47;
    case 4: return 0x59;
    case 5: return 0x6B;
    case 6: return 0x7D;
    case 7: return 0x8F;
    case 8: return 0x91;
    case 9: return 0xA3;
    default: return 0xEE;
    }
}

int main(void) {
    for (unsigned i = 0; i < 12; i++)
        GUEST_RESULT(1 + i) = classify(i);
    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
