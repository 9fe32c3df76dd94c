# Interrupt handler of irq_count: the vector stub at 0x80000080 jumps here
# through k0. It counts the pending, enabled sources, acknowledges exactly
# those in I_STAT and returns to EPC with RFE in the jump's delay slot.
    .set noreorder
    .set noat
    .text
    .globl irq_handler
    .ent irq_handler
irq_handler:
    lui     $k0, %hi(irq_save)
    addiu   $k0, $k0, %lo(irq_save)
    sw      $t0, 0($k0)
    sw      $t1, 4($k0)
    sw      $t2, 8($k0)
    lui     $t0, 0x1F80
    lw      $t1, 0x1070($t0)        # I_STAT
    lw      $t2, 0x1074($t0)        # I_MASK
    nop
    and     $t1, $t1, $t2
    nor     $t2, $t1, $zero
    sw      $t2, 0x1070($t0)        # acknowledge what we handle
    lui     $t0, 0x8010             # result page
    andi    $t2, $t1, 0x01          # IRQ 0: vblank
    beq     $t2, $zero, 1f
    nop
    lw      $t2, 0($t0)
    nop
    addiu   $t2, $t2, 1
    sw      $t2, 0($t0)
1:  andi    $t2, $t1, 0x40          # IRQ 6: root counter 2
    beq     $t2, $zero, 2f
    nop
    lw      $t2, 4($t0)
    nop
    addiu   $t2, $t2, 1
    sw      $t2, 4($t0)
2:  lw      $t0, 0($k0)
    lw      $t1, 4($k0)
    lw      $t2, 8($k0)
    mfc0    $k0, $14                # EPC
    nop
    jr      $k0
    rfe
    .end irq_handler

    .bss
    .align 2
irq_save:
    .space 12
