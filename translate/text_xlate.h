// Text translation: tables under "translations" of the game's output
// directory replace the game's Shift-JIS text in guest RAM and glyph
// pictures in VRAM, and unseen strings can be captured for table authors.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Told after every CPU-to-VRAM commit, once the backend has the rectangle;
// may rewrite that rectangle through gr_vram_read / gr_vram_write.
void text_xlate_vram_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h);

typedef struct CPUState CPUState;
// A guest function is entered: captures or replaces its string arguments
// when text capture or a translation is armed.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);

// Loads every "translations/*.toml" under `base_dir` (the game's output
// directory; null or empty keeps the directory already set) for `language`
// (PSX_LANG wins; null or empty keeps the language). Writes one summary line
// to standard error.
void text_xlate_init(const char* base_dir, const char* language);
// After the launcher: reloads when the language changed (PSX_LANG still wins).
void text_xlate_set_language(const char* language);

// The debug server's "xlate" answer for one sub-command ("stats" when sub is
// null; also "reload", "vpatch", "glyph", "todo", anything else the whole
// capture list): one JSON value written into buf, always terminated; what
// does not fit is left out in whole records. Returns the length the whole
// text needed; 0 and nothing written for a null buf or cap below 1.
int text_xlate_debug_json(const char* sub, char* buf, int cap);

#ifdef __cplusplus
}
#endif
