/* Runs the shared GTE program on the console's coprocessor: loads registers
 * with CTC2, MTC2 and LWC2, issues each command word, and after each one
 * stores all 64 GTE words (SWC2 for even data registers, MFC2 for odd ones,
 * CFC2 for control registers) into consecutive 64-word records from
 * GUEST_RESULT(GTE_DUMP_FIRST_WORD). GUEST_RESULT(0) holds the record count. */
#include "gte.h"
#include "gte_sequence.h"
#include "guest.h"

#define GTE_DUMP_FIRST_WORD 16

#define CTRL GTE_CTRL
#define DATA GTE_DATA
#define LOAD GTE_LOAD
#define CMD(c)                                                                                                         \
    GTE_COMMAND(c)                                                                                                     \
    dump(&out);

#define SAVE_SWC2(n) GTE_SAVE_SWC2(n, rec[n])
#define SAVE_MFC2(n)                                                                                                   \
    {                                                                                                                  \
        unsigned v;                                                                                                    \
        GTE_READ_DATA(n, v)                                                                                            \
        rec[n] = v;                                                                                                    \
    }
#define SAVE_CFC2(n)                                                                                                   \
    {                                                                                                                  \
        unsigned v;                                                                                                    \
        GTE_READ_CTRL(n, v)                                                                                            \
        rec[32 + n] = v;                                                                                               \
    }
#define SAVE_PAIR(a, b) SAVE_SWC2(a) SAVE_MFC2(b)
#define SAVE_CTRL4(a, b, c, d) SAVE_CFC2(a) SAVE_CFC2(b) SAVE_CFC2(c) SAVE_CFC2(d)

/* clang-format off */
static void dump(unsigned** out) {
    unsigned* rec = *out;
    SAVE_PAIR(0, 1) SAVE_PAIR(2, 3) SAVE_PAIR(4, 5) SAVE_PAIR(6, 7) SAVE_PAIR(8, 9) SAVE_PAIR(10, 11)
    SAVE_PAIR(12, 13) SAVE_PAIR(14, 15) SAVE_PAIR(16, 17) SAVE_PAIR(18, 19) SAVE_PAIR(20, 21) SAVE_PAIR(22, 23)
    SAVE_PAIR(24, 25) SAVE_PAIR(26, 27) SAVE_PAIR(28, 29) SAVE_PAIR(30, 31)
    SAVE_CTRL4(0, 1, 2, 3) SAVE_CTRL4(4, 5, 6, 7) SAVE_CTRL4(8, 9, 10, 11) SAVE_CTRL4(12, 13, 14, 15)
    SAVE_CTRL4(16, 17, 18, 19) SAVE_CTRL4(20, 21, 22, 23) SAVE_CTRL4(24, 25, 26, 27) SAVE_CTRL4(28, 29, 30, 31)
    *out = rec + 64;
}
/* clang-format on */

int main(void) {
    unsigned* first = (unsigned*)&GUEST_RESULT(GTE_DUMP_FIRST_WORD);
    unsigned* out = first;
    gte_enable();

    GTE_SEQUENCE(CTRL, DATA, LOAD, CMD)

    GUEST_RESULT(0) = (unsigned)(out - first) / 64u;
    GUEST_RESULT(1) = GUEST_DONE_MAGIC;
    return 0;
}
