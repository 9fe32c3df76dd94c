/* The launcher's mod records and table seen from C: the mods page and the
   provider must lay them out the same in both languages (LP64). */
#include "mods/launcher_mods.h"

#include <stddef.h>

#define LAYOUT(check, what) _Static_assert(check, what);
#include "launcher_mods_layout.inc"
