/* Word copies between buffers at every misalignment, through unaligned word
 * loads and stores (LWL/LWR, SWL/SWR). */
#include "guest.h"

/* Fills src with a byte pattern, copies 20 words at four pairs of offsets through a packed struct
   so each access may be unaligned, and packs each 96-byte destination into result words 1 to 96. */
struct __attribute__((packed)) unaligned_word {
    unsigned v;
};

static unsigned char src[96], dst[4][96];

static __attribute__((noinline)) void copy_words(unsigned char* to, const unsigned char* from, int words) {
    for (int i = 0; i < words; i++)
        ((struct unaligned_word*)to)[i].v = ((const struct unaligned_word*)from)[i].v;
}

int main(void) {
    for (int i = 0; i < 96; i++)
        src[i] = (unsigned char)(i * 7 + 3);
    /* Source offset 3-k against destination offset k: for k=1, dst[1][1] receives src[2], which is
       2*7+3 = 17. */
    for (int k = 0; k < 4; k++)
        copy_words(dst[k] + k, src + (3 - k), 20);
    unsigned* out = (unsigned*)&GUEST_RESULT(1);
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 96; i += 4)
            out[k * 24 + i / 4] = dst[k][i] | dst[k][i + 1] << 8 | dst[k][i + 2] << 16 | (unsigned)dst[k][i + 3] << 24;
    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
