// Inert answers of the host shell's presentation until it is built.
#include "host/present.h"

extern "C" {

uint64_t s_frame_count = 0;
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;

int stack_profile_json(char*, int) {
    return 0;
}

} // extern "C"
