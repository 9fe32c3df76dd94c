// A small machine for testing one device through its own functions: the
// real bus over a zero BIOS (as guest-run uses), the real interrupt
// controller with I_MASK open, and the device trace armed. Time moves only
// when the test says: step(n) adds n to the cycle counter and then calls
// the device's advance function, as the event schedule does.
#pragma once

#include "debug/device_trace.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace device_harness {

struct Device {
    void (*advance)(uint32_t cycles);
    uint32_t (*cycles_to)(uint32_t mask); // 0xFFFFFFFF: nothing due
};

// A fresh, empty directory under the system temporary directory; removed
// with its contents when the harness that made it is destroyed.
std::string make_temp_dir();

class Harness {
  public:
    explicit Harness(Device device);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    uint64_t now() const;
    // Adds n to the cycle counter, then calls the device's advance(n).
    void step(uint32_t n);
    // Steps by exactly the device's cycles-to answer (under `mask`) and
    // returns it; 0xFFFFFFFF, without stepping, when nothing is due.
    uint32_t run_to_event(uint32_t mask = 0xFFFFFFFFu);
    // Steps in events until `done` holds or `limit` cycles passed; false on the limit.
    template <class Pred> bool run_until(Pred done, uint64_t limit) {
        const uint64_t end = now() + limit;
        while (!done()) {
            if (now() >= end)
                return false;
            uint32_t d = device_.cycles_to(0xFFFFFFFFu);
            if (d == 0xFFFFFFFFu || now() + d > end)
                d = uint32_t(end - now());
            step(d);
        }
        return true;
    }

    void set_frame(uint64_t frame);
    // Device-trace entries of one interrupt source, oldest first.
    std::vector<DeviceTraceEntry> raises(uint32_t source) const;
    // A directory of this harness's own for disc images and other files.
    const std::string& dir();

  private:
    Device device_;
    std::string dir_;
};

} // namespace device_harness
