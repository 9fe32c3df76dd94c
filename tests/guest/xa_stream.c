/* Streams XA audio: SPU on with CD audio, main volume 0x3FFF, CD volume
 * 0x7FFF; then Setfilter(1, XA_CHANNEL), Setmode 0x48 (XA ADPCM, filter,
 * single speed), Setloc XA_MSF and ReadS, and idle while the drive plays
 * the interleaved stream. The wrappers name the channel and the place. */
#include "guest.h"

#define SPU_REG(off) (*(volatile unsigned short*)(0x1F801C00u + (off)))
#define CD_PORT(n) (*(volatile unsigned char*)(0x1F801800u + (n)))

static void cd_ack(void) {
    CD_PORT(0) = 1;
    while ((CD_PORT(3) & 7) == 0)
        ;
    CD_PORT(3) = 0x1F;
    CD_PORT(0) = 0;
}

static void cd_command(unsigned char command, const unsigned char* params, int count) {
    CD_PORT(0) = 0;
    for (int i = 0; i < count; i++)
        CD_PORT(2) = params[i];
    CD_PORT(1) = command;
    cd_ack();
}

int main(void) {
    static const unsigned char filter[2] = {1, XA_CHANNEL};
    static const unsigned char mode[1] = {0x48};
    static const unsigned char loc[3] = {XA_MSF_M, XA_MSF_S, XA_MSF_F};
    SPU_REG(0x180) = 0x3FFF;
    SPU_REG(0x182) = 0x3FFF;
    SPU_REG(0x1B0) = 0x7FFF;
    SPU_REG(0x1B2) = 0x7FFF;
    SPU_REG(0x1AA) = 0xC001;
    cd_command(0x0D, filter, 2); /* Setfilter */
    cd_command(0x0E, mode, 1);   /* Setmode */
    cd_command(0x02, loc, 3);    /* Setloc */
    cd_command(0x1B, 0, 0);      /* ReadS */
    GUEST_RESULT(0) = 0x0A0D10C0u;
    for (;;)
        ;
    return 0;
}
