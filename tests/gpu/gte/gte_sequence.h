/* One GTE program, shared by the mipsel guest program and the host replay:
 * register loads and commands covering all 22 commands, sf and lm both ways
 * and every MVMVA selector, with ordinary values first and then the values
 * that saturate, overflow and divide by zero. Plain C so that both compilers
 * read it.
 *
 * GTE_SEQUENCE(CTRL, DATA, LOAD, CMD) expands to:
 *   CTRL(index, value)  CTC2 of a control register
 *   DATA(index, value)  MTC2 of a data register
 *   LOAD(index, value)  LWC2 of a data register from a RAM word
 *   CMD(command)        one command word (bits 0-24), after which all 64
 *                       words are stored
 * Register indices are plain numbers: the guest writes them into the
 * instruction. */
#ifndef GTE_SEQUENCE_H
#define GTE_SEQUENCE_H

#define GTE_SF (1u << 19)
#define GTE_LM (1u << 10)
#define GTE_OP(fn, sf, lm) (((sf) ? GTE_SF : 0u) | ((lm) ? GTE_LM : 0u) | (unsigned)(fn))
#define GTE_MVMVA(sf, lm, mx, v, tx) (GTE_OP(0x12, sf, lm) | (mx) << 17 | (v) << 15 | (tx) << 13)

/* clang-format off */
#define GTE_SEQUENCE(CTRL, DATA, LOAD, CMD)                                                                     \
    CTRL(0, 0x01000F00u) CTRL(1, 0xFF800200u) CTRL(2, 0x01000E00u) CTRL(3, 0x0300FE00u) CTRL(4, 0x00000C00u)    \
    CTRL(5, 100u) CTRL(6, 0xFFFFFFCEu) CTRL(7, 2000u)                                                           \
    CTRL(8, 0x0800F000u) CTRL(9, 0x04000C00u) CTRL(10, 0xF8000600u) CTRL(11, 0x02000A00u) CTRL(12, 0x0000F400u) \
    CTRL(13, 0x100u) CTRL(14, 0x80u) CTRL(15, 0x40u)                                                            \
    CTRL(16, 0x08001000u) CTRL(17, 0x04000200u) CTRL(18, 0x08001000u) CTRL(19, 0x02000400u)                     \
    CTRL(20, 0x00001000u) CTRL(21, 0x800u) CTRL(22, 0x400u) CTRL(23, 0x200u)                                    \
    CTRL(24, 0x00A00000u) CTRL(25, 0x00780000u) CTRL(26, 300u) CTRL(27, 0x0000FF00u) CTRL(28, 0x01400000u)      \
    CTRL(29, 0x155u) CTRL(30, 0x100u) CTRL(31, 0u)                                                              \
    DATA(0, 0xFFCE0064u) LOAD(1, 0x00000200u) LOAD(2, 0x0050FF38u) DATA(3, 0x00000190u)                         \
    DATA(4, 0x0078001Eu) DATA(5, 0x0000FF00u) DATA(6, 0x30804020u) DATA(7, 0u)                                  \
    DATA(8, 0x0800u) DATA(9, 0x0400u) DATA(10, 0x0000FE00u) LOAD(11, 0x0300u)                                   \
    DATA(12, 0x00100020u) DATA(13, 0x00300010u) DATA(14, 0x00050040u)                                           \
    DATA(16, 100u) DATA(17, 200u) DATA(18, 300u) DATA(19, 400u)                                                 \
    DATA(20, 0x10203040u) DATA(21, 0x50607080u) DATA(22, 0x90A0B0C0u) DATA(23, 0x12345678u)                     \
    DATA(24, 0u) DATA(25, 0x100u) DATA(26, 0xFFFFFF80u) DATA(27, 0x40u) DATA(30, 0x00F00000u)                   \
    CMD(GTE_OP(0x01, 1, 0)) CMD(GTE_OP(0x30, 1, 1)) CMD(GTE_OP(0x06, 0, 0))                                     \
    CMD(GTE_OP(0x2D, 1, 0)) CMD(GTE_OP(0x2E, 1, 0))                                                             \
    DATA(15, 0x00200030u) DATA(28, 0x7C1Fu) DATA(30, 0xFFFFFFFEu)                                               \
    CMD(GTE_OP(0x0C, 1, 0)) CMD(GTE_OP(0x0C, 0, 1)) CMD(GTE_OP(0x28, 1, 0)) CMD(GTE_OP(0x28, 0, 1))             \
    CMD(GTE_OP(0x10, 1, 0)) CMD(GTE_OP(0x10, 1, 1)) CMD(GTE_OP(0x11, 1, 0)) CMD(GTE_OP(0x11, 0, 1))             \
    DATA(29, 0xFFFFFFFFu) DATA(31, 0u) CTRL(31, 0xFFFFFFFFu)                                                    \
    CMD(GTE_OP(0x13, 1, 1)) CMD(GTE_OP(0x14, 1, 0)) CMD(GTE_OP(0x16, 1, 0)) CMD(GTE_OP(0x1B, 1, 0))             \
    CMD(GTE_OP(0x1C, 1, 0)) CMD(GTE_OP(0x1E, 1, 0)) CMD(GTE_OP(0x20, 1, 0)) CMD(GTE_OP(0x3F, 1, 1))             \
    CMD(GTE_OP(0x29, 1, 0)) CMD(GTE_OP(0x2A, 1, 0)) CMD(GTE_OP(0x3D, 1, 0)) CMD(GTE_OP(0x3D, 0, 1))             \
    CMD(GTE_OP(0x3E, 1, 0)) CMD(GTE_OP(0x3E, 0, 1))                                                             \
    CMD(GTE_MVMVA(1, 0, 0, 0, 0)) CMD(GTE_MVMVA(1, 1, 1, 1, 1)) CMD(GTE_MVMVA(0, 0, 2, 2, 2))                   \
    CMD(GTE_MVMVA(1, 0, 3, 3, 3)) CMD(GTE_MVMVA(1, 1, 3, 0, 2)) CMD(GTE_MVMVA(0, 1, 0, 3, 3))                   \
    /* Extremes: far colour at the ends of its range, a huge translation,                                      \
     * a vertex on the camera plane, H with bit 15 set. */                                                     \
    CTRL(21, 0x7FFFFFFFu) CTRL(22, 0x80000000u) CTRL(23, 0x00100000u) CTRL(5, 0x7FFFFFFFu)                      \
    CMD(GTE_MVMVA(1, 0, 0, 0, 2)) CMD(GTE_MVMVA(0, 0, 0, 0, 0)) CMD(GTE_OP(0x10, 0, 0))                         \
    CMD(GTE_OP(0x14, 0, 1)) CMD(GTE_OP(0x13, 0, 0))                                                             \
    CTRL(5, 0x400u) CTRL(7, 0u) DATA(1, 0u) CTRL(0, 0u) CTRL(1, 0u) CTRL(2, 0u) CTRL(3, 0u) CTRL(4, 0u)        \
    CMD(GTE_OP(0x01, 1, 0))                                                                                     \
    CTRL(4, 0x1000u) CTRL(26, 0x8000u) CTRL(7, 0x7FFFu) CTRL(27, 0x7FFFu) CTRL(28, 0x80000000u)                 \
    CMD(GTE_OP(0x01, 0, 0)) CMD(GTE_OP(0x01, 0, 1)) CMD(GTE_OP(0x30, 1, 0))                                     \
    CTRL(29, 0x00008000u) CTRL(30, 0x7FFFu) DATA(16, 0xFFFFu) DATA(17, 0xFFFFu) DATA(18, 0xFFFFu)               \
    CMD(GTE_OP(0x2D, 1, 0)) CMD(GTE_OP(0x2E, 1, 0))                                                             \
    DATA(9, 0x7FFFu) DATA(10, 0x8000u) DATA(11, 0x7FFFu) DATA(8, 0x7FFFu) DATA(25, 0x7FFFFFFFu)                 \
    CMD(GTE_OP(0x28, 0, 0)) CMD(GTE_OP(0x3E, 0, 0)) CMD(GTE_OP(0x0C, 0, 0)) CMD(GTE_OP(0x06, 0, 0))             \
    /* Translations at both ends of their range push each row past 44 bits. */                                 \
    CTRL(0, 0x00008000u) CTRL(1, 0x7FFF0000u) CTRL(2, 0u) CTRL(3, 0x00007FFFu)                                  \
    CTRL(5, 0x80000000u) CTRL(6, 0x7FFFFFFFu) CTRL(7, 0x7FFFFFFFu) DATA(9, 0x7FFFu)                             \
    CMD(GTE_MVMVA(1, 0, 0, 3, 0))                                                                               \
    CTRL(3, 0x00008000u) CTRL(7, 0x80000000u) DATA(9, 0x7FFFu)                                                  \
    CMD(GTE_MVMVA(0, 1, 0, 3, 0))
/* clang-format on */

#endif
