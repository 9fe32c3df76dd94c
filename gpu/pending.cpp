// Stand-ins for GPU services whose module is not built yet: an idle GPU
// that reads as zero and ignores commands.
#include "gpu/gpu.h"

extern "C" {

uint32_t gpu_read_gpuread(void) {
    return 0;
}
uint32_t gpu_read_gpustat(void) {
    return 0;
}
void gpu_set_gp0_source(uint32_t) {}
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}

} // extern "C"
