#version 450
// Textured geometry: each vertex carries its page, palette, depth and
// sampling limits, so any mix can share one batch.
layout(push_constant) uniform TexPush {
    float shift; float x_offset; float x_half;
    int pass_mode; int mask_set; int filter_on; int pad0; int pad1;
    ivec4 twin;
} pc;
// Set when every texture of the batch is 4-bit: the sixteen CLUT words are
// read here, once per vertex, instead of once per fragment.
layout(constant_id = 1) const bool CLUT4 = false;
layout(set = 0, binding = 0) uniform usampler2D raw_vram;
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
// Flat values packed four to a location: a software rasteriser's cost per
// vertex grows with every output.
layout(location = 2) flat out ivec4 v_page_clut;
layout(location = 3) flat out ivec4 v_flags; // depth, raw, perspective
layout(location = 4) flat out ivec4 v_limits;
layout(location = 5) flat out uvec4 v_clut_lo;
layout(location = 6) flat out uvec4 v_clut_hi;

// CLUT entries 2i and 2i + 1 in one word.
uint clut_pair(ivec2 c, int i) {
    uint a = texelFetch(raw_vram, ivec2((c.x + 2 * i) & 1023, c.y & 511), 0).r;
    uint b = texelFetch(raw_vram, ivec2((c.x + 2 * i + 1) & 1023, c.y & 511), 0).r;
    return (a & 0xFFFFu) | (b << 16);
}

void main() {
    vec4 p = vec4((in_pos.x + pc.shift + pc.x_offset) / pc.x_half - 1.0, (in_pos.y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
    float k = in_q > 0.0 ? 1.0 / in_q : 1.0;
    gl_Position = vec4(p.xyz * k, k);
    v_uv = in_uv;
    v_uv_persp = in_uv;
    v_color = in_color;
    ivec2 clut = ivec2(in_clut + 0.5);
    v_page_clut = ivec4(ivec2(in_page + 0.5), clut);
    v_flags = ivec4(int(in_depth + 0.5), int(in_raw + 0.5), in_q > 0.0 ? 1 : 0, 0);
    v_limits = ivec4(floor(in_limits + 0.5));
    v_clut_lo = uvec4(0u);
    v_clut_hi = uvec4(0u);
    if (CLUT4) {
        v_clut_lo = uvec4(clut_pair(clut, 0), clut_pair(clut, 1), clut_pair(clut, 2), clut_pair(clut, 3));
        v_clut_hi = uvec4(clut_pair(clut, 4), clut_pair(clut, 5), clut_pair(clut, 6), clut_pair(clut, 7));
    }
}
