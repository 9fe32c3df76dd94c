/* One monochrome MDEC block decoded twice by DMA: at 8 bits into MONO8
   (16 words, left for the host) and at 4 bits into MONO4 (8 words), the
   4-bit one uploaded by a DMA2 block as a 2 x 8-halfword texture at
   (TEX_X, 0) and drawn as an 8 x 8 raw sprite at (SPRITE_X, SPRITE_Y)
   through a 16-entry grey CLUT at (0, 480) whose entry i has the 5-bit
   level 2i + 1. Results for the host: [0] done. */
#include "dma.h"
#include "gpu.h"
#include "guest.h"

#define MONO8 ((unsigned*)0x80120000u)
#define MONO4 ((unsigned*)0x80120040u)
#define TEX_X 640
#define SPRITE_X 100
#define SPRITE_Y 100

/* The DCT basis in 1.15 fixed point, row k the k-th frequency. */
static const unsigned short basis[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D89, 0x6A6D, 0x471C, 0x18F9, 0xE707,
    0xB8E4, 0x9593, 0x8277, 0x7641, 0x30FB, 0xCF05, 0x89BF, 0x89BF, 0xCF05, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8277, 0xB8E4, 0x471C, 0x7D89, 0x18F9, 0x9593, 0x5A82, 0xA57E, 0xA57E, 0x5A82, 0x5A82, 0xA57E, 0xA57E,
    0x5A82, 0x471C, 0x8277, 0x18F9, 0x6A6D, 0x9593, 0xE707, 0x7D89, 0xB8E4, 0x30FB, 0x89BF, 0x7641, 0xCF05,
    0xCF05, 0x7641, 0x89BF, 0x30FB, 0x18F9, 0xB8E4, 0x6A6D, 0x8277, 0x7D89, 0x9593, 0x471C, 0xE707,
};

/* Quantiser scale 6, DC -3 and eight AC coefficients over the first
   frequencies: a picture that spans most of the 16 levels. */
static const unsigned short block[10] = {0x1BFD, 0x0014, 0x03F2, 0x0409, 0x0BFA,
                                         0x0C05, 0x03FC, 0x1403, 0x0002, 0xFE00};

static unsigned mdec_in[1 + 16 + 1 + 32];
static unsigned decode_cmd[1 + 5];

static void decode(unsigned command, unsigned* out, unsigned words) {
    decode_cmd[0] = command | 5u;
    for (int i = 0; i < 5; i++)
        decode_cmd[1 + i] = block[2 * i] | (unsigned)block[2 * i + 1] << 16;
    dma_blocks(0, decode_cmd, 6, 1, 1);
    dma_blocks(1, out, words, 1, 0);
}

int main(void) {
    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 0, 0);

    MDEC_CTRL = 0x80000000u;
    MDEC_CTRL = 0x60000000u; /* both DMA requests on */
    DMA_DPCR |= DMA_ENABLE(0) | DMA_ENABLE(1) | DMA_ENABLE(2);

    unsigned n = 0;
    mdec_in[n++] = 0x40000000u; /* one table of 16 for both */
    for (int i = 0; i < 16; i++)
        mdec_in[n++] = 0x10101010u;
    mdec_in[n++] = 0x60000000u;
    for (int i = 0; i < 64; i += 2)
        mdec_in[n++] = basis[i] | (unsigned)basis[i + 1] << 16;
    dma_blocks(0, mdec_in, n, 1, 1);

    decode(0x28000000u, MONO8, 16); /* 8-bit, unsigned */
    decode(0x20000000u, MONO4, 8);  /* 4-bit, unsigned */

    unsigned short clut[16];
    for (int i = 0; i < 16; i++) {
        unsigned level = 2u * (unsigned)i + 1u;
        clut[i] = (unsigned short)(level | level << 5 | level << 10);
    }
    gpu_upload(0, 480, 16, 1, clut);

    /* Eight 4-bit texels make two halfwords: the block is 2 x 8. */
    gpu_gp1(0x04000002u); /* DMA direction: CPU to GP0 */
    gpu_gp0(0xA0000000u);
    gpu_gp0(GPU_XY(TEX_X, 0));
    gpu_gp0(GPU_XY(2, 8));
    dma_blocks(2, MONO4, 8, 1, 1);

    gpu_gp0(0xE1000000u | (TEX_X / 64)); /* 4-bit page at (TEX_X, 0) */
    gpu_gp0(0x65000000u);                /* raw textured rectangle */
    gpu_gp0(GPU_XY(SPRITE_X, SPRITE_Y));
    gpu_gp0((480u << 6) << 16); /* CLUT (0, 480), texel (0, 0) */
    gpu_gp0(GPU_XY(8, 8));

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
