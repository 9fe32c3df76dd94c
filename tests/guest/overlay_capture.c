/* Executed code overwritten by DMA: a first ordering-table clear into a
 * buffer, then h and f run in the interpreter, then a second clear covers
 * h's page, then f runs in a loop. h and f each sit alone on a 4 KiB page,
 * f's right after h's. Results for the host: [0] h(21), [1] the sum of f over
 * the loop, [2] h's address, [3] f's address, [4] the done mark. */
#include "dma.h"
#include "guest.h"

int h(int x);
int f(int x);

__asm__(".section .text.overlay_capture, \"ax\"\n"
        ".set push\n.set noreorder\n"
        ".balign 4096\n"
        ".globl h\n.type h, @function\n"
        "h:\n"
        "  jr $ra\n"
        "  sll $v0, $a0, 1\n"
        ".size h, 8\n"
        ".balign 4096\n"
        ".globl f\n.type f, @function\n"
        "f:\n"
        "  jr $ra\n"
        "  addiu $v0, $a0, 3\n"
        ".size f, 8\n"
        ".balign 4096\n"
        ".set pop\n.previous\n");

static unsigned table[16];

static void clear_ordering_table(unsigned* last, unsigned entries) {
    DMA_MADR(6) = (unsigned)last;
    DMA_BCR(6) = entries;
    DMA_CHCR(6) = 0x11000002u;
    dma_wait(6);
}

int main(void) {
    DMA_DPCR |= DMA_ENABLE(6);
    clear_ordering_table(&table[15], 16);
    GUEST_RESULT(0) = (unsigned)h(21);
    unsigned sum = (unsigned)f(0);
    /* h's page becomes an ordering table, as an overlay load would replace it. */
    clear_ordering_table((unsigned*)((unsigned)h + 4096 - 4), 1024);
    for (int i = 1; i <= 200; i++)
        sum += (unsigned)f(i);
    GUEST_RESULT(1) = sum;
    GUEST_RESULT(2) = (unsigned)h;
    GUEST_RESULT(3) = (unsigned)f;
    GUEST_RESULT(4) = GUEST_DONE_MAGIC;
    return 0;
}
