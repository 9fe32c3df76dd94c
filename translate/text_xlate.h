// Text translation as the GPU sees it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Told after every CPU-to-VRAM commit, once the backend has the rectangle;
// may rewrite that rectangle through gr_vram_read / gr_vram_write.
void text_xlate_vram_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h);

#ifdef __cplusplus
}
#endif
