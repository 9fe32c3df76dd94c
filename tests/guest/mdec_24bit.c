/* A 24-bit picture from the MDEC: a decode of two DC-only macroblocks at
   depth 2 (each luminance quadrant and each macroblock's colour its own),
   drained by DMA1 into DECODED (2 x 192 words), uploaded by DMA2 blocks as
   two 24 x 16-halfword rectangles side by side at the display origin, then
   shown as a 24-bit display 256 pixels wide. Results for the host: [0] done. */
#include "dma.h"
#include "gpu.h"
#include "guest.h"

#define DECODED ((unsigned*)0x80120000u)

#define DC_BLOCK(dc) (((unsigned)(dc) & 0x3FFu) | 0xFE00u << 16)

static unsigned mdec_in[1 + 32 + 1 + 32 + 1 + 12];

static const int luminance[2][4] = {{256, 128, -128, -256}, {300, 64, 0, -320}};
static const int colour[2][2] = {{0, 0}, {100, -160}}; /* Cr, Cb */

int main(void) {
    gpu_display_320x240();

    MDEC_CTRL = 0x80000000u;
    MDEC_CTRL = 0x60000000u;
    DMA_DPCR |= DMA_ENABLE(0) | DMA_ENABLE(1) | DMA_ENABLE(2);

    unsigned n = 0;
    mdec_in[n++] = 0x40000001u;
    for (int i = 0; i < 32; i++)
        mdec_in[n++] = 0;
    mdec_in[n++] = 0x60000000u;
    for (int i = 0; i < 32; i++)
        mdec_in[n++] = i < 4 ? 0x5A825A82u : 0u;
    mdec_in[n++] = 0x3000000Cu; /* 24-bit, unsigned, 12 data words */
    for (int mb = 0; mb < 2; mb++) {
        mdec_in[n++] = DC_BLOCK(colour[mb][0]);
        mdec_in[n++] = DC_BLOCK(colour[mb][1]);
        for (int q = 0; q < 4; q++)
            mdec_in[n++] = DC_BLOCK(luminance[mb][q]);
    }
    dma_blocks(0, mdec_in, n, 1, 1);
    dma_blocks(1, DECODED, 32, 12, 0);

    /* 16 pixels of 3 bytes make a row of 24 halfwords. */
    gpu_gp1(0x04000002u);
    for (int mb = 0; mb < 2; mb++) {
        gpu_gp0(0xA0000000u);
        gpu_gp0(GPU_XY(24 * mb, 0));
        gpu_gp0(GPU_XY(24, 16));
        dma_blocks(2, DECODED + 192 * mb, 16, 12, 1);
    }

    gpu_gp1(0x06000000u | 0x260u | (0xA60u << 12)); /* 2048 dots / 8 = 256 */
    gpu_gp1(0x08000011u);                           /* 320 dot clock, 24-bit */

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
