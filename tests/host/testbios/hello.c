/* Guest of the test BIOS: prints through the BIOS console call, reads a
   filled rectangle back through GPUREAD, counts three vblanks by polling
   I_STAT and prints the drive's licence region, then returns to the BIOS. */
#include "gpu.h"

#define I_STAT (*(volatile unsigned*)0x1F801070u)
#define I_MASK (*(volatile unsigned*)0x1F801074u)

/* B0 function 0x3D: putchar(a0). */
static void tty_putc(int c) {
    __asm__ volatile("move $a0, %0\n\t"
                     "li $t1, 0x3D\n\t"
                     "li $t2, 0xB0\n\t"
                     "jalr $t2\n\t"
                     "nop\n\t"
                     :
                     : "r"(c)
                     : "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "v0", "v1",
                       "ra", "memory");
}

static void tty_puts(const char* s) {
    while (*s)
        tty_putc(*s++);
}

static void tty_hex(unsigned v) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4)
        tty_putc(digits[(v >> shift) & 15]);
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
    tty_putc('\n');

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
    tty_putc('0' + vblanks);
    tty_putc('\n');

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
            tty_putc(response[i]);
        tty_putc('\n');
    }
    return 0;
}
