/* VRAM->VRAM copy and VRAM->CPU read-back through GPUREAD: the words read
   are stored in the result page for the host to compare. */
#include "gpu.h"
#include "guest.h"

static const unsigned short block[8] = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x0421, 0x1234, 0x8001, 0x4210};

int main(void) {
    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 0, 0);
    gpu_gp0(0x02000000u); /* black background */
    gpu_gp0(GPU_XY(0, 0));
    gpu_gp0(GPU_XY(320, 240));

    gpu_upload(200, 50, 4, 2, block);
    /* Copy the 4x2 block to (220, 60). */
    gpu_gp0(0x80000000u);
    gpu_gp0(GPU_XY(200, 50));
    gpu_gp0(GPU_XY(220, 60));
    gpu_gp0(GPU_XY(4, 2));

    /* The copy (four words), then an odd 3x1 read of the source (two words,
       the last one half empty). */
    gpu_download(220, 60, 4, 2, &GUEST_RESULT(1));
    gpu_download(201, 51, 3, 1, &GUEST_RESULT(5));

    GUEST_RESULT(0) = GUEST_DONE_MAGIC;
    return 0;
}
