/* Generated functions that store into their own code: g writes one of its
 * own words back unchanged; r recurses 70 deep and its outermost level does
 * the same after the inner ones returned. Each sits alone on a 4 KiB page. */
#include "guest.h"

int g(int x);
int r(int depth);

__asm__(".section .text.overlay_selfmod, \"ax\"\n"
        ".set push\n.set noreorder\n.set noat\n"
        ".balign 4096\n"
        ".globl g\n.type g, @function\n"
        "g:\n"
        "  lui $t0, %hi(g)\n"
        "  addiu $t0, $t0, %lo(g)\n"
        "  lw $t1, 0($t0)\n"
        "  nop\n"
        "  sw $t1, 0($t0)\n"
        "  jr $ra\n"
        "  addiu $v0, $a0, 1\n"
        ".size g, 28\n"
        ".balign 4096\n"
        ".globl r\n.type r, @function\n"
        "r:\n"
        "  addiu $sp, $sp, -24\n"
        "  sw $ra, 16($sp)\n"
        "  sw $a0, 20($sp)\n"
        "  slti $t0, $a0, 70\n"
        "  beq $t0, $zero, 1f\n"
        "  nop\n"
        "  jal r\n"
        "  addiu $a0, $a0, 1\n"
        "1:\n"
        "  lw $a0, 20($sp)\n"
        "  nop\n"
        "  bne $a0, $zero, 2f\n"
        "  nop\n"
        "  lui $t1, %hi(r)\n"
        "  addiu $t1, $t1, %lo(r)\n"
        "  lw $t2, 0($t1)\n"
        "  nop\n"
        "  sw $t2, 0($t1)\n"
        "2:\n"
        "  lw $ra, 16($sp)\n"
        "  addiu $sp, $sp, 24\n"
        "  jr $ra\n"
        "  addiu $v0, $a0, 7\n"
        ".size r, 84\n"
        ".balign 4096\n"
        ".set pop\n.previous\n");

int main(void) {
    GUEST_RESULT(0) = (unsigned)g(5);
    GUEST_RESULT(1) = (unsigned)g(5);
    GUEST_RESULT(2) = (unsigned)r(0);
    GUEST_RESULT(3) = GUEST_DONE_MAGIC;
    return 0;
}
