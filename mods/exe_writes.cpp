// The committed plan's main_exe writes: applied all or none when the game's
// entry is first dispatched under the plan, and again after a savestate or
// rewind restore.
//
// mod_runtime_on_dispatch runs for every recorded dispatch of the whole run,
// so its common case is three comparisons on the runtime record and nothing
// else. Every byte goes through the guest bus, and what is stored is marked
// as code written at run time so that translated code is not trusted there.
// A guard mismatch only skips the patches: the game boots unmodified.
#include "core/bus.h"
#include "core/dirty_ram.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_state.h"

#include <cstdio>
#include <map>

namespace TarnisV4 {
namespace {

bool is_main_exe(const ModResolution::Write& write) {
    return write.target == ModPatchTarget::main_exe;
}

// Calls `store(address, byte)` for every byte the write stores, in order.
template <typename Store> void for_each_stored_byte(const ModResolution::Write& write, Store store) {
    const uint32_t base = uint32_t(write.address);
    if (write.fields.empty()) {
        for (size_t i = 0; i < write.replace.size(); i++)
            store(uint32_t(base + i), write.replace[i]);
        return;
    }
    for (const ModResolution::Write::Field& field : write.fields)
        for (size_t i = 0; i < field.replace.size(); i++)
            store(uint32_t(base + uint32_t(field.offset) + i), field.replace[i]);
}

void apply_main_write(const ModResolution::Write& write) {
    for_each_stored_byte(write, [](uint32_t address, uint8_t byte) { psx_write_byte(address, byte); });
    const uint32_t base = uint32_t(write.address);
    if (write.fields.empty()) {
        dirty_ram_mark_executable_range(base & 0x1FFFFFFFu, uint32_t(write.replace.size()));
        return;
    }
    for (const ModResolution::Write::Field& field : write.fields)
        dirty_ram_mark_executable_range(uint32_t(base + uint32_t(field.offset)) & 0x1FFFFFFFu,
                                        uint32_t(field.replace.size()));
}

// The address of the first guest byte that differs from its guard and is not
// accepted by `accept(address, byte read)`; true when there is none.
template <typename Accept> bool guards_hold(const ModResolution& plan, uint32_t& failed, Accept accept) {
    for (const ModResolution::Write& write : plan.writes) {
        if (!is_main_exe(write))
            continue;
        for (size_t i = 0; i < write.expected.size(); i++) {
            const uint32_t address = uint32_t(write.address + i);
            const uint8_t byte = uint8_t(psx_read_byte(address));
            if (byte != write.expected[i] && !accept(address, byte)) {
                failed = address;
                return false;
            }
        }
    }
    return true;
}

// Applies every main_exe write in plan order; the number applied.
size_t apply_all(const ModResolution& plan) {
    size_t applied = 0;
    for (const ModResolution::Write& write : plan.writes) {
        if (is_main_exe(write)) {
            apply_main_write(write);
            applied++;
        }
    }
    return applied;
}

void entry_dispatched(RuntimeMods& mods) {
    uint32_t failed = 0;
    if (!guards_hold(mods.plan, failed, [](uint32_t, uint8_t) { return false; })) {
        std::fprintf(stderr,
                     "tarnis: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     mods.plan.fingerprint.c_str(), failed);
        mods.entry_handled = mods.entry_rejected = true;
        return;
    }
    apply_all(mods.plan);
    mods.entry_handled = true;
    if (!mods.plan.writes.empty())
        std::printf("tarnis: applied mod plan %s\n", mods.plan.fingerprint.c_str());
}

} // namespace
} // namespace TarnisV4

using namespace TarnisV4;

// Bound once during static initialisation, so that the dispatch hook reads
// the record without the function-local static's guard.
static RuntimeMods& s_mods = mod_runtime_state();

extern "C" void mod_runtime_on_dispatch(uint32_t address) {
    RuntimeMods& mods = s_mods;
    if (!mods.initialized || mods.entry_handled || (address & 0x1FFFFFFFu) != mods.entry_address)
        return;
    entry_dispatched(mods);
}

extern "C" void mod_runtime_on_savestate_loaded(void) {
    RuntimeMods& mods = mod_runtime_state();
    // After a rejection at the entry the game runs without the executable
    // writes; storing them now, unguarded, would patch bytes that did not
    // match. That holds until the next commit.
    if (!mods.initialized || !mods.plan.ok || mods.entry_rejected)
        return;
    if (!mods.entry_handled) {
        // A state saved after the patches were applied holds the patched
        // bytes: those count as matching.
        std::map<uint32_t, uint8_t> patched;
        for (const ModResolution::Write& write : mods.plan.writes)
            if (is_main_exe(write))
                for_each_stored_byte(write, [&](uint32_t address, uint8_t byte) { patched[address] = byte; });
        uint32_t failed = 0;
        const auto already_patched = [&](uint32_t address, uint8_t byte) {
            const auto found = patched.find(address);
            return found != patched.end() && found->second == byte;
        };
        if (!guards_hold(mods.plan, failed, already_patched)) {
            std::fprintf(
                stderr, "tarnis: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                mods.plan.fingerprint.c_str(), failed);
            return;
        }
    }
    const size_t applied = apply_all(mods.plan);
    mods.entry_handled = true;
    if (applied > 0)
        std::printf("tarnis: reapplied mod plan %s after savestate restore\n", mods.plan.fingerprint.c_str());
}
