// A device sync that only records its call, for bus tests that watch which
// device functions an access reaches. Tests of the real sync leave it out.
#include "core/cycles.h"
#include "tests/core/device_fakes.h"

extern "C" void psx_devices_mmio_sync(void) {
    if (fakes::recording)
        fakes::calls.push_back(fakes::Call{"psx_devices_mmio_sync"});
}
