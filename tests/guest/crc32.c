/* CRC-32 (reflected, polynomial 0xEDB88320) of a 4 KiB pseudo-random buffer. */
#include "guest.h"

static unsigned char buffer[4096];

int main(void) {
    unsigned seed = 12345;
    for (unsigned i = 0; i < sizeof buffer; i++) {
        /* Each step of the linear congruential generator keeps only bits 16 to 23 of the new seed
           as the byte, so the fill is the same on every run. */
        seed = seed * 1103515245u + 12345u;
        buffer[i] = (unsigned char)(seed >> 16);
    }
    unsigned crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < sizeof buffer; i++) {
        crc ^= buffer[i];
        /* Eight shifts per byte: -(crc & 1) is all ones when the low bit is set and zero
           otherwise, so the polynomial is XORed in only for a set bit. */
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    GUEST_RESULT(0) = ~crc;
    GUEST_RESULT(1) = (unsigned)buffer;
    GUEST_RESULT(2) = GUEST_DONE_MAGIC;
    return 0;
}
