// Stand-ins for media modules that are not built yet.
#include "media/spu.h"

extern "C" {

// The SPU's float shadow mix: off, so the canonical mix is always heard.
bool spu_shadow_enabled(void) {
    return false;
}
void spu_shadow_reset(void) {}
void spu_shadow_process(int16_t*, int) {}
void spu_shadow_set_enabled(int) {}

} // extern "C"
