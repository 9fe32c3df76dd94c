// Full-disc CHD read against `chdman extractcd` on the same file, in the
// same run. Makes a 650 MB two-track disc with the test generator, converts
// it with `chdman createcd` (default codecs), then times reading every raw
// sector through the disc image reader (one-hunk cache) and chdman's own
// extraction. Not run in CI; prints the ratio (ours / chdman's).
//
//   bench_chd_read [SCRATCH_DIR] [MEGABYTES] [reuse]
//
// "reuse" keeps a CHD left in SCRATCH_DIR by an earlier run. Each side runs
// twice, alternating, and the faster run of each counts, so that a busy
// machine skews the ratio less.
#include "media/iso_reader.h"
#include "tests/support/discgen/discgen.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int run(const std::vector<std::string>& args) {
    // Else the child's freopen would write our buffered lines out again.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // chdman's progress lines would drown the results.
        FILE* null = freopen("/dev/null", "w", stdout);
        null = freopen("/dev/null", "w", stderr);
        (void)null;
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool make_image(const std::string& dir, double megabytes, const std::string& chd) {
    // About 9 parts data to 1 part audio, as a game disc with a few tracks.
    const uint32_t sectors = uint32_t(megabytes * 1e6 / 2352);
    discgen::DiscSpec spec;
    spec.audio_sectors = sectors / 10;
    spec.data_sectors = sectors - spec.audio_sectors;
    auto t0 = std::chrono::steady_clock::now();
    const discgen::DiscSet set = discgen::write_two_track_set(dir, spec);
    printf("generated %u sectors (%.0f MB) in %.1f s\n", sectors, sectors * 2352 / 1e6, seconds_since(t0));

    t0 = std::chrono::steady_clock::now();
    if (run({"chdman", "createcd", "-f", "-i", set.cue, "-o", chd}) != 0) {
        fprintf(stderr, "chdman createcd failed\n");
        return false;
    }
    printf("chdman createcd: %.1f s, %.0f MB\n", seconds_since(t0), std::filesystem::file_size(chd) / 1e6);

    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/tarnis-chd-bench";
    const double megabytes = argc > 2 ? atof(argv[2]) : 650.0;
    std::filesystem::create_directories(dir);

    const std::string chd = dir + "/GAME.chd";
    const bool reuse = argc > 3 && std::string(argv[3]) == "reuse" && std::filesystem::exists(chd);
    if (!reuse && !make_image(dir, megabytes, chd))
        return 1;

    PS1::ISOReader reader;
    if (!reader.Open(chd)) {
        fprintf(stderr, "the reader cannot open %s\n", chd.c_str());
        return 1;
    }
    double ours = 1e30, theirs = 1e30;
    for (int round = 0; round < 2; round++) {
        uint8_t sector[2352];
        uint32_t fold = 0;
        auto t0 = std::chrono::steady_clock::now();
        const uint32_t count = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < count; lba++) {
            if (!reader.ReadRawSector(lba, sector)) {
                fprintf(stderr, "read failed at LBA %u\n", lba);
                return 1;
            }
            fold ^= sector[lba % 2352];
        }
        const double t = seconds_since(t0);
        printf("reader, every raw sector: %.2f s (%u sectors, fold %02x)\n", t, count, fold);
        ours = std::min(ours, t);

        t0 = std::chrono::steady_clock::now();
        if (run({"chdman", "extractcd", "-f", "-i", chd, "-o", dir + "/out.cue", "-ob", dir + "/out.bin"}) != 0) {
            fprintf(stderr, "chdman extractcd failed\n");
            return 1;
        }
        const double e = seconds_since(t0);
        printf("chdman extractcd: %.2f s\n", e);
        theirs = std::min(theirs, e);
    }
    printf("ratio (reader / extractcd): %.3f\n", ours / theirs);
    return 0;
}
