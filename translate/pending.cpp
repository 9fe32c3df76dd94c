// Stand-ins for text-translation services whose modules are not built yet:
// with no tables loaded there is nothing to patch.
#include "translate/text_xlate.h"

extern "C" {

void text_xlate_vram_upload(uint32_t, uint32_t, uint32_t, uint32_t) {}

void text_xlate_on_dispatch(CPUState*, uint32_t) {}

// No tables exist to load.
void text_xlate_init(const char*, const char*) {}
void text_xlate_set_language(const char*) {}

} // extern "C"
