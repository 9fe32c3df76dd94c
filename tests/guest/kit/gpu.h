/* GPU access for the drawing test programs: the two ports, a 320x240
   15-bit display, and the CPU->VRAM and VRAM->CPU transfers by port. */
#ifndef GUEST_GPU_H
#define GUEST_GPU_H

#define GPU_GP0 (*(volatile unsigned*)0x1F801810u)
#define GPU_GP1 (*(volatile unsigned*)0x1F801814u)
#define GPU_READ GPU_GP0
#define GPU_STAT GPU_GP1

#define GPU_XY(x, y) (((unsigned)(x) & 0xFFFFu) | ((unsigned)(y) << 16))

static inline void gpu_gp0(unsigned word) {
    GPU_GP0 = word;
}

static inline void gpu_gp1(unsigned word) {
    GPU_GP1 = word;
}

/* Reset, then show VRAM (0, 0) as 320x240, 15-bit, NTSC, not interlaced. */
static inline void gpu_display_320x240(void) {
    gpu_gp1(0x00000000u);
    gpu_gp1(0x08000001u);                        /* 320 wide, 240 lines */
    gpu_gp1(0x05000000u);                        /* display area at (0, 0) */
    gpu_gp1(0x06000000u | 0x260u | (0xC60u << 12)); /* 2560 dots / 8 = 320 */
    gpu_gp1(0x07000000u | 16u | (256u << 10));   /* lines 16..255: 240 */
    gpu_gp1(0x03000000u);                        /* display on */
}

/* Draw area (inclusive) and draw offset. */
static inline void gpu_draw_env(int left, int top, int right, int bottom, int dx, int dy) {
    gpu_gp0(0xE3000000u | (unsigned)left | ((unsigned)top << 10));
    gpu_gp0(0xE4000000u | (unsigned)right | ((unsigned)bottom << 10));
    gpu_gp0(0xE5000000u | ((unsigned)dx & 0x7FFu) | (((unsigned)dy & 0x7FFu) << 11));
}

/* CPU->VRAM transfer of w x h pixels, packed two to a word. */
static inline void gpu_upload(int x, int y, int w, int h, const unsigned short* pixels) {
    int n = w * h;
    gpu_gp0(0xA0000000u);
    gpu_gp0(GPU_XY(x, y));
    gpu_gp0(GPU_XY(w, h));
    for (int i = 0; i < n; i += 2)
        gpu_gp0(pixels[i] | (i + 1 < n ? (unsigned)pixels[i + 1] << 16 : 0u));
}

/* VRAM->CPU transfer of w x h pixels into (w * h + 1) / 2 words. */
static inline void gpu_download(int x, int y, int w, int h, volatile unsigned* out) {
    int words = (w * h + 1) / 2;
    gpu_gp0(0xC0000000u);
    gpu_gp0(GPU_XY(x, y));
    gpu_gp0(GPU_XY(w, h));
    while (!(GPU_STAT & (1u << 27))) /* ready to send VRAM to the CPU */
        ;
    for (int i = 0; i < words; i++)
        out[i] = GPU_READ;
}

#endif
