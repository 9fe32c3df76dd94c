/* Geometry beyond the 4:3 edges: over a 320x240 display with the draw area
   on it, a full-screen fill, then an opaque flat quad from x -40 to 360, a
   flat rectangle from x -20, 360 wide, and a line from x -30 to 350. VRAM
   clips all three at the draw area; in native-wide mode the wide picture
   shows them whole. */
#include "gpu.h"
#include "guest.h"

int main(void) {
    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 0, 0);

    gpu_gp0(0x02402010u); /* red 2, green 4, blue 8 */
    gpu_gp0(GPU_XY(0, 0));
    gpu_gp0(GPU_XY(320, 240));

    /* Red quad (-40,20) (360,20) (-40,60) (360,60). */
    gpu_gp0(0x280000F8u);
    gpu_gp0(GPU_XY(-40, 20));
    gpu_gp0(GPU_XY(360, 20));
    gpu_gp0(GPU_XY(-40, 60));
    gpu_gp0(GPU_XY(360, 60));

    /* Green rectangle at (-20, 200), 360 x 20. */
    gpu_gp0(0x6000F800u);
    gpu_gp0(GPU_XY(-20, 200));
    gpu_gp0(GPU_XY(360, 20));

    /* White line (-30,100)-(350,100). */
    gpu_gp0(0x40FFFFFFu);
    gpu_gp0(GPU_XY(-30, 100));
    gpu_gp0(GPU_XY(350, 100));

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    for (;;)
        ;
}
