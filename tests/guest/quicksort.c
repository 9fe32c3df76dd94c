/* Recursive quicksort of 1,000 pseudo-random words; the sorted array is
 * copied to the result page after the done marker's slot. */
#include "guest.h"

#define COUNT 1000
static unsigned values[COUNT];

static void quicksort(unsigned* a, int lo, int hi) {
    if (lo >= hi)
        return;
    unsigned pivot = a[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
        while (a[i] < pivot)
            i++;
        while (a[j] > pivot)
            j--;
        if (i <= j) {
            unsigned t = a[i];
            a[i] = a[j];
            a[j] = t;
            i++;
            j--;
        }
    }
    quicksort(a, lo, j);
    quicksort(a, i, hi);
}

int main(void) {
    unsigned seed = 0xC0FFEEu;
    for (int i = 0; i < COUNT; i++) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        values[i] = seed;
    }
    quicksort(values, 0, COUNT - 1);
    for (int i = 0; i < COUNT; i++)
        GUEST_RESULT(2 + i) = values[i];
    GUEST_RESULT(0) = COUNT;
    GUEST_RESULT(1) = GUEST_DONE_MAGIC;
    return 0;
}
