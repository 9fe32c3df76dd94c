/* Untextured drawing through the GP0 port: two fills, a flat and a Gouraud
   triangle, a line and a polyline, all under a draw offset of (16, 8). */
#include "gpu.h"
#include "guest.h"

int main(void) {
    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 16, 8);

    /* Fills ignore the draw offset; a width of 1 rounds up to 16. */
    gpu_gp0(0x02402010u); /* red 2, green 4, blue 8 */
    gpu_gp0(GPU_XY(0, 0));
    gpu_gp0(GPU_XY(320, 240));
    gpu_gp0(0x02F80000u); /* blue 31 */
    gpu_gp0(GPU_XY(288, 200));
    gpu_gp0(GPU_XY(1, 8));

    /* Flat red triangle (0,0) (4,0) (0,4). */
    gpu_gp0(0x200000F8u);
    gpu_gp0(GPU_XY(0, 0));
    gpu_gp0(GPU_XY(4, 0));
    gpu_gp0(GPU_XY(0, 4));

    /* Gouraud triangle: black, red 31, green 31. */
    gpu_gp0(0x30000000u);
    gpu_gp0(GPU_XY(40, 20));
    gpu_gp0(0x000000F8u);
    gpu_gp0(GPU_XY(72, 20));
    gpu_gp0(0x0000F800u);
    gpu_gp0(GPU_XY(40, 52));

    /* White line (100,20)-(103,21). */
    gpu_gp0(0x40FFFFFFu);
    gpu_gp0(GPU_XY(100, 20));
    gpu_gp0(GPU_XY(103, 21));

    /* Green polyline (120,20)-(130,20)-(130,30). */
    gpu_gp0(0x4800F800u);
    gpu_gp0(GPU_XY(120, 20));
    gpu_gp0(GPU_XY(130, 20));
    gpu_gp0(GPU_XY(130, 30));
    gpu_gp0(0x55555555u);

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
