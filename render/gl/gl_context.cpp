// The OpenGL renderer's life: the context on the game window, the entry
// points, the seven programs, the GPU images every other file draws into,
// the swap interval, the backend record and shut-down.
#include "platform/sdl3.h"
#include "render/backends.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_procs.h"

#include "gpu/software/sw_renderer.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

// Defines one null pointer per GL entry point from both lists. load_procs fills them in once a
// context is current.
#define GL_RENDER_DEFINE_PROC(type, name) type gl_proc_##name = nullptr;
GL_RENDER_REQUIRED_PROCS(GL_RENDER_DEFINE_PROC)
GL_RENDER_OPTIONAL_PROCS(GL_RENDER_DEFINE_PROC)
#undef GL_RENDER_DEFINE_PROC

namespace gl_render {

namespace {

// Defaults before any context: scale 1, swap interval 1, 4:3 aspect, a drawing area covering all
// of VRAM, neutral modulation of 128, and every present tile dirty.
State initial_state() {
    State s = {};
    s.scale_request = 1;
    s.scale = 1;
    s.swap_interval = 1;
    s.last_present_path = -1;
    s.aspect_num = 4;
    s.aspect_den = 3;
    s.area_x2 = 1023;
    s.area_y2 = 511;
    s.mod_r = s.mod_g = s.mod_b = 128;
    for (uint64_t& word : s.present_dirty)
        word = ~0ull;
    return s;
}

} // namespace

State g_state = initial_state();
Objects g_obj = {};
// Staging buffer of 1024 x 512 x 4 bytes, allocated in build_pipeline and freed in
// gl_renderer_shutdown. It serves as RGBA rows for uploads and as zero words when a band is
// cleared.
uint8_t* g_convert = nullptr;

namespace {

// ---- shader sources -----------------------------------------------------------

// Full-screen triangle with a texture rectangle (present and blend programs).
const char* kFullscreenUvVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";

// Full-screen triangle without a texture rectangle (pack, stencil rebuild).
const char* kFullscreenVs = R"(#version 330
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// u_sharp selects the filter. 1 holds the coordinate at the texel centre and ramps only in a
// border of 0.5 / scale texels: at scale 3 the band is 1/3 and c = 0.5 gives f = 1.0, so each edge
// blends over one output pixel, and the result is clamped to the rectangle. 2 is a Catmull-Rom
// bicubic with 9 fetches, the middle pair folded into one bilinear tap. Any other value gives
// plain sampling.
const char* kPresentFs = R"(#version 330
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform int u_sharp;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec2 uv = v_uv;
    if (u_sharp == 1) {
        vec2 scale = max(u_sharp_scale, vec2(1.0));
        vec2 t = uv * u_tex_size;
        vec2 tf = floor(t);
        vec2 c = (t - tf) - 0.5;
        vec2 band = 0.5 - 0.5 / scale;
        vec2 f = (c - clamp(c, -band, band)) * scale + 0.5;
        vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);
        frag = texture(u_tex, clamp((tf + f) / u_tex_size, lo, hi));
    } else if (u_sharp == 2) {
        vec2 t1 = floor(uv * u_tex_size - 0.5) + 0.5;
        vec2 f = uv * u_tex_size - t1;
        vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
        vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
        vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
        vec2 w3 = f * f * (-0.5 + 0.5 * f);
        vec2 w12 = w1 + w2;
        vec2 p0 = (t1 - 1.0) / u_tex_size, p12 = (t1 + w2 / w12) / u_tex_size, p3 = (t1 + 2.0) / u_tex_size;
        frag = (texture(u_tex, vec2(p0.x, p0.y)) * w0.x + texture(u_tex, vec2(p12.x, p0.y)) * w12.x +
                texture(u_tex, vec2(p3.x, p0.y)) * w3.x) * w0.y +
               (texture(u_tex, vec2(p0.x, p12.y)) * w0.x + texture(u_tex, vec2(p12.x, p12.y)) * w12.x +
                texture(u_tex, vec2(p3.x, p12.y)) * w3.x) * w12.y +
               (texture(u_tex, vec2(p0.x, p3.y)) * w0.x + texture(u_tex, vec2(p12.x, p3.y)) * w12.x +
                texture(u_tex, vec2(p3.x, p3.y)) * w3.x) * w3.y;
    } else {
        frag = texture(u_tex, uv);
    }
}
)";

// Mixes the previous and current frames by u_alpha. In mode 1, where any channel differs by more
// than 0.20, alpha snaps to 0 or 1 depending on whether u_alpha is at least 0.5. Below 0.08 the
// full mix is used, and between the two thresholds the result is eased.
const char* kBlendFs = R"(#version 330
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 prev = texture(u_prev, v_uv), curr = texture(u_curr, v_uv);
    float alpha = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(prev.rgb - curr.rgb);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        alpha = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    frag = mix(prev, curr, alpha);
}
)";

// VRAM pixels to normalised position, with the wide-surface stretch.
#define GL_RENDER_VRAM_TO_NDC                                                                                          \
    "uniform float u_xscale;\n"                                                                                        \
    "uniform float u_xcenter;\n"                                                                                       \
    "uniform float u_xoff;\n"                                                                                          \
    "uniform float u_xhalf;\n"                                                                                         \
    "uniform float u_shift;\n"                                                                                         \
    "vec2 vram_to_ndc(vec2 p) {\n"                                                                                     \
    "    float xb = p.x;\n"                                                                                            \
    "    if (u_xscale < 0.0) {\n"                                                                                      \
    "        float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;\n"                            \
    "        if (xb < l) xb = l + (xb - l) * s;\n"                                                                     \
    "        else if (xb > r) xb = r + (xb - r) * s;\n"                                                                \
    "    } else {\n"                                                                                                   \
    "        xb = (xb - u_xcenter) * u_xscale + u_xcenter;\n"                                                          \
    "    }\n"                                                                                                          \
    "    return vec2((xb + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);\n"                       \
    "}\n"

// vram_to_ndc maps x over 2 x u_xhalf columns and y over 512 rows. With the defaults of xhalf 512,
// centre 0 and scale 1, the point (1024, 512) lands on (1, 1) before the shift. A negative
// u_xscale keeps a band of 2 x xhalf / s around the centre at 1:1 and multiplies distances outside
// it by s.
const char* kGeometryVs = "#version 330\n" GL_RENDER_VRAM_TO_NDC R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
noperspective out vec4 v_col;
void main() {
    gl_Position = vec4(vram_to_ndc(a_pos), 0.0, 1.0);
    v_col = a_col;
}
)";

// Untextured colour, rounded to the 5-bit step the software rasteriser
// would store: it truncates Gouraud colours along each edge towards the
// upper vertex and along each span towards the left edge. A channel that
// grows to the right is therefore floored and one that shrinks is raised;
// without a horizontal change the vertical direction decides. Colours come
// in and go out as step x 8 / 255.
const char* kGeometryFs = R"(#version 330
noperspective in vec4 v_col;
out vec4 frag;
void main() {
    vec3 c = v_col.rgb * (255.0 / 8.0);
    vec3 gx = dFdx(c), gy = dFdy(c);
    // Interpolating equal values still leaves a few ulps of slope.
    const float flat_slope = 1.0e-4;
    vec3 down = floor(c + 1.0 / 256.0), up = ceil(c - 1.0 / 256.0);
    vec3 steps;
    for (int i = 0; i < 3; i++) {
        bool grows = gx[i] > flat_slope || (abs(gx[i]) <= flat_slope && gy[i] >= -flat_slope);
        steps[i] = grows ? down[i] : up[i];
    }
    frag = vec4(clamp(steps, 0.0, 31.0) * (8.0 / 255.0), v_col.a);
}
)";

// Compiled with TEX_CLUT4 0 or 1 (see kTexturedFs).
const char* kTexturedVs = GL_RENDER_VRAM_TO_NDC R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
noperspective out vec2 v_uv;
smooth out vec2 v_uvp;
noperspective out vec4 v_col;
flat out ivec4 v_page_clut; // page x, page y, CLUT x, CLUT y
flat out ivec4 v_limits;
flat out ivec4 v_flags;     // depth, raw, semi value, perspective
#if TEX_CLUT4
uniform usampler2D u_vram;
flat out uvec4 v_clut_lo; // the 16 CLUT words, two to a component
flat out uvec4 v_clut_hi;

uint clut_pair(ivec2 clut, int i) {
    uint a = texelFetch(u_vram, ivec2((clut.x + 2 * i) & 1023, clut.y & 511), 0).r;
    uint b = texelFetch(u_vram, ivec2((clut.x + 2 * i + 1) & 1023, clut.y & 511), 0).r;
    return a | (b << 16u);
}
#endif
void main() {
    // A clip w of 1/q leaves the position where it is and makes the
    // smooth coordinate perspective-correct.
    float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
    gl_Position = vec4(vram_to_ndc(a_pos) * w, 0.0, w);
    v_uv = a_uv;
    v_uvp = a_uv;
    v_col = a_col;
    v_page_clut = ivec4(a_tpage + 0.5, a_clut + 0.5);
    v_limits = ivec4(floor(a_limits + 0.5));
    v_flags = ivec4(int(a_depth + 0.5), int(a_raw + 0.5), int(a_semi + 0.5), a_q > 0.0 ? 1 : 0);
#if TEX_CLUT4
    ivec2 clut = v_page_clut.zw;
    v_clut_lo = uvec4(clut_pair(clut, 0), clut_pair(clut, 1), clut_pair(clut, 2), clut_pair(clut, 3));
    v_clut_hi = uvec4(clut_pair(clut, 4), clut_pair(clut, 5), clut_pair(clut, 6), clut_pair(clut, 7));
#endif
}
)";

// A software GL runs both sides of every branch, so the point-sampling
// programs are specialised to what a batch needs, each feature switched off
// at compile time when no primitive of the batch uses it: without
// TEX_POINT_ONLY the bilinear path is there; TEX_CLUT4 (4-bit textures only)
// takes the CLUT from the vertex stage, which reads it once per vertex
// instead of once per fragment; TEX_WINDOW keeps the texture window,
// TEX_PERSPECTIVE the perspective-correct coordinate, and TEX_SEMI the
// semi-transparency passes.
const char* kTexturedFs = R"(
uniform usampler2D u_vram;
uniform ivec4 u_twin;
uniform int u_maskset;
uniform int u_filter;
uniform int u_semipass;
uniform int u_semimode;
uniform float u_shift;
noperspective in vec2 v_uv;
smooth in vec2 v_uvp;
noperspective in vec4 v_col;
flat in ivec4 v_page_clut;
flat in ivec4 v_limits;
flat in ivec4 v_flags;
out vec4 frag;
out vec4 blend_factor;
#if TEX_CLUT4
flat in uvec4 v_clut_lo;
flat in uvec4 v_clut_hi;

uint clut4(uint index) {
    uvec4 q = index < 8u ? v_clut_lo : v_clut_hi;
    uint p = (index >> 1) & 3u;
    uint w = p == 0u ? q.x : p == 1u ? q.y : p == 2u ? q.z : q.w;
    return (w >> ((index & 1u) * 16u)) & 0xFFFFu;
}
#endif

uint vram_at(int x, int y) {
    return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r;
}

uint texel(int u, int v) {
    u &= 255;
    v &= 255;
#if TEX_WINDOW
    if (u_twin.x != 0 || u_twin.y != 0) {
        u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);
        v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);
    } else
#endif
    {
        u = clamp(u, v_limits.x, v_limits.z);
        v = clamp(v, v_limits.y, v_limits.w);
    }
    ivec2 page = v_page_clut.xy, clut = v_page_clut.zw;
#if TEX_CLUT4
    uint w4 = vram_at(page.x + (u >> 2), page.y + v);
    return clut4((w4 >> uint((u & 3) * 4)) & 15u);
#endif
    // One fetch of the page word and one of the CLUT, whatever the depth.
    int depth = v_flags.x;
    int shift = depth == 0 ? 2 : depth == 1 ? 1 : 0;
    uint w = vram_at(page.x + (u >> shift), page.y + v);
    if (depth == 2)
        return w;
    uint index = depth == 0 ? (w >> uint((u & 3) * 4)) & 15u : (w >> uint((u & 1) * 8)) & 255u;
    return vram_at(clut.x + int(index), clut.y);
}

// The three 5-bit channels of a texel, as whole numbers.
vec3 steps_of(uint t) {
    return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u));
}

void main() {
#if TEX_PERSPECTIVE
    vec2 uv = v_flags.w != 0 ? v_uvp : v_uv;
#else
    vec2 uv = v_uv;
#endif
    vec3 steps = vec3(0.0);
    bool stp = false;
#if TEX_POINT_ONLY
    {
#else
    if (u_filter == 0) {
#endif
        uint t = texel(int(floor(uv.x)), int(floor(uv.y)));
        if (t == 0u)
            discard;
        steps = steps_of(t);
        stp = (t & 0x8000u) != 0u;
    }
#if !TEX_POINT_ONLY
    else {
        uv += vec2(u_shift);
        ivec2 base = ivec2(floor(uv));
        vec2 f = fract(uv) - 0.5;
        ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        f = abs(f);
        uint c00 = texel(base.x, base.y);
        if (c00 == 0u)
            discard;
        uint c10 = texel(base.x + s.x, base.y);
        uint c01 = texel(base.x, base.y + s.y);
        uint c11 = texel(base.x + s.x, base.y + s.y);
        vec4 w = vec4((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y);
        if (c10 == 0u) w.y = 0.0;
        if (c01 == 0u) w.z = 0.0;
        if (c11 == 0u) w.w = 0.0;
        float sum = w.x + w.y + w.z + w.w;
        // The weighted mean truncated to whole steps, as an integer division.
        vec3 mean = (steps_of(c00) * w.x + steps_of(c10) * w.y + steps_of(c01) * w.z + steps_of(c11) * w.w) / sum;
        steps = floor(mean + 1.0 / 1024.0);
        float stp_avg = (float(c00 >> 15) * w.x + float(c10 >> 15) * w.y + float(c01 >> 15) * w.z +
                         float(c11 >> 15) * w.w) / sum;
        stp = stp_avg >= 0.5;
    }
#endif
#if TEX_SEMI
    if (u_semipass == 1 && stp)
        discard;
    if (u_semipass == 2 && !stp)
        discard;
#endif
    // Modulation in 5-bit steps: the vertex colour is m x 8 / 255 with m the
    // software rasteriser's step (16 neutral), truncated where it is
    // interpolated, and the product is truncated once: texel x m / 16.
    if (v_flags.y == 0)
        steps = min(floor(steps * floor(v_col.rgb * (255.0 / 8.0) + 1.0 / 1024.0) / 16.0), 31.0);
    // Step x 8, as uploads write it: blending then rounds as the console does.
    vec3 colour = steps * (8.0 / 255.0);
    float dst = 0.0;
#if TEX_SEMI
    int semi = v_flags.z;
    if (u_semimode == 4 && semi != 0 && stp) {
        if (semi == 1) {
            dst = 0.5;
            colour *= 0.5;
        } else if (semi == 2) {
            dst = 1.0;
        } else if (semi == 4) {
            dst = 1.0;
            colour *= 0.25;
        }
    }
#endif
    frag = vec4(colour, (stp || u_maskset == 1) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, dst);
}
)";

// Blit positions are VRAM pixels on the fixed 1024 x 512 grid. The scale only enters through the
// viewport of the target.
const char* kBlitVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The source texel is the fragment position divided by u_src_div plus u_src_off. Pass 1 keeps
// texels with alpha below 0.5, pass 2 those at or above it, and 0 keeps every texel.
const char* kBlitFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_src_div;
uniform ivec2 u_src_off;
uniform int u_maskset;
uniform int u_stp_pass;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp)
        discard;
    if (u_stp_pass == 2 && !stp)
        discard;
    frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Each channel is rounded to 8 bits and shifted right by 3: 248/255 becomes 248 and then 31. Alpha
// of at least 0.5 sets bit 15.
const char* kPackFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
out uvec4 frag;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3u;
    frag = uvec4(q.r | (q.g << 5u) | (q.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);
}
)";

// Only fragments whose source alpha is at least 0.5 survive. The colour written is zero, so what
// the pass changes depends on the caller's colour mask and stencil state.
const char* kStencilFs = R"(#version 330
uniform sampler2D u_src;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy), 0).a < 0.5)
        discard;
    frag = vec4(0.0);
}
)";

// ---- helpers ----------------------------------------------------------------------

GLuint compile_stage(GLenum kind, const char* source) {
    // On failure the log is printed, truncated to the 1024-byte buffer, and 0 is returned. Callers
    // test for 0.
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        printf("tarnis: GL shader compile failed: %s\n", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Every entry point is looked up, even after a required one has failed. Optional ones may stay
// null and do not affect the result.
bool load_procs() {
    bool ok = true;
#define GL_RENDER_LOAD_REQUIRED(type, name)                                                                            \
    gl_proc_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));                                             \
    ok = ok && gl_proc_##name != nullptr;
#define GL_RENDER_LOAD_OPTIONAL(type, name) gl_proc_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));
    GL_RENDER_REQUIRED_PROCS(GL_RENDER_LOAD_REQUIRED)
    GL_RENDER_OPTIONAL_PROCS(GL_RENDER_LOAD_OPTIONAL)
#undef GL_RENDER_LOAD_REQUIRED
#undef GL_RENDER_LOAD_OPTIONAL
    return ok;
}

GLuint make_texture(GLint internal, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Storage is allocated without data. Nearest filtering and clamped edges suit the
    // texelFetch-style reads.
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// Checks the bound framebuffer; the first incomplete one is reported.
bool framebuffer_complete() {
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return true;
    printf("tarnis: GL FBO incomplete (0x%X)\n", unsigned(status));
    return false;
}

// The new framebuffer is left bound, which the completeness check and the renderbuffer attachment
// in build_pipeline rely on.
GLuint make_color_fbo(GLuint texture) {
    GLuint f = 0;
    glGenFramebuffers(1, &f);
    glBindFramebuffer(GL_FRAMEBUFFER, f);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return f;
}

// One vertex array and buffer over float attributes: {location, components, offset}.
struct Attribute {
    GLuint location;
    GLint components;
    int offset;
};
// Every attribute is a float at its byte offset within one interleaved stride. The array records
// vbo at glVertexAttribPointer time, so later glBufferData calls on vbo feed it.
void make_vertex_array(GLuint* vao, GLuint* vbo, GLsizei stride, const Attribute* attributes, int count) {
    glGenVertexArrays(1, vao);
    glBindVertexArray(*vao);
    glGenBuffers(1, vbo);
    glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    for (int i = 0; i < count; i++) {
        glEnableVertexAttribArray(attributes[i].location);
        glVertexAttribPointer(attributes[i].location, attributes[i].components, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(intptr_t(attributes[i].offset)));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Sets the identity stretch: scale 1, centre 0, offset 0 and half-width 512, which is the plain
// 1024-column mapping. The program is left bound.
void set_position_defaults(GLuint program, int xscale, int xcenter, int xoff, int xhalf, int shift, float s) {
    glUseProgram(program);
    glUniform1f(xscale, 1.0f);
    glUniform1f(xcenter, 0.0f);
    glUniform1f(xoff, 0.0f);
    glUniform1f(xhalf, 512.0f);
    glUniform1f(shift, s);
}

// Clearing raster_ok turns the coherence passes into no-ops until a new context is ready.
void destroy_context() {
    if (g_state.context)
        SDL_GL_DestroyContext(static_cast<SDL_GLContext>(g_state.context));
    g_state.context = nullptr;
    g_state.raster_ok = 0;
}

bool apply_swap_interval() {
    // A negative interval asks SDL for adaptive sync. When that is refused, the stored value falls
    // back to 1. A refused non-negative interval stays stored and only false is returned.
    if (SDL_GL_SetSwapInterval(g_state.swap_interval))
        return true;
    if (g_state.swap_interval < 0) {
        g_state.swap_interval = 1;
        SDL_GL_SetSwapInterval(1);
    }
    return false;
}

// Each program variant has its own locations. A uniform that a variant compiled away comes back as
// -1, and GL ignores uniform calls on -1.
TexLocations textured_locations(GLuint program) {
    TexLocations l;
    l.xscale = glGetUniformLocation(program, "u_xscale");
    l.xcenter = glGetUniformLocation(program, "u_xcenter");
    l.xoff = glGetUniformLocation(program, "u_xoff");
    l.xhalf = glGetUniformLocation(program, "u_xhalf");
    l.shift = glGetUniformLocation(program, "u_shift");
    l.vram = glGetUniformLocation(program, "u_vram");
    l.twin = glGetUniformLocation(program, "u_twin");
    l.maskset = glGetUniformLocation(program, "u_maskset");
    l.filter = glGetUniformLocation(program, "u_filter");
    l.semipass = glGetUniformLocation(program, "u_semipass");
    l.semimode = glGetUniformLocation(program, "u_semimode");
    return l;
}

// g_obj.tex_* always hold the locations of the last selected textured program, so drawing code
// sets uniforms without knowing which variant is bound.
void use_textured_locations(const TexLocations& l) {
    Objects& o = g_obj;
    o.tex_xscale = l.xscale;
    o.tex_xcenter = l.xcenter;
    o.tex_xoff = l.xoff;
    o.tex_xhalf = l.xhalf;
    o.tex_shift = l.shift;
    o.tex_vram = l.vram;
    o.tex_twin = l.twin;
    o.tex_maskset = l.maskset;
    o.tex_filter = l.filter;
    o.tex_semipass = l.semipass;
    o.tex_semimode = l.semimode;
}

// A textured program: the full one, or a point-sampling one without the
// features named in `features` (kTex* bits).
GLuint build_textured_program(bool point_only, int features) {
    const auto define = [](const char* name, bool on) {
        return std::string("#define ") + name + (on ? " 1\n" : " 0\n");
    };
    // #version has to come first, so it opens the head given to both stages. Both stages get the
    // same defines, which keeps the TEX_CLUT4 varyings matched. kTexNoWindow, kTexAffine and
    // kTexOpaque switch features off, while kTexClut4 switches one on, so features 0 is the point
    // program with every feature.
    const std::string head =
        "#version 330\n" + define("TEX_POINT_ONLY", point_only) + define("TEX_CLUT4", (features & kTexClut4) != 0) +
        define("TEX_WINDOW", (features & kTexNoWindow) == 0) + define("TEX_PERSPECTIVE", (features & kTexAffine) == 0) +
        define("TEX_SEMI", (features & kTexOpaque) == 0);
    // Dual source binds frag and blend_factor to indices 0 and 1 of output 0 for the
    // semi-transparency blend.
    return build_program_ex((head + kTexturedVs).c_str(), (head + kTexturedFs).c_str(), 1);
}

// Steps 4 to 8 of a start: programs, images, framebuffers, defaults.
bool build_pipeline() {
    Objects& o = g_obj;
    // Resetting the record forgets handles from an earlier context; nothing is deleted here.
    o = Objects{};
    o.present_tex = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    o.prog_present = build_program_ex(kFullscreenUvVs, kPresentFs, 0);
    o.prog_blend = build_program_ex(kFullscreenUvVs, kBlendFs, 0);
    if (!o.prog_present || !o.prog_blend)
        return false;
    glGenVertexArrays(1, &o.vao_present);
    o.present_tex_u = glGetUniformLocation(o.prog_present, "u_tex");
    o.present_uv_rect = glGetUniformLocation(o.prog_present, "u_uv_rect");
    o.present_sharp = glGetUniformLocation(o.prog_present, "u_sharp");
    o.present_tex_size = glGetUniformLocation(o.prog_present, "u_tex_size");
    o.present_sharp_scale = glGetUniformLocation(o.prog_present, "u_sharp_scale");
    o.blend_prev = glGetUniformLocation(o.prog_blend, "u_prev");
    o.blend_curr = glGetUniformLocation(o.prog_blend, "u_curr");
    o.blend_alpha = glGetUniformLocation(o.prog_blend, "u_alpha");
    o.blend_mode = glGetUniformLocation(o.prog_blend, "u_blend_mode");
    o.blend_uv_rect = glGetUniformLocation(o.prog_blend, "u_uv_rect");
    for (GLuint& t : o.blend_tex)
        t = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);

    // A requested scale takes effect only here, because every scaled image below is sized from it.
    g_state.scale = g_state.scale_request;
    const int s = g_state.scale;
    o.prog_geometry = build_program_ex(kGeometryVs, kGeometryFs, 0);
    // The full program and point variant 0 are built now, and the other variants are built in
    // use_textured_program. A missing variant 0 does not fail the start.
    o.prog_textured = build_textured_program(false, 0);
    o.prog_tex_point[0] = build_textured_program(true, 0);
    o.prog_blit = build_program_ex(kBlitVs, kBlitFs, 0);
    o.prog_pack = build_program_ex(kFullscreenVs, kPackFs, 0);
    o.prog_stencil = build_program_ex(kFullscreenVs, kStencilFs, 0);
    if (!o.prog_geometry || !o.prog_textured || !o.prog_blit || !o.prog_pack || !o.prog_stencil)
        return false;

    // The staging buffer survives a context restart and is allocated only once.
    if (!g_convert)
        g_convert = static_cast<uint8_t*>(malloc(size_t(1024) * 512 * 4));
    if (!g_convert)
        return false;
    // The hi-res and scratch images are scaled, while the upload image and the raw mirror stay at
    // 1024 x 512.
    o.hires_tex = make_texture(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
    o.scratch_tex = make_texture(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
    o.upload_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    o.raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const uint8_t zero_rgba[4] = {0, 0, 0, 0};
    const uint16_t zero_word = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, o.upload_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero_rgba);
    glBindTexture(GL_TEXTURE_2D, o.raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_word);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glFinish();

    glGenRenderbuffers(1, &o.depth_stencil_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, o.depth_stencil_rb);
    // The stencil of this buffer is where the blit passes keep the mask bit of each hi-res pixel.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * s, 512 * s);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    o.hires_fbo = make_color_fbo(o.hires_tex);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, o.depth_stencil_rb);
    // Each make_color_fbo leaves its framebuffer bound, so each check below tests the one just
    // made.
    bool complete = framebuffer_complete();
    if (complete) {
        o.raw_fbo = make_color_fbo(o.raw_tex);
        complete = framebuffer_complete();
    }
    if (complete) {
        o.scratch_fbo = make_color_fbo(o.scratch_tex);
        complete = framebuffer_complete();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete)
        return false;

    o.tex_full_locs = textured_locations(o.prog_textured);
    if (o.prog_tex_point[0])
        o.tex_point_locs[0] = textured_locations(o.prog_tex_point[0]);
    use_textured_locations(o.tex_full_locs);
    o.blit_shift = glGetUniformLocation(o.prog_blit, "u_shift");
    o.blit_src = glGetUniformLocation(o.prog_blit, "u_src");
    o.blit_src_div = glGetUniformLocation(o.prog_blit, "u_src_div");
    o.blit_src_off = glGetUniformLocation(o.prog_blit, "u_src_off");
    o.blit_maskset = glGetUniformLocation(o.prog_blit, "u_maskset");
    o.blit_stp_pass = glGetUniformLocation(o.prog_blit, "u_stp_pass");
    o.pack_hr = glGetUniformLocation(o.prog_pack, "u_hr");
    o.pack_scale = glGetUniformLocation(o.prog_pack, "u_scale");
    o.stencil_src = glGetUniformLocation(o.prog_stencil, "u_src");
    o.geo_xscale = glGetUniformLocation(o.prog_geometry, "u_xscale");
    o.geo_xcenter = glGetUniformLocation(o.prog_geometry, "u_xcenter");
    o.geo_xoff = glGetUniformLocation(o.prog_geometry, "u_xoff");
    o.geo_xhalf = glGetUniformLocation(o.prog_geometry, "u_xhalf");
    o.geo_shift = glGetUniformLocation(o.prog_geometry, "u_shift");

    // Shifts GL's pixel centres onto the console's integer grid.
    const float shift = 0.5f / float(s) - 0.015625f;
    // With this formula, scale 1 gives a shift of 0.484375 and scale 2 gives 0.234375.
    // use_textured_program repeats the same formula for the variants it builds later.
    set_position_defaults(o.prog_geometry, o.geo_xscale, o.geo_xcenter, o.geo_xoff, o.geo_xhalf, o.geo_shift, shift);
    set_position_defaults(o.prog_textured, o.tex_xscale, o.tex_xcenter, o.tex_xoff, o.tex_xhalf, o.tex_shift, shift);
    if (o.prog_tex_point[0]) {
        const TexLocations& p = o.tex_point_locs[0];
        set_position_defaults(o.prog_tex_point[0], p.xscale, p.xcenter, p.xoff, p.xhalf, p.shift, shift);
    }
    glUseProgram(o.prog_blit);
    glUniform1f(o.blit_shift, shift);
    glUseProgram(0);

    // Geometry vertices are 6 floats (24 bytes): position, then colour at byte 8. Textured
    // vertices are 20 floats (80 bytes) in the location order of kTexturedVs. Blit vertices are
    // one position of 2 floats.
    const Attribute geometry[] = {{0, 2, 0}, {1, 4, 8}};
    make_vertex_array(&o.vao_geometry, &o.vbo_geometry, 24, geometry, 2);
    const Attribute textured[] = {{0, 2, 0},  {1, 2, 8},  {2, 4, 16}, {3, 2, 32}, {4, 2, 40},
                                  {5, 1, 48}, {6, 1, 52}, {7, 4, 56}, {8, 1, 72}, {9, 1, 76}};
    make_vertex_array(&o.vao_textured, &o.vbo_textured, 80, textured, 10);
    const Attribute blit[] = {{0, 2, 0}};
    make_vertex_array(&o.vao_blit, &o.vbo_blit, 8, blit, 1);
    glGenVertexArrays(1, &o.vao_fullscreen);

    // The hi-res colour and all stencil bits start at zero, with the stencil write mask opened to
    // 0xFF first.
    glBindFramebuffer(GL_FRAMEBUFFER, o.hires_fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

} // namespace

// Picks the textured program for a batch. Variants other than 0 are built on first request, and a
// failed build sets a bit in tex_point_failed so it is never retried. A missing variant falls back
// to variant 0, and a missing variant 0 falls back to the full program.
void use_textured_program(bool point_only, int features) {
    Objects& o = g_obj;
    features &= kTexVariants - 1;
    if (point_only && features && !o.prog_tex_point[features] && !(o.tex_point_failed & (1u << features))) {
        // Built on first use: a game needs few of them.
        o.prog_tex_point[features] = build_textured_program(true, features);
        if (o.prog_tex_point[features]) {
            TexLocations& l = o.tex_point_locs[features];
            l = textured_locations(o.prog_tex_point[features]);
            set_position_defaults(o.prog_tex_point[features], l.xscale, l.xcenter, l.xoff, l.xhalf, l.shift,
                                  0.5f / float(g_state.scale) - 0.015625f);
        } else {
            o.tex_point_failed |= 1u << features;
        }
    }
    if (point_only && !o.prog_tex_point[features])
        features = 0;
    // The full program is also chosen whenever point sampling is not asked for, whatever the
    // features.
    const bool point = point_only && o.prog_tex_point[features];
    use_textured_locations(point ? o.tex_point_locs[features] : o.tex_full_locs);
    glUseProgram(point ? o.prog_tex_point[features] : o.prog_textured);
}

} // namespace gl_render

using namespace gl_render;

extern "C" {

unsigned build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source) {
    GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex_source);
    GLuint fs = compile_stage(GL_FRAGMENT_SHADER, fragment_source);
    if (!vs || !fs) {
        if (vs)
            glDeleteShader(vs);
        if (fs)
            glDeleteShader(fs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // The output bindings must be set before linking, because they only take effect at link time.
    if (dual_source) {
        glBindFragDataLocationIndexed(program, 0, 0, "frag");
        glBindFragDataLocationIndexed(program, 0, 1, "blend_factor");
    }
    glLinkProgram(program);
    // The program keeps the linked stages, so the shader objects are deleted here.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        printf("tarnis: GL program link failed: %s\n", log);
        return 0;
    }
    return program;
}

// Returns 1 with the pipeline ready, or 0 with no context, in which case the caller falls back to
// software. A context already open is shut down first, which includes reading the GPU's draws back
// into the CPU copy.
int gl_renderer_init_context(SDL_Window* window) {
    State& st = g_state;
    if (st.context)
        gl_renderer_shutdown();
    st.window = window;
    // These attributes have to be set before the context is created to apply to it. The stencil is
    // needed for the mask bit.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        printf("tarnis: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
        return 0;
    }
    st.context = context;
    if (!SDL_GL_MakeCurrent(window, context)) {
        printf("tarnis: MakeCurrent failed (%s)\n", SDL_GetError());
        destroy_context();
        return 0;
    }
    apply_swap_interval();
    // Made current, the back buffer has the window's size, and keeps it
    // until the first swap.
    sdl3_window_server_size(window, &st.swap_w, &st.swap_h);
    st.swapped = 0;

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte* version = glGetString(GL_VERSION);
    printf("tarnis: OpenGL context created (%s)\n", version ? reinterpret_cast<const char*>(version) : "?");

    if (!load_procs() || !build_pipeline()) {
        printf("tarnis: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
        destroy_context();
        return 0;
    }
    // The coherence reset queues all of VRAM, but raster_ok is still 0 at this point, so the
    // upload waits for the first flush after start.
    coherence_reset();
    draw_reset();
    wide_reset();
    st.cpu_frame_w = st.cpu_frame_h = 0;
    st.raster_ok = 1;
    if (st.cpu_auth_dual)
        printf("tarnis: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, no FBO readback)\n",
               st.scale);
    else
        printf("tarnis: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
               "copy/upload)\n",
               st.scale);
    fflush(stdout);
    return 1;
}

void gl_renderer_set_swap_interval(int interval) {
    // The interval is stored even without a context, and the next gl_renderer_init_context applies
    // it.
    g_state.swap_interval = interval;
    if (g_state.context)
        apply_swap_interval();
}

int gl_renderer_swap_interval(void) {
    return g_state.swap_interval;
}

void gl_renderer_shutdown(void) {
    State& st = g_state;
    if (st.context) {
        // The GPU's draws are read into the CPU copy while the context still exists, so the
        // software renderer carries on from the same VRAM.
        ensure_cpu();
        destroy_context();
    }
    free(g_convert);
    g_convert = nullptr;
    st.raster_ok = 0;
    st.depth24 = 0;
    st.band_valid = 0;
    present_shutdown();
    wide_reset();
    g_obj = Objects{};
}

} // extern "C"
