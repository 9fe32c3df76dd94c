// The GPU over the recording backend, installed through the real renderer
// switch (the test binary substitutes gl_backend_get), freshly initialised
// for every test.
#pragma once

#include "gpu/gpu.h"
#include "gpu/widescreen/ws_state.h"
#include "recording_backend.h"

#include <gtest/gtest.h>
#include <initializer_list>

class GpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(gr_backend(), 1);
        ws_fb_n = 0;
        gpu_init();
        recording::clear();
    }

    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            gpu_write_gp0(w);
    }

    static uint16_t vram_at(uint32_t x, uint32_t y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
};
