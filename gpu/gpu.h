// GPU core: GP0/GP1 command processing, VRAM and display state.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// GPUREAD: the next two VRAM pixels of a VRAM-to-CPU transfer, or the latched
// GP1 information value.
uint32_t gpu_read_gpuread(void);
uint32_t gpu_read_gpustat(void);
// Guest address the next GP0 word is attributed to (diagnostics only).
void gpu_set_gp0_source(uint32_t address);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);

#ifdef __cplusplus
}
#endif
