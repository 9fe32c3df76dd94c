/* For the debug server's input injection: every frame waits for vblank,
 * polls the pad (01 42 00 00 00), counts the frame in GUEST_RESULT(0) and,
 * when the button word differs from the last frame's, appends the pair
 * (frame, word) to a log at 0x80100100. GUEST_RESULT(1) counts the pairs;
 * the log holds 1,024 and then stops growing. */
#include "guest.h"
#include "pad.h"

#define LOG ((volatile unsigned*)(GUEST_RESULT_BASE + 0x100))
#define LOG_MAX 1024

int main(void) {
    I_MASK = 0x81;
    I_STAT = 0;
    GUEST_RESULT(0) = 0;
    GUEST_RESULT(1) = 0;
    unsigned last = 0xFFFFFFFFu;
    for (unsigned frame = 1;; frame++) {
        while (!(I_STAT & 1))
            ;
        I_STAT = ~1u;
        JOY_CTRL = 0x1003;
        pad_xfer(0x01, 0);
        pad_xfer(0x42, 0);
        pad_xfer(0x00, 0);
        unsigned lo = pad_xfer(0x00, 0);
        unsigned hi = pad_xfer(0x00, 1);
        JOY_CTRL = 0;
        unsigned word = lo | hi << 8;
        if (word != last && GUEST_RESULT(1) < LOG_MAX) {
            unsigned n = GUEST_RESULT(1);
            LOG[2 * n] = frame;
            LOG[2 * n + 1] = word;
            GUEST_RESULT(1) = n + 1;
        }
        last = word;
        GUEST_RESULT(0) = frame;
    }
}
