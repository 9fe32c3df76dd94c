// Ordering-table hints for generated code: some translated drawing routines
// note the guest address of the ordering-table entry a batch is about to use
// and ask for it again from another function to insert at the same depth.
// The runtime itself never calls these; they are exported for generated code.
// Only word-aligned KSEG0 addresses inside the one table the game keeps at
// 0x800F0000..0x800F7FFC are accepted, so a stray value never replaces a
// good note.
#include "gpu/ot_hints.h"

namespace {

constexpr uint32_t kTagCode = 0x45444F43u; // "CODE"
constexpr uint32_t kTagGlow = 0x574F4C47u; // "GLOW"
constexpr uint32_t kTagBox = 0x5F584F42u;  // "BOX_"

uint32_t s_batch_ot, s_code_ot, s_glow_ot, s_box_ot, s_sibling_ot;

bool ot_address_accepted(uint32_t address) {
    return (address & 0xFFFF8003u) == 0x800F0000u;
}

} // namespace

extern "C" {

void psx_vorn_note_wood_batch_ot(uint32_t address) {
    if (ot_address_accepted(address))
        s_batch_ot = address;
}

void psx_vorn_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag) {
    if (!ot_address_accepted(address))
        return;
    s_batch_ot = address;
    if (tag == kTagCode)
        s_code_ot = address;
    else if (tag == kTagGlow)
        s_glow_ot = address;
    else if (tag == kTagBox)
        s_box_ot = address;
}

uint32_t psx_vorn_wood_batch_ot(void) {
    if (s_code_ot)
        return s_code_ot;
    if (s_glow_ot)
        return s_glow_ot;
    if (s_box_ot)
        return s_box_ot;
    return s_batch_ot;
}

void psx_vorn_note_sibling_ot_hint(uint32_t address) {
    if (ot_address_accepted(address))
        s_sibling_ot = address;
}

uint32_t psx_vorn_sibling_ot_hint(void) {
    return s_sibling_ot;
}

} // extern "C"
