/* Streams XA audio: SPU on with CD audio, main volume 0x3FFF, CD volume
 * 0x7FFF; then Setfilter(file, channel), Setmode (XA ADPCM and the filter,
 * with the mode's speed bit), Setloc to the stream's first sector and ReadS,
 * and idle while the drive plays the interleaved stream. The stream is
 * described by `stream`: a test writes its own values after the marker in a
 * copy of the program. */
#include "guest.h"

#define SPU_REG(off) (*(volatile unsigned short*)(0x1F801C00u + (off)))
#define CD_PORT(n) (*(volatile unsigned char*)(0x1F801800u + (n)))

/* Marker "XAST", then LBA, file, channel, Setmode byte. */
static const volatile unsigned stream[5] = {0x54534158u, 600, 1, 0, 0x48};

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

static unsigned char bcd(unsigned v) {
    return (unsigned char)((v / 10) << 4 | v % 10);
}

int main(void) {
    const unsigned at = stream[1] + 150; /* LBA 0 is 00:02:00 */
    const unsigned char filter[2] = {(unsigned char)stream[2], (unsigned char)stream[3]};
    const unsigned char mode[1] = {(unsigned char)stream[4]};
    const unsigned char loc[3] = {bcd(at / 4500), bcd(at / 75 % 60), bcd(at % 75)};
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
