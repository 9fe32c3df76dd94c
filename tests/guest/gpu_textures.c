/* Texturing through the GP0 port: a CLUT and a 4-bit texture uploaded by
   CPU->VRAM transfer, drawn as an opaque and a semi-transparent sprite; then
   a semi-transparent rectangle stored with the mask bit, and an opaque
   rectangle under check-mask that may only cover its unmasked half. */
#include "gpu.h"
#include "guest.h"

/* Entry 0 is transparent; entry 4 is red 20 with the semi-transparency bit. */
static const unsigned short clut[16] = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x8014, 0x7FFF, 0x7FFF, 0x7FFF,
                                        0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};

/* Texel (u, v) of the 16x16 texture: CLUT index (u / 4) in the top half,
   4 left and 5 right in the bottom half. The host test holds the same rule. */
static unsigned texel_index(unsigned u, unsigned v) {
    if (v < 8)
        return u >> 2;
    return u < 8 ? 4 : 5;
}

static unsigned short texture[16 * 4];

int main(void) {
    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 0, 0);
    gpu_gp0(0x02202020u); /* background 4, 4, 4 */
    gpu_gp0(GPU_XY(0, 0));
    gpu_gp0(GPU_XY(320, 240));

    for (unsigned v = 0; v < 16; v++)
        for (unsigned u = 0; u < 16; u++)
            texture[v * 4 + u / 4] |= (unsigned short)(texel_index(u, v) << ((u & 3) * 4));
    gpu_upload(0, 480, 16, 1, clut);
    gpu_upload(64, 0, 4, 16, texture);

    /* Page x 1 (column 64), 4-bit, blend mode 0 (average). */
    gpu_gp0(0xE1000001u);
    const unsigned clut_field = (0u >> 4) | (480u << 6);
    /* Opaque sprite, neutral modulation. */
    gpu_gp0(0x64808080u);
    gpu_gp0(GPU_XY(20, 100));
    gpu_gp0(clut_field << 16);
    gpu_gp0(GPU_XY(16, 16));
    /* Semi-transparent sprite: only the texels with bit 15 blend. */
    gpu_gp0(0x66808080u);
    gpu_gp0(GPU_XY(40, 100));
    gpu_gp0(clut_field << 16);
    gpu_gp0(GPU_XY(16, 16));

    /* Additive red 10 rectangle, stored with bit 15 set. */
    gpu_gp0(0xE1000021u); /* blend mode 1 */
    gpu_gp0(0xE6000001u); /* set-mask */
    gpu_gp0(0x62000050u);
    gpu_gp0(GPU_XY(100, 100));
    gpu_gp0(GPU_XY(20, 10));
    /* Check-mask only: the blue rectangle keeps off the masked pixels. */
    gpu_gp0(0xE6000002u);
    gpu_gp0(0x60F80000u);
    gpu_gp0(GPU_XY(110, 100));
    gpu_gp0(GPU_XY(20, 10));

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
