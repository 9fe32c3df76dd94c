#version 450
// Copies a source image into VRAM under the mask-bit rules.
layout(push_constant) uniform BlitPush {
    float shift; int pass; int mask_set; int divisor; ivec2 src_offset; int pad0; int pad1; ivec4 dst;
} pc;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(location = 0) out vec4 o_color;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / max(pc.divisor, 1) + pc.src_offset;
    vec4 t = texelFetch(src, p, 0);
    bool mask = t.a >= 0.5;
    if (pc.pass == 1 && mask)
        discard;
    if (pc.pass == 2 && !mask)
        discard;
    o_color = vec4(t.rgb, (mask || pc.mask_set != 0) ? 1.0 : 0.0);
}
