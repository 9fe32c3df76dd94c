// Screenshot hand-over between the debug server's thread, which asks, and
// the next present on the emulation thread, which writes the PNG.
#pragma once

#include "debug/debug_paths.h"

#include <stdint.h>
#include <stdio.h>

struct SDL_Renderer;

// Stages `out`, a file begun in the debug folder (debug_output_open), for
// the next present, which takes it over and renames it into place once
// written. False, leaving `out` to the caller, for a headless host or an
// active Vulkan presenter; a second request before the next present replaces
// the first, whose file never appears.
bool present_shot_request(DebugOutput* out);
// Ends a staged or taken shot that no present will finish (the run is
// ending): its temporary file is removed and nothing appears.
void present_shot_discard(void);
// Finished requests so far, and whether the last one wrote its file.
uint32_t present_shot_seq(void);
bool present_shot_ok(void);
// Reads the renderer's finished frame back and writes it as a PNG to `file`;
// false on any failure (the caller then discards the file).
bool present_shot_capture(SDL_Renderer* renderer, FILE* file);
