// Widescreen state shared by the GPU, the GTE and the draw-time transforms.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Tells the gameplay detector that the GTE projected `count` vertices
// (1 for RTPS, 3 for RTPT).
void psx_ws_note_gte_project(int count);

#ifdef __cplusplus
}
#endif
