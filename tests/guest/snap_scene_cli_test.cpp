// Savestate round trips end to end: snap_scene run uninterrupted (U), saved
// at vblank 6 (S) and loaded from that slot and run on (L). Saving must not
// disturb the run, and the loaded run must continue it bit for bit.
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using guest_cli::CliRun;
using guest_cli::TempDir;

const std::string kExe = std::string(TARNIS_GUEST_DIR) + "/snap_scene.exe";

// The whole file as bytes, or empty when it cannot be opened.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The report's lines; digest lines without their number when `strip`.
std::vector<std::string> lines(const std::string& out, bool digests, bool strip = false) {
    std::vector<std::string> result;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // `digests` selects either the "digest " lines or every other line.
        const bool digest = line.rfind("digest ", 0) == 0;
        if (digest != digests)
            continue;
        if (digest && strip)
            line = line.substr(line.find(' ', 7));
        result.push_back(line);
    }
    return result;
}

// The three runs share one temporary directory; `states` is the state directory S saves slot 3
// into and L loads it from.
struct Runs {
    TempDir dir;
    std::string states;
    CliRun u, s, l;
    std::string u_err, s_err, l_err;
};

// Each run writes its own final state, picture and 4096-byte dump from 0x80100000, named by `tag`,
// and prints per-vblank digests.
std::vector<std::string> base(const std::string& dir, const char* tag, const char* vblanks) {
    return {kExe,         "--vblanks", vblanks,     "--digests",
            "--state-out", dir + "/" + tag + ".pst", "--png", dir + "/" + tag + ".png",
            "--dump",      "0x80100000:4096"};
}

// Runs U, S and L once on the first call; the tests share them. S must run before L, since L loads
// the slot S saved. The heap object is never destroyed, so it stays valid for every test.
const Runs& runs() {
    static Runs* r = [] {
        Runs* r = new Runs;
        const std::string& d = r->dir.path;
        r->states = d + "/D";
        r->u = guest_cli::run_cli(base(d, "u", "12"), &r->u_err);
        std::vector<std::string> s = base(d, "s", "12");
        s.insert(s.end(), {"--state-dir", r->states, "--save-at", "6", "3"});
        r->s = guest_cli::run_cli(s, &r->s_err);
        // L runs 6 vblanks from the vblank-6 save, so it should end where U ends after 12.
        std::vector<std::string> l = base(d, "l", "6");
        l.insert(l.end(), {"--state-dir", r->states, "--load", "3"});
        r->l = guest_cli::run_cli(l, &r->l_err);
        return r;
    }();
    return *r;
}

// Slot 3's file inside the state directory, as the tests expect the CLI to name it.
const char* kSlot = "/scph1001/state_80010000_slot03.pst";

TEST(SnapSceneCli, SavingDoesNotDisturbTheRun) {
    const Runs& r = runs();
    ASSERT_EQ(r.u.status, 0) << r.u_err;
    ASSERT_EQ(r.s.status, 0) << r.s_err;
    EXPECT_NE(r.s_err.find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos) << r.s_err;
    EXPECT_EQ(lines(r.u.out, true).size(), 12u);
    // Saving must leave the whole printed report identical, digests included.
    EXPECT_EQ(r.s.out, r.u.out) << "digests, registers and dump";
    const std::string& d = r.dir.path;
    EXPECT_EQ(read_file(d + "/s.png"), read_file(d + "/u.png"));
    EXPECT_EQ(read_file(d + "/s.pst"), read_file(d + "/u.pst"));
    EXPECT_GT(read_file(r.states + kSlot).size(), 36u);
    // The thumbnail file must have exactly this size.
    EXPECT_EQ(read_file(r.states + "/scph1001/state_80010000_slot03.thumb").size(), 49164u);
}

TEST(SnapSceneCli, LoadedRunContinuesTheSavedOne) {
    const Runs& r = runs();
    ASSERT_EQ(r.l.status, 0) << r.l_err;
    EXPECT_NE(r.l_err.find("savestate: LOADED slot 3 -> resuming pc=0x"), std::string::npos) << r.l_err;
    EXPECT_NE(r.l_err.find("savestate: load_timing read=0.0 inflate="), std::string::npos);
    const std::vector<std::string> u = lines(r.u.out, true, true), l = lines(r.l.out, true, true);
    ASSERT_EQ(u.size(), 12u);
    ASSERT_EQ(l.size(), 6u);
    // L's six digests must match U's vblanks 7 to 12.
    EXPECT_EQ(l, std::vector<std::string>(u.begin() + 6, u.end())) << "digests of vblanks 7..12";
    std::vector<std::string> u_rest = lines(r.u.out, false), l_rest = lines(r.l.out, false);
    // The "vblanks=" line is dropped because it differs between a 12-vblank run and a 6-vblank
    // run.
    for (auto* v : {&u_rest, &l_rest})
        v->erase(std::remove_if(v->begin(), v->end(),
                                [](const std::string& s) { return s.rfind("vblanks=", 0) == 0; }),
                 v->end());
    EXPECT_EQ(l_rest, u_rest) << "registers and dump";
    const std::string& d = r.dir.path;
    EXPECT_EQ(read_file(d + "/l.png"), read_file(d + "/u.png"));
    EXPECT_EQ(read_file(d + "/l.pst"), read_file(d + "/u.pst"));
}

TEST(SnapSceneCli, IndependentReaderWalksTheSlotAndTheRawImage) {
    const Runs& r = runs();
    ASSERT_EQ(r.s.status, 0);
    // Extracts U's 4096-byte dump from its output and writes it to a file for the Python reader.
    const std::vector<uint8_t> dump = guest_cli::dumped(r.u.out, 0x80100000u, 4096);
    ASSERT_EQ(dump.size(), 4096u);
    const std::string dump_path = r.dir.path + "/dump.bin";
    std::ofstream(dump_path, std::ios::binary).write(reinterpret_cast<const char*>(dump.data()), 4096);
    const std::string command = "python3 " + std::string(TARNIS_PST_WALK) + " " + r.states + kSlot + " " +
                                r.dir.path + "/u.pst " + dump_path;
    // The reader gets the slot, U's raw state file and the dump; system returns 0 only when the
    // script exits 0.
    EXPECT_EQ(system(command.c_str()), 0) << command;
}

TEST(SnapSceneCli, DamagedSlotFailsTheLoadAndTheRunGoesOn) {
    const Runs& r = runs();
    ASSERT_EQ(r.s.status, 0);
    TempDir dir;
    const std::string states = dir.path + "/D";
    std::filesystem::create_directories(states + "/scph1001");
    std::vector<uint8_t> slot = read_file(r.states + kSlot);
    // Halving the slot cuts a section short; the expected message names the shortened size.
    slot.resize(slot.size() / 2);
    std::ofstream(states + kSlot, std::ios::binary).write(reinterpret_cast<const char*>(slot.data()), slot.size());
    std::string err;
    const CliRun run = guest_cli::run_cli({kExe, "--vblanks", "6", "--digests", "--state-dir", states, "--load", "3"},
                                          &err);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(err.find("guest-run: load failed: load rejected: section "), std::string::npos) << err;
    EXPECT_NE(err.find(" truncated at " + std::to_string(slot.size()) + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("boot_state: reject — "), std::string::npos) << err;
    const std::vector<std::string> u = lines(r.u.out, true);
    // Although the load failed, the run went on from boot, so its six digests equal U's first six.
    EXPECT_EQ(lines(run.out, true), std::vector<std::string>(u.begin(), u.begin() + 6)) << "the guest ran on";
}

} // namespace
