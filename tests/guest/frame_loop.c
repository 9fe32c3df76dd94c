/* A program that runs frame after frame for the debug server's tools: four
 * 160x120 quadrants (red, green, blue, white) on a 320x240 display, then per
 * vblank a count in result word 0 and a yellow 32x32 square filled again in
 * the middle, the same colour every time. Built with PRINT_HELLO it first
 * prints "hello\n" through the BIOS console call (B0 function 0x3D).
 * Result words: 0 vblanks counted. */
#include "gpu.h"
#include "guest.h"

#define I_STAT (*(volatile unsigned*)0x1F801070u)
#define I_MASK (*(volatile unsigned*)0x1F801074u)

#ifdef PRINT_HELLO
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
#endif

static void fill(unsigned bgr, int x, int y, int w, int h) {
    gpu_gp0(0x02000000u | bgr);
    gpu_gp0(GPU_XY(x, y));
    gpu_gp0(GPU_XY(w, h));
}

int main(void) {
#ifdef PRINT_HELLO
    for (const char* p = "hello\n"; *p; p++)
        tty_putc(*p);
#endif
    gpu_display_320x240();
    fill(0x0000FFu, 0, 0, 160, 120);     /* red */
    fill(0x00FF00u, 160, 0, 160, 120);   /* green */
    fill(0xFF0000u, 0, 120, 160, 120);   /* blue */
    fill(0xFFFFFFu, 160, 120, 160, 120); /* white */
    GUEST_RESULT(0) = 0;
    I_MASK = 0;
    I_STAT = ~1u;
    for (;;) {
        if (I_STAT & 1) {
            I_STAT = ~1u;
            GUEST_RESULT(0)++;
            fill(0x00FFFFu, 144, 104, 32, 32); /* yellow */
        }
    }
}
