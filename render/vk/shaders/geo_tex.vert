#version 450
// Textured geometry: each vertex carries its page, palette, depth and
// sampling limits, so any mix can share one batch.
layout(push_constant) uniform TexPush {
    float shift; float x_offset; float x_half;
    int pass_mode; int mask_set; int filter_on; int pad0; int pad1;
    ivec4 twin;
} pc;
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_limits;
layout(location = 8) in float in_q;
layout(location = 0) noperspective out vec2 v_uv;
layout(location = 7) out vec2 v_uv_persp;
layout(location = 1) noperspective out vec4 v_color;
layout(location = 2) flat out ivec2 v_page;
layout(location = 3) flat out ivec2 v_clut;
layout(location = 4) flat out int v_depth;
layout(location = 5) flat out int v_raw;
layout(location = 6) flat out ivec4 v_limits;
layout(location = 8) flat out int v_persp;
void main() {
    vec4 p = vec4((in_pos.x + pc.shift + pc.x_offset) / pc.x_half - 1.0, (in_pos.y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
    float k = in_q > 0.0 ? 1.0 / in_q : 1.0;
    gl_Position = vec4(p.xyz * k, k);
    v_uv = in_uv;
    v_uv_persp = in_uv;
    v_color = in_color;
    v_persp = in_q > 0.0 ? 1 : 0;
    v_page = ivec2(in_page + 0.5);
    v_clut = ivec2(in_clut + 0.5);
    v_depth = int(in_depth + 0.5);
    v_raw = int(in_raw + 0.5);
    v_limits = ivec4(floor(in_limits + 0.5));
}
