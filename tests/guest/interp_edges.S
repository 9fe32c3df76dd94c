# Edge cases for the interpreter's two paths, in one loop with a fast
# root-counter interrupt running: code that rewrites an instruction it has
# already executed, loads used at once and in branch delay slots, stores in
# delay slots, linking branches, and address errors (also in a delay slot
# and at a JR to an odd address) that the handler counts and steps over.
# Result words: 0 done magic, 1 checksum, 2 self-modified sum, 3 address
# errors, 4 timer interrupts, 5 address errors taken in a delay slot.
    .set noreorder
    .set noat
    .text
    .globl main
    .ent main
main:
    move    $s6, $ra
    # Vector stub at 0x80000080: lui k0, hi(edge_handler); ori k0, lo; jr k0; nop
    la      $t0, edge_handler
    srl     $t1, $t0, 16
    lui     $t2, 0x3C1A
    or      $t2, $t2, $t1
    lui     $t3, 0x8000
    sw      $t2, 0x80($t3)
    andi    $t1, $t0, 0xFFFF
    lui     $t2, 0x375A
    or      $t2, $t2, $t1
    sw      $t2, 0x84($t3)
    li      $t2, 0x03400008
    sw      $t2, 0x88($t3)
    sw      $zero, 0x8C($t3)

    lui     $s7, 0x8010             # result page
    sw      $zero, 0($s7)
    sw      $zero, 4($s7)
    sw      $zero, 8($s7)
    sw      $zero, 12($s7)
    sw      $zero, 16($s7)
    sw      $zero, 20($s7)

    # Root counter 2 at system clock / 8, interrupt at every target match.
    lui     $t0, 0x1F80
    sw      $zero, 0x1070($t0)      # I_STAT
    li      $t1, 0x90
    sw      $t1, 0x1128($t0)        # T2 target
    sw      $zero, 0x1120($t0)      # T2 count
    li      $t1, 0x258              # reset at target, IRQ on target, repeat, clock / 8
    sw      $t1, 0x1124($t0)
    li      $t1, 0x40
    sw      $t1, 0x1074($t0)        # I_MASK: counter 2
    li      $t1, 0x401
    mtc0    $t1, $12                # IEc + IM2

    la      $a0, edge_data
    li      $t0, 0x11223344
    sw      $t0, 0($a0)
    li      $t0, 0x55667788
    sw      $t0, 4($a0)
    li      $t0, -7
    sw      $t0, 8($a0)
    li      $s0, 600                # iterations
    li      $s1, 0                  # checksum
    li      $s2, 0                  # self-modified sum
    la      $s3, smc_site
    li      $s4, 0x24420001         # addiu v0, v0, 1
    li      $s5, 0x24420003         # addiu v0, v0, 3

loop:
    # Self-modifying code: run the site, rewrite it, run it again.
    li      $v0, 0
    jal     smc_call
    nop
    sw      $s5, 0($s3)             # the site becomes addiu v0, v0, 3
    jal     smc_call
    nop
    sw      $s4, 0($s3)             # and back
    addu    $s2, $s2, $v0

    # A load used by the next instruction, and by a branch.
    lw      $t0, 0($a0)
    addu    $t1, $t0, $t0
    lw      $t2, 8($a0)
    bltz    $t2, 1f
    lw      $t3, 4($a0)             # load in a taken branch's delay slot
    addiu   $s1, $s1, 1000          # skipped
1:  xor     $s1, $s1, $t1
    addu    $s1, $s1, $t3
    bgtz    $t2, 2f
    sw      $s1, 12($a0)            # store in a not-taken branch's delay slot
    lw      $t4, 12($a0)
    subu    $s1, $s1, $t4
    addiu   $s1, $s1, 7
2:  lh      $t5, 2($a0)
    lbu     $t6, 5($a0)
    sll     $t5, $t5, 3
    srav    $t5, $t5, $t6
    addu    $s1, $s1, $t5

    # Linking branches and J with an ALU slot.
    bgezal  $zero, 3f
    addiu   $s1, $s1, 5
3:  addu    $s1, $s1, $ra
    j       4f
    sltu    $t7, $s1, $t1
4:  addu    $s1, $s1, $t7

    # Multiply and divide between plain instructions.
    mult    $s1, $t0
    mflo    $t8
    div     $zero, $t8, $t2
    mfhi    $t9
    addu    $s1, $s1, $t9
    # Divide by zero (both kinds) and the one signed overflow; HI and LO
    # written directly; a short multiply read one cycle early, after it is
    # ready, and in a delay slot.
    lui     $t4, 0x8000
    li      $t5, -1
    div     $zero, $t4, $t5
    mflo    $t6
    mfhi    $t7
    addu    $s1, $s1, $t6
    addu    $s1, $s1, $t7
    divu    $zero, $t4, $zero
    mflo    $t6
    mfhi    $t7
    addu    $s1, $s1, $t6
    addu    $s1, $s1, $t7
    div     $zero, $t5, $zero
    mflo    $t6
    addu    $s1, $s1, $t6
    mthi    $s1
    mtlo    $t0
    mfhi    $t6
    mflo    $t7
    xor     $s1, $s1, $t6
    addu    $s1, $s1, $t7
    li      $t6, 45
    multu   $t6, $t6
    nop
    nop
    nop
    nop
    nop
    mflo    $t7
    addu    $s1, $s1, $t7
    mult    $t5, $t6
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    nop
    mfhi    $t7
    bne     $t7, $zero, 7f
    mflo    $t7
    addiu   $s1, $s1, 11            # skipped: HI of -45 is all ones
7:  addu    $s1, $s1, $t7

    # Address errors: a plain odd load, one in a delay slot, and a JR to an
    # odd address (its slot runs after the handler steps over the JR).
    lw      $t4, 1($a0)
    beq     $zero, $zero, 5f
    lh      $t4, 3($a0)
5:  la      $t4, 6f
    addiu   $t4, $t4, 2
    jr      $t4
    addiu   $s1, $s1, 9
6:  addiu   $s0, $s0, -1
    bne     $s0, $zero, loop
    nop

    mtc0    $zero, $12
    sw      $s1, 4($s7)
    sw      $s2, 8($s7)
    li      $t0, 0xC0DEF00D
    jr      $s6
    sw      $t0, 0($s7)
    .end main

    .ent smc_call
smc_call:
smc_site:
    addiu   $v0, $v0, 1
    jr      $ra
    nop
    .end smc_call

# Exception handler: counts counter-2 interrupts and address errors; an
# address error resumes after the faulting instruction, or after the branch
# and its slot when it was raised in a delay slot.
    .ent edge_handler
edge_handler:
    lui     $k0, %hi(edge_save)
    addiu   $k0, $k0, %lo(edge_save)
    sw      $t0, 0($k0)
    sw      $t1, 4($k0)
    mfc0    $t0, $13                # CAUSE
    lui     $t1, 0x8010
    andi    $t0, $t0, 0x7C
    bne     $t0, $zero, 1f
    nop
    lw      $t0, 16($t1)            # interrupt: count and acknowledge
    nop
    addiu   $t0, $t0, 1
    sw      $t0, 16($t1)
    lui     $t0, 0x1F80
    li      $t1, 0xFFBF
    sw      $t1, 0x1070($t0)
    mfc0    $k1, $14
    b       3f
    nop
1:  lw      $t0, 12($t1)            # address error
    nop
    addiu   $t0, $t0, 1
    sw      $t0, 12($t1)
    mfc0    $k1, $14
    mfc0    $t0, $13
    nop
    bgez    $t0, 2f                 # CAUSE.BD clear
    addiu   $k1, $k1, 4
    lw      $t0, 20($t1)
    addiu   $k1, $k1, 4
    addiu   $t0, $t0, 1
    sw      $t0, 20($t1)
2:
3:  lw      $t0, 0($k0)
    lw      $t1, 4($k0)
    jr      $k1
    rfe
    .end edge_handler

    .bss
    .align 2
edge_save:
    .space 8
edge_data:
    .space 16
