// Stand-ins for graphics-pipeline services whose modules are not built yet:
// the GTE's precision hooks and precise geometry. Each answers as its module
// does when switched off (no precision) and is deleted when its module lands.
#include "gpu/gpu_core.h"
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

void gte_precision_timeline_invalidate(void) {}

// No precision state yet: a replay has no side effects to hold back.
int gte_replay_side_effects_begin(void) {
    return 1;
}
void gte_replay_side_effects_end(void) {}
void gte_precision_speculative_end(void) {}

// No dome widening yet: the sites have nothing to configure.
void gte_ws_configure_dome_sites(const uint32_t*, int) {}

void pgxp_gte_push_sxy(int32_t, int32_t, uint16_t, uint32_t) {}

void pgxp_gte_reg_written(uint32_t, uint32_t) {}

void pgxp_invalidate_all(void) {}

void pgxp_set_enabled(int) {}

int pgxp_get_precise_vertex(uint32_t, uint32_t, int32_t sx, int32_t sy, int32_t* x, int32_t* y, int16_t* z) {
    *x = int32_t(uint32_t(sx) << 16);
    *y = int32_t(uint32_t(sy) << 16);
    *z = 0;
    return 0;
}

int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) {
    return 0;
}

int gte_geometry_correction_enabled(void) {
    return 0;
}

} // extern "C"

extern "C" {

// Precise geometry off: the shadow registers are never consulted.
int32_t g_pgxp_active = 0;
void psx_pgxp_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_load(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}
void gte_precision_store_word(uint32_t, uint32_t) {}

} // extern "C"
