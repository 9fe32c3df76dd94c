// Process entry of the runtime. The start-up sequence grows here as the
// subsystems it drives are built; for now the program starts, says what it
// is, and exits cleanly.
#include <stdio.h>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    printf("tarnis: Moonvale Tales runtime started; no translated game code is linked into this build\n");
    return 0;
}
