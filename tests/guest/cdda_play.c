/* Plays the disc's audio track: SPU on with CD audio, main volume 0x3FFF,
 * CD volume 0x7FFF, then Play track 2 and idle while the drive streams.
 * Interrupts stay disabled; the responses are acknowledged by polling. */
#include "guest.h"

#define SPU_REG(off) (*(volatile unsigned short*)(0x1F801C00u + (off)))
#define CD_PORT(n) (*(volatile unsigned char*)(0x1F801800u + (n)))

static void cd_ack(void) {
    CD_PORT(0) = 1;
    while ((CD_PORT(3) & 7) == 0)
        ;
    CD_PORT(3) = 0x1F;
}

int main(void) {
    SPU_REG(0x180) = 0x3FFF;
    SPU_REG(0x182) = 0x3FFF;
    SPU_REG(0x1B0) = 0x7FFF;
    SPU_REG(0x1B2) = 0x7FFF;
    SPU_REG(0x1AA) = 0xC001;
    CD_PORT(0) = 0;
    CD_PORT(2) = 0x02;
    CD_PORT(1) = 0x03; /* Play track 2 */
    cd_ack();
    GUEST_RESULT(0) = 0x0CDDA0C0u;
    for (;;)
        ;
    return 0;
}
