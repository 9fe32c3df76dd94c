// The GTE, the console's geometry coprocessor. Translated code, generated
// libraries and the interpreter keep its 64 registers as words in CPUState
// and come here to run a command word or move a register. This module owns
// the register semantics and the unpacked working record; the arithmetic of
// the commands is in gte_commands.cpp.
#pragma once

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs one COP2 command word (the 25-bit command with sf, lm and the MVMVA
// selectors) on the GTE words of `cpu`, then reports its latency to the stall
// model. An unknown function number is a fatal halt.
void gte_execute(CPUState* cpu, uint32_t command);

// MFC2 / SWC2 source. Only the low 8 bits of `index` count; 32..255 read 0.
uint32_t gte_read_data(CPUState* cpu, uint32_t index);
// CFC2. Low 8 bits count; above 31 reads 0.
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t index);
// MTC2 / LWC2 destination. Low 8 bits count; 32 and above are ignored.
void gte_write_data(CPUState* cpu, uint32_t index, uint32_t value);
// CTC2. Low 8 bits count; above 31 ignored.
void gte_write_ctrl(CPUState* cpu, uint32_t index, uint32_t value);

// Re-establishes the canonical form of all 64 words after the CPU record was
// loaded wholesale, and drops every precise-geometry value.
void gte_canonicalize_cpu_state(CPUState* cpu);

#ifdef __cplusplus
}

namespace Tarnis::GTE {

struct GTEVector {
    int16_t x, y, z;
};

// The register file unpacked for one command.
struct GTEState {
    GTEVector v[3];
    uint32_t sxy[4]; // SXY0, SXY1, SXY2, SXYP (kept equal to SXY2)
    uint16_t sz[4];  // SZ0..SZ3
    uint32_t rgbc;   // R, G, B, CODE from low to high byte
    uint32_t rgb[3]; // colour FIFO, RGB2 newest
    uint32_t res1;
    int16_t rt[9]; // rotation matrix, row by row
    int32_t tr[3]; // TRX, TRY, TRZ
    int16_t l[9];  // light matrix
    int32_t bk[3]; // RBK, GBK, BBK
    int16_t lr[9]; // light colour matrix: LR1 LR2 LR3 / LG1.. / LB1..
    int32_t fc[3]; // RFC, GFC, BFC
    int32_t ofx, ofy;
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    int16_t ir[4];  // IR0..IR3
    int32_t mac[4]; // MAC0..MAC3
    uint16_t otz;
    int32_t lzcs, lzcr;
    uint32_t flag;
};

// Register moves on an unpacked record. They follow the CPU-record rules
// except: MTC2 to 28 sets only IR1..IR3 (there is no IRGB field), MTC2 to 29
// and 31 do nothing, MFC2 of 15 and 31 return the SXYP and LZCR fields, and
// 16-bit fields read back with the extension of their own type.
void gte_mtc2(GTEState* s, uint8_t index, uint32_t value);
uint32_t gte_mfc2(GTEState* s, uint8_t index);
void gte_ctc2(GTEState* s, uint8_t index, uint32_t value);
uint32_t gte_cfc2(GTEState* s, uint8_t index);

// Unpacks the 64 words of `cpu` into `s` and writes `s` back, as a command
// does around its arithmetic.
void gte_unpack(const CPUState* cpu, GTEState* s);
void gte_write_back(const GTEState* s, CPUState* cpu);

// The ORGB packing of IR1..IR3 (5 bits each) and the leading-bit count of LZCS.
uint32_t gte_orgb_pack(int32_t ir1, int32_t ir2, int32_t ir3);
int32_t gte_lzcr(uint32_t lzcs);

} // namespace Tarnis::GTE
#endif
