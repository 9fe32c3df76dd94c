// The controller: ports, the command table with both responses and their
// delays, queued commands and interrupt presentation on line 2.
#include "tests/media/cdrom_fixture.h"

#include "core/interrupts.h"

using namespace cdrom_test;

namespace {

// One command with its expected first response: the interrupt code and the response bytes.
struct FirstResponseCase {
    const char* what;
    uint8_t cmd;
    std::vector<uint8_t> params;
    int code;
    std::vector<uint8_t> bytes;
};

TEST_F(Drive, FirstResponsesOfTheCommandTable) {
    // The cases run in order on one drive, so the Getparam rows see the earlier Setmode and
    // Setfilter (status, mode, 0x00, then file and channel), and GetlocP sees the Setloc just
    // before it. GetTD 0 and 0xAA both give the lead-out at 00:22, and a track past the last one
    // answers like track 1.
    const std::vector<FirstResponseCase> cases = {
        {"Getstat", 0x01, {}, 3, {0x02}},
        {"Test 0x20", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {"Test 0x04", 0x19, {0x04}, 3, {0x02}},
        {"Test without a parameter", 0x19, {}, 3, {0x02}},
        {"command 0x1F", 0x1F, {}, 5, {0x03}},
        {"command 0x00", 0x00, {}, 5, {0x03}},
        {"MotorOn with the motor on", 0x07, {}, 5, {0x03, 0x20}},
        {"GetTN on two tracks", 0x13, {}, 3, {0x02, 0x01, 0x02}},
        {"GetTD 0: lead-out", 0x14, {0x00}, 3, {0x02, 0x00, 0x22}},
        {"GetTD 0xAA: lead-out", 0x14, {0xAA}, 3, {0x02, 0x00, 0x22}},
        {"GetTD without a parameter", 0x14, {}, 3, {0x02, 0x00, 0x22}},
        {"GetTD 1", 0x14, {0x01}, 3, {0x02, 0x00, 0x02}},
        {"GetTD 2", 0x14, {0x02}, 3, {0x02, 0x00, 0x17}},
        {"GetTD 3: beyond the last track", 0x14, {0x03}, 3, {0x02, 0x00, 0x02}},
        {"Setmode", 0x0E, {0x80}, 3, {0x02}},
        {"Getparam after Setmode", 0x0F, {}, 3, {0x02, 0x80, 0x00, 0x00, 0x00}},
        {"Setfilter", 0x0D, {0x01, 0x02}, 3, {0x02}},
        {"Getparam after Setfilter", 0x0F, {}, 3, {0x02, 0x80, 0x00, 0x01, 0x02}},
        {"Mute", 0x0B, {}, 3, {0x02}},
        {"Setloc 00:02:16", 0x02, {0x00, 0x02, 0x16}, 3, {0x02}},
        {"GetlocP before any read: the Setloc position", 0x11, {}, 3, {0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}},
    };
    // The GetlocP row expects track 01, index 01, relative 00:00:16 (00:02:16 minus track 1's
    // start at 00:02:00) and absolute 00:02:16.
    for (const FirstResponseCase& c : cases) {
        const Response r = exec(c.cmd, c.params);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(hex(r.bytes), hex(c.bytes)) << c.what;
    }
}

TEST_F(Drive, RefusalsWithoutADisc) {
    // Ejects the disc; every command below runs without one.
    cdrom_init(nullptr);
    ASSERT_EQ(cdrom_has_disc(), 0);
    const std::vector<FirstResponseCase> cases = {
        {"Getstat", 0x01, {}, 3, {0x10}},
        {"ReadN", 0x06, {}, 5, {0x11}},
        {"Play", 0x03, {}, 5, {0x11}},
        {"SeekL", 0x15, {}, 5, {0x15}},
        {"GetTD", 0x14, {0x01}, 5, {0x11, 0x80}},
        {"GetTN", 0x13, {}, 3, {0x10, 0x01, 0x01}},
    };
    for (const FirstResponseCase& c : cases) {
        const Response r = exec(c.cmd, c.params);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(hex(r.bytes), hex(c.bytes)) << c.what;
    }
    // GetID still acknowledges with INT3 and then refuses with INT5 "18 80".
    EXPECT_EQ(exec(0x1A).code, 3);
    ASSERT_TRUE(wait_flag());
    const Response id = take();
    EXPECT_EQ(id.code, 5);
    EXPECT_EQ(hex(id.bytes), "18 80");
}

TEST_F(Drive, AnOpenImageThatFailsLeavesNoDisc) {
    // A path in the machine directory where no file was ever written.
    const std::string missing = machine.dir() + "/missing.cue";
    cdrom_init(missing.c_str());
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(hex(exec(0x01).bytes), "10");
}

// A command, the commands that run before it, the cycles from issuing it until its INT2 flag
// shows, and the INT2 bytes.
struct SecondResponseCase {
    const char* what;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> setup; // commands answered first
    uint8_t cmd;
    uint64_t delay;
    std::vector<uint8_t> bytes;
};

TEST_F(Drive, SecondResponsesArriveAfterTheirDelays) {
    // loc150 is 00:04:00, i.e. 300 − 150 = LBA 150 for the far seek. The 1x Pause delay is exactly
    // twice the 2x one: 2 × 1,124,584 = 2,249,168.
    const std::vector<uint8_t> loc0 = {0x00, 0x02, 0x00}, loc16 = {0x00, 0x02, 0x16}, loc150 = {0x00, 0x04, 0x00};
    const std::vector<SecondResponseCase> cases = {
        {"GetID", {}, 0x1A, 33868, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"Pause during a 2x read at LBA 0", {{0x02, loc0}, {0x0E, {0x80}}, {0x06, {}}}, 0x09, 1124584, {0x02}},
        {"Pause during a 1x read at LBA 0", {{0x02, loc0}, {0x0E, {0x00}}, {0x06, {}}}, 0x09, 2249168, {0x02}},
        {"Pause while idle", {}, 0x09, 5000, {0x02}},
        {"SeekL far", {{0x02, loc150}}, 0x15, 1806336, {0x22}},
        {"SeekL near", {{0x02, loc0}}, 0x15, 2048, {0x22}},
        {"Init", {}, 0x0A, 131072, {0x02}},
        {"ReadTOC", {}, 0x1E, 30000000, {0x02}},
        {"Stop", {}, 0x08, 30000, {0x00}},
    };
    for (const SecondResponseCase& c : cases) {
        // Each case gets a freshly initialised two-track disc, so the reads and positions of one
        // case do not carry over into the next.
        cdrom_init(two_track().cue.c_str());
        for (const auto& s : c.setup)
            exec(s.first, s.second);
        const uint64_t t0 = machine.now();
        const Response first = exec(c.cmd);
        EXPECT_EQ(first.code, 3) << c.what;
        ASSERT_TRUE(wait_flag()) << c.what;
        const Response second = take();
        // Counted from just before the command is written to the moment the INT2 flag is seen.
        EXPECT_EQ(machine.now() - t0, c.delay) << c.what;
        EXPECT_EQ(second.code, 2) << c.what;
        EXPECT_EQ(hex(second.bytes), hex(c.bytes)) << c.what;
    }
}

TEST_F(Drive, MotorOnAfterStopAnswersTwice) {
    // Stop's INT2 carries status 00.
    exec(0x08);
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(hex(take().bytes), "00");
    // After Stop, MotorOn is accepted with INT3 and INT2, unlike the INT5 error in the
    // first-response table when the motor is already running.
    const Response first = exec(0x07);
    EXPECT_EQ(first.code, 3);
    ASSERT_TRUE(wait_flag());
    const Response second = take();
    EXPECT_EQ(second.code, 2);
    EXPECT_EQ(hex(second.bytes), "02");
}

TEST_F(Drive, LineTwoRisesFiveThousandCyclesAfterTheFlag) {
    // Clears the fixture's interrupt status so that the bit-2 check below sees only this command.
    i_stat = 0;
    command(0x01);
    EXPECT_EQ(flag(), 3) << "the flag is visible at once";
    const uint64_t t0 = machine.now();
    EXPECT_EQ(machine.raises(2).size(), 0u);
    EXPECT_EQ(machine.run_to_event(), 5000u);
    const auto raises = machine.raises(2);
    ASSERT_EQ(raises.size(), 1u);
    EXPECT_EQ(raises[0].cycle, t0 + 5000);
    // The raise records response code 3 as its detail.
    EXPECT_EQ(raises[0].detail, 3u);
    EXPECT_TRUE(i_stat & 4);
    // Once the line is up no further raise is pending, so the query returns all ones whatever
    // limit is passed.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "nothing more is due once the line is up";
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFBu), 0xFFFFFFFFu);
}

TEST_F(Drive, MaskedCodeReadsWithTheHighBitsAndNeverRaisesTheLine) {
    select(1);
    // Port 2 of bank 1 holds the interrupt enable; writing 0 masks every code.
    cdrom_write(kPort2, 0);
    command(0x01);
    select(1);
    // The flag register shows code 3 in its low bits with bits 5-7 set: 0xE0 | 3 = 0xE3.
    EXPECT_EQ(cdrom_read(kPort3), 0xE3u);
    select(0);
    EXPECT_EQ(cdrom_read(kPort3), 0x00u) << "bank 0 reads the enable";
    machine.step(100000);
    EXPECT_EQ(machine.raises(2).size(), 0u);
    EXPECT_FALSE(i_stat & 4);
}

TEST_F(Drive, CommandWrittenWhileUnacknowledgedWaitsForTheAcknowledge) {
    command(0x01);
    command(0x19, {0x20});
    // The Test command waits behind the unacknowledged Getstat; once take() acknowledges it, the
    // queued command runs and answers.
    EXPECT_TRUE(cdrom_read(kPort0) & 0x80) << "queued command shows in port 0 bit 7";
    EXPECT_EQ(hex(take().bytes), "02");
    EXPECT_FALSE(cdrom_read(kPort0) & 0x80);
    const Response queued = take();
    EXPECT_EQ(queued.code, 3);
    EXPECT_EQ(hex(queued.bytes), "94 09 19 C0");
}

TEST_F(Drive, DueSecondResponseGoesBeforeTheQueuedCommand) {
    command(0x1A); // GetID: INT3 left unacknowledged
    command(0x01);
    // 40,000 cycles goes past GetID's 33,868-cycle second-response delay while its INT3 is still
    // unacknowledged.
    machine.step(40000);
    EXPECT_EQ(flag(), 3);
    take();
    // Once INT3 is acknowledged, the INT2 that is already due comes before the queued command
    // executes.
    Response second = take();
    EXPECT_EQ(second.code, 2) << "GetID's INT2 first";
    EXPECT_EQ(second.bytes.size(), 8u);
    Response queued = take();
    EXPECT_EQ(queued.code, 3) << "then the queued Getstat";
    EXPECT_EQ(hex(queued.bytes), "02");
}

TEST_F(Drive, CommandBetweenAcknowledgeAndSecondResponseCancelsIt) {
    exec(0x1A);
    // The Getstat, issued 1,000 cycles after GetID's INT3 was taken, lands before GetID's INT2 and
    // cancels it.
    machine.step(1000);
    EXPECT_EQ(exec(0x01).code, 3);
    EXPECT_FALSE(machine.run_until([&] { return flag() != 0; }, 1000000)) << "GetID's INT2 never comes";
}

TEST_F(Drive, ParameterFifoKeepsSixteenBytesAndReportsItsFill) {
    select(0);
    EXPECT_EQ(cdrom_read(kPort0) & 0x18, 0x18u) << "empty: both bits";
    // Twenty bytes overrun the 16-byte FIFO, and the fill bits show it full.
    for (int i = 0; i < 20; i++)
        cdrom_write(kPort2, uint32_t(i));
    EXPECT_EQ(cdrom_read(kPort0) & 0x18, 0x00u) << "full: neither bit";
    select(1);
    cdrom_write(kPort3, 0x40); // acknowledge bit 6 empties the FIFO
    select(0);
    EXPECT_EQ(cdrom_read(kPort0) & 0x18, 0x18u);
    command(0x01);
    response_bytes();
    EXPECT_EQ(cdrom_read(kPort1), 0u) << "an exhausted response FIFO reads 0";
}

TEST_F(Drive, GetstatAfterTheLidClosesReportsTheShellOnce) {
    // Replacing the disc first opens the lid: INT5 "11 08", and no disc until the shell closes.
    ASSERT_EQ(cdrom_replace_disc(two_track().cue.c_str(), nullptr), 1);
    const Response lid = take();
    EXPECT_EQ(lid.code, 5);
    EXPECT_EQ(hex(lid.bytes), "11 08");
    EXPECT_EQ(cdrom_has_disc(), 0);
    const uint64_t opened = machine.now();
    EXPECT_EQ(hex(exec(0x01).bytes), "11");
    // Steps to one cycle before 67,737,600 cycles after the lid opened, allowing for the cycles
    // the Getstat took.
    machine.step(67737600 - 1 - uint32_t(machine.now() - opened));
    EXPECT_EQ(hex(exec(0x01).bytes), "11") << "still open one cycle early";
    machine.step(1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    // The first Getstat after closing reports 12, and only once; the next one is plain 02.
    EXPECT_EQ(hex(exec(0x01).bytes), "12");
    EXPECT_EQ(hex(exec(0x01).bytes), "02");
}

TEST_F(Drive, RefusedDiscChangesChangeNothing) {
    exec(0x0E, {0x80});
    const std::string missing = machine.dir() + "/none.cue";
    // Empty, null and missing paths are all refused with 0 and raise no flag; the mode 0x80 set
    // beforehand survives.
    EXPECT_EQ(cdrom_replace_disc("", nullptr), 0);
    EXPECT_EQ(cdrom_replace_disc(nullptr, nullptr), 0);
    EXPECT_EQ(cdrom_replace_disc(missing.c_str(), nullptr), 0);
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(hex(exec(0x01).bytes), "02");
    EXPECT_EQ(hex(exec(0x0F).bytes), "02 80 00 00 00");
}

TEST_F(Drive, ForcedReinsertRunsTheLidSequenceOnTheSameImage) {
    debug_force_cd_reinsert();
    const Response lid = take();
    EXPECT_EQ(lid.code, 5);
    EXPECT_EQ(hex(lid.bytes), "11 08");
    machine.step(67737600);
    EXPECT_EQ(hex(exec(0x01).bytes), "12");
    EXPECT_EQ(hex(exec(0x13).bytes), "02 01 02") << "the same image";
}

TEST_F(Drive, RegionStringOfGetID) {
    const uint8_t scei[4] = {'S', 'C', 'E', 'I'};
    uint32_t region;
    memcpy(&region, scei, 4);
    // The region is passed as four bytes, and GetID returns them as the last four ASCII bytes of
    // its response.
    cdrom_set_disc_scex(&region);
    exec(0x1A);
    ASSERT_TRUE(wait_flag());
    EXPECT_EQ(hex(take().bytes), "02 00 20 00 53 43 45 49");
    const uint8_t scea[4] = {'S', 'C', 'E', 'A'};
    // Sets the SCEA string back, the one the GetID row of the second-response table expects.
    memcpy(&region, scea, 4);
    cdrom_set_disc_scex(&region);
}

TEST_F(Drive, PlayOfADataTrackAndOfTheAudioTrack) {
    // Play of the data track is refused with INT5 "03 10".
    Response r = exec(0x03, {0x01});
    EXPECT_EQ(r.code, 5) << "track 1 is data";
    EXPECT_EQ(hex(r.bytes), "03 10");
    r = exec(0x03, {0x02});
    EXPECT_EQ(r.code, 3);
    // Play of track 2 is acknowledged with status 0x82.
    EXPECT_EQ(hex(r.bytes), "82");
    r = exec(0x11); // GetlocP during playback: track 2 at its start
    // Track 2, index 1, relative 00:00:00, absolute 00:17:25, which is LBA 1,300 − 150 = 1,150.
    EXPECT_EQ(hex(r.bytes), "02 01 00 00 00 00 17 25");
}

} // namespace
