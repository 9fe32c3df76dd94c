# Start file of the test-BIOS guest: unlike the kit's, it returns to its
# caller, so the BIOS sees the program end.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     main
    nop
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    nop
    .end _start
