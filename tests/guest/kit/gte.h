/* GTE access for the test programs: coprocessor moves with the one-slot
 * delay they need, command words, and COP2 enabled in the status register. */
#ifndef GUEST_GTE_H
#define GUEST_GTE_H

/* Coprocessor moves to a CPU register take effect one instruction late. */
#define GTE_CTRL(i, v) __asm__ volatile("ctc2 %0, $" #i "\n\tnop" : : "r"((unsigned)(v)));
#define GTE_DATA(i, v) __asm__ volatile("mtc2 %0, $" #i "\n\tnop" : : "r"((unsigned)(v)));
#define GTE_LOAD(i, v)                                                                                                 \
    {                                                                                                                  \
        static unsigned word = (v);                                                                                    \
        __asm__ volatile("lwc2 $" #i ", 0(%0)\n\tnop" : : "r"(&word) : "memory");                                      \
    }
#define GTE_COMMAND(c) __asm__ volatile("nop\n\t.word %0\n\tnop" : : "n"(0x4A000000u | (c)));

#define GTE_SAVE_SWC2(n, where) __asm__ volatile("swc2 $" #n ", %0" : "=m"(where));
#define GTE_READ_DATA(n, var) __asm__ volatile("mfc2 %0, $" #n "\n\tnop" : "=r"(var));
#define GTE_READ_CTRL(n, var) __asm__ volatile("cfc2 %0, $" #n "\n\tnop" : "=r"(var));

/* The GTE answers only while COP2 is usable (status register bit 30). */
static inline void gte_enable(void) {
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr | 0x40000000u));
}

#endif
