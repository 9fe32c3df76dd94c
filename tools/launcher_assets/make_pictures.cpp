// Writes the launcher's pictures as uncompressed TGA files into the folder
// given: simple flat drawings of our own. The controller pictures are 24-bit
// on a flat key colour (the launcher keys it out); the others carry alpha.
#include <stdint.h>
#include <stdio.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Channels are held red, green, blue, alpha; write_tga reorders them to the blue-first order TGA
// stores.
struct Rgba {
    uint8_t r, g, b, a;
};

struct Picture {
    int w, h;
    std::vector<Rgba> px;
    // Pixels are row-major, pixel (x, y) at index y * w + x; the size_t products keep large
    // pictures from overflowing int.
    Picture(int width, int height, Rgba fill) : w(width), h(height), px(size_t(width) * size_t(height), fill) {}
    // Fills the half-open box x0 <= x < x1, y0 <= y < y1 and skips pixels outside the picture, so
    // a box may overhang the edges and an inverted box draws nothing.
    void rect(int x0, int y0, int x1, int y1, Rgba c) {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (x >= 0 && y >= 0 && x < w && y < h)
                    px[size_t(y) * size_t(w) + size_t(x)] = c;
    }
    // Tests each pixel's centre against the radius, giving hard edges with no blending: in a badge
    // with radius 22 at 24, pixel (2, 24) lies about 21.5 away and is filled, while pixel (1, 24)
    // lies about 22.5 away and is not.
    void disc(float cx, float cy, float r, Rgba c) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) <= r)
                    px[size_t(y) * size_t(w) + size_t(x)] = c;
    }
};

bool write_tga(const std::string& path, const Picture& p, bool alpha) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    uint8_t header[18] = {};
    header[2] = 2; // uncompressed true colour
    // Width and height are 16-bit little-endian values, so 320 is written as the bytes 0x40, 0x01.
    header[12] = uint8_t(p.w & 0xFF);
    header[13] = uint8_t(p.w >> 8);
    header[14] = uint8_t(p.h & 0xFF);
    header[15] = uint8_t(p.h >> 8);
    header[16] = alpha ? 32 : 24;
    // The low bits give the alpha depth (8, or none), and 0x20 marks a top-left origin, so px can
    // be written in its own top-down row order.
    header[17] = uint8_t((alpha ? 8 : 0) | 0x20); // rows top to bottom
    fwrite(header, 1, sizeof header, f);
    for (const Rgba& c : p.px) {
        const uint8_t bgra[4] = {c.b, c.g, c.r, c.a};
        // 24-bit output writes only blue, green and red, so the pad pictures carry transparency
        // only through the key colour.
        fwrite(bgra, 1, alpha ? 4 : 3, f);
    }
    // fclose's result is the only check made after opening; it also reports errors raised while
    // flushing buffered writes.
    return fclose(f) == 0;
}

Picture pad(Rgba body, bool sticks) {
    const Rgba key = {255, 0, 255, 255};
    Picture p(320, 200, key);
    p.rect(60, 50, 260, 130, body);
    p.disc(70, 110, 52, body);
    p.disc(250, 110, 52, body);
    const Rgba dark = {40, 44, 56, 255};
    p.rect(52, 86, 92, 98, dark);
    p.rect(66, 72, 78, 112, dark);
    p.disc(250, 76, 9, {70, 200, 160, 255});
    p.disc(272, 98, 9, {230, 80, 90, 255});
    p.disc(228, 98, 9, {220, 120, 200, 255});
    p.disc(250, 120, 9, {90, 140, 230, 255});
    if (sticks) {
        p.disc(125, 140, 20, dark);
        p.disc(195, 140, 20, dark);
    }
    return p;
}

Picture badge(Rgba colour) {
    Picture p(48, 48, {0, 0, 0, 0});
    p.disc(24, 24, 22, colour);
    return p;
}

} // namespace

// Each write_tga runs even after an earlier one fails, because &= does not short-circuit; the exit
// status is 2 for a wrong argument count, 1 if any picture failed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_pictures OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    const Rgba grey = {200, 204, 214, 255};
    ok &= write_tga(dir + "/pad.tga", pad(grey, true), false);
    ok &= write_tga(dir + "/pad_analog.tga", pad(grey, true), false);
    ok &= write_tga(dir + "/pad_digital.tga", pad(grey, false), false);

    Picture brand(96, 64, {0, 0, 0, 0});
    brand.rect(8, 8, 40, 56, {230, 60, 70, 255});
    brand.rect(40, 20, 88, 44, {60, 120, 230, 255});
    ok &= write_tga(dir + "/brand_psx.tga", brand, true);

    Picture box(240, 240, {24, 32, 52, 255});
    box.rect(20, 20, 220, 220, {40, 64, 110, 255});
    box.disc(120, 120, 60, {230, 200, 120, 255});
    ok &= write_tga(dir + "/boxart.tga", box, true);

    ok &= write_tga(dir + "/verdict_ok.tga", badge({70, 227, 155, 255}), true);
    ok &= write_tga(dir + "/verdict_warn.tga", badge({245, 178, 60, 255}), true);
    ok &= write_tga(dir + "/verdict_bad.tga", badge({230, 80, 80, 255}), true);
    ok &= write_tga(dir + "/verdict_none.tga", badge({126, 138, 163, 255}), true);

    Picture card(40, 52, {0, 0, 0, 0});
    card.rect(4, 4, 36, 48, {150, 156, 170, 255});
    card.rect(10, 36, 30, 44, {60, 66, 80, 255});
    ok &= write_tga(dir + "/memcard.tga", card, true);
    return ok ? 0 : 1;
}
