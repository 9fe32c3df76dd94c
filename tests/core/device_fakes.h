// Recording fakes of the devices and hooks the machine core calls: the GPU,
// DMA, CD-ROM, MDEC, SPU and serial port, plus the loader, data-shard,
// lockstep, debug-trace and kernel-bless hooks of the bus. Linked with
// SUBSTITUTES, they replace the runtime's stand-ins in the test binary; add
// mmio_sync_fake.cpp for a device sync that only records its call. Every call
// is logged with its arguments; reads and cycles-to-event answers are
// programmable.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fakes {

struct Call {
    std::string fn;
    uint32_t a = 0, b = 0, c = 0, d = 0; // the arguments in order
    bool ram_changed = false;            // for store-path hooks: the watched RAM word already differed
    bool operator==(const Call& o) const { return fn == o.fn && a == o.a && b == o.b && c == o.c && d == o.d; }
};

extern std::vector<Call> calls;
// When false, nothing is logged (long runs that would log millions of calls).
extern bool recording;

// Forgets the log and every programmed answer.
void reset();
// What a read function (for example "sio_read") returns, whatever the address;
// also the answer of cdrom_load_in_progress.
void set_read(const std::string& fn, uint32_t value);
// What a cycles-to-event function (for example "cdrom_cycles_to_irq") answers.
void set_cycles(const std::string& fn, uint32_t cycles);
// A cycles-to-event function answers "K - psx_cycle_count" while the count is
// below K, and no event afterwards.
void set_event_at(const std::string& fn, uint64_t cycle);
// The CD-ROM raises interrupt line 2 once, when it is advanced to `cycle`
// (its cycles-to-event answer counts down to that cycle).
void set_cdrom_irq_at(uint64_t cycle);
// The answer of sio_card_should_hold_imask_bit7.
void set_hold_imask_bit7(int hold);
// Store-path hooks note whether this RAM word (offset) already holds a new value.
void watch_ram_word(uint32_t offset);

// The calls to device functions (GPU, DMA, CD-ROM, MDEC, SPU, serial port), in order.
std::vector<Call> device_calls();
// The calls whose function name is `fn`, in order.
std::vector<Call> calls_to(const std::string& fn);
std::string describe(const std::vector<Call>& v);

} // namespace fakes
