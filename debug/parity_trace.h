// Parity trace: who last wrote a few watched guest words.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// When armed, latches PC, cycle, frame and thread for each watched word the write overlaps.
void parity_trace_note_write(uint32_t offset, uint32_t width, uint32_t pc);

#ifdef __cplusplus
}
#endif
