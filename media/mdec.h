// MDEC video decoder.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0x1F801820: data port (pops decoder output); 0x1F801824: status word.
uint32_t mdec_read(uint32_t address);
// 0x1F801820: command or parameter word; 0x1F801824: control word.
void mdec_write(uint32_t address, uint32_t value);

#ifdef __cplusplus
}
#endif
