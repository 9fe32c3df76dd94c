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

// 1 when the compiled kernel body entered at `entry` may run natively.
int psx_kernel_bless_dispatchable(uint32_t entry);
// A write of [offset, offset + length) happened outside the bus.
void psx_kernel_bless_note_range(uint32_t offset, uint32_t length);
// {body count, blessed, mismatched, native hits, verifications, invalidations}.
void psx_kernel_bless_stats(uint64_t out[6]);
// Clears every verdict.
void psx_kernel_bless_resync_after_restore(void);

#ifdef __cplusplus
}
#endif
