// A renderer backend for tests: every slot records its call (slot number and
// arguments), and the VRAM slots work on the bound array, so the GPU core
// runs as it would over the software rasteriser.
#pragma once

#include "gpu/renderer.h"

#include <stdint.h>
#include <vector>

struct RecordedCall {
    int slot; // 1..38, the record's slot number
    std::vector<int64_t> args;
    std::vector<uint16_t> pixels; // vram_transfer_in only
};

namespace recording {

// The backend with every slot set; a second record with the optional slots
// (10, 11, 32-38) null.
const GpuBackend* backend();
const GpuBackend* backend_without_optional();

std::vector<RecordedCall>& calls();
// Calls of one slot, in order.
std::vector<RecordedCall> calls_of(int slot);
void clear();

// Counts of text_xlate_vram_upload, which the test binary substitutes.
extern int xlate_uploads;
extern uint32_t xlate_last[4];

} // namespace recording

enum RecordedSlot {
    SLOT_INIT = 1,
    SLOT_SET_SEMI_TRANSPARENCY = 6,
    SLOT_SET_MASK_BITS = 7,
    SLOT_SET_TEXTURE_WINDOW = 8,
    SLOT_FILL_RECT = 12,
    SLOT_COPY_RECT = 13,
    SLOT_DRAW_LINE = 21,
    SLOT_DRAW_SHADED_LINE = 22,
    SLOT_VRAM_READ = 26,
    SLOT_VRAM_TRANSFER_IN = 27,
    SLOT_SET_DRAW_AREA = 29,
    SLOT_SET_DRAW_OFFSET = 31,
    SLOT_WIDE_CLEAR = 35,
    SLOT_WIDE_CLEAR_MARGINS = 36,
};
