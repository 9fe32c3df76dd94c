#version 450
// Packs the scaled picture back into the guest's 16-bit words, reading the
// top-left sample of each scaled pixel. Each invocation packs four pixels
// of a row: a software device pays per invocation, and the read-back packs
// all 512K of them.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(push_constant) uniform PackPush { int scale; int x1; int y1; } pc;
layout(set = 0, binding = 0) uniform sampler2D vram_img;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D raw_vram;
void main() {
    ivec2 p = ivec2(int(gl_GlobalInvocationID.x) * 4 + pc.x1, int(gl_GlobalInvocationID.y) + pc.y1);
    if (p.y >= 512)
        return;
    for (int i = 0; i < 4 && p.x < 1024; i++, p.x++) {
        vec4 c = texelFetch(vram_img, p * pc.scale, 0);
        uvec3 c8 = uvec3(c.rgb * 255.0 + 0.5);
        uvec3 c5 = c8 >> 3;
        uint w = c5.r | (c5.g << 5) | (c5.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
        imageStore(raw_vram, p, uvec4(w, 0u, 0u, 0u));
    }
}
