// Rewind: a rolling series of raw machine snapshots taken every few frames,
// each with a 128x96 thumbnail, browsed in a strip along the bottom of the
// picture; accepting an entry resumes the guest from it. Captures and loads
// happen at the interrupt check's poll points, where the machine is
// consistent and a resume pc is known.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REWIND_THUMB_WIDTH 128
#define REWIND_THUMB_HEIGHT 96
#define REWIND_STRIP_WIDTH 640
#define REWIND_STRIP_HEIGHT 176

typedef struct RewindThumb {
    uint32_t tick;
    uint32_t pixels[REWIND_THUMB_WIDTH * REWIND_THUMB_HEIGHT];
} RewindThumb;

// User settings, given before configure. Depth snaps to 50/100/150/200,
// interval to 1/4/8/12/15 frames.
void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_depth(uint32_t depth);
void psx_rewind_set_interval(uint32_t interval);
// Allocates the ring and the lists when rewind is wanted (the setting, or
// PSX_REWIND over it) and prints the banner.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
// The entry the browser has selected, 0 the oldest.
int psx_rewind_selection(void);
int psx_rewind_needs_present(void);

// Once per vblank: counts a frame and decides whether a capture is due.
void psx_rewind_note_frame(void);
// At the interrupt check's poll points: a pending load (which resumes the
// guest and does not return), else a due capture.
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);

int psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
void psx_rewind_move(int delta);
// The browser's inputs, held state now; acts on presses, repeats held
// directions (280 ms, then every 70 ms).
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
void psx_rewind_present_tick(uint32_t now_ms);
float psx_rewind_slide(void);
// The strip, 640 x 176 ARGB8888, while it shows; else 0 and a null image.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

#ifdef __cplusplus
}
#endif
