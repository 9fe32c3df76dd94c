/* For the debug server: stores a marker, then counts until a host tool sets
 * the "go" word, stores go + 1 and keeps counting.
 * Result words: 0 marker, 1 go (set by the host), 2 go + 1, 3 counter. */
#include "guest.h"

#define MARKER 0x5EEDBEEFu

int main(void) {
    GUEST_RESULT(1) = 0;
    GUEST_RESULT(2) = 0;
    GUEST_RESULT(3) = 0;
    GUEST_RESULT(0) = MARKER;
    while (GUEST_RESULT(1) == 0)
        GUEST_RESULT(3)++;
    GUEST_RESULT(2) = GUEST_RESULT(1) + 1;
    for (;;)
        GUEST_RESULT(3)++;
}
