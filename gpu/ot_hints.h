// Ordering-table hints that generated code notes and recalls. Addresses are
// accepted only when word-aligned in 0x800F0000..0x800F7FFC; others are
// ignored and leave the previous note. Nothing is ever reset.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_vorn_note_wood_batch_ot(uint32_t address);
// tag: "CODE", "GLOW" or "BOX_" as a little-endian u32; other tags only
// update the batch address.
void psx_vorn_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
// The "CODE" note, else "GLOW", else "BOX_", else the last batch (0 none).
uint32_t psx_vorn_wood_batch_ot(void);
void psx_vorn_note_sibling_ot_hint(uint32_t address);
uint32_t psx_vorn_sibling_ot_hint(void);

#ifdef __cplusplus
}
#endif
