/* Guest of the windowed test-BIOS run: four 160x120 quadrants (red, green,
   blue, white) and a centred yellow 32x32 square on a 320x240 display; asks
   the BIOS for a screenshot, waits three vblanks and returns. */
#include "gpu.h"

#define I_STAT (*(volatile unsigned*)0x1F801070u)
#define I_MASK (*(volatile unsigned*)0x1F801074u)

/* B0 function `fn` of the test BIOS. */
static void bios_b0(unsigned fn) {
    __asm__ volatile("move $t1, %0\n\t"
                     "li $t2, 0xB0\n\t"
                     "jalr $t2\n\t"
                     "nop\n\t"
                     :
                     : "r"(fn)
                     : "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "v0", "v1",
                       "ra", "memory");
}

static void fill(unsigned bgr, int x, int y, int w, int h) {
    gpu_gp0(0x02000000u | bgr);
    gpu_gp0(GPU_XY(x, y));
    gpu_gp0(GPU_XY(w, h));
}

static void wait_vblanks(int n) {
    I_MASK = 0;
    I_STAT = ~1u;
    while (n > 0) {
        if (I_STAT & 1) {
            I_STAT = ~1u;
            n--;
        }
    }
}

int main(void) {
    gpu_display_320x240();
    fill(0x0000FFu, 0, 0, 160, 120);     /* red */
    fill(0x00FF00u, 160, 0, 160, 120);   /* green */
    fill(0xFF0000u, 0, 120, 160, 120);   /* blue */
    fill(0xFFFFFFu, 160, 120, 160, 120); /* white */
    fill(0x00FFFFu, 144, 104, 32, 32);   /* yellow */
    bios_b0(0xF0);
    wait_vblanks(3);
#ifdef LONG_RUN
    wait_vblanks(600); /* time for a scripted user to open and use the menus */
#endif
#ifdef CLOSE_WINDOW
    bios_b0(0xF1);
    wait_vblanks(600); /* the run ends at the next vblank */
#endif
    return 0;
}
