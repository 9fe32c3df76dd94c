// The platform layer's readers of what other programs publish: the desktop
// settings manager's block (XSETTINGS), from which the double-click time
// comes.
#include "platform/double_click.h"
#include "tests/fuzz/fuzz_support.h"

#include <vector>

namespace {

using fuzz::Outcome;

// The property's bytes as the settings manager left them. A time read is
// within the range the reader promises, and the reader gives the same
// answer again (it keeps no state between blocks).
Outcome xsettings(const uint8_t* data, size_t size) {
    int ms = -7;
    const bool found = double_click_from_xsettings(data, size, &ms);
    if (!found) {
        FUZZ_REQUIRE("xsettings", ms == -7);
        return fuzz::kRefused;
    }
    FUZZ_REQUIRE("xsettings", ms >= 1 && ms <= 5000);
    int again = -7;
    FUZZ_REQUIRE("xsettings", double_click_from_xsettings(data, size, &again) && again == ms);
    return fuzz::kAccepted;
}
FUZZ_HARNESS(xsettings, xsettings);

} // namespace
