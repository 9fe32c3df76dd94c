/* A program that runs frame after frame for the debug server's tools: four
 * 160x120 quadrants (red, green, blue, white) on a 320x240 display, then per
 * vblank a count in result word 0 and a yellow 32x32 square filled again in
 * the middle, the same colour every time. Built with PRINT_HELLO it first
 * prints "hello\n" through the BIOS console call (B0 function 0x3D).
 * Result words: 0 vblanks counted. */
#include "bios.h"
#include "gpu.h"
#include "guest.h"

#define I_STAT (*(volatile unsigned*)0x1F801070u)
#define I_MASK (*(volatile unsigned*)0x1F801074u)

static void fill(unsigned bgr, int x, int y, int w, int h) {
    gpu_gp0(0x02000000u | bgr);
    gpu_gp0(GPU_XY(x, y));
    gpu_gp0(GPU_XY(w, h));
}

int main(void) {
#ifdef PRINT_HELLO
    for (const char* p = "hello\n"; *p; p++)
        bios_putchar(*p);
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
