/* SIO0 for the guest test programs: the pad and memory-card port's
 * registers, the interrupt registers they wait on, and one byte or one
 * packet exchanged as a game does it. */
#ifndef GUEST_SIO_H
#define GUEST_SIO_H

#define REG16(a) (*(volatile unsigned short*)(a))
#define REG32(a) (*(volatile unsigned*)(a))
#define JOY_DATA (*(volatile unsigned char*)0x1F801040u)
#define JOY_STAT REG32(0x1F801044u)
#define JOY_CTRL REG16(0x1F80104Au)
#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)

/* One byte out and its reply in, with CTRL bit 12 set: waits for JOY_STAT
 * bit 1 and, unless it is the last byte, for the acknowledge (I_STAT bit
 * 7), which it takes. */
static inline unsigned char sio_exchange(unsigned char out, int last) {
    JOY_DATA = out;
    while (!(JOY_STAT & 2))
        ;
    unsigned char in = JOY_DATA;
    if (!last) {
        while (!(I_STAT & 0x80))
            ;
        I_STAT = ~0x80u;
        JOY_CTRL = 0x1013;
    }
    return in;
}

/* One whole packet of `n` bytes with the port selected (CTRL 0x1003), each
 * reply byte into `in`; the port is deselected after the last. */
static inline void sio_packet(const unsigned char* out, int n, volatile unsigned char* in) {
    JOY_CTRL = 0x1003;
    for (int i = 0; i < n; i++)
        in[i] = sio_exchange(out[i], i == n - 1);
    JOY_CTRL = 0;
}

#endif
