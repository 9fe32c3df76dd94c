// Kernel bless: compiled BIOS kernel bodies run natively only while their
// RAM copy equals the ROM bytes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A guest store hit RAM offset `offset`: the verdicts of the bodies that
// contain it are reset.
void psx_kernel_bless_note_store(uint32_t offset);
// Back to the unconfigured state: empty window, every verdict cleared.
void psx_kernel_bless_reset_for_boot(void);

#ifdef __cplusplus
}
#endif
