// The guest memory bus: every guest address the runtime reads or writes on
// the guest's behalf goes through these functions, so that the memory map,
// I/O dispatch and the code-tracking bookkeeping see it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads the byte at a guest address (any segment); returns it zero-extended.
uint32_t psx_read_byte(uint32_t address);

#ifdef __cplusplus
}
#endif
