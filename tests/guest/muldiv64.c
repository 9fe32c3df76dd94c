/* 64-bit multiply (MULT/MULTU and the carries between them) and a 64-bit
 * shift-and-subtract division, written out so that no library routine of
 * the cross toolchain is linked in. */
#include "guest.h"

/* Computes an unsigned and a signed 64-bit product, an unsigned and a signed 64-bit quotient with
   remainder, and a 32 x 32 widening product. Each goes into results 1 to 12 as low word then high
   word, a 32-bit quotient and remainder into 13 and 14, and the done mark last. The operands are
   volatile, so every operation is done at run time. */
static volatile unsigned long long ua = 0x123456789ABCDEFULL, ub = 0xFEDCBA987ULL;
static volatile long long sa = -0x123456789ALL, sb = 0x76543LL;

/* Restoring long division: each of the 64 steps shifts the next dividend bit into r and, when r
   reaches d, subtracts d and sets that quotient bit. */
static unsigned long long udivmod64(unsigned long long n, unsigned long long d, unsigned long long* rem) {
    unsigned long long q = 0, r = 0;
    for (int i = 63; i >= 0; i--) {
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= 1ULL << i;
        }
    }
    *rem = r;
    return q;
}

/* Divides the magnitudes, which are negated as unsigned so the most negative value still fits. It
   then gives the remainder n's sign and negates the quotient when the signs differ: -7 / 2 gives
   -3, remainder -1. */
static long long sdivmod64(long long n, long long d, long long* rem) {
    unsigned long long un = n < 0 ? -(unsigned long long)n : (unsigned long long)n;
    unsigned long long ud = d < 0 ? -(unsigned long long)d : (unsigned long long)d;
    unsigned long long ur;
    unsigned long long uq = udivmod64(un, ud, &ur);
    *rem = n < 0 ? -(long long)ur : (long long)ur;
    return (n < 0) != (d < 0) ? -(long long)uq : (long long)uq;
}

int main(void) {
    unsigned long long p = ua * ub;
    long long sp = sa * sb;
    unsigned long long r;
    unsigned long long q = udivmod64(ua, 0x12345ULL, &r);
    long long sr;
    long long sq = sdivmod64(sa, -77LL, &sr);
    volatile int a32 = -123456789, b32 = 98765;
    long long wide = (long long)a32 * b32;
    GUEST_RESULT(1) = (unsigned)p;
    GUEST_RESULT(2) = (unsigned)(p >> 32);
    GUEST_RESULT(3) = (unsigned)sp;
    GUEST_RESULT(4) = (unsigned)((unsigned long long)sp >> 32);
    GUEST_RESULT(5) = (unsigned)q;
    GUEST_RESULT(6) = (unsigned)(q >> 32);
    GUEST_RESULT(7) = (unsigned)r;
    GUEST_RESULT(8) = (unsigned)sq;
    GUEST_RESULT(9) = (unsigned)((unsigned long long)sq >> 32);
    GUEST_RESULT(10) = (unsigned)sr;
    GUEST_RESULT(11) = (unsigned)wide;
    GUEST_RESULT(12) = (unsigned)((unsigned long long)wide >> 32);
    GUEST_RESULT(13) = (unsigned)(a32 / b32);
    GUEST_RESULT(14) = (unsigned)(a32 % b32);
    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
