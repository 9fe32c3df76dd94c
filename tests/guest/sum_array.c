/* Sums a fixed array and leaves the sum and the done marker in guest RAM. */
#include "guest.h"

static const unsigned values[] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

int main(void) {
    unsigned sum = 0;
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++)
        sum += values[i];
    GUEST_RESULT(0) = sum;
    GUEST_RESULT(1) = GUEST_DONE_MAGIC;
    return 0;
}
