/* Talks to the CD-ROM drive by polling, with interrupts left disabled:
 * Getstat, Test 0x20, GetID, Setloc 00:02:16, Setmode 0x80, ReadN (one
 * sector through the data port) and Pause. Every interrupt code and its
 * response bytes go into a log in the result page; the first INT5 ends the
 * sequence.
 *
 * Result page: word 0 = log entries, word 1 = done magic; entry i at byte
 * 16 + 32 * i holds the code, the response length and up to 16 bytes. The
 * sector's 2,048 bytes land at CD_BUFFER; then the request bit is cleared
 * and set again, which offers the sector from its start once more, and
 * DMA3 moves it into CD_DMA_BUFFER. */
#include "dma.h"
#include "guest.h"

#define CD_BUFFER 0x80110000u
#define CD_DMA_BUFFER 0x80111000u
#define CD_PORT(n) (*(volatile unsigned char*)(0x1F801800u + (n)))
#define LOG_BASE ((volatile unsigned char*)(GUEST_RESULT_BASE + 16))

static int stopped;

static void cd_command(unsigned char cmd, const unsigned char* params, int n) {
    CD_PORT(0) = 0;
    for (int i = 0; i < n; i++)
        CD_PORT(2) = params[i];
    CD_PORT(1) = cmd;
}

/* Waits for an interrupt code, logs it with its response, acknowledges it
 * and returns the code. */
static int cd_wait(void) {
    int code;
    CD_PORT(0) = 1;
    while ((code = CD_PORT(3) & 7) == 0)
        ;
    unsigned entry = GUEST_RESULT(0);
    volatile unsigned char* e = LOG_BASE + 32 * entry;
    int n = 0;
    while ((CD_PORT(0) & 0x20) && n < 16)
        e[2 + n++] = CD_PORT(1);
    e[0] = (unsigned char)code;
    e[1] = (unsigned char)n;
    GUEST_RESULT(0) = entry + 1;
    if (code == 1) {
        volatile unsigned char* buffer = (volatile unsigned char*)CD_BUFFER;
        CD_PORT(0) = 0;
        CD_PORT(3) = 0x80;
        for (int i = 0; i < 2048; i++)
            buffer[i] = CD_PORT(2);
        CD_PORT(3) = 0x00;
        CD_PORT(3) = 0x80;
        DMA_DPCR |= DMA_ENABLE(3);
        DMA_MADR(3) = CD_DMA_BUFFER;
        DMA_BCR(3) = 0x200;
        DMA_CHCR(3) = 0x11000000u;
        dma_wait(3);
        CD_PORT(3) = 0x00;
    }
    CD_PORT(0) = 1;
    CD_PORT(3) = 0x1F;
    if (code == 5)
        stopped = 1;
    return code;
}

/* One command and its responses: the first, then `second` more. */
static void cd_run(unsigned char cmd, const unsigned char* params, int n, int second) {
    if (stopped)
        return;
    cd_command(cmd, params, n);
    if (cd_wait() == 5)
        return;
    while (second-- > 0 && !stopped)
        cd_wait();
}

int main(void) {
    static const unsigned char test20[] = {0x20};
    static const unsigned char loc[] = {0x00, 0x02, 0x16};
    static const unsigned char mode[] = {0x80};
    GUEST_RESULT(0) = 0;
    cd_run(0x01, 0, 0, 0); /* Getstat */
    cd_run(0x19, test20, 1, 0);
    cd_run(0x1A, 0, 0, 1); /* GetID */
    cd_run(0x02, loc, 3, 0);
    cd_run(0x0E, mode, 1, 0);
    cd_run(0x06, 0, 0, 1); /* ReadN: INT3, then the sector's INT1 */
    cd_run(0x09, 0, 0, 1); /* Pause */
    GUEST_RESULT(1) = GUEST_DONE_MAGIC;
    for (;;)
        ;
}
