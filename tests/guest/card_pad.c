/* Polls the pad and talks to memory card 1 through SIO0 as a game does:
 * CTRL bit 12 set, each byte waits for JOY_STAT bit 7 (or the end of the
 * exchange when the device sends its last byte) and for I_STAT bit 7, and
 * acknowledges both. Reply bytes go to the result page:
 *   0x80100010  pad poll (5)
 *   0x80100020  first identification (8)
 *   0x80100030  write of sector 0x40: the last 3 reply bytes
 *   0x80100040  read of sector 0x40: the 128 data bytes, checksum, end byte
 *   0x801000D0  second identification (8) */
#include "guest.h"
#include "pad.h"

#define RESULT_BYTES ((volatile unsigned char*)GUEST_RESULT_BASE)

static unsigned char cmd[140];
static unsigned char reply[140];

int main(void) {
    I_MASK = 0x80;
    I_STAT = 0;
    GUEST_RESULT(0) = 0;

    const unsigned char poll[5] = {0x01, 0x42, 0, 0, 0};
    pad_packet(poll, 5, RESULT_BYTES + 0x10);

    const unsigned char ident[8] = {0x81, 'S', 0, 0, 0, 0, 0, 0};
    pad_packet(ident, 8, RESULT_BYTES + 0x20);

    cmd[0] = 0x81;
    cmd[1] = 'W';
    cmd[2] = cmd[3] = 0;
    cmd[4] = 0x00;
    cmd[5] = 0x40;
    unsigned char sum = 0x40;
    for (int i = 0; i < 128; i++) {
        cmd[6 + i] = (unsigned char)(i * 3 + 1);
        sum ^= cmd[6 + i];
    }
    cmd[134] = sum;
    cmd[135] = cmd[136] = cmd[137] = 0;
    pad_packet(cmd, 138, reply);
    for (int i = 0; i < 3; i++)
        RESULT_BYTES[0x30 + i] = reply[135 + i];

    for (int i = 6; i < 140; i++)
        cmd[i] = 0;
    cmd[1] = 'R';
    pad_packet(cmd, 140, reply);
    for (int i = 0; i < 130; i++)
        RESULT_BYTES[0x40 + i] = reply[10 + i];

    pad_packet(ident, 8, RESULT_BYTES + 0xD0);
    GUEST_RESULT(1) = GUEST_DONE_MAGIC;
    for (;;)
        ;
}
