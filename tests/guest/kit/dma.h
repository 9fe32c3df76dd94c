/* DMA controller and MDEC registers for the test programs, and the wait
   for a channel's busy bit. */
#ifndef GUEST_DMA_H
#define GUEST_DMA_H

#define DMA_MADR(c) (*(volatile unsigned*)(0x1F801080u + 16u * (c)))
#define DMA_BCR(c) (*(volatile unsigned*)(0x1F801084u + 16u * (c)))
#define DMA_CHCR(c) (*(volatile unsigned*)(0x1F801088u + 16u * (c)))
#define DMA_DPCR (*(volatile unsigned*)0x1F8010F0u)
#define DMA_DICR (*(volatile unsigned*)0x1F8010F4u)

/* DPCR's enable bit of a channel. */
#define DMA_ENABLE(c) (8u << (4 * (c)))

/* Command and parameter words in, decoded words out. */
#define MDEC_DATA (*(volatile unsigned*)0x1F801820u)
/* Control out, status in. */
#define MDEC_CTRL (*(volatile unsigned*)0x1F801824u)

static inline void dma_wait(int channel) {
    while (DMA_CHCR(channel) & (1u << 24))
        ;
}

/* Starts a transfer of `blocks` x `size` words between RAM and a channel's
   device (sync mode 1) and waits for it. */
static inline void dma_blocks(int channel, const void* ram, unsigned size, unsigned blocks, int from_ram) {
    DMA_MADR(channel) = (unsigned)ram;
    DMA_BCR(channel) = size | blocks << 16;
    DMA_CHCR(channel) = 0x01000200u | (from_ram ? 1u : 0u);
    dma_wait(channel);
}

#endif
