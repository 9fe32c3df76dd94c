// The interrupt controller (I_STAT, I_MASK) and exception entry.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// I_STAT and I_MASK: bits 0..10 are vblank, GPU, CD-ROM, DMA, root counters
// 0-2, serial port, serial port 1, SPU and PIO.
extern uint32_t i_stat;
extern uint32_t i_mask;

#ifdef __cplusplus
}
#endif
