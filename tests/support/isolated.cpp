// Linked into the binaries marked ISOLATED (tests/CMakeLists.txt), whose cases
// each need a process of their own: the binary isolates them whenever it runs,
// directly as under ctest. The test main reads the switch in main, after this
// initialiser; TARNIS_TEST_ISOLATE=0, which the test main gives the children it
// starts (and a user may give to run the cases in one process), stays as set.
#include <stdlib.h>

namespace {

[[maybe_unused]] const int g_isolated_by_default = setenv("TARNIS_TEST_ISOLATE", "1", 0);

} // namespace
