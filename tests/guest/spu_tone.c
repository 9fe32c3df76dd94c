/* Plays one looping ADPCM block on voice 0 as a game would set it up: the
 * SPU enabled, main and voice volumes at 0x3FFF, the block uploaded by DMA
 * channel 4 to sound RAM 0x1000 (above the capture buffers), pitch 0x1000
 * (44,100 Hz), ADSR 0x000F/0x0000, key on. The block holds fourteen samples
 * of +0x7000 and fourteen of -0x7000, so the output is a square wave with a
 * period of 28 frames. [0] is the done magic once the voice is keyed on. */
#include "guest.h"

#define SPU_REG(offset) (*(volatile unsigned short*)(0x1F801C00u + (offset)))
#define DMA_MADR(c) (*(volatile unsigned*)(0x1F801080u + 16u * (c)))
#define DMA_BCR(c) (*(volatile unsigned*)(0x1F801084u + 16u * (c)))
#define DMA_CHCR(c) (*(volatile unsigned*)(0x1F801088u + 16u * (c)))
#define DMA_DPCR (*(volatile unsigned*)0x1F8010F0u)

#define SPU_BLOCK_ADDRESS 0x1000u

static unsigned block[4];

int main(void) {
    unsigned char* bytes = (unsigned char*)block;
    bytes[0] = 0x00; /* filter 0, shift 0 */
    bytes[1] = 0x07; /* loop start, repeat, loop end */
    for (int i = 2; i < 9; i++)
        bytes[i] = 0x77;
    for (int i = 9; i < 16; i++)
        bytes[i] = 0x99;

    SPU_REG(0x1AA) = 0xC000; /* SPU and unmute */
    SPU_REG(0x180) = 0x3FFF;
    SPU_REG(0x182) = 0x3FFF;

    SPU_REG(0x1A6) = SPU_BLOCK_ADDRESS >> 3;
    SPU_REG(0x1AA) = 0xC020; /* DMA write mode */
    DMA_DPCR |= 8u << 16;
    DMA_MADR(4) = (unsigned)block;
    DMA_BCR(4) = (1u << 16) | 4u;
    DMA_CHCR(4) = 0x01000201u; /* from RAM, blocks, start */
    while (DMA_CHCR(4) & (1u << 24))
        ;
    SPU_REG(0x1AA) = 0xC000;

    SPU_REG(0x00) = 0x3FFF;
    SPU_REG(0x02) = 0x3FFF;
    SPU_REG(0x04) = 0x1000;
    SPU_REG(0x06) = SPU_BLOCK_ADDRESS >> 3;
    SPU_REG(0x08) = 0x000F;
    SPU_REG(0x0A) = 0x0000;
    SPU_REG(0x188) = 1;

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    for (;;)
        ;
}
