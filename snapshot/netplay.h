// Netplay entry points. This configuration carries no network component:
// they report that no session exists.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int psx_netplay_active(void);
// Basic-block PC a rollback session pinned for presentation, 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);

#ifdef __cplusplus
}
#endif
