/* The kit's CRC-32 program run over and over, so that a timed run spends its
 * guest instructions in the program rather than in the start file's halt
 * loop. */
#define main crc32_once
#include "../../tests/guest/crc32.c"
#undef main

int main(void) {
    for (;;)
        crc32_once();
}
