#version 450
// Untextured colour, rounded to the 5-bit step the software rasteriser
// would store: it truncates Gouraud colours along each edge towards the
// upper vertex and along each span towards the left edge. A channel that
// grows to the right is therefore floored and one that shrinks is raised;
// without a horizontal change the vertical direction decides. A step is
// written as step x 8 on the 8-bit target, the form uploads use, so that
// fixed-function blending adds, halves and quarters whole steps exactly.
layout(location = 0) noperspective in vec4 v_color;
layout(location = 0) out vec4 o_color;
void main() {
    vec3 c = v_color.rgb * 31.0;
    vec3 gx = dFdx(c), gy = dFdy(c);
    // Interpolating equal values still leaves a few ulps of slope.
    const float flat_slope = 1.0e-4;
    vec3 down = floor(c + 1.0 / 256.0), up = ceil(c - 1.0 / 256.0);
    vec3 steps;
    for (int i = 0; i < 3; i++) {
        bool grows = gx[i] > flat_slope || (abs(gx[i]) <= flat_slope && gy[i] >= -flat_slope);
        steps[i] = grows ? down[i] : up[i];
    }
    o_color = vec4(clamp(steps, 0.0, 31.0) * (8.0 / 255.0), v_color.a);
}
