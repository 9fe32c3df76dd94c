/* Projects one vertex to a half-pixel position (170.5, 125.5) with RTPS,
 * then moves SXY2 the way game code does: MFC2 into a register, SW to RAM
 * (word A), LW back, ADDIU 0, SW to the scratchpad, and SWC2 of SXY2 to
 * word C. Word D gets the same SW and then its low half rewritten by SH
 * with the same value from a register ANDI computed, which leaves its
 * precise X unknown. Then RTPT projects three vertices at depths 400, 600
 * and 800 and SWC2 stores SXY0..2 as the vertex words of a textured
 * triangle packet at PACKET, which the test feeds to GP0. */
#include "gte.h"
#include "guest.h"

#define WORD_A 0x80100100u
#define WORD_C 0x80100104u
#define WORD_D 0x80100108u
#define SCRATCH 0x1F800010u
#define PACKET 0x80100200u

int main(void) {
    gte_enable();
    GTE_CTRL(0, 0x1000)
    GTE_CTRL(1, 0)
    GTE_CTRL(2, 0x1000)
    GTE_CTRL(3, 0)
    GTE_CTRL(4, 0x1000)
    GTE_CTRL(5, 0)
    GTE_CTRL(6, 0)
    GTE_CTRL(7, 0)
    GTE_CTRL(24, 160u << 16)
    GTE_CTRL(25, 120u << 16)
    GTE_CTRL(26, 256)
    GTE_DATA(0, (21u & 0xFFFF) | (11u << 16))
    GTE_DATA(1, 512)
    GTE_COMMAND(0x80001)
    __asm__ volatile("mfc2 $8, $14\n\t"
                     "nop\n\t"
                     "sw $8, 0(%0)\n\t"
                     "lw $9, 0(%0)\n\t"
                     "nop\n\t"
                     "addiu $10, $9, 0\n\t"
                     "sw $10, 0(%1)\n\t"
                     "swc2 $14, 0(%2)\n\t"
                     "sw $8, 0(%3)\n\t"
                     "andi $11, $8, 0xFFFF\n\t"
                     "sh $11, 0(%3)\n\t"
                     :
                     : "r"(WORD_A), "r"(SCRATCH), "r"(WORD_C), "r"(WORD_D)
                     : "$8", "$9", "$10", "$11", "memory");

    volatile unsigned* packet = (volatile unsigned*)PACKET;
    packet[0] = 0x24808080u;            /* textured triangle, opaque, modulated */
    packet[2] = 0x00000000u;            /* CLUT and UV0 */
    packet[4] = (0x0005u << 16) | 0x3F; /* page and UV1 */
    packet[6] = 0x3F00u;                /* UV2 */
    GTE_DATA(0, (unsigned)(-40 & 0xFFFF) | ((unsigned)(-30 & 0xFFFF) << 16))
    GTE_DATA(1, 400)
    GTE_DATA(2, 40u | ((unsigned)(-30 & 0xFFFF) << 16))
    GTE_DATA(3, 600)
    GTE_DATA(4, 40u << 16)
    GTE_DATA(5, 800)
    GTE_COMMAND(0x80030)
    __asm__ volatile("swc2 $12, 4(%0)\n\t"
                     "swc2 $13, 12(%0)\n\t"
                     "swc2 $14, 20(%0)\n\t"
                     :
                     : "r"(PACKET)
                     : "memory");
    GUEST_RESULT(0) = 0x96A7C0DEu;
    for (;;)
        ;
    return 0;
}
