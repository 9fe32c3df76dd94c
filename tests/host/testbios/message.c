/* Guest of the test BIOS for the runs with mods: prints the message its own
   image carries and returns to the BIOS. A test writes a second disc whose
   copy of this program carries another message, so the output shows which
   disc was mounted. The message is read through a volatile pointer, so it
   stays in the image as one string instead of being folded into the code. */
#include "bios.h"

static const char message[16] = "stock";

int main(void) {
    const volatile char* p = message;
    while (*p)
        bios_putchar(*p++);
    bios_putchar('\n');
    return 0;
}
