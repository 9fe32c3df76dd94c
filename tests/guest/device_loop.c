/* For the debug server's device commands: stores the address of step at
 * GUEST_RESULT(1), then every frame waits for vblank by polling I_STAT (the
 * CPU's interrupts stay off), acknowledges it and calls step(frame). step
 * polls the pad (01 42 00 00 00, as pad_echo.c does), stores the frame number
 * to the watched RAM word 0x80079D44, and writes I_MASK with bit 7 set and
 * then cleared. GUEST_RESULT(0) counts the frames. */
#include "guest.h"

#define REG16(a) (*(volatile unsigned short*)(a))
#define REG32(a) (*(volatile unsigned*)(a))
#define JOY_DATA (*(volatile unsigned char*)0x1F801040u)
#define JOY_STAT REG32(0x1F801044u)
#define JOY_CTRL REG16(0x1F80104Au)
#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)
#define WATCHED REG32(0x80079D44u)

/* One byte out and its reply in; waits for the acknowledge unless last. */
static unsigned char xfer(unsigned char out, int last) {
    JOY_DATA = out;
    while (!(JOY_STAT & 2))
        ;
    unsigned char in = JOY_DATA;
    if (!last) {
        int wait = 20000;
        while (!(I_STAT & 0x80) && --wait)
            ;
        I_STAT = ~0x80u;
        JOY_CTRL = 0x1013;
    }
    return in;
}

__attribute__((noinline)) void step(unsigned frame) {
    JOY_CTRL = 0x1003;
    xfer(0x01, 0);
    xfer(0x42, 0);
    xfer(0x00, 0);
    xfer(0x00, 0);
    xfer(0x00, 1);
    JOY_CTRL = 0;
    WATCHED = frame;
    I_MASK = 0x81;
    I_MASK = 0x01;
}

int main(void) {
    I_MASK = 0x01;
    I_STAT = 0;
    GUEST_RESULT(0) = 0;
    GUEST_RESULT(1) = (unsigned)&step;
    for (unsigned frame = 1;; frame++) {
        while (!(I_STAT & 1))
            ;
        I_STAT = ~1u;
        step(frame);
        GUEST_RESULT(0) = frame;
    }
}
