/* Patches a generated function's code and restores it: f(5) before, during
 * and after. f sits alone on a 4 KiB page so that it is one range. */
#include "guest.h"

int f(int x);
extern unsigned f_slot; /* f's second word, the delay slot of its return */

__asm__(".section .text.overlay_patch, \"ax\"\n"
        ".set push\n.set noreorder\n"
        ".balign 4096\n"
        ".globl f\n.type f, @function\n"
        "f:\n"
        "  jr $ra\n"
        ".globl f_slot\n"
        "f_slot:\n"
        "  addiu $v0, $a0, 1\n"
        ".size f, 8\n"
        ".balign 4096\n"
        ".set pop\n.previous\n");

int main(void) {
    volatile unsigned* slot = &f_slot;
    GUEST_RESULT(0) = (unsigned)f(5);
    *slot = 0x24820002u; /* addiu v0, a0, 2 */
    GUEST_RESULT(1) = (unsigned)f(5);
    *slot = 0x24820001u; /* addiu v0, a0, 1, as built */
    GUEST_RESULT(2) = (unsigned)f(5);
    GUEST_RESULT(3) = GUEST_DONE_MAGIC;
    return 0;
}
