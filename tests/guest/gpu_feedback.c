/* Drawing that feeds back into drawing: flat shapes drawn into an
   off-screen page are then sampled as a 15-bit texture and as a CLUT,
   overlapping VRAM copies move drawn areas, and a read-back brings drawn
   pixels into RAM. */
#include "gpu.h"
#include "guest.h"

/* 4-bit indices 0..15 along each row of a 16x16 texture (4 words a row). */
static unsigned short indices[16 * 4];

int main(void) {
    gpu_display_320x240();
    gpu_draw_env(0, 0, 1023, 511, 0, 0);
    gpu_gp0(0x02102030u); /* background */
    gpu_gp0(GPU_XY(0, 0));
    gpu_gp0(GPU_XY(320, 240));

    /* A 64x64 picture at (640, 0): four flat quadrants and a triangle. */
    gpu_gp0(0x600000F8u);
    gpu_gp0(GPU_XY(640, 0));
    gpu_gp0(GPU_XY(32, 32));
    gpu_gp0(0x6000F800u);
    gpu_gp0(GPU_XY(672, 0));
    gpu_gp0(GPU_XY(32, 32));
    gpu_gp0(0x60F80000u);
    gpu_gp0(GPU_XY(640, 32));
    gpu_gp0(GPU_XY(32, 32));
    gpu_gp0(0x60F8F8F8u);
    gpu_gp0(GPU_XY(672, 32));
    gpu_gp0(GPU_XY(32, 32));
    gpu_gp0(0x20404080u);
    gpu_gp0(GPU_XY(648, 8));
    gpu_gp0(GPU_XY(696, 8));
    gpu_gp0(GPU_XY(648, 56));

    /* A CLUT of 16 colours drawn as 1x1 rectangles at (640, 256). */
    for (unsigned i = 0; i < 16; i++) {
        gpu_gp0(0x68000000u | (i * 16u) | ((255u - i * 16u) << 8) | ((i * 8u) << 16));
        gpu_gp0(GPU_XY(640 + i, 256));
    }
    /* Indices for a 4-bit texture at (704, 0). */
    for (unsigned y = 0; y < 16; y++)
        for (unsigned w = 0; w < 4; w++)
            indices[y * 4 + w] = (unsigned short)(((w * 4 + 0 + y) & 15) | (((w * 4 + 1 + y) & 15) << 4) |
                                                  (((w * 4 + 2 + y) & 15) << 8) | (((w * 4 + 3 + y) & 15) << 12));
    gpu_upload(704, 0, 4, 16, indices);

    /* The picture as a 15-bit sprite (page 10: x 640), raw. */
    gpu_gp0(0xE100010Au);
    gpu_gp0(0x65000000u);
    gpu_gp0(GPU_XY(16, 16));
    gpu_gp0(0);
    gpu_gp0(GPU_XY(64, 64));
    /* The indices through the drawn CLUT (page 11: x 704, 4-bit). */
    gpu_gp0(0xE100000Bu);
    gpu_gp0(0x7D000000u); /* 16x16 sprite, raw */
    gpu_gp0(GPU_XY(100, 16));
    gpu_gp0(((256u << 6) | (640u / 16u)) << 16);

    /* Overlapping copies: right, left and up. */
    gpu_gp0(0x80000000u);
    gpu_gp0(GPU_XY(16, 16));
    gpu_gp0(GPU_XY(24, 100));
    gpu_gp0(GPU_XY(64, 64));
    gpu_gp0(0x80000000u);
    gpu_gp0(GPU_XY(24, 100));
    gpu_gp0(GPU_XY(150, 100));
    gpu_gp0(GPU_XY(64, 64));
    gpu_gp0(0x80000000u);
    gpu_gp0(GPU_XY(150, 100));
    gpu_gp0(GPU_XY(140, 100));
    gpu_gp0(GPU_XY(64, 64));
    gpu_gp0(0x80000000u);
    gpu_gp0(GPU_XY(140, 100));
    gpu_gp0(GPU_XY(140, 90));
    gpu_gp0(GPU_XY(64, 64));

    /* Drawn pixels back into RAM: the picture's corners and the sprite. */
    gpu_download(670, 30, 4, 4, &GUEST_RESULT(1));
    gpu_download(100, 16, 16, 2, &GUEST_RESULT(9));

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
