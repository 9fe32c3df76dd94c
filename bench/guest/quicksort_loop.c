/* The kit's quicksort program run over and over, so that a timed run spends
 * its guest instructions in the program rather than in the start file's
 * halt loop. */
#define main quicksort_once
#include "../../tests/guest/quicksort.c"
#undef main

int main(void) {
    for (;;)
        quicksort_once();
}
