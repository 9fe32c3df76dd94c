// Stand-ins for media modules that are not built yet.
#include "media/spu.h"
