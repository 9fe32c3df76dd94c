/* The MDEC fed and drained by DMA: after a reset, DMA0 sends a zero
   quantisation table, a scale table whose first row is 0x5A82 and a 15-bit
   decode of two DC-only macroblocks (Y DC 256 throughout; colour DCs 0 in
   the first, CR_DC and CB_DC in the second); DMA1 drains the 256 words and
   each macroblock goes up as a 16x16 rectangle by a DMA2 block, side by side
   at (MB_X, MB_Y). Results for the host: [0] done, [1] the status right
   after the reset, [2] DICR at the end. */
#include "dma.h"
#include "gpu.h"
#include "guest.h"

#define MB_X 100
#define MB_Y 100
#define Y_DC 256
#define CR_DC 64
#define CB_DC (-128)

/* A block with only a DC (quantiser scale 0), then the end code. */
#define DC_BLOCK(dc) (((unsigned)(dc) & 0x3FFu) | 0xFE00u << 16)

static unsigned mdec_in[1 + 32 + 1 + 32 + 1 + 12];
static unsigned decoded[2 * 128];

/* Cr, Cb, then the four luminance blocks. */
static unsigned put_macroblock(unsigned n, int cr, int cb) {
    mdec_in[n++] = DC_BLOCK(cr);
    mdec_in[n++] = DC_BLOCK(cb);
    for (int i = 0; i < 4; i++)
        mdec_in[n++] = DC_BLOCK(Y_DC);
    return n;
}

int main(void) {
    gpu_display_320x240();

    MDEC_CTRL = 0x80000000u;
    GUEST_RESULT(1) = MDEC_CTRL;
    MDEC_CTRL = 0x60000000u; /* both DMA requests on */
    DMA_DPCR |= DMA_ENABLE(0) | DMA_ENABLE(1) | DMA_ENABLE(2);

    unsigned n = 0;
    mdec_in[n++] = 0x40000001u; /* luminance and colour tables: all zero */
    for (int i = 0; i < 32; i++)
        mdec_in[n++] = 0;
    mdec_in[n++] = 0x60000000u;
    for (int i = 0; i < 32; i++)
        mdec_in[n++] = i < 4 ? 0x5A825A82u : 0u;
    mdec_in[n++] = 0x3A00000Cu; /* 15-bit with bit 15 set, 12 data words */
    n = put_macroblock(n, 0, 0);
    n = put_macroblock(n, CR_DC, CB_DC);
    dma_blocks(0, mdec_in, n, 1, 1);
    dma_blocks(1, decoded, 32, 8, 0);

    gpu_gp1(0x04000002u); /* DMA direction: CPU to GP0 */
    for (int mb = 0; mb < 2; mb++) {
        gpu_gp0(0xA0000000u);
        gpu_gp0(GPU_XY(MB_X + 16 * mb, MB_Y));
        gpu_gp0(GPU_XY(16, 16));
        dma_blocks(2, decoded + 128 * mb, 16, 8, 1);
    }

    GUEST_RESULT(2) = DMA_DICR;
    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
