// A guest program polls the pad and writes, reads and identifies memory
// card 1 through guest-run --cards --pad; the card file must hold the write.
// Another writes the card in a loop while a second process flips the name
// "card1.mcd.tmp" between a file and a link to a file outside.
#include "input/memcard.h"
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using guest_cli::TempDir;
using guest_cli::dumped;

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

TEST(CardPadCli, PadPollAndCardWriteReadThroughTheRunner) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const guest_cli::CliRun run =
        guest_cli::run_cli({std::string(TARNIS_GUEST_DIR) + "/card_pad.exe", "--cards", dir.path, "--pad", "0xBFFF",
                            "--vblanks", "10", "--dump", "0x80100000:256"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<uint8_t> page = dumped(run.out, 0x80100000u, 256);
    ASSERT_EQ(page.size(), 256u) << run.out;
    EXPECT_EQ(page[4] | page[5] << 8 | page[6] << 16 | uint32_t(page[7]) << 24, 0xC0DEF00Du) << "program finished";
    EXPECT_EQ(hex(&page[0x10], 5), "FF 41 5A FF BF");
    EXPECT_EQ(hex(&page[0x20], 8), "FF 08 5A 5D 04 00 00 80");
    EXPECT_EQ(page[0x32], 0x47) << "write end status";
    std::vector<uint8_t> pattern(128);
    uint8_t sum = 0x40;
    for (int i = 0; i < 128; i++) {
        pattern[i] = uint8_t(i * 3 + 1);
        sum ^= pattern[i];
    }
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), page.begin() + 0x40));
    EXPECT_EQ(page[0xC0], sum);
    EXPECT_EQ(page[0xC1], 0x47);
    EXPECT_EQ(hex(&page[0xD0], 8), "FF 00 5A 5D 04 00 00 80");

    std::ifstream in(dir.path + "/card1.mcd", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 131072u);
    EXPECT_EQ(hex(file.data(), 2), "4D 43");
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), file.begin() + 0x2000));
    EXPECT_NE(run.out.find("tarnis: card slot=1 path=\"" + dir.path +
                           "/card1.mcd\" bytes=131072 outcome=created_blank magic=4D43 occupied_blocks=0\n"),
              std::string::npos);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A card folder that takes no more writes (here: a file-size limit far
// below a card, with SIGXFSZ as a shell leaves it, so that the runner itself
// must keep the signal from ending it): the guest's write stays in memory,
// the card file keeps its old bytes, no temporary is left beside it, and the
// end of the run says how many sector writes were lost and why.
TEST(CardPadCli, WritesThatNeverReachTheCardAreNamedAtTheEnd) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<uint8_t> card(MEMCARD_SIZE);
    memcard_format(card.data());
    {
        std::ofstream out(dir.path + "/card1.mcd", std::ios::binary);
        out.write(reinterpret_cast<const char*>(card.data()), std::streamsize(card.size()));
    }
    std::string err;
    const guest_cli::CliRun run = guest_cli::run_cli(
        {std::string(TARNIS_GUEST_DIR) + "/card_pad.exe", "--cards", dir.path, "--pad", "0xBFFF", "--vblanks", "10",
         "--dump", "0x80100000:256"},
        &err, [] {
            struct rlimit small;
            if (getrlimit(RLIMIT_FSIZE, &small) != 0)
                _exit(126);
            small.rlim_cur = 64 * 1024;
            if (setrlimit(RLIMIT_FSIZE, &small) != 0)
                _exit(126);
            signal(SIGXFSZ, SIG_DFL);
        });

    ASSERT_EQ(run.status, 0) << "-1: ended by a signal\n" << run.out << err;
    const std::vector<uint8_t> page = dumped(run.out, 0x80100000u, 256);
    ASSERT_EQ(page.size(), 256u) << run.out;
    EXPECT_EQ(page[0x32], 0x47) << "the guest's write is accepted";
    EXPECT_EQ(page[0x40], 0x01) << "and reads back from memory";
    EXPECT_NE(run.out.find("/card1.mcd\" write failed: File too large; kept in memory, will retry\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(err.find("memory card 1: 1 sector writes were not saved (File too large)\n"), std::string::npos) << err;
    EXPECT_TRUE(read_file(dir.path + "/card1.mcd") == card) << "the card file keeps its old bytes";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
            << "a temporary was left: " << entry.path();
}

TEST(CardPadCli, LoopedSavesIgnoreAPlantedTemporary) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string cards = dir.path + "/cards", victim = dir.path + "/victim.bin";
    std::filesystem::create_directories(cards);
    const std::string untouched(4096, 'v');
    std::ofstream(victim, std::ios::binary) << untouched;
    const std::string tmp = cards + "/card1.mcd.tmp";

    const pid_t flipper = fork();
    if (flipper == 0) {
        for (int n = 0;; n++) {
            unlink(tmp.c_str());
            if (n & 1) {
                if (symlink(victim.c_str(), tmp.c_str()) != 0)
                    _exit(2);
            } else {
                FILE* f = fopen(tmp.c_str(), "wb");
                if (f)
                    fclose(f);
            }
            usleep(200);
        }
    }
    ASSERT_GT(flipper, 0);
    // 300 frames: five seconds of the guest saving.
    const guest_cli::CliRun run = guest_cli::run_cli({std::string(TARNIS_GUEST_DIR) + "/card_loop.exe", "--cards",
                                                      cards, "--vblanks", "300", "--dump", "0x80100000:16"});
    kill(flipper, SIGKILL);
    waitpid(flipper, nullptr, 0);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<uint8_t> page = dumped(run.out, 0x80100000u, 16);
    ASSERT_EQ(page.size(), 16u) << run.out;
    const uint32_t writes = page[8] | page[9] << 8 | page[10] << 16 | uint32_t(page[11]) << 24;
    EXPECT_GT(writes, 8u) << "the guest saved too rarely to test anything";
    EXPECT_EQ(page[12], 0x47) << "the last save's end status";

    struct stat st;
    ASSERT_EQ(lstat((cards + "/card1.mcd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "card1.mcd is no longer a regular file";
    const std::vector<uint8_t> card = read_file(cards + "/card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(hex(card.data(), 2), "4D 43");
    // The sector of the last completed write holds its number.
    const uint32_t last = writes - 1;
    const size_t at = size_t(0x40 + (last & 7)) * 128;
    EXPECT_EQ(card[at], uint8_t(last));
    const std::vector<uint8_t> after = read_file(victim);
    EXPECT_TRUE(std::string(after.begin(), after.end()) == untouched)
        << "a save went into the link's target (" << after.size() << " bytes now)";
}

} // namespace
