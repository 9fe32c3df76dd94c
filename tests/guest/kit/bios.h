/* BIOS calls of the guest test programs (the test BIOS answers them). */
#ifndef BIOS_H
#define BIOS_H

/* B0 function 0x3D: putchar(c) on the BIOS console. */
static inline void bios_putchar(int c) {
    __asm__ volatile("move $a0, %0\n\t"
                     "li $t1, 0x3D\n\t"
                     "li $t2, 0xB0\n\t"
                     "jalr $t2\n\t"
                     "nop\n\t"
                     :
                     : "r"(c)
                     : "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "v0", "v1",
                       "ra", "memory");
}

#endif
