// The Vulkan renderer's public entry points, called by the host shell on the
// emulation thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SDL_Window;

#ifdef __cplusplus
extern "C" {
#endif

// The host's swap interval (0 no vsync); used at the next swapchain creation.
void vk_renderer_set_present_mode(int interval);
// 1 when the renderer is up; 0 after printing one "tarnis: vulkan: " line.
int vk_renderer_init_context(struct SDL_Window* window);
// Waits for the device and releases everything; harmless when not started.
void vk_renderer_shutdown(void);

// Presentation. The VRAM path returns 0 when not ready, else 1 (also when
// the frame had to be skipped).
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int unused);
int vk_renderer_present_wide(int x_base, int y, int h, int linear);
void vk_renderer_present_cpu(const uint32_t* argb, int w, int h, int linear, int unused);
void vk_renderer_present_blank(void);

// The newest n frame records as a JSON array; returns the bytes written
// (never more than size - 1).
int vk_perf_json(char* buffer, int size, int n);

// Makes the GPU core's `vram` current (read-back of GPU drawing).
void vk_renderer_sync_cpu(void);
// After a state restore wrote `vram`: the GPU copy is replaced from it.
void vk_renderer_restage_vram_after_savestate(void);

#ifdef __cplusplus
}
#endif
