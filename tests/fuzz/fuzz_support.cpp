/*
 * Holds the harness registry, a scratch directory for each process with helpers that write and
 * read files in it, the choice of TOML piece sizes for each input, and the abort that reports a
 * broken invariant. Harnesses register through add_harness during static initialisation.
 * scratch_dir makes the directory on first call, and fresh_dir builds on it.
 */
#include "tests/fuzz/fuzz_support.h"

#include "config/toml_scan.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fuzz {

namespace {

// A function-local static, so registrations from other files' static initialisers find the vector
// constructed, whatever order they run in.
std::vector<Harness>& registry() {
    static std::vector<Harness> list;
    return list;
}

// Stays empty until scratch_dir succeeds, so remove_scratch does nothing before then.
std::string s_scratch;

void remove_scratch() {
    std::error_code ec;
    if (!s_scratch.empty())
        std::filesystem::remove_all(s_scratch, ec);
}

} // namespace

// The return value only lets the registration macros bind the call to a static bool.
bool add_harness(const char* name, Run run, Kind kind) {
    registry().push_back({name, run, kind});
    return true;
}

const std::vector<Harness>& harnesses() {
    return registry();
}

const Harness* find_harness(const std::string& name) {
    // A linear search in which the first harness registered under a duplicate name wins.
    for (const Harness& h : registry())
        if (name == h.name)
            return &h;
    return nullptr;
}

const std::string& scratch_dir() {
    if (s_scratch.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnis-fuzz-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer.
        if (!mkdtemp(pattern.data())) {
            perror("fuzz: mkdtemp");
            abort();
        }
        s_scratch = pattern;
        atexit(remove_scratch);
    }
    return s_scratch;
}

std::string fresh_dir(const std::string& name) {
    const std::string dir = scratch_dir() + "/" + name;
    std::error_code ec;
    // Removing first drops what an earlier run left; create_directories still throws if it cannot
    // create the directory.
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

// Plain system calls: most harnesses write their input once per run, and a
// stream's buffers would cost more than the write. The file is overwritten
// in place and then cut to the new size: a file truncated to nothing and
// written again makes ext4 flush it to disk at the close, a wait per run.
std::string write_file(const std::string& path, const uint8_t* data, size_t size) {
    // There is no O_TRUNC, so bytes past the new size survive until ftruncate below cuts them (10
    // old bytes overwritten with 4 leave 4).
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    size_t done = 0;
    while (fd >= 0 && done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        // EINTR retries and adds nothing. Any other failure, or a zero-byte write, ends the loop,
        // and the check below aborts.
        if (n <= 0 && errno != EINTR)
            break;
        done += n > 0 ? size_t(n) : 0;
    }
    const bool ok = fd >= 0 && done == size && ftruncate(fd, off_t(size)) == 0;
    if (fd < 0 || close(fd) != 0 || !ok) {
        fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        abort();
    }
    return path;
}

std::string write_file(const std::string& path, const std::string& text) {
    return write_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void toml_pieces_for(const uint8_t* data, size_t size) {
    // Read once, before any input changes the sizes, so the other half of inputs can restore them.
    static const TarnisV4::TomlPieceSizes real = TarnisV4::toml_piece_sizes();
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 0x100000001B3ull;
    // FNV-1a hash: the low bit picks tiny pieces, and the bits from 8 and from 16 upward pick
    // sizes; hash>>8 of 130 gives 1+130%64 = 3.
    if (hash & 1)
        TarnisV4::toml_set_piece_sizes({1 + (hash >> 8) % 64, 1 + (hash >> 16) % 64});
    else
        TarnisV4::toml_set_piece_sizes(real);
}

void fail(const char* harness, const char* what) {
    fprintf(stderr, "fuzz %s: invariant broken: %s\n", harness, what);
    // Flushed before abort so the message reaches the log that keeps the input.
    fflush(stderr);
    abort();
}

} // namespace fuzz
