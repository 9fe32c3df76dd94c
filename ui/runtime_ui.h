// The in-game runtime menu engine, as the overlay menu image uses it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SelkaRuntimeUi SelkaRuntimeUi;

// Draws the open runtime menu into the caller's ARGB8888 buffer; nothing
// when the menu is closed or the arguments are invalid.
void selka_runtime_ui_render_argb8888(SelkaRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride_bytes);

#ifdef __cplusplus
}
#endif
