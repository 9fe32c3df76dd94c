// The arithmetic of the 22 GTE commands on an unpacked GTEState. Every
// function takes the whole command word (sf = bit 19, lm = bit 10, and the
// MVMVA selectors) and leaves FLAG with its error summary in bit 31.
#pragma once

#include "gpu/gte/gte.h"

namespace Tarnis::GTE {

// FLAG bits that count toward the error summary in bit 31.
constexpr uint32_t GTE_FLAG_ERROR_MASK = 0x7F87E000u;

void gte_rtps(GTEState* s, uint32_t command);
void gte_rtpt(GTEState* s, uint32_t command);
void gte_nclip(GTEState* s, uint32_t command);
void gte_op(GTEState* s, uint32_t command);
void gte_dpcs(GTEState* s, uint32_t command);
void gte_intpl(GTEState* s, uint32_t command);
void gte_mvmva(GTEState* s, uint32_t command);
void gte_ncds(GTEState* s, uint32_t command);
void gte_cdp(GTEState* s, uint32_t command);
void gte_ncdt(GTEState* s, uint32_t command);
void gte_nccs(GTEState* s, uint32_t command);
void gte_cc(GTEState* s, uint32_t command);
void gte_ncs(GTEState* s, uint32_t command);
void gte_nct(GTEState* s, uint32_t command);
void gte_sqr(GTEState* s, uint32_t command);
void gte_dpcl(GTEState* s, uint32_t command);
void gte_dpct(GTEState* s, uint32_t command);
void gte_avsz3(GTEState* s, uint32_t command);
void gte_avsz4(GTEState* s, uint32_t command);
void gte_gpf(GTEState* s, uint32_t command);
void gte_gpl(GTEState* s, uint32_t command);
void gte_ncct(GTEState* s, uint32_t command);

// One vertex of RTPS; `last` runs the depth cue. FLAG is neither cleared nor
// summarised here.
void gte_rtps_internal(GTEState* s, const int16_t* v, bool last, uint32_t command);
void gte_ncs_internal(GTEState* s, const GTEVector& v, uint32_t command);
void gte_nccs_internal(GTEState* s, const GTEVector& v, uint32_t command);
void gte_ncds_internal(GTEState* s, const GTEVector& v, uint32_t command);

// The 257-entry reciprocal table of the RTPS division, built on first use.
const uint8_t* gte_div_table();

} // namespace Tarnis::GTE
