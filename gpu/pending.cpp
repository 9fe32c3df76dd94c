// Stand-ins for graphics-pipeline services whose modules are not built yet:
// diagnostics recorders, primitive drawing, the widescreen layer beyond the
// shared state, the GTE's precision hooks and precise geometry. Each answers
// as its module does when switched off (widescreen mode 0, nothing recorded,
// no precision) and is deleted when its module lands.
#include "gpu/gpu_core.h"
#include "gpu/gpu_diag.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"

namespace Tarnis::GTE {

uint8_t s_gte_replay_sandbox = 0;

// No widescreen squash is configured: both factors are 1.
int64_t gte_ws_project_x(int64_t x, uint16_t) {
    return x;
}

void gte_geometry_record(int64_t, int64_t, int32_t, int32_t) {}

void gte_nclip_precise_note(int32_t, uint32_t, uint32_t, uint32_t) {}

} // namespace Tarnis::GTE

extern "C" {

void psx_ws_note_gte_project(int) {}

void gte_precision_timeline_invalidate(void) {}

void pgxp_gte_push_sxy(int32_t, int32_t, uint16_t, uint32_t) {}

void pgxp_gte_reg_written(uint32_t, uint32_t) {}

void pgxp_invalidate_all(void) {}

} // extern "C"

extern "C" {

void gp0_ring_record(const uint32_t*, int32_t) {}
void gpu_census_note_primitive(void) {}
void gpu_a0_history_open(uint16_t, uint16_t, uint16_t, uint16_t) {}
void gpu_a0_history_note_word(uint32_t) {}
void gpu_c0_history_open(uint16_t, uint16_t, uint16_t, uint16_t) {}
void gpu_c0_history_note_read(uint32_t) {}
void gpu_c0_history_close(void) {}

int32_t gpu_ws_present_native_43(void) {
    return 0;
}

void ws_nw_sync_target(void) {}

int32_t ws_local_viewport_draw_target(int32_t*) {
    return 0;
}

int32_t psx_ws_prim_is_tagged(void) {
    return 0;
}

// Precise geometry off: the shadow registers are never consulted.
void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}
void gte_precision_store_word(uint32_t, uint32_t) {}

} // extern "C"

// Primitives (opcodes 20-7F) are decoded by the primitive-drawing module.
void gp0_draw_primitive(void) {}
