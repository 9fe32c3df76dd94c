/* The automatic UI squash through linked-list DMA: a solid 16x16 texture
   goes up, the screen is cleared, and an 8-entry ordering table cleared by
   DMA6 is sent by DMA2: one sprite in the first segment drawn (entry 7),
   and in the last (entry 0) a label of two sprites at x 8 and 26 and a
   counter of three at x 254, 272 and 290. Result [0] done. */
#include "dma.h"
#include "gpu.h"
#include "guest.h"

#define OT_SIZE 8
#define LINK(p) ((unsigned)(p) & 0x00FFFFFFu)

static unsigned ot[OT_SIZE];
static unsigned sprites[6][4];
static unsigned short texture[16 * 16];

static void link(unsigned* packet, int words, int entry) {
    packet[0] = ((unsigned)words << 24) | LINK(ot[entry]);
    ot[entry] = LINK(packet);
}

/* A raw-textured 16x16 sprite at (x, y) sampling the texture from (0, 0). */
static void sprite(unsigned* packet, int x, int y, int entry) {
    packet[1] = 0x7D000000u;
    packet[2] = GPU_XY(x, y);
    packet[3] = 0;
    link(packet, 3, entry);
}

int main(void) {
    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 0, 0);
    for (int i = 0; i < 16 * 16; i++)
        texture[i] = 0x03E0u;
    gpu_upload(640, 0, 16, 16, texture);
    gpu_gp0(0xE100010Au); /* texture page x 640, 15-bit */
    gpu_gp0(0x02000000u);
    gpu_gp0(GPU_XY(0, 0));
    gpu_gp0(GPU_XY(320, 240));

    DMA_DPCR |= (8u << 8) | (8u << 24);
    DMA_MADR(6) = (unsigned)&ot[OT_SIZE - 1];
    DMA_BCR(6) = OT_SIZE;
    DMA_CHCR(6) = 0x11000002u;
    dma_wait(6);

    sprite(sprites[0], 100, 100, OT_SIZE - 1);
    /* Linked in reverse: drawn label first, then the counter, left to right. */
    sprite(sprites[5], 290, 20, 0);
    sprite(sprites[4], 272, 20, 0);
    sprite(sprites[3], 254, 20, 0);
    sprite(sprites[2], 26, 20, 0);
    sprite(sprites[1], 8, 20, 0);

    gpu_gp1(0x04000002u);
    DMA_MADR(2) = (unsigned)&ot[OT_SIZE - 1];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u;
    dma_wait(2);

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
