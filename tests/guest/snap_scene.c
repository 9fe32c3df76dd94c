/* A small scene for savestate round trips. On every vblank interrupt the
 * handler draws a background and two moving shapes through a DMA2 linked
 * list, counts the frame in RAM and in the scratchpad, steps an LCG table,
 * samples root counter 2 and, once, keys SPU voice 0 on; main waits for the
 * handler's flag and then reads pad 1 through the serial port, whose
 * direction buttons move the box. Results: [0] done magic, [1] frames, [2]
 * last counter 2 sample, [3] main's wake-ups, [4] the last pad word, [5] the
 * box's offset, [16..79] the LCG table. */
#include "dma.h"
#include "gpu.h"
#include "guest.h"

void snap_irq_entry(void);

#define REG(a) (*(volatile unsigned*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)
#define T2_COUNT REG(0x1F801120u)
#define T2_MODE REG(0x1F801124u)
#define SPU_REG(offset) REG16(0x1F801C00u + (offset))
#define JOY_DATA (*(volatile unsigned char*)0x1F801040u)
#define JOY_STAT REG(0x1F801044u)
#define JOY_CTRL REG16(0x1F80104Au)
#define SCRATCH(i) (((volatile unsigned*)0x1F800000u)[i])
#define LINK(p) ((unsigned)(p) & 0x00FFFFFFu)

static volatile unsigned s_flag;
static unsigned s_background[4];
static unsigned s_box[4];
static unsigned s_triangle[5];
static unsigned s_lcg = 12345;
static volatile int s_offset;

/* One byte of a pad exchange; 0 when the pad did not acknowledge it. */
static int xfer(unsigned char out, unsigned char* in) {
    JOY_DATA = out;
    while (!(JOY_STAT & 2))
        ;
    *in = JOY_DATA;
    int wait = 20000;
    while (!(I_STAT & 0x80u) && --wait)
        ;
    if (!wait)
        return 0;
    I_STAT = ~0x80u;
    JOY_CTRL = 0x1013;
    return 1;
}

/* Pad 1's button word, active low; 0xFFFF when no pad answers. */
static unsigned read_pad(void) {
    unsigned char b[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const unsigned char poll[5] = {0x01, 0x42, 0, 0, 0};
    JOY_CTRL = 0x1003;
    for (int i = 0; i < 4; i++)
        if (!xfer(poll[i], &b[i]))
            break;
    if (b[2] == 0x5A) {
        JOY_DATA = poll[4];
        while (!(JOY_STAT & 2))
            ;
        b[4] = JOY_DATA;
    }
    JOY_CTRL = 0;
    return b[2] == 0x5A ? (unsigned)b[3] | (unsigned)b[4] << 8 : 0xFFFFu;
}

static void draw(unsigned frame) {
    const unsigned x = (frame * 7u + (unsigned)s_offset) % 280u;
    const unsigned y = (frame * 3u) % 200u;
    s_background[0] = (3u << 24) | LINK(s_box);
    s_background[1] = 0x02000000u | ((frame * 8u) & 0xFFu) << 16 | 0x20u;
    s_background[2] = GPU_XY(0, 0);
    s_background[3] = GPU_XY(320, 240);
    s_box[0] = (3u << 24) | LINK(s_triangle);
    s_box[1] = 0x6000C0FFu;
    s_box[2] = GPU_XY(x, 40);
    s_box[3] = GPU_XY(32, 24);
    s_triangle[0] = (4u << 24) | 0x00FFFFFFu;
    s_triangle[1] = 0x2000FF40u;
    s_triangle[2] = GPU_XY(20, y);
    s_triangle[3] = GPU_XY(90, y + 10);
    s_triangle[4] = GPU_XY(40, y + 36);
    gpu_gp1(0x04000002u); /* DMA direction: CPU to GP0 */
    DMA_MADR(2) = (unsigned)s_background;
    DMA_BCR(2) = 0;
    DMA_CHCR(2) = 0x01000401u; /* linked list, from RAM, start */
    dma_wait(2);
}

void snap_on_irq(void) {
    const unsigned pending = I_STAT & I_MASK;
    I_STAT = ~pending;
    if (!(pending & 1u))
        return;
    const unsigned frame = ++GUEST_RESULT(1);
    SCRATCH(0) = SCRATCH(0) + 1;
    for (int i = 0; i < 64; i++) {
        s_lcg = s_lcg * 1103515245u + 12345u;
        GUEST_RESULT(16 + i) ^= s_lcg >> 7;
    }
    GUEST_RESULT(2) = T2_COUNT;
    if (frame == 2)
        SPU_REG(0x188) = 1; /* key on voice 0 */
    draw(frame);
    s_flag = 1;
}

int main(void) {
    volatile unsigned* vector = (volatile unsigned*)0x80000080u;
    const unsigned h = (unsigned)snap_irq_entry;
    vector[0] = 0x3C1A0000u | (h >> 16);    /* lui  k0, hi(entry) */
    vector[1] = 0x375A0000u | (h & 0xFFFF); /* ori  k0, k0, lo(entry) */
    vector[2] = 0x03400008u;                /* jr   k0 */
    vector[3] = 0;                          /* nop */

    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 0, 0);
    DMA_DPCR |= DMA_ENABLE(2);

    /* Voice 0 on an all-zero looping block at 0x1000, keyed on later. */
    SPU_REG(0x1AA) = 0xC000;
    SPU_REG(0x180) = 0x3FFF;
    SPU_REG(0x182) = 0x3FFF;
    SPU_REG(0x00) = 0x3FFF;
    SPU_REG(0x02) = 0x3FFF;
    SPU_REG(0x04) = 0x1000;
    SPU_REG(0x06) = 0x1000 >> 3;
    SPU_REG(0x08) = 0x000F;
    SPU_REG(0x0A) = 0x0000;

    T2_MODE = 0; /* free running on the system clock */
    SCRATCH(0) = 0;
    GUEST_RESULT(1) = 0;
    GUEST_RESULT(3) = 0;
    I_STAT = 0;
    I_MASK = 1;
    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    __asm__ volatile("mtc0 %0, $12" ::"r"(0x401u)); /* IEc + IM2 */
    for (;;) {
        while (!s_flag)
            ;
        s_flag = 0;
        GUEST_RESULT(3)++;
        const unsigned pad = read_pad();
        GUEST_RESULT(4) = pad;
        if (!(pad & 0x0020u))
            s_offset += 5; /* right */
        if (!(pad & 0x0080u))
            s_offset += 275; /* left, modulo 280 */
        s_offset %= 280;
        GUEST_RESULT(5) = (unsigned)s_offset;
    }
}
