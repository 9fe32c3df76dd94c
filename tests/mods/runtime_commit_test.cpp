// The mod runtime's start-up, commit and netplay reset, on packages in a
// mods folder and discs made by discgen: what a failed commit leaves in
// force, when the disc is read, the stock checks of overlays, the sector
// indexes a commit builds, and the selection it saves.
#include "runtime_fixture.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

using namespace mods_test;
using namespace TarnisV4;
namespace fs = std::filesystem;

// A state file with a format_version the runtime refuses makes initialisation fail; the rest of
// the test checks that commit and netplay clear do no work on a runtime that never initialised.
TEST(ModRuntime, NothingHappensBeforeASuccessfulInitialise) {
    ModsRoot mods;
    mods.add("p", "1.0.0", package_text("p", ""));
    // Version 9 is refused, and the refusal message is the state file's full path followed by the
    // reason.
    put(mods.state(), "format_version = 9\n");
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(mods.root, "SLUS-99901", 0x80010000, "", &error));
    EXPECT_EQ(error, mods.state().string() + ": unsupported state format_version");
    EXPECT_FALSE(mod_runtime_state().initialized);

    // Sentinel: a commit that does nothing must not write to the error string.
    error = "kept";
    std::string printed;
    // Commit reports success without opening the missing cue file, prints nothing, and leaves the
    // fingerprint, both disc paths and the preview empty, because no initialisation has succeeded.
    EXPECT_TRUE(commit_capturing(mods.root / "no-such.cue", &error, printed));
    EXPECT_EQ(error, "kept");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(mod_runtime_fingerprint(), "");
    EXPECT_EQ(mod_runtime_effective_disc_path(), "");
    EXPECT_EQ(mod_runtime_state().disc_path, "");
    EXPECT_TRUE(mod_runtime_state().preview.errors.empty());

    // Clearing for netplay also returns true and prints nothing here. Unlike commit, it resets the
    // error string from "kept" to empty.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, "");
}

// Initialisation stores the game id, the entry address and a SHA-256 fingerprint of the
// executable's bytes.
TEST(ModRuntime, InitialiseRemembersTheGameAndItsExecutable) {
    ModsRoot mods;
    // The executable holds a short text. The FIFO is a path that exists but that a plain read
    // would block on.
    const fs::path exe = mods.outside() / "SLUS_999.01", fifo = mods.outside() / "fifo.exe";
    put(exe, "PS-X EXE");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error = "kept";
    // The error string is left as it was on success.
    ASSERT_TRUE(mod_runtime_initialize(mods.root, "SLUS-99901", 0x80010000, exe, &error));
    EXPECT_EQ(error, "kept");
    EXPECT_EQ(mod_runtime_state().exe_sha256, fingerprint_text("PS-X EXE"));
    // The entry is expected without its top address bits: 0x80010000 is stored as 0x00010000.
    EXPECT_EQ(mod_runtime_state().entry_address, 0x00010000u);
    EXPECT_EQ(mod_runtime_state().game_id, "SLUS-99901");

    // An executable that cannot be read, a FIFO among them, only leaves the
    // fingerprint empty; start-up does not wait on it.
    for (const fs::path& unreadable : {mods.outside() / "missing.exe", fifo}) {
        // Each pass re-initialises the same root with another address, 0xA0010000. The earlier
        // fingerprint must not survive, so an empty value shows this pass replaced it.
        ASSERT_TRUE(mod_runtime_initialize(mods.root, "SLUS-99901", 0xA0010000, unreadable, &error));
        EXPECT_EQ(mod_runtime_state().exe_sha256, "") << unreadable;
        EXPECT_EQ(mod_runtime_state().error, "") << unreadable;
        EXPECT_TRUE(mod_runtime_state().initialized) << unreadable;
    }
}

// A commit that fails keeps the last good plan and fingerprint in force, records the failure in
// the error and the preview, and writes nothing to the state file.
TEST(ModRuntime, AFailedCommitKeepsThePlanInForce) {
    ModsRoot mods;
    // This is the only package on by default, and it has one main_exe patch, so the first commit
    // plans exactly one write.
    mods.add("good", "1.0.0",
             package_text("good", "", write_patch("main_exe", "address = 0x80010000", "01 02", "03 04")));
    for (const char* id : {"x1", "x2", "x3"}) {
        std::string text = package_text(id, "");
        // 10 is the length of "SLUS-99901", so each of x1 to x3 targets another game id.
        text.replace(text.find("SLUS-99901"), 10, "OTHER");
        // 22 is the length of "default_enabled = true". These packages start off, so the first
        // commit ignores them.
        text.replace(text.find("default_enabled = true"), 22, "default_enabled = false");
        mods.add(id, "1.0.0", text);
    }
    initialize_runtime(mods.root);
    std::string error = "kept";
    ASSERT_TRUE(mod_runtime_commit("", &error));
    EXPECT_EQ(error, "kept");
    const std::string committed = mod_runtime_fingerprint();
    // 64 characters is a hex SHA-256.
    ASSERT_EQ(committed.size(), 64u);
    EXPECT_EQ(mod_runtime_state().plan.writes.size(), 1u);
    EXPECT_TRUE(fs::exists(mods.state())) << "commit saves the selection";

    // Editing the selection does not check the game target; only the commit does, so these edits
    // succeed.
    for (const char* id : {"x1", "x2", "x3"})
        ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled(id, "main", true, &error)) << error;
    // Snapshot of the state file after the edits, to compare with once the commit has failed.
    const std::string saved = slurp(mods.state());
    // Each mismatching package gives one line, in the order x1, x2, x3, joined by newlines with no
    // trailing newline.
    EXPECT_FALSE(mod_runtime_commit("", &error));
    EXPECT_EQ(error, "package does not target this game/image: x1\n"
                     "package does not target this game/image: x2\n"
                     "package does not target this game/image: x3");
    EXPECT_EQ(mod_runtime_state().error, error);
    // The fingerprint and the single write of the first commit stay in force.
    EXPECT_EQ(mod_runtime_fingerprint(), committed);
    EXPECT_EQ(mod_runtime_state().plan.writes.size(), 1u);
    // The preview describes the rejected plan: not ok, with one error per package.
    EXPECT_FALSE(mod_runtime_state().preview.ok);
    EXPECT_EQ(mod_runtime_state().preview.errors.size(), 3u);
    EXPECT_EQ(slurp(mods.state()), saved) << "a failed commit saves nothing";
}

// The disc's fingerprint is taken when a commit names a new disc path, and it is reused while the
// path stays the same.
TEST(ModRuntime, TheDiscIsFingerprintedWhenItsPathChanges) {
    ModsRoot mods;
    const discgen::DiscSet disc = small_disc(mods.outside().string(), "GAME", "stock");
    // The package is pinned to the fingerprint of the cue file, which is the value the runtime is
    // expected to store as disc_sha256.
    const std::string sha256 = fingerprint_of(disc.cue);
    mods.add("p", "1.0.0", package_text("p", sha256));
    initialize_runtime(mods.root);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc.cue, &error)) << error;
    EXPECT_EQ(mod_runtime_state().disc_sha256, sha256);

    // The same path again is not read again.
    fs::remove(disc.tracks.at(0));
    EXPECT_TRUE(mod_runtime_commit(disc.cue, &error)) << error;
    const std::string committed = mod_runtime_fingerprint();

    // A new path is read again. The removed track cannot be read, so disc_sha256 becomes empty and
    // the pinned package no longer matches.
    EXPECT_FALSE(mod_runtime_commit(disc.tracks.at(0), &error));
    EXPECT_EQ(error, "package does not target this game/image: p");
    // The failed commit still records the path it was given, while the earlier plan's fingerprint
    // stays.
    EXPECT_EQ(mod_runtime_state().disc_path, disc.tracks.at(0));
    EXPECT_EQ(mod_runtime_state().disc_sha256, "");
    EXPECT_EQ(mod_runtime_fingerprint(), committed);
}

// Each row installs one overlay and commits against the stock disc. A row with an empty error must
// commit and plan one overlay; any other row must fail with that message and plan none.
TEST(ModRuntime, OverlaysAreCheckedAgainstTheStockDisc) {
    ModsRoot mods;
    const discgen::DiscSet disc = small_disc(mods.outside().string(), "GAME", "stock");
    const std::string sha256 = fingerprint_of(disc.cue);
    const std::vector<uint8_t> raw = discgen::read_bytes(disc.tracks.at(0));
    // Sixteen user bytes of the volume descriptor, in sector 16.
    const int64_t descriptor = 16 * 2048;
    // Sector 16's user data starts 24 bytes into its 2352-byte raw sector, so user offset 16 *
    // 2048 = 32768 sits at raw offset 16 * 2352 + 24 = 37656.
    const std::string stock_sha256 =
        fingerprint_text(std::string(reinterpret_cast<const char*>(raw.data()) + 16 * 2352 + 24, 16));

    // disc_user offsets count only the 2048 user bytes of each sector, while disc_raw offsets
    // count every raw byte; with N raw sectors the user space is N * 2048 bytes. A 16-byte range
    // starting at end - 16 fits exactly, and one starting at end - 8 overruns by 8 bytes.
    const struct {
        std::string what, overlay;
        std::string error; // empty: the commit succeeds
    } rows[] = {
        {"the stock bytes it names", overlay_entry("disc_user", descriptor, "o.bin", "sixteen bytes!!!", stock_sha256),
         ""},
        {"no stock checksum, the last raw bytes", overlay_entry("disc_raw", raw.size() - 16, "o.bin", "sixteen bytes!!!"),
         ""},
        {"no stock checksum, the last user bytes",
         overlay_entry("disc_user", raw.size() / 2352 * 2048 - 16, "o.bin", "sixteen bytes!!!"), ""},
        {"no stock checksum, partly past the raw end",
         overlay_entry("disc_raw", raw.size() - 8, "o.bin", "sixteen bytes!!!"),
         "p/main: overlay range exceeds stock image"},
        {"no stock checksum, partly past the user end",
         overlay_entry("disc_user", raw.size() / 2352 * 2048 - 8, "o.bin", "sixteen bytes!!!"),
         "p/main: overlay range exceeds stock image"},
        {"no stock checksum, far past the end", overlay_entry("disc_raw", 4000000000, "o.bin", "sixteen bytes!!!"),
         "p/main: overlay range exceeds stock image"},
        {"other stock bytes", overlay_entry("disc_user", descriptor + 1, "o.bin", "sixteen bytes!!!", stock_sha256),
         "p/main: stock overlay range checksum failed"},
        {"a range past the image", overlay_entry("disc_raw", raw.size() - 8, "o.bin", "sixteen bytes!!!", stock_sha256),
         "overlay expected range exceeds stock image"},
    };
    // Each row starts from an empty mods root. The error_code keeps remove_all from throwing when
    // the folder is missing.
    for (const auto& row : rows) {
        std::error_code ec;
        fs::remove_all(mods.root, ec);
        const fs::path manifest = mods.add("p", "1.0.0", package_text("p", sha256, row.overlay));
        // The payload beside the manifest matches the sha256 that overlay_entry put in the
        // manifest, so only the range and stock checks can fail.
        put(manifest.parent_path() / "o.bin", "sixteen bytes!!!");
        initialize_runtime(mods.root);
        std::string error;
        EXPECT_EQ(mod_runtime_commit(disc.cue, &error), row.error.empty()) << row.what;
        EXPECT_EQ(error, row.error) << row.what;
        // A failed commit on a freshly initialised runtime leaves the plan empty.
        EXPECT_EQ(mod_runtime_state().plan.overlays.size(), row.error.empty() ? 1u : 0u) << row.what;
    }
}

// Index keys are sector numbers and values are entry positions in plan.writes or plan.overlays.
// The main_exe write, at position 0, appears in no disc index.
TEST(ModRuntime, CommitIndexesTheDiscEntriesBySector) {
    ModsRoot mods;
    const discgen::DiscSet disc = small_disc(mods.outside().string(), "GAME", "stock");
    const std::string sha256 = fingerprint_of(disc.cue);
    const fs::path manifest =
        mods.add("p", "1.0.0",
                 package_text("p", sha256,
                              write_patch("main_exe", "address = 0x80010000", "01", "02") +
                                  write_patch("disc_raw", "offset = 4710", "01", "02") +
                                  write_patch("disc_user", "offset = 10240", "01", "02") +
                                  write_patch("disc_raw", "offset = 4704", "03", "04") +
                                  overlay_entry("disc_user", 4000, "big.bin", std::string(5000, 'x')) +
                                  overlay_entry("disc_raw", 2351, "two.bin", "ab")));
    put(manifest.parent_path() / "big.bin", std::string(5000, 'x'));
    put(manifest.parent_path() / "two.bin", "ab");
    initialize_runtime(mods.root);
    // Set beforehand so the test can see the commit reset it.
    mod_runtime_state().entry_handled = true;
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc.cue, &error)) << error;

    const RuntimeMods& state = mod_runtime_state();
    // Writes 1 and 3 both fall in raw sector 2: 4710 / 2352 rounds down to 2, and 4704 = 2 * 2352
    // is that sector's first byte.
    EXPECT_EQ(state.raw_write_index, (SectorIndex{{2, {1, 3}}}));
    // Write 2, at user offset 10240 = 5 * 2048, is the first byte of user sector 5.
    EXPECT_EQ(state.user_write_index, (SectorIndex{{5, {2}}}));
    // Overlay 0 covers user bytes 4000 to 8999. Since 4000 / 2048 = 1 and 8999 / 2048 = 4, it
    // spans sectors 1 to 4.
    EXPECT_EQ(state.user_overlay_index, (SectorIndex{{1, {0}}, {2, {0}}, {3, {0}}, {4, {0}}}));
    // Overlay 1's two bytes, 2351 and 2352, straddle the last byte of raw sector 0 and the first
    // byte of raw sector 1.
    EXPECT_EQ(state.raw_overlay_index, (SectorIndex{{0, {1}}, {1, {1}}}));
    EXPECT_FALSE(state.entry_handled) << "a new plan is applied at the next entry";
    // No derived disc is planned, and the effective disc path stays empty.
    EXPECT_EQ(state.effective_disc_path, "");
    EXPECT_EQ(state.error, "");
}

// Clearing for netplay drops the plan, its indexes and the preview, but keeps the runtime
// initialised and the saved selection.
TEST(ModRuntime, NetplayClearsThePlanButNotTheSelection) {
    ModsRoot mods;
    mods.add("p", "1.0.0", package_text("p", "", write_patch("disc_raw", "offset = 4710", "01", "02")));
    initialize_runtime(mods.root);
    std::string error;
    // A commit with no disc path still builds the raw write index from the disc_raw patch.
    ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
    const std::string committed = mod_runtime_fingerprint();
    ASSERT_FALSE(mod_runtime_state().raw_write_index.empty());

    // Sentinel: a successful clear empties the error string.
    error = "stale";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnis: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    const RuntimeMods& state = mod_runtime_state();
    EXPECT_EQ(mod_runtime_fingerprint(), "");
    EXPECT_TRUE(state.plan.writes.empty());
    EXPECT_TRUE(state.raw_write_index.empty());
    EXPECT_FALSE(state.preview.ok);
    EXPECT_TRUE(state.initialized);

    // Committing again without re-initialising gives the same fingerprint, which shows the
    // selection survived the clear.
    ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
    EXPECT_EQ(mod_runtime_fingerprint(), committed) << "a later commit brings the mods back";
}

} // namespace
