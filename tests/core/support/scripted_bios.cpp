/*
 * Backs a scripted BIOS. A fixed table of up to 256 C++ functions keyed by physical PC stands in
 * for guest code, a 2 MB array serves as RAM through the bus callbacks, and a fixed event log
 * records what the scripted functions did. reset clears all of this and wires a CPUState to the
 * bus. define, activate and the kernel-table writers then build a scene before the scheduler runs.
 * A dispatch looks up the PC and, when nothing is registered there, hands the PC to the trap path
 * and follows whatever PC it leaves.
 */
#include "tests/core/support/scripted_bios.h"

#include "core/bios.h"
#include "core/scheduler.h"
#include "core/traps.h"

#include <string.h>

namespace scripted {

uint8_t ram[kRamSize];

namespace {

constexpr int kMaxFunctions = 256;
struct Function {
    uint32_t phys;
    GuestFn fn;
};
Function s_functions[kMaxFunctions];
int s_function_count = 0;
Event s_events[kMaxEvents];
int s_event_count = 0;

bool ram_offset(uint32_t address, uint32_t* offset) {
    // Masking with 0x1FFFFFFF folds the KUSEG, KSEG0 and KSEG1 views onto one physical address.
    // Physical addresses below 8 MB mirror the 2 MB array four times: 0xA0230000 becomes physical
    // 0x230000, which is offset 0x30000.
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys >= 0x800000)
        return false;
    *offset = phys & (kRamSize - 1);
    return true;
}

GuestFn lookup(uint32_t pc) {
    uint32_t phys = pc & 0x1FFFFFFF;
    // This is a linear search; if a PC was defined twice, the first definition wins.
    for (int i = 0; i < s_function_count; i++)
        if (s_functions[i].phys == phys)
            return s_functions[i].fn;
    return nullptr;
}

void run(CPUState* cpu, uint32_t pc) {
    // Unknown PCs go through the trap path, which may resolve a trampoline.
    for (int hops = 0; hops < 16 && pc; hops++) {
        GuestFn fn = lookup(pc);
        if (fn) {
            // A scripted function left by longjmp skips the decrement below; reset sets the depth
            // back to 0.
            g_psx_dispatch_depth++;
            fn(cpu);
            g_psx_dispatch_depth--;
            return;
        }
        // pc is cleared first so that a trap path which resolves nothing leaves 0 and the loop
        // ends.
        cpu->pc = 0;
        psx_unknown_dispatch(cpu, pc, pc & 0x1FFFFFFF);
        pc = cpu->pc;
    }
}

void dispatch(CPUState* cpu, uint32_t pc) {
    run(cpu, pc);
}

void dispatch_call(CPUState* cpu, uint32_t target, uint32_t) {
    run(cpu, target);
    // A call always ends with pc 0, whatever the return address was.
    cpu->pc = 0;
}

} // namespace

BiosImageHeader header;
BiosBackend backend;

uint32_t read_word(uint32_t address) {
    uint32_t offset, v = 0;
    // Addresses are aligned down, so a word read at 0x80001002 reads 0x80001000. Reads outside RAM
    // give 0 and writes there are dropped; the same holds for halves and bytes.
    if (ram_offset(address & ~3u, &offset))
        memcpy(&v, ram + offset, 4);
    return v;
}
void write_word(uint32_t address, uint32_t value) {
    uint32_t offset;
    if (ram_offset(address & ~3u, &offset))
        memcpy(ram + offset, &value, 4);
}
uint32_t read_half(uint32_t address) {
    uint32_t offset;
    uint16_t v = 0;
    if (ram_offset(address & ~1u, &offset))
        memcpy(&v, ram + offset, 2);
    return v;
}
void write_half(uint32_t address, uint32_t value) {
    uint32_t offset;
    uint16_t v = (uint16_t)value;
    if (ram_offset(address & ~1u, &offset))
        memcpy(ram + offset, &v, 2);
}
uint32_t read_byte(uint32_t address) {
    uint32_t offset;
    return ram_offset(address, &offset) ? ram[offset] : 0;
}
void write_byte(uint32_t address, uint32_t value) {
    uint32_t offset;
    if (ram_offset(address, &offset))
        ram[offset] = (uint8_t)value;
}

void reset(CPUState* cpu) {
    memset(ram, 0, sizeof ram);
    s_function_count = 0;
    s_event_count = 0;
    memset(&header, 0, sizeof header);
    header.image_id = "scripted";
    // The backend record is rebuilt after the header is zeroed and given the "scripted" image id,
    // so it points at the freshly cleared header.
    backend = BiosBackend{&header, dispatch, dispatch_call, nullptr, 0};
    memset(cpu, 0, sizeof *cpu);
    cpu->read_word = read_word;
    cpu->write_word = write_word;
    cpu->read_half = read_half;
    cpu->write_half = write_half;
    cpu->read_byte = read_byte;
    cpu->write_byte = write_byte;
    cpu->load_pending_reg = 32;
    g_psx_dispatch_depth = 0;
}

void define(uint32_t pc, GuestFn fn) {
    // Definitions beyond the 256th are dropped without notice.
    if (s_function_count < kMaxFunctions)
        s_functions[s_function_count++] = Function{pc & 0x1FFFFFFF, fn};
}

void activate() {
    psx_bios_activate(&backend);
}

void write_kernel_tables(uint32_t pcb, uint32_t array, uint32_t count, uint32_t current) {
    write_word(0x108, pcb);
    write_word(0x110, array);
    // The array's size is stored in bytes, at 192 bytes per TCB, so two TCBs store 384. The PCB's
    // first word holds the current TCB.
    write_word(0x114, count * 192);
    write_word(pcb, current);
}

void write_tcb(uint32_t tcb, uint32_t status, uint32_t resume_pc) {
    write_word(tcb, status);
    write_word(tcb + 0x88, resume_pc);
}

void write_tcb_register(uint32_t tcb, int reg, uint32_t value) {
    // Register r goes to TCB offset 0x0C + 4 * (r - 1), so r17 lands at 0x4C.
    write_word(tcb + 0x0C + 4 * (reg - 1), value);
}

void two_thread_scene(CPUState* cpu, GuestFn thread_a, GuestFn thread_b, GuestFn handler) {
    reset(cpu);
    define(kThreadPcA, thread_a);
    define(kThreadPcB, thread_b);
    define(kThreadHandler, handler);
    activate();
    // Together these two instructions put 0x80010000 + 0x2340 = 0x80012340, which is
    // kThreadHandler, into k0.
    write_word(0x80000080, 0x3C1A8001); // lui k0, 0x8001
    write_word(0x80000084, 0x275A2340); // addiu k0, k0, 0x2340
    // Thread A's TCB is written as the current one.
    write_kernel_tables(kThreadPcb, kThreadArray, 2, kThreadTcbA);
    write_tcb(kThreadTcbA, PSX_TCB_RUNNABLE, kThreadPcA);
    write_tcb(kThreadTcbB, PSX_TCB_RUNNABLE, kThreadPcB);
    write_word(kThreadTcbA + 0x94, 0x404); // IEc and IM2 once popped
    write_word(kThreadTcbB + 0x94, 0x404);
}

void log(uint32_t what, uint32_t a, uint32_t b, uint32_t c) {
    // Events beyond the 1,024th are dropped.
    if (s_event_count < kMaxEvents)
        s_events[s_event_count++] = Event{what, a, b, c};
}
int event_count() {
    return s_event_count;
}
// There is no bounds check: i must be below event_count().
const Event& event(int i) {
    return s_events[i];
}

} // namespace scripted
