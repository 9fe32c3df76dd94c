// The mod runtime as the devices see it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Runs the vblank function of every committed plugin that has one; the GPU
// calls it at every vblank before interrupt 0 is raised.
void mod_runtime_on_vblank(void);

#ifdef __cplusplus
}
#endif
