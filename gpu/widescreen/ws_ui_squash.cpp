// The GP0 ordering-table rank that the DMA controller's linked-list walk
// keeps current, and (with the automatic UI squash) the pre-pass over the
// same list. The node hook runs for every list node: one compare and an add.
#include "gpu/gpu_diag.h"
#include "gpu/widescreen/widescreen.h"

extern "C" {

void gpu_ws_begin_linked_list(void) {
    gp0_ot_rank = -1;
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t words) {
    if (words == 0)
        gp0_ot_rank = int16_t(gp0_ot_rank + 1);
}

void gpu_ws_end_linked_list(void) {
    gp0_ot_rank = -1;
}

void gpu_ws_restore_linked_list_rank(int32_t rank) {
    gp0_ot_rank = int16_t(rank);
}

void gpu_ws_prepass_linked_list(uint32_t) {}

} // extern "C"
