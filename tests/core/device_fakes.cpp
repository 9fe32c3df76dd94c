/*
 * Stands in for the devices and the store-path and diagnostic hooks, so core tests can see which
 * calls the bus makes, in what order and with what arguments. Each extern "C" function appends a
 * Call through record_call. Reads and cycle queries then return an answer a test configured with
 * set_read, set_cycles or set_event_at, which defaults to 0 for reads and 0xFFFFFFFF for cycle
 * counts. reset clears calls, answers and the RAM watch, and watch_ram_word makes later records
 * note whether one RAM word has changed. The CD-ROM fake can also raise interrupt 2 once the clock
 * reaches an armed cycle.
 */
#include "tests/core/device_fakes.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/lockstep.h"
#include "debug/card_trace.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/event_ring.h"
#include "debug/parity_trace.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "loader/data_shard.h"
#include "loader/overlay_loader.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"

#include <map>
#include <set>
#include <sstream>
#include <string.h>

namespace fakes {

// Every recorded call is stored here in call order, and tests read and clear it directly.
std::vector<Call> calls;
bool recording = true;

namespace {

// These are the per-function answers: a read value, a fixed cycle count, or an absolute cycle at
// which an event falls due.
std::map<std::string, uint32_t> s_reads;
std::map<std::string, uint32_t> s_cycles;
std::map<std::string, uint64_t> s_event_at;
// This value is returned by sio_card_should_hold_imask_bit7.
int s_hold_bit7;
uint64_t s_cdrom_irq_at; // 0 = none armed
bool s_watching;
// s_watch_value is the watched word as it was when the watch began, and it is never refreshed.
uint32_t s_watch_offset;
uint32_t s_watch_value;

// The set is built on first use. It names the calls that device_calls keeps, leaving out the
// advance calls, the cycle queries and the hooks.
const std::set<std::string>& device_functions() {
    static const std::set<std::string> names = {
        "gpu_read_gpuread", "gpu_read_gpustat", "gpu_set_gp0_source", "gpu_write_gp0", "gpu_write_gp1", "dma_read",
        "dma_write",        "dma_write_masked", "cdrom_read",         "cdrom_write",   "mdec_read",     "mdec_write",
        "spu_read",         "spu_write",        "sio_read",           "sio_write",     "sio_tick"};
    return names;
}

// The watched word is compared with the snapshot taken when the watch began. ram_changed is
// therefore true for every call after the word changed, not only for the call that changed it.
void record_call(const char* fn, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    if (!recording)
        return;
    Call call{fn, a, b, c, d};
    if (s_watching) {
        uint32_t now;
        memcpy(&now, memory_get_ram_ptr() + s_watch_offset, 4);
        call.ram_changed = now != s_watch_value;
    }
    calls.push_back(call);
}

// A function with no configured answer reads as 0.
uint32_t read_answer(const char* fn) {
    auto it = s_reads.find(fn);
    return it == s_reads.end() ? 0 : it->second;
}

// An absolute event time takes priority over a fixed count and is turned into the cycles
// remaining. For example, an event at 150 with the clock at 100 gives 50. Once the clock reaches
// the event time, the answer becomes 0xFFFFFFFF, the same as an unset function.
uint32_t cycles_answer(const char* fn) {
    auto at = s_event_at.find(fn);
    if (at != s_event_at.end())
        return at->second > psx_cycle_count ? uint32_t(at->second - psx_cycle_count) : 0xFFFFFFFFu;
    auto it = s_cycles.find(fn);
    return it == s_cycles.end() ? 0xFFFFFFFFu : it->second;
}

// The recording stand-ins of the store hooks want every RAM store, from the
// start of the process.
constexpr uint32_t kAllStoreHooks = PSX_STORE_HOOK_PARITY | PSX_STORE_HOOK_CARD | PSX_STORE_HOOK_WRITE_TRACE;
// The mask is set by a comma expression in a static initialiser, so every store hook is on before
// any test runs; reset restores the same mask.
[[maybe_unused]] const bool s_store_hooks_on = (g_ram_store_hooks = kAllStoreHooks, true);

} // namespace

// The watch offset and value are left as they are, but clearing s_watching stops record_call from
// reading them.
void reset() {
    calls.clear();
    recording = true;
    s_reads.clear();
    s_cycles.clear();
    s_event_at.clear();
    s_hold_bit7 = 0;
    s_cdrom_irq_at = 0;
    s_watching = false;
    g_ram_store_hooks = kAllStoreHooks;
}

void set_read(const std::string& fn, uint32_t value) {
    s_reads[fn] = value;
}
void set_cycles(const std::string& fn, uint32_t cycles) {
    s_cycles[fn] = cycles;
}
void set_event_at(const std::string& fn, uint64_t cycle) {
    s_event_at[fn] = cycle;
}
// This arms both the interrupt raised from cdrom_advance and the distance reported by
// cdrom_cycles_to_irq. Since 0 means none armed, cycle 0 cannot be armed.
void set_cdrom_irq_at(uint64_t cycle) {
    s_cdrom_irq_at = cycle;
    s_event_at["cdrom_cycles_to_irq"] = cycle;
}
void set_hold_imask_bit7(int hold) {
    s_hold_bit7 = hold;
}

// The offset is rounded down to a word boundary, and the snapshot is taken now.
void watch_ram_word(uint32_t offset) {
    s_watching = true;
    s_watch_offset = offset & ~3u;
    memcpy(&s_watch_value, memory_get_ram_ptr() + s_watch_offset, 4);
}

// Calls keep their recorded order, and only those named in device_functions are returned.
std::vector<Call> device_calls() {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (device_functions().count(c.fn))
            out.push_back(c);
    return out;
}

std::vector<Call> calls_to(const std::string& fn) {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.fn == fn)
            out.push_back(c);
    return out;
}

// Arguments are printed in hex. An empty list prints "(no calls)" so that failure messages are
// never blank.
std::string describe(const std::vector<Call>& v) {
    std::ostringstream s;
    s << std::hex;
    for (const Call& c : v)
        s << c.fn << "(0x" << c.a << ", 0x" << c.b << ", 0x" << c.c << ", 0x" << c.d << ") ";
    return v.empty() ? "(no calls)" : s.str();
}

} // namespace fakes

using fakes::cycles_answer;
using fakes::read_answer;
using fakes::record_call;

extern "C" {

// Graphics pipeline
uint32_t gpu_read_gpuread(void) {
    record_call("gpu_read_gpuread");
    return read_answer("gpu_read_gpuread");
}
uint32_t gpu_read_gpustat(void) {
    record_call("gpu_read_gpustat");
    return read_answer("gpu_read_gpustat");
}
void gpu_set_gp0_source(uint32_t address) {
    record_call("gpu_set_gp0_source", address);
}
void gpu_write_gp0(uint32_t word) {
    record_call("gpu_write_gp0", word);
}
void gpu_write_gp1(uint32_t word) {
    record_call("gpu_write_gp1", word);
}

// Disc and media devices
uint32_t dma_read(uint32_t address) {
    record_call("dma_read", address);
    return read_answer("dma_read");
}
void dma_write(uint32_t address, uint32_t value) {
    record_call("dma_write", address, value);
}
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
    record_call("dma_write_masked", address, value, mask);
}
void dma_advance(uint32_t cycles) {
    record_call("dma_advance", cycles);
}
uint32_t dma_cycles_to_irq(uint32_t mask) {
    record_call("dma_cycles_to_irq", mask);
    return cycles_answer("dma_cycles_to_irq");
}
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) {
    record_call("dma_cycles_to_deliverable_irq", mask);
    return cycles_answer("dma_cycles_to_deliverable_irq");
}
uint32_t dma_cycles_to_internal_event(void) {
    record_call("dma_cycles_to_internal_event");
    return cycles_answer("dma_cycles_to_internal_event");
}
uint32_t cdrom_read(uint32_t address) {
    record_call("cdrom_read", address);
    return read_answer("cdrom_read");
}
void cdrom_write(uint32_t address, uint32_t value) {
    record_call("cdrom_write", address, value);
}
void cdrom_advance(uint32_t cycles) {
    record_call("cdrom_advance", cycles);
    // Once the clock reaches the armed cycle, the arm is cleared before interrupt 2 is raised, so
    // it fires only once.
    if (fakes::s_cdrom_irq_at && psx_cycle_count >= fakes::s_cdrom_irq_at) {
        fakes::s_cdrom_irq_at = 0;
        psx_irq_raise(2, 0);
    }
}
uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    record_call("cdrom_cycles_to_irq", mask);
    return cycles_answer("cdrom_cycles_to_irq");
}
int cdrom_load_in_progress(void) {
    record_call("cdrom_load_in_progress");
    return int(read_answer("cdrom_load_in_progress"));
}
uint32_t mdec_read(uint32_t address) {
    record_call("mdec_read", address);
    return read_answer("mdec_read");
}
void mdec_write(uint32_t address, uint32_t value) {
    record_call("mdec_write", address, value);
}
uint32_t spu_read(uint32_t address) {
    record_call("spu_read", address);
    return read_answer("spu_read");
}
void spu_write(uint32_t address, uint32_t value) {
    record_call("spu_write", address, value);
}

// Controllers and memory cards
uint32_t sio_read(uint32_t address) {
    record_call("sio_read", address);
    return read_answer("sio_read");
}
void sio_write(uint32_t address, uint32_t value) {
    record_call("sio_write", address, value);
}
void sio_tick(int32_t cycles) {
    record_call("sio_tick", uint32_t(cycles));
}
void sio_advance(uint32_t cycles) {
    record_call("sio_advance", cycles);
}
uint32_t sio_cycles_to_irq(uint32_t mask) {
    record_call("sio_cycles_to_irq", mask);
    return cycles_answer("sio_cycles_to_irq");
}
int sio_card_should_hold_imask_bit7(void) {
    record_call("sio_card_should_hold_imask_bit7");
    return fakes::s_hold_bit7;
}
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    record_call("sio_card_handoff_on_imask", old_mask, new_mask);
}

// Hooks of the store path and the diagnostics
void debug_server_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value, uint32_t width) {
    record_call("debug_server_trace_write_check", address, old_value, new_value, width);
}
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width) {
    record_call("debug_server_trace_mmio_read", address, value, width);
}
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t width) {
    record_call("debug_server_trace_mmio_write", address, value, width);
}
void parity_trace_note_write(uint32_t offset, uint32_t width, uint32_t pc) {
    record_call("parity_trace_note_write", offset, width, pc);
}
// The fake always returns 0.
int card_data_writes_check(uint32_t offset, uint32_t value, uint32_t width) {
    record_call("card_data_writes_check", offset, value, width);
    return 0;
}
void event_ring_record_aux(int kind, unsigned detail, int aux) {
    record_call("event_ring_record_aux", kind, detail, aux);
}
void device_trace_note(uint32_t source, uint32_t detail) {
    record_call("device_trace_note", uint32_t(source), uint32_t(detail));
}
void overlay_loader_note_code_write(void) {
    record_call("overlay_loader_note_code_write");
}
int32_t overlay_loader_active_write_check(uint32_t address, uint32_t width) {
    // The fake always returns 0.
    record_call("overlay_loader_active_write_check", address, width);
    return 0;
}
void psx_kernel_bless_note_store(uint32_t offset) {
    record_call("psx_kernel_bless_note_store", offset);
}

// Lockstep and data-shard hooks of the access wrappers. The lockstep tests
// build without the lockstep fakes to reach the real hooks.
#ifndef DEVICE_FAKES_REAL_LOCKSTEP
uint32_t ls_read_hook(uint32_t address, uint8_t width, uint32_t value) {
    // The recorded value is the caller's, and the return comes from set_read, so a test controls
    // what the wrapper sees after this hook.
    record_call("ls_read_hook", address, width, value);
    return read_answer("ls_read_hook");
}
void ls_write_hook(uint32_t address, uint8_t width, uint32_t value) {
    record_call("ls_write_hook", address, width, value);
}
#endif
void ds_note_read(uint32_t address, uint32_t width) {
    record_call("ds_note_read", address, width);
}
void ds_note_write(uint32_t address, uint32_t width) {
    record_call("ds_note_write", address, width);
}
void ds_note_dma_write(void) {
    record_call("ds_note_dma_write");
}

} // extern "C"
