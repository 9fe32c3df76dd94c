#version 450
// Decodes 4-bit, 8-bit and 15-bit texels and palettes straight from the
// guest's VRAM words in the raw mirror.
layout(push_constant) uniform TexPush {
    float shift; float x_offset; float x_half;
    int pass_mode; int mask_set; int filter_on; int pad0; int pad1;
    ivec4 twin;
} pc;
// A software rasteriser runs both sides of every branch, so each pipeline
// is specialised to what its batch needs: the defaults keep everything
// (the pass then comes from the push constants), and a batch's pipeline
// leaves out bilinear filtering, the texture window and the perspective
// coordinate when none of its primitives uses them, takes a 4-bit CLUT
// from the vertex stage, and fixes its pass and whether it writes colour.
layout(constant_id = 0) const bool POINT_ONLY = false;
layout(constant_id = 1) const bool CLUT4 = false;
layout(constant_id = 2) const bool WINDOW = true;
layout(constant_id = 3) const bool PERSPECTIVE = true;
layout(constant_id = 4) const int PASS = -1;
layout(constant_id = 5) const bool COLOUR = true;
layout(set = 0, binding = 0) uniform usampler2D raw_vram;
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 7) in vec2 v_uv_persp;
layout(location = 1) noperspective in vec4 v_color;
layout(location = 2) flat in ivec4 v_page_clut;
layout(location = 3) flat in ivec4 v_flags; // depth, raw, perspective
layout(location = 4) flat in ivec4 v_limits;
layout(location = 5) flat in uvec4 v_clut_lo;
layout(location = 6) flat in uvec4 v_clut_hi;
layout(location = 0) out vec4 o_color;

uint fetch_word(int x, int y) {
    return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r;
}

ivec2 address(ivec2 t) {
    t &= 255;
    if (WINDOW && (pc.twin.x != 0 || pc.twin.y != 0)) {
        t.x = (t.x & ~(pc.twin.x * 8)) | ((pc.twin.z & pc.twin.x) * 8);
        t.y = (t.y & ~(pc.twin.y * 8)) | ((pc.twin.w & pc.twin.y) * 8);
    } else {
        t = clamp(t, v_limits.xy, v_limits.zw);
    }
    return t;
}

// One page fetch for every depth (a 4-bit texel is a quarter of a word, an
// 8-bit one a half) and one CLUT fetch for the palette depths: a rasteriser
// that runs both sides of a branch then fetches twice, not five times.
uint clut4(uint index) {
    uvec4 q = index < 8u ? v_clut_lo : v_clut_hi;
    uint p = (index >> 1) & 3u;
    uint w = p == 0u ? q.x : p == 1u ? q.y : p == 2u ? q.z : q.w;
    return (w >> ((index & 1u) * 16u)) & 0xFFFFu;
}

uint texel(ivec2 t) {
    ivec2 a = address(t);
    if (CLUT4) {
        uint w4 = fetch_word(v_page_clut.x + (a.x >> 2), v_page_clut.y + a.y);
        return clut4((w4 >> uint((a.x & 3) * 4)) & 15u);
    }
    int per_word_log2 = 2 - min(v_flags.x, 2); // 2, 1 or 0
    uint w = fetch_word(v_page_clut.x + (a.x >> per_word_log2), v_page_clut.y + a.y);
    if (v_flags.x >= 2)
        return w;
    int bits = 16 >> per_word_log2; // 4 or 8
    uint index = (w >> uint(bits * (a.x & ((1 << per_word_log2) - 1)))) & ((1u << uint(bits)) - 1u);
    return fetch_word(v_page_clut.z + int(index), v_page_clut.w);
}

// The three 5-bit channels of a word, as whole numbers.
vec3 steps_of(uint w) {
    return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u));
}

void main() {
    vec2 uv = PERSPECTIVE && v_flags.z != 0 ? v_uv_persp : v_uv;
    int pass_mode = PASS >= 0 ? PASS : pc.pass_mode;
    vec3 steps;
    bool mask;
    if (POINT_ONLY || pc.filter_on == 0) {
        uint w = texel(ivec2(floor(uv)));
        if (w == 0u)
            discard;
        steps = steps_of(w);
        mask = (w & 0x8000u) != 0u;
    } else {
        vec2 c = uv + pc.shift;
        ivec2 base = ivec2(floor(c));
        vec2 f = (c - floor(c)) - 0.5;
        ivec2 step_ = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        uint w0 = texel(base);
        if (w0 == 0u)
            discard;
        uint w1 = texel(base + ivec2(step_.x, 0));
        uint w2 = texel(base + ivec2(0, step_.y));
        uint w3 = texel(base + step_);
        vec2 a = abs(f);
        float k0 = (1.0 - a.x) * (1.0 - a.y);
        float k1 = w1 == 0u ? 0.0 : a.x * (1.0 - a.y);
        float k2 = w2 == 0u ? 0.0 : (1.0 - a.x) * a.y;
        float k3 = w3 == 0u ? 0.0 : a.x * a.y;
        float sum = k0 + k1 + k2 + k3;
        // The weighted mean truncated to whole steps, as an integer division.
        vec3 mean = (steps_of(w0) * k0 + steps_of(w1) * k1 + steps_of(w2) * k2 + steps_of(w3) * k3) / sum;
        steps = floor(mean + 1.0 / 1024.0);
        float m = (float(w0 >> 15) * k0 + float(w1 >> 15) * k1 + float(w2 >> 15) * k2 + float(w3 >> 15) * k3) / sum;
        mask = m >= 0.5;
    }
    if (pass_mode == 1 && mask)
        discard;
    if (pass_mode == 2 && !mask)
        discard;
    if (!COLOUR) {
        o_color = vec4(0.0);
        return;
    }
    // Modulation in 5-bit steps: the vertex colour is m / 32 (16 neutral),
    // truncated where it is interpolated, and the product is truncated
    // once, so texel x m / 16 lands on the software rasteriser's step.
    if (v_flags.y == 0)
        steps = min(floor(steps * floor(v_color.rgb * 32.0 + 1.0 / 1024.0) / 16.0), 31.0);
    // step x 8, as uploads write it: blending then rounds as the console does.
    o_color = vec4(steps * (8.0 / 255.0), (mask || pc.mask_set == 1) ? 1.0 : 0.0);
}
