/* Guest of the test BIOS: prints through the BIOS console call, reads a
   filled rectangle back through GPUREAD, counts three vblanks by polling
   I_STAT and prints the drive's licence region, then returns to the BIOS. */
#include "bios.h"
#include "gpu.h"

#define I_STAT (*(volatile unsigned*)0x1F801070u)
#define I_MASK (*(volatile unsigned*)0x1F801074u)

static void tty_puts(const char* s) {
    while (*s)
        bios_putchar(*s++);
}

static void tty_hex(unsigned v) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4)
        bios_putchar(digits[(v >> shift) & 15]);
}

static unsigned crc32_update(unsigned crc, unsigned char byte) {
    crc ^= byte;
    for (int k = 0; k < 8; k++)
        crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    return crc;
}

#define CD_PORT(n) (*(volatile unsigned char*)(0x1F801800u + (n)))

/* Waits for the drive's next interrupt, reads its response into `out` (at
   most 16 bytes), acknowledges it and returns its code. */
static int cd_wait(unsigned char* out, int* n) {
    int code;
    CD_PORT(0) = 1;
    while ((code = CD_PORT(3) & 7) == 0)
        ;
    *n = 0;
    while ((CD_PORT(0) & 0x20) && *n < 16)
        out[(*n)++] = CD_PORT(1);
    CD_PORT(0) = 1;
    CD_PORT(3) = 0x1F;
    return code;
}

static unsigned pixels[64 * 32 / 2];

int main(void) {
    tty_puts("hello\n");

    /* Fill 64x32 at (0, 0) with 24-bit colour F8 80 40: pixel 0x221F. */
    gpu_gp0(0x024080F8u);
    gpu_gp0(GPU_XY(0, 0));
    gpu_gp0(GPU_XY(64, 32));
    gpu_download(0, 0, 64, 32, pixels);
    unsigned crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < sizeof pixels / sizeof pixels[0]; i++)
        for (int b = 0; b < 4; b++)
            crc = crc32_update(crc, (unsigned char)(pixels[i] >> (8 * b)));
    tty_puts("vram 0x");
    tty_hex(~crc);
    bios_putchar('\n');

    I_MASK = 0;
    I_STAT = ~1u;
    int vblanks = 0;
    while (vblanks < 3) {
        if (I_STAT & 1) {
            I_STAT = ~1u;
            vblanks++;
        }
    }
    tty_puts("vblanks ");
    bios_putchar('0' + vblanks);
    bios_putchar('\n');

    /* GetID: the licence region the host gave the drive, after the
       acknowledge (INT3) and the disc's identity (INT2). */
    unsigned char response[16];
    int n = 0;
    CD_PORT(0) = 0;
    CD_PORT(1) = 0x1A;
    cd_wait(response, &n);
    if (cd_wait(response, &n) == 2 && n == 8) {
        tty_puts("id ");
        for (int i = 4; i < 8; i++)
            bios_putchar(response[i]);
        bios_putchar('\n');
    }
    return 0;
}
