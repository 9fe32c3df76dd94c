/*
 * Builds a small machine around one device. A zero-filled BIOS file, written once per process into
 * a temporary folder, initialises the bus; then the cycle counter is reset, every interrupt is
 * unmasked and the device trace is armed and cleared. Time moves only through step, which adds to
 * the global cycle counter, resyncs the event schedule to it and then calls the device's advance;
 * run_to_event steps by the device's own cycles_to answer. Destruction disarms the trace, closes
 * I_MASK and removes the folder that dir makes on first use.
 */
#include "tests/media/support/device_harness.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "host/present.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace device_harness {

namespace {

// One zero BIOS image per process, removed at exit.
struct ZeroBios {
    // dir must stay declared before file, since members initialise in declaration order and file
    // is built from dir.
    std::string dir = make_temp_dir();
    std::string file = dir + "/zero_bios.bin";
    ZeroBios() { std::ofstream(file, std::ios::binary).write(std::string(PSX_BIOS_SIZE, '\0').data(), PSX_BIOS_SIZE); }
    ~ZeroBios() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string& zero_bios() {
    // Built once, on the first call, and destroyed at process exit, which removes the folder.
    static const ZeroBios bios;
    return bios.file;
}

} // namespace

std::string make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnis-device-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed; on
    // failure the constructor throws.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("device harness: cannot create a temporary directory");
    return pattern;
}

Harness::Harness(Device device) : device_(device) {
    memory_init(zero_bios().c_str());
    psx_cycles_reset_for_boot();
    i_stat = 0;
    // A fully open mask lets every raise reach i_stat.
    i_mask = 0xFFFFFFFFu;
    s_frame_count = 0;
    device_trace_arm(1);
    device_trace_reset();
}

Harness::~Harness() {
    device_trace_arm(0);
    // Closes the mask and disarms the trace, so code that runs after the harness sees neither.
    i_mask = 0;
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

uint64_t Harness::now() const {
    return psx_cycle_count;
}

void Harness::step(uint32_t n) {
    psx_cycle_count += n;
    // Keep the event schedule in step, so that a bus access does not replay
    // these cycles through every device.
    psx_schedule_resync(psx_cycle_count);
    device_.advance(n);
}

uint32_t Harness::run_to_event(uint32_t mask) {
    const uint32_t d = device_.cycles_to(mask);
    if (d != 0xFFFFFFFFu)
        step(d);
    return d;
}

void Harness::set_frame(uint64_t frame) {
    s_frame_count = frame;
}

std::vector<DeviceTraceEntry> Harness::raises(uint32_t source) const {
    // The trace keeps at most DEVICE_TRACE_CAPACITY entries, so the buffer takes the smaller count
    // and is cut to what device_trace_get copied.
    std::vector<DeviceTraceEntry> all(
        size_t(device_trace_total() < DEVICE_TRACE_CAPACITY ? device_trace_total() : DEVICE_TRACE_CAPACITY));
    all.resize(device_trace_get(all.data(), uint32_t(all.size())));
    std::vector<DeviceTraceEntry> out;
    for (const DeviceTraceEntry& e : all)
        if (e.source == source)
            out.push_back(e);
    return out;
}

const std::string& Harness::dir() {
    // Created on the first call and removed by the destructor.
    if (dir_.empty())
        dir_ = make_temp_dir();
    return dir_;
}

} // namespace device_harness
