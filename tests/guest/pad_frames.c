/* Polls the pad once per vblank, as a game's frame loop does, and keeps
 * each frame's 9 reply bytes at 0x80100100 + 16 * frame (64 frames at
 * most). GUEST_RESULT(1) counts the frames polled. */
#include "guest.h"
#include "pad.h"

#define REPLIES ((volatile unsigned char*)(GUEST_RESULT_BASE + 0x100))

/* One byte; *more is cleared when the pad sends no acknowledge after it
 * (a digital pad ends its reply after five bytes). */
static unsigned char xfer(unsigned char out, int last, int* more) {
    JOY_DATA = out;
    while (!(JOY_STAT & 2))
        ;
    unsigned char in = JOY_DATA;
    if (!last) {
        int wait = 20000;
        while (!(I_STAT & 0x80) && --wait)
            ;
        if (!wait) {
            *more = 0;
            return in;
        }
        I_STAT = ~0x80u;
        JOY_CTRL = 0x1013;
    }
    return in;
}

int main(void) {
    I_MASK = 0x81;
    I_STAT = 0;
    GUEST_RESULT(1) = 0;
    static const unsigned char poll[9] = {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned frame = 0; frame < 64; frame++) {
        while (!(I_STAT & 1))
            ;
        I_STAT = ~1u;
        JOY_CTRL = 0x1003;
        int more = 1;
        for (int i = 0; i < 9 && more; i++)
            REPLIES[16 * frame + i] = xfer(poll[i], i == 8, &more);
        JOY_CTRL = 0;
        GUEST_RESULT(1) = frame + 1;
    }
    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    for (;;)
        ;
}
