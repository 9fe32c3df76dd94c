// Instruction-cache model.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reads the switch and marks every cache line invalid.
void psx_icache_reset(void);

#ifdef __cplusplus
}
#endif
