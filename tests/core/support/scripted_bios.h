// A scripted BIOS backend for machine-core tests: guest "code" is a table of
// C++ functions keyed by physical PC, guest memory is a RAM array owned by the
// test, and the kernel tables (PCB, TCB array, TCBs) are written by helpers.
//
// Scripted guest functions may be left by longjmp: they hold only trivially
// destructible locals and log into the fixed-size event log instead of
// asserting; tests assert after psx_scheduler_run returns.
#pragma once

#include "core/bios.h"
#include "core/cpu_state.h"

#include <stdint.h>

namespace scripted {

using GuestFn = void (*)(CPUState* cpu);

constexpr uint32_t kRamSize = 0x200000;
extern uint8_t ram[kRamSize];

// Bus over `ram`: KUSEG/KSEG0/KSEG1 mirrors of RAM; everything else reads 0.
uint32_t read_word(uint32_t address);
void write_word(uint32_t address, uint32_t value);
uint32_t read_half(uint32_t address);
void write_half(uint32_t address, uint32_t value);
uint32_t read_byte(uint32_t address);
void write_byte(uint32_t address, uint32_t value);

// Clears RAM, the function table, the event log and the header, zeroes `cpu`
// and wires it to the bus above.
void reset(CPUState* cpu);

// Registers `fn` as the guest code at `pc` (looked up by physical address).
void define(uint32_t pc, GuestFn fn);

// The backend record; its header fields may be changed before activation.
extern BiosImageHeader header;
extern BiosBackend backend;
void activate();

// Kernel tables: PCB at `pcb`, `count` TCBs from `array`.
void write_kernel_tables(uint32_t pcb, uint32_t array, uint32_t count, uint32_t current);
void write_tcb(uint32_t tcb, uint32_t status, uint32_t resume_pc);
void write_tcb_register(uint32_t tcb, int reg, uint32_t value);

// Two runnable threads for scheduler tests: A at kThreadPcA (current) and B at
// kThreadPcB, both resuming with IEc and IM2 set, and a guest exception handler
// at kThreadHandler that the vector at 0x80000080 jumps to. Resets `cpu`,
// defines the three functions and activates the backend.
constexpr uint32_t kThreadPcb = 0x80010000;
constexpr uint32_t kThreadArray = 0x80020000;
constexpr uint32_t kThreadTcbA = kThreadArray;
constexpr uint32_t kThreadTcbB = kThreadArray + 192;
constexpr uint32_t kThreadPcA = 0x80030000;
constexpr uint32_t kThreadPcB = 0x80031000;
constexpr uint32_t kThreadHandler = 0x80012340;
void two_thread_scene(CPUState* cpu, GuestFn thread_a, GuestFn thread_b, GuestFn handler);

// Event log: up to 1,024 records of four words.
struct Event {
    uint32_t what, a, b, c;
};
constexpr int kMaxEvents = 1024;
void log(uint32_t what, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);
int event_count();
const Event& event(int i);

} // namespace scripted
