// Derived discs: checking the patch, reusing or building the cached image,
// and running the decoder.
//
// The decoder is an outside program and its inputs come from a package, so
// both ends are checked: the patch must have the fingerprint the manifest
// names before the decoder sees it, and the output must have the expected
// size and fingerprint before it is published. The decoder writes to a
// temporary name carrying the process id, so two running instances never
// share a file, and only the final rename makes a cache file visible. A
// cache file of the right size is trusted without another fingerprint: that
// keeps a warm start at one patch fingerprint and two file-system queries.
#include "mods/derived_disc.h"

#include "mods/image_fingerprint.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace TarnisV4 {

bool valid_cached_disc(const fs::path& path, const ModResolution::DerivedDisc& disc) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec)
        return false;
    const uintmax_t size = fs::file_size(path, ec);
    return !ec && size == uintmax_t(disc.output_size);
}

bool run_xdelta_decode(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                       std::string& error) {
    // Everything the child needs is built before the fork: between fork and
    // exec a child of a threaded process may only make async-signal-safe calls.
    std::vector<std::string> args = {decoder.string(), "-f",           "-n",           "-d", "-s",
                                     source.string(),  patch.string(), output.string()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The decoder shares our streams: what we printed comes first.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        error = "cannot start trusted xdelta3 decoder";
        return false;
    }
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127); // not exit(): the parent's exit handlers are not ours to run
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "trusted xdelta3 decoder failed";
        return false;
    }
    return true;
}

// TARNIS_XDELTA3 when set and not empty, else "xdelta3" beside the mods folder.
static fs::path decoder_path(const fs::path& mods_root) {
    const char* chosen = std::getenv("TARNIS_XDELTA3");
    if (chosen && chosen[0])
        return chosen;
    const fs::path root = mods_root.has_filename() ? mods_root : mods_root.parent_path();
    return root.parent_path() / "xdelta3";
}

static void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool mod_build_derived_disc(const fs::path& mods_root, const fs::path& stock_disc, const std::string& fingerprint,
                            const ModResolution::DerivedDisc& disc, fs::path& cache_path, std::string& error) {
    std::string patch_sha256;
    if (!sha256_file(disc.patch, patch_sha256, &error) || patch_sha256 != disc.patch_sha256) {
        error = disc.package_id + ": derived-disc patch checksum failed";
        return false;
    }

    const fs::path cache_dir = mods_root / "cache";
    const fs::path cache = cache_dir / (fingerprint + ".bin");
    if (valid_cached_disc(cache, disc)) {
        cache_path = cache;
        return true;
    }

    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) {
        error = "cannot create derived-disc cache: " + ec.message();
        return false;
    }
    const fs::path decoder = decoder_path(mods_root);
    if (!fs::is_regular_file(decoder, ec)) {
        error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
        return false;
    }
    if (stock_disc.empty()) {
        error = "derived disc needs the stock disc image";
        return false;
    }
    const fs::path source = raw_image_path(stock_disc, &error);
    if (source.empty())
        return false;

    const fs::path temporary = cache_dir / (fingerprint + ".tmp." + std::to_string(getpid()));
    remove_quietly(temporary);
    std::printf("tarnis: building derived disc for %s...\n", disc.package_id.c_str());
    if (!run_xdelta_decode(decoder, source, disc.patch, temporary, error)) {
        remove_quietly(temporary);
        return false;
    }
    if (!valid_cached_disc(temporary, disc)) {
        remove_quietly(temporary);
        error = disc.package_id + ": derived disc has the wrong output size";
        return false;
    }
    std::string output_sha256;
    if (!sha256_file(temporary, output_sha256, nullptr) || output_sha256 != disc.output_sha256) {
        remove_quietly(temporary);
        error = disc.package_id + ": derived disc checksum failed";
        return false;
    }

    fs::rename(temporary, cache, ec);
    if (ec) {
        // A directory or an unwritable entry in the way: clear it and retry once.
        remove_quietly(cache);
        ec.clear();
        fs::rename(temporary, cache, ec);
    }
    if (ec) {
        remove_quietly(temporary);
        error = "cannot publish derived-disc cache: " + ec.message();
        return false;
    }
    std::printf("tarnis: cached derived disc %s\n", cache.c_str());
    cache_path = cache;
    return true;
}

} // namespace TarnisV4
