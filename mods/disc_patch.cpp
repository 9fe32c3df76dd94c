// Disc writes and overlays of the committed plan, applied to every sector the
// drive reads, in its buffer, right after the read; the image file is never
// touched.
//
// This runs for every sector read, so a sector the plan does not name costs
// two ordered-map lookups per address space and nothing else. A raw read of a
// Mode 2 Form 1 sector carries its disc_raw patches over all 2,352 bytes and
// its disc_user patches inside the user data (bytes 24 to 2,071); EDC and ECC
// are left as they were.
//
// Disc writes are guarded: every expected byte of every write that touches the
// read is compared with the sector before anything reaches the caller's buffer.
// The user-data writes of a raw read are guarded against the sector as its raw
// writes and overlays left it, so a user write may expect bytes a raw write
// produced. Where raw patches and guarded user writes meet in one sector, both
// passes run on a copy of it, so the sector is delivered fully patched or as
// read, never with its raw pass alone; other sectors are patched in place after
// all their guards held. One mismatch turns disc
// patching off for the rest of the run, a later commit included: the game then
// reads stock sectors throughout.
#include "mods/mod_runtime.h"
#include "mods/runtime_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TarnisV4 {
namespace {

constexpr size_t kUserDataOffset = 24;
constexpr size_t kUserDataBytes = 2048;
constexpr size_t kRawSectorBytes = 2352;

// One address space's view of the buffer.
struct Pass {
    ModPatchTarget target = ModPatchTarget::disc_user;
    uint8_t* buffer = nullptr;
    uint64_t start = 0, end = 0; // offsets of the buffer's first and one-past-last byte
    const std::vector<uint32_t>* writes = nullptr;
    const std::vector<uint32_t>* overlays = nullptr;
};

const std::vector<uint32_t>* entries(const SectorIndex& index, uint32_t lba) {
    const auto found = index.find(lba);
    return found == index.end() ? nullptr : &found->second;
}

Pass make_pass(const RuntimeMods& mods, uint32_t lba, bool raw, uint8_t* buffer, size_t length) {
    Pass pass{raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user, buffer, uint64_t(lba) * length,
              uint64_t(lba) * length + length};
    pass.writes = entries(raw ? mods.raw_write_index : mods.user_write_index, lba);
    pass.overlays = entries(raw ? mods.raw_overlay_index : mods.user_overlay_index, lba);
    return pass;
}

bool in_pass(const Pass& pass, const ModResolution::Write& write) {
    return write.target == pass.target && write.address >= pass.start &&
           write.address + write.expected.size() <= pass.end;
}

// True when every guard of the pass holds; otherwise reports the first write
// that fails and turns disc patching off.
bool guards_hold(RuntimeMods& mods, uint32_t lba, const Pass& pass) {
    if (!pass.writes)
        return true;
    for (uint32_t position : *pass.writes) {
        const ModResolution::Write& write = mods.plan.writes[position];
        if (in_pass(pass, write) &&
            std::memcmp(pass.buffer + (write.address - pass.start), write.expected.data(), write.expected.size()) != 0) {
            std::fprintf(stderr,
                         "tarnis: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                         "disabled)\n",
                         mods.plan.fingerprint.c_str(), lba, size_t(write.address - pass.start));
            mods.disc_plan_rejected = true;
            return false;
        }
    }
    return true;
}

bool named(const Pass& pass) {
    return pass.writes || pass.overlays;
}

void apply(const ModResolution& plan, const Pass& pass) {
    if (pass.writes) {
        for (uint32_t position : *pass.writes) {
            const ModResolution::Write& write = plan.writes[position];
            if (!in_pass(pass, write))
                continue;
            uint8_t* at = pass.buffer + (write.address - pass.start);
            if (write.fields.empty())
                std::memcpy(at, write.replace.data(), write.replace.size());
            for (const ModResolution::Write::Field& field : write.fields)
                std::memcpy(at + field.offset, field.replace.data(), field.replace.size());
        }
    }
    if (pass.overlays) {
        for (uint32_t position : *pass.overlays) {
            const ModResolution::Overlay& overlay = plan.overlays[position];
            const uint64_t from = std::max(pass.start, overlay.offset);
            const uint64_t to = std::min(pass.end, overlay.offset + overlay.payload.size());
            if (from < to)
                std::memcpy(pass.buffer + (from - pass.start), overlay.payload.data() + (from - overlay.offset),
                            to - from);
        }
    }
}

} // namespace
} // namespace TarnisV4

using namespace TarnisV4;

extern "C" void mod_runtime_enable_disc_patches(void) {
    mod_runtime_state().disc_patches_enabled = true;
}

// Bound once during static initialisation: every sector read skips the
// function-local static's guard.
static RuntimeMods& s_mods = mod_runtime_state();

extern "C" void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    RuntimeMods& mods = s_mods;
    if (!mods.initialized || !mods.disc_patches_enabled || length == 0 || !buffer || mods.disc_plan_rejected)
        return;
    // A raw read the drive makes is one whole sector; the copy below holds one.
    const bool nested = raw && length >= kUserDataOffset + kUserDataBytes && length <= kRawSectorBytes &&
                        buffer[15] == 2 && !(buffer[18] & 0x20);
    Pass outer = make_pass(mods, lba, raw != 0, buffer, length);
    Pass user;
    if (nested)
        user = make_pass(mods, lba, false, buffer + kUserDataOffset, kUserDataBytes);
    if (!named(outer) && !named(user))
        return;
    if (!named(outer) || !user.writes) {
        // No user-data guard can see a raw pass's bytes: both check the buffer as read.
        if (guards_hold(mods, lba, outer) && guards_hold(mods, lba, user)) {
            apply(mods.plan, outer);
            apply(mods.plan, user);
        }
        return;
    }
    uint8_t scratch[kRawSectorBytes];
    std::memcpy(scratch, buffer, length);
    outer.buffer = scratch;
    user.buffer = scratch + kUserDataOffset;
    if (!guards_hold(mods, lba, outer))
        return;
    apply(mods.plan, outer);
    if (!guards_hold(mods, lba, user))
        return;
    apply(mods.plan, user);
    std::memcpy(buffer, scratch, length);
}
