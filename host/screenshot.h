// Screenshot hand-over between the debug server's thread, which asks, and
// the next present on the emulation thread, which writes the PNG.
#pragma once

#include <stdint.h>

struct SDL_Renderer;

// False for an empty path, a headless host or an active Vulkan presenter;
// a second request before the next present replaces the first.
bool present_shot_request(const char* path);
// Finished requests so far, and whether the last one wrote its file.
uint32_t present_shot_seq(void);
bool present_shot_ok(void);
// Reads the renderer's finished frame back and writes it to `path`; false,
// leaving no file, on any failure.
bool present_shot_capture(SDL_Renderer* renderer, const char* path);
