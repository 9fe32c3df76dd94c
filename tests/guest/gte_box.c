/* Projects the four corners of a box with RTPT and RTPS (identity rotation,
 * H 256, every vertex at Z 512, so n = 0x8000 and odd coordinates land on
 * half pixels), then draws an opaque flat quad from the four SXY words
 * through the GP0 port, and idles. GUEST_RESULT(0..3) hold the SXY words. */
#include "gpu.h"
#include "gte.h"
#include "guest.h"

#define Z 512

int main(void) {
    unsigned s0, s1, s2, s3;
    gte_enable();
    GTE_CTRL(0, 0x1000) /* RT11 */
    GTE_CTRL(1, 0)
    GTE_CTRL(2, 0x1000) /* RT22 */
    GTE_CTRL(3, 0)
    GTE_CTRL(4, 0x1000) /* RT33 */
    GTE_CTRL(5, 0)
    GTE_CTRL(6, 0)
    GTE_CTRL(7, 0)
    GTE_CTRL(24, 160u << 16) /* OFX */
    GTE_CTRL(25, 120u << 16) /* OFY */
    GTE_CTRL(26, 256)        /* H */
    GTE_DATA(0, GPU_XY(-61, -41))
    GTE_DATA(1, Z)
    GTE_DATA(2, GPU_XY(59, -41))
    GTE_DATA(3, Z)
    GTE_DATA(4, GPU_XY(-61, 39))
    GTE_DATA(5, Z)
    GTE_COMMAND(0x80030) /* RTPT, sf */
    GTE_READ_DATA(12, s0)
    GTE_READ_DATA(13, s1)
    GTE_READ_DATA(14, s2)
    GTE_DATA(0, GPU_XY(59, 39))
    GTE_DATA(1, Z)
    GTE_COMMAND(0x80001) /* RTPS, sf */
    GTE_READ_DATA(14, s3)
    GUEST_RESULT(0) = s0;
    GUEST_RESULT(1) = s1;
    GUEST_RESULT(2) = s2;
    GUEST_RESULT(3) = s3;

    gpu_display_320x240();
    gpu_draw_env(0, 0, 319, 239, 0, 0);
    gpu_gp0(0x28C0A060u); /* opaque flat quad */
    gpu_gp0(s0);
    gpu_gp0(s1);
    gpu_gp0(s2);
    gpu_gp0(s3);
    for (;;)
        ;
    return 0;
}
