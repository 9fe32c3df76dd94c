# Interrupt entry of snap_scene: the vector stub at 0x80000080 jumps here
# through k0. Saves the registers a C function may clobber, calls
# snap_on_irq and returns to EPC with RFE in the jump's delay slot.
    .set noreorder
    .set noat
    .text
    .globl snap_irq_entry
    .ent snap_irq_entry
snap_irq_entry:
    addiu   $sp, $sp, -88
    sw      $at, 16($sp)
    sw      $v0, 20($sp)
    sw      $v1, 24($sp)
    sw      $a0, 28($sp)
    sw      $a1, 32($sp)
    sw      $a2, 36($sp)
    sw      $a3, 40($sp)
    sw      $t0, 44($sp)
    sw      $t1, 48($sp)
    sw      $t2, 52($sp)
    sw      $t3, 56($sp)
    sw      $t4, 60($sp)
    sw      $t5, 64($sp)
    sw      $t6, 68($sp)
    sw      $t7, 72($sp)
    sw      $t8, 76($sp)
    sw      $t9, 80($sp)
    sw      $ra, 84($sp)
    mfhi    $t0
    mflo    $t1
    sw      $t0, 0($sp)
    jal     snap_on_irq
    sw      $t1, 4($sp)
    lw      $t0, 0($sp)
    lw      $t1, 4($sp)
    mthi    $t0
    mtlo    $t1
    lw      $at, 16($sp)
    lw      $v0, 20($sp)
    lw      $v1, 24($sp)
    lw      $a0, 28($sp)
    lw      $a1, 32($sp)
    lw      $a2, 36($sp)
    lw      $a3, 40($sp)
    lw      $t0, 44($sp)
    lw      $t1, 48($sp)
    lw      $t2, 52($sp)
    lw      $t3, 56($sp)
    lw      $t4, 60($sp)
    lw      $t5, 64($sp)
    lw      $t6, 68($sp)
    lw      $t7, 72($sp)
    lw      $t8, 76($sp)
    lw      $t9, 80($sp)
    lw      $ra, 84($sp)
    addiu   $sp, $sp, 88
    mfc0    $k0, $14                # EPC
    nop
    jr      $k0
    rfe
    .end snap_irq_entry
