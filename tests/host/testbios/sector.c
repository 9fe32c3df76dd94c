/* Guest of the test BIOS for the run with a disc overlay: reads one sector
   through the drive's ports (Setloc, Setmode, ReadN, by polling) and prints
   its first 8 bytes in hex, then returns to the BIOS. Where it reads is the
   three Setloc bytes after the marker "LOC!", which the test replaces in the
   program's image with the position of the file it overlays; the bytes are
   read through a volatile pointer so they stay in the image as data. */
#include "bios.h"

#define CD_PORT(n) (*(volatile unsigned char*)(0x1F801800u + (n)))

static const unsigned char place[8] = {'L', 'O', 'C', '!', 0x00, 0x02, 0x10, 0};

static void tty_puts(const char* s) {
    while (*s)
        bios_putchar(*s++);
}

/* Waits for the drive's next interrupt and drains its response; returns its
   code, not yet acknowledged. */
static int cd_wait(void) {
    int code;
    CD_PORT(0) = 1;
    while ((code = CD_PORT(3) & 7) == 0)
        ;
    while (CD_PORT(0) & 0x20)
        (void)CD_PORT(1);
    return code;
}

static void cd_ack(void) {
    CD_PORT(0) = 1;
    CD_PORT(3) = 0x1F;
}

/* Sends a command with its parameters; the code of its first interrupt,
   acknowledged. */
static int cd_command(unsigned char cmd, const volatile unsigned char* params, int n) {
    CD_PORT(0) = 0;
    for (int i = 0; i < n; i++)
        CD_PORT(2) = params[i];
    CD_PORT(1) = cmd;
    const int code = cd_wait();
    cd_ack();
    return code;
}

int main(void) {
    static const unsigned char mode[] = {0x80};
    const volatile unsigned char* p = place;
    cd_command(0x02, p + 4, 3);        /* Setloc */
    cd_command(0x0E, mode, 1);         /* Setmode: double speed, 2,048 bytes */
    if (cd_command(0x06, 0, 0) != 3) { /* ReadN: INT3, then the sector's INT1 */
        tty_puts("read refused\n");
        return 0;
    }
    if (cd_wait() != 1) {
        tty_puts("no sector\n");
        return 0;
    }
    unsigned char bytes[8];
    CD_PORT(0) = 0;
    CD_PORT(3) = 0x80;
    for (int i = 0; i < 8; i++)
        bytes[i] = CD_PORT(2);
    CD_PORT(3) = 0x00;
    cd_ack();
    cd_command(0x09, 0, 0); /* Pause */
    cd_wait();
    cd_ack();

    static const char digits[] = "0123456789abcdef";
    tty_puts("sector ");
    for (int i = 0; i < 8; i++) {
        bios_putchar(digits[bytes[i] >> 4]);
        bios_putchar(digits[bytes[i] & 15]);
    }
    bios_putchar('\n');
    return 0;
}
