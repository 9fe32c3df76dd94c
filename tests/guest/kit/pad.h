/* The serial port and interrupt registers for the test programs, and one
   byte or one whole packet of a controller or memory-card exchange as a
   polling program makes it. */
#ifndef GUEST_PAD_H
#define GUEST_PAD_H

#define JOY_DATA (*(volatile unsigned char*)0x1F801040u)
#define JOY_STAT (*(volatile unsigned*)0x1F801044u)
#define JOY_CTRL (*(volatile unsigned short*)0x1F80104Au)
#define I_STAT (*(volatile unsigned*)0x1F801070u)
#define I_MASK (*(volatile unsigned*)0x1F801074u)

/* One byte out and its reply in. Every byte but the last waits (a while)
   for the acknowledge interrupt in I_STAT, takes it and re-arms CTRL. */
static inline unsigned char pad_xfer(unsigned char out, int last) {
    JOY_DATA = out;
    while (!(JOY_STAT & 2))
        ;
    unsigned char in = JOY_DATA;
    if (!last) {
        int wait = 20000;
        while (!(I_STAT & 0x80) && --wait)
            ;
        I_STAT = ~0x80u;
        JOY_CTRL = 0x1013;
    }
    return in;
}

/* One whole packet of `n` bytes with the port selected (CTRL 0x1003), each
   reply byte into `in`; the port is deselected after the last. */
static inline void pad_packet(const unsigned char* out, int n, volatile unsigned char* in) {
    JOY_CTRL = 0x1003;
    for (int i = 0; i < n; i++)
        in[i] = pad_xfer(out[i], i == n - 1);
    JOY_CTRL = 0;
}

#endif
