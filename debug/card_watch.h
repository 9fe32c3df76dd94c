// Memory-card data-write watch.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the watch is armed and the stored low byte equals its armed byte
// (the hit is recorded and the watch disarms), else 0.
int card_data_writes_check(uint32_t offset, uint32_t value, uint32_t width);

#ifdef __cplusplus
}
#endif
