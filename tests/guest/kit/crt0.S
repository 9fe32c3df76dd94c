# Start file of the guest test programs: set the stack, clear .bss, run
# main, then spin so that a runner can stop at any vblank it likes.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    la      $sp, 0x801FFF00
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     main
    nop
    .globl guest_halt
guest_halt:
3:  b       3b
    nop
    .end _start
