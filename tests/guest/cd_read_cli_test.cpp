// A guest program talks to the CD-ROM drive through guest-run --disc: the
// log of interrupt codes and responses it leaves in RAM, and the sector it
// read through the data port and again by DMA3, checked against the
// generator's disc.
#include "tests/guest/cli_run.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using guest_cli::CliRun;
using guest_cli::run_cli;

// The same addresses the guest program uses for its result page, its port-read buffer and its DMA3
// buffer.
constexpr uint32_t kResults = 0x80100000u, kBuffer = 0x80110000u, kDmaBuffer = 0x80111000u;
// A 16-byte header plus room for 12 log entries of 32 bytes each, 400 bytes in all.
constexpr uint32_t kLogBytes = 16 + 32 * 12;

using guest_cli::TempDir;
using guest_cli::dumped;

std::vector<std::string> log_lines(const std::vector<uint8_t>& page) {
    std::vector<std::string> lines;
    // A short or missing dump yields no lines, so the comparison fails instead of reading past the
    // page.
    if (page.size() < kLogBytes)
        return lines;
    // Word 0 is the little-endian entry count, read only up to the 12 entries the dump holds.
    const uint32_t entries = page[0] | page[1] << 8 | page[2] << 16 | uint32_t(page[3]) << 24;
    for (uint32_t i = 0; i < entries && i < 12; i++) {
        const uint8_t* e = &page[16 + 32 * i];
        std::string s = "INT" + std::to_string(e[0]);
        char b[8];
        for (int k = 0; k < e[1] && k < 16; k++) {
            // The first byte opens the bracket. An entry with no response bytes prints only "INT"
            // and its code, for example "INT3".
            snprintf(b, sizeof b, k ? " %02X" : " [%02X", e[2 + k]);
            s += b;
        }
        if (e[1])
            s += "]";
        lines.push_back(s);
    }
    return lines;
}

std::string exe() {
    return std::string(TARNIS_GUEST_DIR) + "/cd_read.exe";
}

// For example, (0x80100000, 400) gives "0x80100000:400".
std::string dump_arg(uint32_t address, uint32_t length) {
    char b[32];
    snprintf(b, sizeof b, "0x%08X:%u", address, length);
    return b;
}

TEST(CdReadCli, GuestReadsThePrimaryVolumeDescriptorFromTheDisc) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const discgen::DiscSpec spec;
    const discgen::DiscSet set = discgen::write_two_track_set(dir.path, spec);
    const CliRun run = run_cli({exe(), "--disc", set.cue, "--vblanks", "8", "--dump", dump_arg(kResults, kLogBytes),
                                "--dump", dump_arg(kBuffer, 2048), "--dump", dump_arg(kDmaBuffer, 2048)});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<uint8_t> page = dumped(run.out, kResults, kLogBytes);
    ASSERT_EQ(page.size(), kLogBytes) << run.out;
    EXPECT_EQ(page[4] | page[5] << 8 | page[6] << 16 | uint32_t(page[7]) << 24, 0xC0DEF00Du) << "ran to its end";
    // GetID and ReadN each log two entries, giving ten in all. ReadN's INT1 carries the same
    // status byte as the INT3 before it.
    const std::vector<std::string> expected = {
        "INT3 [02]", "INT3 [94 09 19 C0]", "INT3 [02]", "INT2 [02 00 20 00 53 43 45 41]",
        "INT3 [02]", "INT3 [02]",          "INT3 [22]", "INT1 [22]",
        "INT3 [02]", "INT2 [02]",
    };
    EXPECT_EQ(log_lines(page), expected);

    std::vector<uint8_t> pvd(2048);
    // Setloc 00:02:16 is BCD minute, second and frame: (0 * 60 + 2) * 75 + 16 - 150 = LBA 16.
    discgen::IsoImage(spec).user_data(16, pvd.data());
    EXPECT_EQ(dumped(run.out, kBuffer, 2048), pvd) << "the user data of LBA 16";
    EXPECT_EQ(dumped(run.out, kDmaBuffer, 2048), pvd) << "the same sector moved again by DMA3";
}

TEST(CdReadCli, WithoutADiscGetIdEndsTheLogWithInt5) {
    const CliRun run = run_cli({exe(), "--vblanks", "4", "--dump", dump_arg(kResults, kLogBytes)});
    ASSERT_EQ(run.status, 0) << run.out;
    // With no disc, GetID answers INT5 and the guest stops, so Setloc and the commands after it
    // never run.
    const std::vector<std::string> expected = {"INT3 [10]", "INT3 [94 09 19 C0]", "INT3 [10]", "INT5 [18 80]"};
    EXPECT_EQ(log_lines(dumped(run.out, kResults, kLogBytes)), expected);
}

TEST(CdReadCli, DiscThatDoesNotOpenEndsTheRunnerWithStatus1) {
    TempDir dir;
    const std::string missing = dir.path + "/NOPE.cue";
    const std::string large = dir.path + "/LARGE.cue";
    { std::ofstream(large) << "FILE \"LARGE.bin\" BINARY\n"; }
    // The sheet grows to 2 MiB, the FILE line followed by zero bytes, which is over the reader's
    // size limit.
    std::filesystem::resize_file(large, 2 << 20);
    const struct {
        std::string disc, message;
    } rows[] = {
        {missing, missing + ": cannot open the disc image"},
        // The sheet reader's own reason, not a guess.
        {large, large + ": cue sheet too large"},
    };
    for (const auto& row : rows) {
        std::string err;
        const CliRun run = run_cli({exe(), "--disc", row.disc, "--vblanks", "1"}, &err);
        EXPECT_EQ(run.status, 1) << row.disc;
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
        // Both failures happen before the run, so nothing is printed on stdout and no dump
        // appears.
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
