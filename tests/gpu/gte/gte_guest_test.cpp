// The shared GTE program run for real: the mipsel build goes through the
// interpreter under guest-run, whose --dump page is compared word for word
// with the host replay of the same loads and commands.
#include "gte_sequence_replay.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <iomanip>
#include <map>
#include <sstream>
#include <string>

using gte_test::GteWords;

namespace {

constexpr uint32_t kResultPage = 0x80100000u;
constexpr uint32_t kFirstRecordWord = 16; // the guest program's GTE_DUMP_FIRST_WORD
constexpr uint32_t kDoneMagic = 0xC0DEF00Du;

// clang-format off
const char* const kRegisterNames[64] = {
    "VXY0",     "VZ0",      "VXY1",     "VZ1",      "VXY2",     "VZ2",      "RGBC",     "OTZ",
    "IR0",      "IR1",      "IR2",      "IR3",      "SXY0",     "SXY1",     "SXY2",     "SXYP",
    "SZ0",      "SZ1",      "SZ2",      "SZ3",      "RGB0",     "RGB1",     "RGB2",     "RES1",
    "MAC0",     "MAC1",     "MAC2",     "MAC3",     "IRGB",     "ORGB",     "LZCS",     "LZCR",
    "RT11RT12", "RT13RT21", "RT22RT23", "RT31RT32", "RT33",     "TRX",      "TRY",      "TRZ",
    "L11L12",   "L13L21",   "L22L23",   "L31L32",   "L33",      "RBK",      "GBK",      "BBK",
    "LR1LR2",   "LR3LG1",   "LG2LG3",   "LB1LB2",   "LB3",      "RFC",      "GFC",      "BFC",
    "OFX",      "OFY",      "H",        "DQA",      "DQB",      "ZSF3",     "ZSF4",     "FLAG"};
// clang-format on

struct GuestRun {
    int status = -1; // guest-run's exit status, -1 when it did not exit normally
    std::string output;
    std::map<uint32_t, uint8_t> bytes; // the --dump lines, by guest address
};

GuestRun run_guest_run(uint32_t dump_length) {
    std::ostringstream command;
    command << "'" << TARNIS_GUEST_RUN << "' '" << TARNIS_GUEST_DIR << "/gte_sequence.exe' --vblanks 5 --dump 0x"
            << std::hex << kResultPage << ":0x" << dump_length << " 2>&1";
    GuestRun run;
    FILE* pipe = popen(command.str().c_str(), "r");
    if (!pipe)
        return run;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        run.output += line;
        // "AAAAAAAA: BB BB ..." — anything else is the register report.
        char* end = nullptr;
        const unsigned long address = strtoul(line, &end, 16);
        if (end != line + 8 || *end != ':')
            continue;
        for (uint32_t i = 0;; i++) {
            char* next = nullptr;
            const unsigned long byte = strtoul(end + 1, &next, 16);
            if (next == end + 1)
                break;
            run.bytes[uint32_t(address) + i] = uint8_t(byte);
            end = next;
        }
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A little-endian word of the dump (which the caller checked is complete).
uint32_t dumped_word(const GuestRun& run, uint32_t address) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; i++)
        word |= uint32_t(run.bytes.at(address + i)) << (8 * i);
    return word;
}

std::string hex(uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << v;
    return s.str();
}

} // namespace

TEST(GteGuestProgram, InterpreterRunMatchesTheHostReplayWordForWord) {
    const std::vector<uint32_t> commands = gte_test::gte_sequence_commands();
    const std::vector<GteWords> expected = gte_test::gte_sequence_replay();
    ASSERT_EQ(expected.size(), commands.size());

    const uint32_t length = 4 * (kFirstRecordWord + 64 * uint32_t(commands.size()));
    const GuestRun run = run_guest_run(length);
    ASSERT_EQ(run.status, 0) << "guest-run failed:\n" << run.output;
    ASSERT_EQ(run.bytes.size(), length) << "the dump is incomplete:\n" << run.output;

    ASSERT_EQ(dumped_word(run, kResultPage + 4), kDoneMagic) << "the program did not finish";
    ASSERT_EQ(dumped_word(run, kResultPage), commands.size()) << "records stored";

    int mismatches = 0;
    for (size_t record = 0; record < commands.size(); record++) {
        for (uint32_t reg = 0; reg < 64; reg++) {
            const uint32_t address = kResultPage + 4 * (kFirstRecordWord + 64 * uint32_t(record) + reg);
            const uint32_t guest = dumped_word(run, address);
            if (guest == expected[record][reg])
                continue;
            ADD_FAILURE() << "record " << record << " (command " << hex(commands[record]) << ", function 0x" << std::hex
                          << (commands[record] & 0x3F) << std::dec << "): " << (reg < 32 ? "data " : "control ")
                          << (reg % 32) << " " << kRegisterNames[reg] << ": guest " << hex(guest) << ", host "
                          << hex(expected[record][reg]);
            // The first divergence carries on into every later record; a page of it says nothing more.
            if (++mismatches == 40)
                return;
        }
    }
}
