// The table of compiled BIOS backends, alone in its file so that a test
// binary or a test build of the program can link a table of its own.
#include "core/bios.h"

extern "C" {

// No backend is registered at build time in this product: the translated BIOS
// is linked in and activated by the host. Weak, so that a table linked beside
// it (a test binary's) is the one used.
extern __attribute__((weak)) BiosBackend* const psx_bios_registry[1] = {nullptr};
extern __attribute__((weak)) const uint32_t psx_bios_registry_count = 0;

} // extern "C"
