// The GPU over the software backend, VRAM cleared and scale 1 for every
// test, with helpers that read the whole of VRAM back.
#pragma once

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/software/sw_renderer.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <set>
#include <utility>

using Pixel = std::pair<int, int>; // (x, y)

class SoftwareGpu : public ::testing::Test {
  protected:
    void SetUp() override {
        gr_set_backend(0);
        sw_renderer_set_scale(1);
        gpu_init();
        // Draw area: whole VRAM.
        gp0({0xE3000000, 0xE4000000 | 511u << 10 | 1023u});
    }
    void TearDown() override { sw_renderer_set_scale(1); }

    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            gpu_write_gp0(w);
    }
    static uint32_t xy(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }
    static uint16_t at(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
    static void put(int x, int y, uint16_t p) { gpu_get_vram()[(y & 511) * 1024 + (x & 1023)] = p; }

    // Every non-zero pixel of VRAM.
    static std::set<Pixel> drawn() {
        std::set<Pixel> out;
        const uint16_t* v = gpu_get_vram();
        for (int i = 0; i < 1024 * 512; i++)
            if (v[i])
                out.insert({i % 1024, i / 1024});
        return out;
    }
    // Pixels of rows given as inclusive x spans.
    static std::set<Pixel> spans(std::initializer_list<std::initializer_list<int>> rows) {
        std::set<Pixel> out;
        for (auto r : rows) {
            auto it = r.begin();
            int y = it[0], x0 = it[1], x1 = it[2];
            for (int x = x0; x <= x1; x++)
                out.insert({x, y});
        }
        return out;
    }
    // Uploads pixels with GP0(A0).
    static void upload(int x, int y, int w, int h, const uint16_t* px) {
        gp0({0xA0000000, xy(x, y), xy(w, h)});
        for (int i = 0; i < w * h; i += 2)
            gpu_write_gp0(uint32_t(px[i]) | (i + 1 < w * h ? uint32_t(px[i + 1]) << 16 : 0));
    }
};
