/* Ordering table and linked-list DMA: DMA6 clears a 16-entry table, packets
   are linked into it, and DMA2 walks it into GP0 from the far end; then a
   16x16 gradient goes up by a DMA2 block. Results for the host: [0] done,
   [1] DICR at the end, [2] the table's address, [3..18] the table as cleared. */
#include "dma.h"
#include "gpu.h"
#include "guest.h"

#define OT_SIZE 16
#define LINK(p) ((unsigned)(p) & 0x00FFFFFFu)

static unsigned ot[OT_SIZE];
static unsigned fill[4];
static unsigned triangle[5];
static unsigned green[4];
static unsigned yellow[4];
static unsigned blue[4];
static unsigned gradient[128];

/* Puts a packet of `words` GP0 words at the head of entry `entry`. */
static void link(unsigned* packet, int words, int entry) {
    packet[0] = ((unsigned)words << 24) | LINK(ot[entry]);
    ot[entry] = LINK(packet);
}

int main(void) {
    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 0, 0);

    DMA_DPCR |= (8u << 8) | (8u << 24);
    DMA_DICR = 0x00C40000u;

    DMA_MADR(6) = (unsigned)&ot[OT_SIZE - 1];
    DMA_BCR(6) = OT_SIZE;
    DMA_CHCR(6) = 0x11000002u;
    dma_wait(6);
    for (int i = 0; i < OT_SIZE; i++)
        GUEST_RESULT(3 + i) = ot[i];

    fill[1] = 0x02404040u; /* grey 8, 8, 8 */
    fill[2] = GPU_XY(0, 0);
    fill[3] = GPU_XY(320, 240);
    link(fill, 3, 15);

    triangle[1] = 0x200000FFu; /* red */
    triangle[2] = GPU_XY(20, 20);
    triangle[3] = GPU_XY(120, 20);
    triangle[4] = GPU_XY(20, 120);
    link(triangle, 4, 8);

    green[1] = 0x6000FF00u;
    green[2] = GPU_XY(40, 30);
    green[3] = GPU_XY(40, 30);
    yellow[1] = 0x6000FFFFu;
    yellow[2] = GPU_XY(50, 35);
    yellow[3] = GPU_XY(16, 16);
    /* Linked first, so drawn last: the yellow square lies on the green one. */
    link(yellow, 3, 4);
    link(green, 3, 4);

    blue[1] = 0x60FF0000u;
    blue[2] = GPU_XY(60, 60); /* over the triangle */
    blue[3] = GPU_XY(40, 40);
    link(blue, 3, 0);

    gpu_gp1(0x04000002u); /* DMA direction: CPU to GP0 */
    DMA_MADR(2) = (unsigned)&ot[OT_SIZE - 1];
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u;
    dma_wait(2);

    for (int i = 0; i < 128; i++) {
        unsigned pixel[2];
        for (int k = 0; k < 2; k++) {
            int x = (2 * i + k) & 15, y = (2 * i + k) >> 4;
            pixel[k] = (unsigned)(2 * x) | (unsigned)(2 * y) << 5 | (unsigned)(x + y) << 10;
        }
        gradient[i] = pixel[0] | pixel[1] << 16;
    }
    gpu_gp0(0xA0000000u);
    gpu_gp0(GPU_XY(200, 40));
    gpu_gp0(GPU_XY(16, 16));
    DMA_MADR(2) = (unsigned)gradient;
    DMA_BCR(2) = 0x00080010u;
    DMA_CHCR(2) = 0x01000201u;
    dma_wait(2);

    GUEST_RESULT(1) = DMA_DICR;
    GUEST_RESULT(2) = (unsigned)ot;
    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
