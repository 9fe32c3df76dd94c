// The generated-code loader: native libraries from the cache, dispatched
// with the interpreter as fallback.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Guest address of the generated-library function currently executing,
// 0 when no native overlay function runs.
uint32_t overlay_loader_get_inprogress(void);

#ifdef __cplusplus
}
#endif
