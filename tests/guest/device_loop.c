/* For the debug server's device commands: stores the address of step at
 * GUEST_RESULT(1), then every frame waits for vblank by polling I_STAT (the
 * CPU's interrupts stay off), acknowledges it and calls step(frame). step
 * polls the pad (01 42 00 00 00, as pad_echo.c does), stores the frame number
 * to the watched RAM word 0x80079D44, and writes I_MASK with bit 7 set and
 * then cleared. GUEST_RESULT(0) counts the frames. */
#include "guest.h"
#include "pad.h"

#define WATCHED (*(volatile unsigned*)0x80079D44u)

__attribute__((noinline)) void step(unsigned frame) {
    JOY_CTRL = 0x1003;
    pad_xfer(0x01, 0);
    pad_xfer(0x42, 0);
    pad_xfer(0x00, 0);
    pad_xfer(0x00, 0);
    pad_xfer(0x00, 1);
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
