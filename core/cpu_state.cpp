// Reset state of the guest CPU record.
#include "core/cpu_state.h"

#include "core/bus.h"
#include "core/icache.h"
#include "core/interrupts.h"

#include <string.h>

extern "C" {

void psx_cpu_reset(CPUState* cpu) {
    memset(cpu, 0, sizeof *cpu);
    // The memset leaves 0 here, which would name register 0; 32 is the scoreboard's value for no
    // load pending.
    cpu->load_pending_reg = 32;
    psx_icache_reset();
    // The memset cleared the bus function pointers, so all six handlers must be wired again after
    // it.
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    cpu->pc = 0xBFC00000u;
    cpu->cop0[PSX_COP0_SR] = 0x00400000u;
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
}

} // extern "C"
