// The mod runtime's state, start-up and commit.
//
// Commit turns the user's selection into the one plan the running game uses,
// and does all of its file work up front so that the hooks stay cheap: the
// stock disc is fingerprinted only when its path changes, overlay checks read
// only the sectors under each overlay, a derived disc is built once into the
// cache, and the sector indexes are built once per commit. A commit that
// fails leaves the plan in force exactly as it was (with its indexes, the
// derived disc and the saved selection); only `preview` and the error text
// show what went wrong.
#include "mods/mod_runtime.h"

#include "mods/derived_disc.h"
#include "mods/image_fingerprint.h"
#include "mods/runtime_state.h"

#include <cstdio>

namespace fs = std::filesystem;

namespace TarnisV4 {

RuntimeMods& mod_runtime_state() {
    static RuntimeMods state;
    return state;
}

namespace {

constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;

bool fail(RuntimeMods& mods, std::string* error) {
    if (error)
        *error = mods.error;
    return false;
}

void clear_indexes(RuntimeMods& mods) {
    mods.raw_write_index.clear();
    mods.user_write_index.clear();
    mods.raw_overlay_index.clear();
    mods.user_overlay_index.clear();
}

// Appends `position` under every sector from `first` to `last`; positions
// arrive in plan order, so each list stays ascending.
void index_range(SectorIndex& index, uint64_t first, uint64_t last, uint32_t position) {
    for (uint64_t sector = first; sector <= last; sector++) {
        std::vector<uint32_t>& list = index[uint32_t(sector)];
        if (list.empty() || list.back() != position)
            list.push_back(position);
    }
}

// A disc write lies inside one sector (the manifest reader refuses one that
// crosses); an overlay is listed under every sector it covers.
void build_indexes(RuntimeMods& mods) {
    clear_indexes(mods);
    const std::vector<ModResolution::Write>& writes = mods.plan.writes;
    for (uint32_t i = 0; i < writes.size(); i++) {
        if (writes[i].target == ModPatchTarget::disc_raw)
            index_range(mods.raw_write_index, writes[i].address / kRawSector, writes[i].address / kRawSector, i);
        else if (writes[i].target == ModPatchTarget::disc_user)
            index_range(mods.user_write_index, writes[i].address / kUserSector, writes[i].address / kUserSector, i);
    }
    const std::vector<ModResolution::Overlay>& overlays = mods.plan.overlays;
    for (uint32_t i = 0; i < overlays.size(); i++) {
        const uint64_t first = overlays[i].offset, last = first + overlays[i].payload.size() - 1;
        if (overlays[i].target == ModPatchTarget::disc_raw)
            index_range(mods.raw_overlay_index, first / kRawSector, last / kRawSector, i);
        else
            index_range(mods.user_overlay_index, first / kUserSector, last / kUserSector, i);
    }
}

} // namespace

bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t entry,
                            const fs::path& executable, std::string* error) {
    RuntimeMods& mods = mod_runtime_state();
    mods.manager.set_root({});
    mods.plan = ModResolution();
    mods.preview = ModResolution();
    clear_indexes(mods);
    mods.game_id.clear();
    mods.error.clear();
    mods.exe_sha256.clear();
    mods.disc_sha256.clear();
    mods.disc_path.clear();
    mods.effective_disc_path.clear();
    mods.entry_address = 0;
    mods.initialized = mods.entry_handled = mods.entry_rejected = mods.disc_patches_enabled = mods.disc_plan_rejected =
        false;

    mods.manager.set_root(mods_root);
    mods.game_id = game_id;
    mods.entry_address = entry & 0x1FFFFFFFu;
    if (!mods.manager.scan(&mods.error) || !mods.manager.load_state(&mods.error))
        return fail(mods, error);
    // An executable that cannot be read only leaves its fingerprint empty:
    // packages that name one then do not fit.
    if (!sha256_file(executable, mods.exe_sha256, &mods.error)) {
        mods.exe_sha256.clear();
        mods.error.clear();
    }
    mods.initialized = true;
    return true;
}

bool mod_runtime_commit(const fs::path& disc, std::string* error) {
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized)
        return true;
    mods.commit_save_failed = false;
    if (disc.string() != mods.disc_path) {
        std::string fingerprint, ignored;
        if (!sha256_file(disc, fingerprint, &ignored))
            fingerprint.clear();
        mods.disc_path = disc.string();
        mods.disc_sha256 = fingerprint;
    }

    ModResolution resolution = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256);
    mods.preview = resolution;
    if (!resolution.ok) {
        mods.error.clear();
        for (const std::string& line : resolution.errors)
            mods.error += (mods.error.empty() ? "" : "\n") + line;
        return fail(mods, error);
    }
    if (!stock_overlays_match(mods.disc_path, resolution, &mods.error))
        return fail(mods, error);
    fs::path cache;
    if (!resolution.derived_discs.empty() &&
        !mod_build_derived_disc(mods.manager.root(), mods.disc_path, resolution.fingerprint,
                                resolution.derived_discs.front(), cache, mods.error))
        return fail(mods, error);
    mods.commit_save_failed = !mods.manager.save_state(&mods.error);
    if (mods.commit_save_failed)
        return fail(mods, error);

    mods.plan = std::move(resolution);
    build_indexes(mods);
    mods.effective_disc_path = cache.string();
    mods.entry_handled = mods.entry_rejected = false;
    mods.error.clear();
    return true;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    RuntimeMods& mods = mod_runtime_state();
    if (error)
        error->clear();
    if (!mods.initialized)
        return true;
    mods.plan = ModResolution();
    mods.preview = ModResolution();
    clear_indexes(mods);
    mods.effective_disc_path.clear();
    mods.entry_handled = mods.entry_rejected = mods.disc_patches_enabled = mods.disc_plan_rejected = false;
    mods.error.clear();
    std::printf("tarnis: mods cleared for netplay (vanilla session)\n");
    return true;
}

const std::string& mod_runtime_fingerprint() {
    return mod_runtime_state().plan.fingerprint;
}

const std::string& mod_runtime_effective_disc_path() {
    return mod_runtime_state().effective_disc_path;
}

} // namespace TarnisV4
