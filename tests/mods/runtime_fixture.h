// Fixtures of the mod runtime tests: small discs made by discgen, the
// fingerprints the runtime is expected to find for them, and the
// environment the derived-disc step reads.
#pragma once

#include "mods/image_fingerprint.h"
#include "mods/mod_runtime.h"
#include "mods/rules.h"
#include "mods/runtime_state.h"
#include "spawn.h"
#include "store_fixture.h"
#include "tests/support/discgen/discgen.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace mods_test {

// A one-track disc whose file MSG.TXT holds `message`; the data track is
// "<stem> (Track 1).bin" beside "<stem>.cue". Discs with the same sector
// count from different messages differ only in that file's sector.
inline discgen::DiscSet small_disc(const std::string& dir, const std::string& stem, const std::string& message,
                                   uint32_t sectors = 40) {
    discgen::DiscSpec spec;
    const std::string cnf = "BOOT = cdrom:\\SLUS_999.01;1\r\n";
    spec.files = {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                  {"MSG.TXT", std::vector<uint8_t>(message.begin(), message.end())}};
    spec.data_sectors = sectors;
    spec.audio_sectors = 0;
    return discgen::write_two_track_set(dir, spec, stem);
}

// A disc of two FILEs of 30 raw sectors each, "<stem>.cue" naming the data
// track of small_disc and then an audio track of its own file: sectors 30 to
// 59 lie in the second file.
inline std::string two_file_disc(const std::string& dir, const std::string& stem = "TWO") {
    const discgen::DiscSet data = small_disc(dir, stem, "stock", 30);
    const std::string audio = stem + " (Track 2).bin";
    put(dir + "/" + audio, std::string(30 * 2352, '\x55'));
    put(data.cue, "FILE \"" + std::filesystem::path(data.tracks.at(0)).filename().string() +
                      "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"" + audio + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    return data.cue;
}

// The fingerprint the runtime gives a file, or the test stops.
inline std::string fingerprint_of(const std::filesystem::path& path) {
    std::string out, error;
    EXPECT_TRUE(TarnisV4::sha256_file(path, out, &error)) << error;
    return out;
}

using test_support::ScopedEnv;

// A feature-style package, on by default, for the test game and `disc_sha256`
// (any disc when empty), followed by `body`.
inline std::string package_text(const std::string& id, const std::string& disc_sha256, const std::string& body = "") {
    return "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"SLUS-99901\"\n" +
           (disc_sha256.empty() ? "" : "disc_sha256 = \"" + disc_sha256 + "\"\n") +
           "\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n\n" + body;
}

inline std::string write_patch(const std::string& target, const std::string& place, const std::string& expected,
                               const std::string& replace) {
    return "[[patch]]\nfeature = \"main\"\ntarget = \"" + target + "\"\n" + place + "\nexpected = \"" + expected +
           "\"\nreplace = \"" + replace + "\"\n\n";
}

inline std::string overlay_entry(const std::string& target, int64_t offset, const std::string& file,
                                 const std::string& payload, const std::string& expected_sha256 = "") {
    return "[[overlay]]\nfeature = \"main\"\ntarget = \"" + target + "\"\noffset = " + std::to_string(offset) +
           "\nfile = \"" + file + "\"\nsha256 = \"" + TarnisV4::fingerprint_text(payload) + "\"\n" +
           (expected_sha256.empty() ? "" : "expected_sha256 = \"" + expected_sha256 + "\"\n") + "\n";
}

// Initialises the runtime on `root` for the test game, or the test fails.
inline void initialize_runtime(const std::filesystem::path& root) {
    std::string error;
    ASSERT_TRUE(TarnisV4::mod_runtime_initialize(root, "SLUS-99901", 0x80010000, "", &error)) << error;
}

// Commits with standard output captured into `printed`.
inline bool commit_capturing(const std::filesystem::path& disc, std::string* error, std::string& printed) {
    testing::internal::CaptureStdout();
    const bool ok = TarnisV4::mod_runtime_commit(disc, error);
    std::fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
    return ok;
}

// Two discs from one file list, a package "demo" whose patch turns the
// stock data track into the target one, and that package switched on.
struct DerivedDiscFixture {
    ModsRoot mods;
    test_support::TempDir scripts{"tarnis-decoders"};
    discgen::DiscSet stock, target;
    std::string target_bytes;
    std::filesystem::path patch;

    DerivedDiscFixture() {
        const std::string discs = (mods.outside() / "discs").string();
        std::filesystem::create_directories(discs);
        stock = small_disc(discs, "STOCK", "stock");
        target = small_disc(discs, "TARGET", "modded");
        target_bytes = slurp(target.tracks.at(0));
        patch = mods.root / "packages/demo/1.0.0/p.vcdiff";
        std::filesystem::create_directories(patch.parent_path());
        const Spawned encoded =
            spawn({"xdelta3", "-e", "-s", stock.tracks.at(0), target.tracks.at(0), patch.string()}, discs);
        EXPECT_EQ(encoded.status, 0) << encoded.err;
        mods.add("demo", "1.0.0",
                 "format_version = 2\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n\n"
                 "[[target]]\ngame_id = \"SLUS-99901\"\n\n"
                 "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" +
                     fingerprint_of(patch) + "\"\noutput_size = " + std::to_string(target_bytes.size()) +
                     "\noutput_sha256 = \"" + TarnisV4::fingerprint_text(target_bytes) + "\"\n");
        put(mods.state(), "format_version = 2\n\n[[package]]\nid = \"demo\"\nenabled = true\n");
    }

    // Ships `bytes` as the package's patch, with the manifest's fingerprint
    // of it to match; the package is read again at the next initialisation.
    void use_patch(const std::string& bytes) {
        put(patch, bytes);
        std::string text = slurp(mods.root / "packages/demo/1.0.0/manifest.toml");
        const size_t at = text.find("patch_sha256 = \"") + 16;
        text.replace(at, 64, fingerprint_of(patch));
        mods.add("demo", "1.0.0", text);
    }

    // An executable shell script in the scripts folder.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string path = scripts.path + "/" + name;
        put(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    std::filesystem::path cache_dir() const { return mods.root / "cache"; }
    // The plan's name: known once a commit has resolved it.
    std::string fingerprint() const { return TarnisV4::mod_runtime_state().preview.fingerprint; }
    std::filesystem::path cache() const { return cache_dir() / (fingerprint() + ".bin"); }
    std::filesystem::path temporary() const {
        return cache_dir() / (fingerprint() + ".tmp." + std::to_string(getpid()));
    }

    // Nothing but published cache files in the cache folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(cache_dir(), ec)) {
            if (entry.path().extension() != ".bin")
                names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

} // namespace mods_test
