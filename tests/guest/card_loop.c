/* Writes memory card 1 through SIO0 in a loop, as a game saving over and
 * over: sectors 0x40 to 0x47 in turn, each filled with its write's number.
 * The number of completed writes goes to GUEST_RESULT(2), the end status of
 * the last one to GUEST_RESULT(3). */
#include "guest.h"
#include "pad.h"

static unsigned char cmd[138];
static unsigned char reply[138];

int main(void) {
    I_MASK = 0x80;
    I_STAT = 0;
    GUEST_RESULT(0) = 0;
    GUEST_RESULT(1) = GUEST_DONE_MAGIC;
    for (unsigned n = 0;; n++) {
        const unsigned sector = 0x40 + (n & 7);
        cmd[0] = 0x81;
        cmd[1] = 'W';
        cmd[2] = cmd[3] = 0;
        cmd[4] = (unsigned char)(sector >> 8);
        cmd[5] = (unsigned char)sector;
        unsigned char sum = (unsigned char)(sector >> 8) ^ (unsigned char)sector;
        for (int i = 0; i < 128; i++) {
            cmd[6 + i] = (unsigned char)n;
            sum ^= cmd[6 + i];
        }
        cmd[134] = sum;
        cmd[135] = cmd[136] = cmd[137] = 0;
        pad_packet(cmd, 138, reply);
        GUEST_RESULT(2) = n + 1;
        GUEST_RESULT(3) = reply[137];
    }
}
