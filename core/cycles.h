// Guest cycle counter and device event schedule.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Folds pending cycles and brings every device exactly to now; called before
// each I/O register access.
void psx_devices_mmio_sync(void);

#ifdef __cplusplus
}
#endif
