#version 450
// Six corners from the vertex index: no vertex buffer.
layout(push_constant) uniform BlitPush {
    float shift; int pass; int mask_set; int divisor; ivec2 src_offset; int pad0; int pad1; ivec4 dst;
} pc;
void main() {
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
    vec2 c = corners[gl_VertexIndex];
    float x = mix(float(pc.dst.x), float(pc.dst.z), c.x);
    float y = mix(float(pc.dst.y), float(pc.dst.w), c.y);
    gl_Position = vec4((x + pc.shift) / 512.0 - 1.0, (y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
}
