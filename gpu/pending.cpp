// Stand-ins for graphics-pipeline services whose modules are not built yet.
// Each answers as its module does when switched off and is deleted when its
// module lands.
#include "gpu/gpu_core.h"
