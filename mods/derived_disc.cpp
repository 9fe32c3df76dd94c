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
//
// The patch is a few kilobytes that may decode to anything, so the decoder
// runs with an output limit just past the declared size (it is stopped by the
// kernel instead of filling the disk) and a wall-clock limit, and is given
// only regular files as input (a FIFO would block it, and the launch, for
// good) under absolute paths (a file named "-h" is never read as an option).
// It runs nothing else on the package's bytes: external decompression and
// recompression are off (a gzip-compressed patch fails instead of going
// through gzip), and its environment is empty, so neither PATH nor XDELTA
// (extra options) nor GZIP reaches it. It runs in a process group of its own,
// killed whole when it ends or overruns, so nothing it started outlives it.
#include "mods/derived_disc.h"

#include "mods/image_fingerprint.h"
#include "platform/regular_file.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

// The decoder may write one raw sector past the declared size: enough to
// tell "too large" from "exactly right" without waiting for more.
constexpr uint64_t kSectorBytes = 2352;
// A disc image of the largest declared size decodes in well under a minute;
// only a decoder that hangs reaches this.
constexpr int kDecoderSeconds = 300;

} // namespace

bool valid_cached_disc(const fs::path& path, const ModResolution::DerivedDisc& disc) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec)
        return false;
    const uintmax_t size = fs::file_size(path, ec);
    return !ec && size == uintmax_t(disc.output_size);
}

// Whether `child` has ended: 1 once it has, 0 while it runs, -1 when it
// cannot be waited for. An ended child stays a zombie (it is not reaped here),
// so its process id, and with it its group's id, is not handed out again yet.
static int child_ended(pid_t child) {
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == child ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

// Waits for `child`, the leader of its own process group, at most `seconds`;
// false when it is still running then. Either way the whole group is killed
// before the leader is reaped (what it left running goes with it), and
// `status` holds the leader's wait status, or -1 when it cannot be had.
static bool wait_within(pid_t child, int seconds, int& status) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    int ended = child_ended(child);
    while (ended == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ended = child_ended(child);
    }
    if (ended < 0) { // not ours to wait for, so neither is its group to kill
        status = -1;
        return true;
    }
    kill(-child, SIGKILL);
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    return ended == 1;
}

bool run_xdelta_decode(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                       const DecoderLimits& limits, std::string& error) {
    // Everything the child needs is built before the fork: between fork and
    // exec a child of a threaded process may only make async-signal-safe calls.
    std::vector<std::string> args = {decoder.string(),
                                     "-f",
                                     "-n",
                                     "-d",
                                     "-D",
                                     "-R",
                                     "-s",
                                     fs::absolute(source).string(),
                                     fs::absolute(patch).string(),
                                     fs::absolute(output).string()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* const no_environment[] = {nullptr};
    const rlimit file_size = {rlim_t(limits.output_bytes), rlim_t(limits.output_bytes)};
    const rlimit no_core = {0, 0};
    const pid_t parent = getpid();

    // The decoder shares our streams: what we printed comes first.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        error = "cannot start trusted xdelta3 decoder";
        return false;
    }
    if (child == 0) {
        // Its own group, so the time limit reaches whatever it starts. Out of
        // the terminal's group a Ctrl-C no longer reaches it, so it is tied
        // to this thread instead and never decodes on after the program ended.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // Past the limit a write fails and SIGXFSZ ends the decoder, without
        // leaving a core file wherever it was started.
        setrlimit(RLIMIT_FSIZE, &file_size);
        setrlimit(RLIMIT_CORE, &no_core);
        signal(SIGXFSZ, SIG_DFL);
        execve(argv[0], argv.data(), no_environment);
        _exit(127); // not exit(): the parent's exit handlers are not ours to run
    }
    // Set on both sides of the fork, so the group exists whichever runs first.
    setpgid(child, child);
    int status = 0;
    if (!wait_within(child, limits.seconds, status)) {
        error = "trusted xdelta3 decoder did not finish within " + std::to_string(limits.seconds) + " s";
        return false;
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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
    if (source.empty() || !regular_file_check(source.c_str(), &error))
        return false;

    const fs::path temporary = cache_dir / (fingerprint + ".tmp." + std::to_string(getpid()));
    remove_quietly(temporary);
    std::printf("tarnis: building derived disc for %s...\n", disc.package_id.c_str());
    const DecoderLimits limits{uint64_t(disc.output_size) + kSectorBytes, kDecoderSeconds};
    const bool decoded = run_xdelta_decode(decoder, source, disc.patch, temporary, limits, error);
    const uintmax_t written = fs::file_size(temporary, ec);
    if (!ec && written > uintmax_t(disc.output_size)) {
        remove_quietly(temporary);
        error = disc.package_id + ": derived disc exceeds its declared size";
        return false;
    }
    if (!decoded) {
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
