// A machine freshly reset for each test: RAM and registers cleared through
// memory_init with a generated BIOS image, counters zeroed, fakes emptied,
// the game not started, no CPU registered.
#pragma once

#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "debug/debug_server.h"
#include "tests/core/device_fakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace machine_test {

// Writes `size` bytes of a fixed pseudo-random pattern to a file under the
// test directory and returns its path. Test processes run in parallel and
// share the file, so it appears whole, through a rename.
inline std::string write_bios_file(const std::string& name, size_t size) {
    std::filesystem::create_directories(TARNIS_TEST_TMP);
    std::string path = std::string(TARNIS_TEST_TMP) + "/" + name;
    std::vector<char> bytes(size);
    uint32_t x = 0x12345678u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = char(x >> 24);
    }
    const std::string partial = path + "." + std::to_string(getpid());
    std::ofstream(partial, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    std::filesystem::rename(partial, path);
    return path;
}

class Machine : public ::testing::Test {
  protected:
    CPUState cpu{};

    void SetUp() override {
        static const std::string bios = write_bios_file("machine_fixture_bios.bin", PSX_BIOS_SIZE);
        memory_init(bios.c_str());
        timers_init();
        fntrace_set_game_range(0);
        debug_server_set_cpu(nullptr);
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        g_debug_last_store_pc = 0;
        fakes::reset();
    }

    void TearDown() override {
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        debug_server_set_cpu(nullptr);
    }
};

} // namespace machine_test
