// The device diagnostics commands through the dispatcher, over the real
// devices on the device harness: the serial port polled as a guest polls a
// digital pad, the interrupt controller and DMA, the CD-ROM drive reading a
// generated disc with DMA draining each sector, and the SPU and MDEC.
#include "core/bus.h"
#include "core/bus_filters.h"
#include "core/interrupts.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "host/config_layers.h"
#include "host/startup.h"
#include "media/dma.h"
#include "media/spu.h"
#include "tests/debug/dispatch_support.h"
#include "tests/input/sio_fixture.h"
#include "tests/media/cdrom_fixture.h"

#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// environ is the base copied, filtered, into the child's environment.
extern char** environ;

namespace {

using debug_dispatch::query;
using debug_dispatch::run;

// ---- serial port -------------------------------------------------------------------

class SioCommands : public sio_test::Port {
  protected:
    // This is the five-byte exchange a guest uses to read a digital pad: address 0x01, command
    // 0x42, then three filler bytes.
    void poll_pad() { packet({0x01, 0x42, 0x00, 0x00, 0x00}); }
};

// This binary run again with only `test` and `marker` set in its
// environment (the runner's shards, isolation and report switches left
// out); its exit status, and its output in *out.
int run_alone(const char* test, const char* marker, std::string* out) {
    // The marker comes first. Every variable starting with TARNIS_TEST_ or GTEST_ is dropped; 12
    // and 6 are those prefix lengths.
    std::vector<std::string> env = {std::string(marker) + "=1"};
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "TARNIS_TEST_", 12) != 0 && strncmp(*e, "GTEST_", 6) != 0)
            env.emplace_back(*e);
    // envp points into env's strings, so env must stay alive and unchanged until posix_spawn has
    // returned.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::error_code ec;
    // If the link cannot be read, ec takes the error and self is empty. posix_spawn then fails and
    // the function returns -1.
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::string filter = std::string("--gtest_filter=") + test;
    char* argv[] = {self.data(), filter.data(), nullptr};
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr both go to the pipe's write end. The child drops the read end,
    // and the parent closes its own write end before reading, so read sees end-of-file once the
    // child exits.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out->append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    // A failed spawn leaves pid unusable, so waitpid is skipped. A child ended by a signal also
    // gives -1.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The empty trace is that of a process whose serial port has moved no byte:
// whatever ran before in this one, the case runs alone in a fresh process.
TEST_F(SioCommands, EmptyTraceAnswersNothing) {
    // Without the marker, the test reruns itself alone and checks both exit status 0 and gtest's
    // OK line. The OK line matters because a filter that matches no test also exits 0. With the
    // marker set, the real check runs.
    if (!getenv("TARNIS_SIO_UNTOUCHED")) {
        std::string out;
        EXPECT_EQ(run_alone("SioCommands.EmptyTraceAnswersNothing", "TARNIS_SIO_UNTOUCHED", &out), 0) << out;
        EXPECT_NE(out.find("[       OK ] SioCommands.EmptyTraceAnswersNothing"), std::string::npos) << out;
        return;
    }
    // Called with two null pointers, sio_get_trace returns only the running count of bytes moved.
    ASSERT_EQ(sio_get_trace(nullptr, nullptr), 0u) << "the port has moved bytes in this process";
    EXPECT_EQ(run(R"({"cmd":"sio_trace","id":3})"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n");
}

TEST_F(SioCommands, ByteTraceOfOnePadPoll) {
    // Pad word 0xFFBF comes back low byte first: after the first byte, the device answers 0x41,
    // 0x5A, 0xBF, 0xFF. The first byte's rx is skipped by the [1:] slice.
    sio_set_pad_state(0xFFBF);
    poll_pad();
    const std::string reply = run(R"({"cmd":"sio_trace","id":1,"count":5})");
    EXPECT_EQ(reply.substr(reply.size() - 4), "]}\n\n") << "ends with an empty line";
    EXPECT_EQ(
        query(reply, "[doc['count'], [e['tx'] for e in doc['entries']], [e['rx'] for e in doc['entries']][1:], "
                     "[e['dev_post'] for e in doc['entries']], doc['total'] >= 5]"),
        R"([5, ["0x01", "0x42", "0x00", "0x00", "0x00"], ["0x41", "0x5A", "0xBF", "0xFF"], [1, 1, 1, 1, 1], true])")
        << reply;
    EXPECT_EQ(query(run(R"({"cmd":"sio_trace","count":0})"), "doc['count']"), "1") << "below 2 means 1";
}

// The ring holds every byte since the process began (far below its
// capacity), so a window reaching before the first byte starts at 0.
TEST_F(SioCommands, TraceWindowIsBoundedByTheRingAndTheRequest) {
    // Two polls add 10 bytes, numbered base..base+9. With seq base+5 and before base+8, the start
    // would fall below 0, so it is clamped to 0, and the default after reaches base+9: base+10
    // entries. With after 0, the window ends at base+5 (base+6 entries). before 1 and after 1 give
    // base+4..base+6.
    const uint32_t base = sio_get_trace(nullptr, nullptr);
    poll_pad();
    poll_pad();
    ASSERT_EQ(sio_get_trace(nullptr, nullptr), base + 10);
    const std::string seq = std::to_string(base + 5), before = std::to_string(base + 8);
    const struct {
        std::string request;
        uint32_t first, last, emitted;
    } cases[] = {
        {R"({"cmd":"sio_trace_window","seq":)" + seq + R"(,"before":)" + before + "}", 0, base + 9, base + 10},
        {R"({"cmd":"sio_trace_window","seq":)" + seq + R"(,"before":)" + before + R"(,"after":0})", 0, base + 5,
         base + 6},
        {R"({"cmd":"sio_trace_window","seq":)" + seq + R"(,"before":1,"after":1})", base + 4, base + 6, 3},
    };
    for (const auto& c : cases) {
        const std::string reply = run(c.request);
        EXPECT_EQ(query(reply, "[doc['entries'][0]['seq'], doc['entries'][-1]['seq'], doc['emitted']]"),
                  "[" + std::to_string(c.first) + ", " + std::to_string(c.last) + ", " + std::to_string(c.emitted) +
                      "]")
            << c.request << "\n"
            << reply;
    }
    // A missing seq and a negative seq get the same error.
    EXPECT_EQ(run(R"({"cmd":"sio_trace_window","id":2})"), "{\"id\":2,\"ok\":false,\"error\":\"missing seq\"}\n");
    EXPECT_EQ(run(R"({"cmd":"sio_trace_window","id":2,"seq":-1})"),
              "{\"id\":2,\"ok\":false,\"error\":\"missing seq\"}\n");
}

TEST_F(SioCommands, InterruptLogFiltersBySourceAndByteWindow) {
    poll_pad();
    const SioIrqRecord* ring = nullptr;
    // sio_get_irq_ring returns the count of interrupt records ever logged and points ring at the
    // ring's storage.
    const uint32_t total = sio_get_irq_ring(&ring, nullptr);
    ASSERT_GE(total, 4u) << "one acknowledge per byte but the last";

    // A pad poll raises only pad interrupts: src 1 lists none of the walked
    // entries, src 2 all of them.
    const std::string pad = run(R"({"cmd":"sio_irq_dump","count":4,"src":2})");
    EXPECT_EQ(
        query(pad, "[doc['shown'], doc['src_filter'], doc['emitted'], sorted(set(e['src'] for e in doc['entries']))]"),
        R"([4, 2, 4, ["pad"]])")
        << pad;
    const std::string card = run(R"({"cmd":"sio_irq_dump","count":4,"src":1})");
    EXPECT_EQ(query(card, "[doc['shown'], doc['emitted'], doc['entries']]"), "[4, 0, []]") << card;
    EXPECT_EQ(card.substr(card.size() - 2), "\n\n");

    // before >= byte_seq: no lower bound at all, even for byte_seq 0.
    const uint32_t first_byte_seq = ring[(total - 4) % SIO_IRQ_RING_CAPACITY].byte_seq;
    const std::string window = run("{\"cmd\":\"sio_irq_window\",\"byte_seq\":" + std::to_string(first_byte_seq + 1) +
                                   ",\"before\":" + std::to_string(first_byte_seq + 10) + ",\"after\":0}");
    EXPECT_EQ(query(window, "[e['byte_seq'] for e in doc['entries']][-2:]"),
              "[" + std::to_string(first_byte_seq) + ", " + std::to_string(first_byte_seq + 1) + "]")
        << window;
    EXPECT_EQ(run(R"({"cmd":"sio_irq_window","id":4})"), "{\"id\":4,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
}

// Every ring here is empty in a fresh setup. The byte_seq string "0x10" is read as hex, 16. Some
// replies end with a blank line and some do not, and each expectation pins which.
TEST_F(SioCommands, FixedAnswers) {
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"chain_trace","id":1,"count":9})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {R"({"cmd":"sio_pc_trace","id":2})", "{\"id\":2,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {R"({"cmd":"sio_ctrl_reg_trace","id":3})",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {R"({"cmd":"sio_pc_window","id":4,"byte_seq":7})",
         "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":7,\"entries\":[\n],\"emitted\":0}\n\n"},
        {R"({"cmd":"sio_ctrl_reg_window","id":5,"byte_seq":"0x10"})",
         "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":16,\"entries\":[\n],\"emitted\":0}\n\n"},
        {R"({"cmd":"sio_pc_window","id":6})", "{\"id\":6,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"sio_ctrl_reg_window","id":6})", "{\"id\":6,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"sio_ctrl_reg_clear","id":7})", "{\"id\":7,\"ok\":true}\n"},
        {R"({"cmd":"starv_ring","id":8,"count":5000,"kind":2})",
         "{\"id\":8,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n"},
        {R"({"cmd":"sio_burst_stats","id":9})",
         "{\"id\":9,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
         "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.request), c.reply) << c.request;

    // These are the pacing defaults: the cycle-paced model with a 64-cycle quantum, no bus owner
    // and no dropped cross-device writes.
    const std::string pace = run(R"({"cmd":"pace_state"})");
    EXPECT_EQ(query(pace, "[doc['sio_model'], doc['sio_quantum_cycles'], doc['bus_owner'], "
                          "doc['tx_writes_dropped_cross_device']]"),
              R"(["cycle_paced", 64, "none", 0])")
        << pace;
    EXPECT_EQ(pace.substr(pace.size() - 2), "\n\n");
    const std::string audit = run(R"({"cmd":"sio_arm_audit"})");
    EXPECT_EQ(query(audit, "sorted(doc['by_device'])"), R"(["card", "none", "pad"])") << audit;
    EXPECT_EQ(audit.substr(audit.size() - 2), "\n\n");
}

// One pad poll writes five transmit bytes, so tx_writes grows by exactly 5.
TEST_F(SioCommands, StateShowsThePadWordAndTransmitCounts) {
    sio_set_pad_state(0xFFBF);
    const uint32_t writes = sio_get_tx_writes();
    poll_pad();
    const std::string state = run(R"({"cmd":"sio_state"})");
    EXPECT_EQ(query(state, "[doc['pad_buttons'], doc['tx_writes']]"),
              "[\"0xFFBF\", " + std::to_string(writes + 5) + "]")
        << state;
}

// ---- interrupts, timers, DMA and the core's small rings -------------------------

class InterruptCommands : public ::testing::Test {
  protected:
    // The harness steps DMA through the given hooks. SetUp resets DMA and allocates the debug
    // rings. TearDown unregisters cpu before this member is destroyed.
    device_harness::Harness h{{dma_advance, dma_cycles_to_irq}};
    CPUState cpu{};
    void SetUp() override {
        dma_init();
        debug_server_allocate_rings();
    }
    void TearDown() override { debug_server_set_cpu(nullptr); }
};

TEST_F(InterruptCommands, IrqStateReadsTheRegisteredCpu) {
    // pending is i_stat & i_mask: 0x5 & 0xD = 0x5. With no CPU registered, cop0_sr reads 0, and
    // dpcr shows the value dma_init leaves.
    i_stat = 0x0005;
    i_mask = 0x000D;
    EXPECT_EQ(run(R"({"cmd":"irq_state","id":1})"),
              "{\"id\":1,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":\"0x0000000D\",\"pending\":\"0x00000005\","
              "\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,\"dpcr\":\"0x07654321\","
              "\"dicr\":\"0x00000000\"}\n");
    // SR 0x401 sets bit 0 (IEc) and bit 10 (IM2). SR 0x400000 sets only bit 22 (BEV).
    cpu.cop0[PSX_COP0_SR] = 0x401;
    debug_server_set_cpu(&cpu);
    EXPECT_EQ(query(run(R"({"cmd":"irq_state"})"), "[doc['cop0_sr'], doc['IEc'], doc['IM2'], doc['BEV']]"),
              R"(["0x00000401", 1, 1, 0])");
    cpu.cop0[PSX_COP0_SR] = 0x400000;
    EXPECT_EQ(query(run(R"({"cmd":"irq_state"})"), "[doc['IEc'], doc['IM2'], doc['BEV']]"), "[0, 0, 1]");
}

TEST_F(InterruptCommands, NothingDueWhileEverythingIsMasked) {
    i_stat = 0;
    i_mask = 0;
    // 4294967295 is UINT32_MAX, reported for the total and for each source when nothing is due.
    EXPECT_EQ(run(R"({"cmd":"cycles_to_next_event","id":2})"),
              "{\"id\":2,\"ok\":true,\"i_stat\":\"0x00000000\",\"i_mask\":\"0x00000000\","
              "\"cycles_to_next_event\":4294967295,\"timers\":4294967295,\"cdrom\":4294967295,\"dma\":4294967295,"
              "\"sio\":4294967295}\n");
    const std::string timers = run(R"({"cmd":"timers_state"})");
    EXPECT_EQ(query(timers, "[t['ch'] for t in doc['timers']]"), "[0, 1, 2]") << timers;
    EXPECT_EQ(
        query(run(R"({"cmd":"vblank_rate"})"), "sorted(doc)"),
        R"(["cycle_paced_raise", "delivered", "doff_cnt", "doff_max", "doff_min", "id", "ok", "pollhack_raise"])");
}

TEST_F(InterruptCommands, DmaStateAndAClearedTrace) {
    // The DPCR write is echoed back as written. A later DICR write is logged as kind "write", with
    // the same value as dicr_after.
    dma_write(0x1F8010F0u, 0x08000000u);
    const std::string state = run(R"({"cmd":"dma_state"})");
    EXPECT_EQ(query(state, "[doc['dpcr'], [c['ch'] for c in doc['channels']]]"),
              R"(["0x08000000", [0, 1, 2, 3, 4, 5, 6]])")
        << state;
    dma_write(0x1F8010F4u, 0x00880000u);
    const std::string trace = run(R"({"cmd":"dma_trace_dump","count":1})");
    EXPECT_EQ(query(trace, "[doc['emitted'], doc['entries'][0]['kind'], doc['entries'][0]['dicr_after']]"),
              R"([1, "write", "0x00880000"])")
        << trace;
    EXPECT_EQ(run(R"({"cmd":"dma_trace_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"dma_trace_dump","id":4})"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

TEST_F(InterruptCommands, WatchedWordRingKeepsTheNewest32) {
    // Write i stores i*3. With 40 writes and room for 32, the ring holds seq base+8..base+39, and
    // the last shows new 117 (0x75) over old 114 (0x72).
    const uint64_t base = g_d44_seq;
    for (uint32_t i = 0; i < 40; i++)
        psx_write_word(0x80079D44u, i * 3);
    const std::string reply = run(R"({"cmd":"d44_ring"})");
    EXPECT_EQ(query(reply, "[doc['total'], len(doc['entries']), doc['entries'][0]['seq'], doc['entries'][-1]['seq'], "
                           "doc['entries'][-1]['new'], doc['entries'][-1]['old']]"),
              "[" + std::to_string(base + 40) + ", 32, " + std::to_string(base + 8) + ", " + std::to_string(base + 39) +
                  R"(, "0x00000075", "0x00000072"])")
        << reply;
}

TEST_F(InterruptCommands, ImaskTraceWalksTheNewestWrites) {
    // writes is the count before these four, so the total is writes+4. Among the three newest, the
    // first (0x81) is the one that set bit 7, hence b7s 1. With only_b7c, count stays 3 but no
    // entry matches.
    int32_t writes = 0;
    memory_get_imask_trace(nullptr, &writes);
    // Bit 7 goes up once and stays up: no write clears it.
    for (uint32_t mask : {0x01u, 0x81u, 0x85u, 0x8Du})
        psx_write_word(0x1F801074u, mask);
    const std::string all = run(R"({"cmd":"imask_trace","count":3})");
    EXPECT_EQ(query(all, "[doc['total'], doc['count'], [e['new'] for e in doc['entries']], doc['entries'][0]['b7s']]"),
              "[" + std::to_string(writes + 4) + R"(, 3, ["0x081", "0x085", "0x08D"], 1])")
        << all;
    EXPECT_EQ(all.substr(all.size() - 2), "\n\n");
    const std::string cleared = run(R"({"cmd":"imask_trace","count":3,"only_b7c":1})");
    EXPECT_EQ(query(cleared, "[doc['count'], doc['entries']]"), "[3, []]") << cleared;
}

TEST_F(InterruptCommands, EmptyCoreRingsAndTheMmioTrace) {
    // The MMIO trace starts empty and clears successfully. Each core ring must at least answer
    // with an entries list.
    EXPECT_EQ(run(R"({"cmd":"mmio_dump","id":5,"addr":"1F801800","count":9})"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"mmio_clear","id":6})"), "{\"id\":6,\"ok\":true}\n");
    for (const char* request : {R"({"cmd":"irqctx_ring"})", R"({"cmd":"sp_ring"})", R"({"cmd":"disp_ring"})"})
        EXPECT_EQ(query(run(request), "type(doc['entries']).__name__"), "list") << request;
}

// ---- CD-ROM, with DMA draining every sector ---------------------------------------

class CdromCommands : public cdrom_test::Drive {
  protected:
    // The drive hooks step both the drive and DMA, so a channel 3 transfer finishes as the harness
    // runs.
    CdromCommands() : Drive({cdrom_test::advance_drive_and_dma, cdrom_test::cycles_to_drive_or_dma}) {}

    static constexpr uint32_t kBuffer = 0x100000u;
    // Bit 24 of channel 3's control register stays set while a transfer is running.
    bool dma_busy() { return dma_read(0x1F8010B8u) & (1u << 24); }

    void SetUp() override {
        Drive::SetUp();
        dma_init();
        // 8 << 12 = 0x8000 sets bit 15 of DPCR, the enable bit of channel 3.
        dma_write(0x1F8010F0u, 8u << 12);
        cdrom_timing_reset();
        cdrom_debug_clear_sector_history();
        cdrom_debug_clear_command_history();
    }

    // Reads LBA 16..26 at double speed, each sector drained by channel 3
    // before its interrupt is acknowledged, then pauses. Sector n arrives in
    // host frame 100 + n, after vblank first_vblank + n (the DMA module's
    // frame stamp).
    uint64_t first_vblank = 0;
    void read_sectors() {
        // Each sector waits for vblank, checks interrupt flag 1 and requests data. It then moves
        // 0x200 words (2048 bytes) into kBuffer and waits up to 10,000 steps for the busy bit to
        // drop, before clearing the request.
        setloc(16);
        exec(0x0E, {0x80});
        ASSERT_EQ(exec(0x06).code, 3);
        first_vblank = interrupts_vblank_raise_count() + 1;
        for (uint32_t n = 0; n < 11; n++) {
            machine.set_frame(100 + n);
            interrupts_advance_cycles(interrupts_cycles_to_vblank());
            ASSERT_TRUE(wait_flag());
            ASSERT_EQ(flag(), 1);
            select(0);
            cdrom_write(cdrom_test::kPort3, 0x80);
            dma_write(0x1F8010B0u, kBuffer);
            dma_write(0x1F8010B4u, 0x200);
            dma_write(0x1F8010B8u, 0x11000000u);
            ASSERT_TRUE(machine.run_until([&] { return !dma_busy(); }, 10000));
            select(0);
            cdrom_write(cdrom_test::kPort3, 0x00);
            if (n == 10)
                command(0x09); // pause before the next sector is acknowledged
            take();
        }
    }

    // The image is built once from the default spec. The function returns the first n of the
    // sector's 2048 user bytes as lowercase hex, to compare against captured bytes.
    std::string hex_of_lba(uint32_t lba, size_t n) {
        static const discgen::IsoImage image{discgen::DiscSpec{}};
        std::vector<uint8_t> data(2048);
        image.user_data(lba, data.data());
        std::string out;
        char two[3];
        for (size_t i = 0; i < n; i++) {
            snprintf(two, sizeof two, "%02x", data[i]);
            out += two;
        }
        return out;
    }
};

// The LBA may be given as the hex string "1A" or the number 26; both select the same newest entry,
// which holds 128 captured bytes.
TEST_F(CdromCommands, SectorHistoryByLbaNewestFirst) {
    read_sectors();
    for (const char* request :
         {R"({"cmd":"cdrom_sector_history","lba":"1A"})", R"({"cmd":"cdrom_sector_history","lba":26})"}) {
        const std::string reply = run(request);
        EXPECT_EQ(query(reply, "[doc['emitted'], doc['entries'][0]['lba'], doc['entries'][0]['bytes_len'], "
                               "doc['entries'][0]['data_delivered']]"),
                  "[1, 26, 128, 1]")
            << request << "\n"
            << reply;
        EXPECT_EQ(query(reply, "doc['entries'][0]['hex']"), hex_of_lba(26, 128)) << request;
    }
    const std::string newest = run(R"({"cmd":"cdrom_sector_history","count":1})");
    EXPECT_EQ(query(newest, "[e['lba'] for e in doc['entries']]"), "[26]") << newest;
    const std::string all = run(R"({"cmd":"cdrom_sector_history"})");
    EXPECT_EQ(query(all, "[e['lba'] for e in doc['entries']]"), "[26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16]");

    // An offset past the sector gives len 0 and empty hex. A negative offset is clamped to 0.
    const std::string dump = run(R"({"cmd":"cdrom_sector_dump","offset":3000})");
    EXPECT_EQ(query(dump, "[doc['offset'], doc['len'], doc['hex'], doc['last']['lba']]"), R"([3000, 0, "", 26])")
        << dump;
    const std::string head = run(R"({"cmd":"cdrom_sector_dump","offset":-5,"len":4})");
    EXPECT_EQ(query(head, "[doc['offset'], doc['len'], doc['hex']]"), "[0, 4, \"" + hex_of_lba(26, 4) + "\"]") << head;
}

TEST_F(CdromCommands, DmaHistoryOfTheReads) {
    read_sectors();
    // Frames as offsets from the first sector's vblank.
    const std::string frames = "[e['frame_start'] - " + std::to_string(first_vblank) + " for e in doc['entries']]";
    // The four newest transfers are LBAs 23..26 at frames 7..10. Each moved 512 words, matching
    // the 0x200 count written to the block register.
    const std::string newest = run(R"({"cmd":"dma_cdrom_history","newest":1,"count":4})");
    EXPECT_EQ(query(newest, "[" + frames +
                                ", [e['lba'] for e in doc['entries']], doc['emitted'], "
                                "doc['entries'][0]['moved_words'], len(doc['entries'][0]['first_words'])]"),
              "[[7, 8, 9, 10], [23, 24, 25, 26], 4, 512, 16]")
        << newest;
    // frame_lo and frame_hi bound the window at both ends: frame_lo 8 keeps 8..10, and 1..2 keeps
    // both.
    const std::string late =
        run("{\"cmd\":\"dma_cdrom_history\",\"frame_lo\":" + std::to_string(first_vblank + 8) + "}");
    EXPECT_EQ(query(late, frames), "[8, 9, 10]") << late;
    const std::string window = run("{\"cmd\":\"dma_cdrom_history\",\"frame_lo\":" + std::to_string(first_vblank + 1) +
                                   ",\"frame_hi\":" + std::to_string(first_vblank + 2) + "}");
    EXPECT_EQ(query(window, frames), "[1, 2]") << window;
    const std::string oldest = run(R"({"cmd":"dma_cdrom_history","count":2})");
    EXPECT_EQ(query(oldest, "[e['lba'] for e in doc['entries']]"), "[16, 17]") << "without newest, from the oldest";
}

TEST_F(CdromCommands, CommandHistoryAndTraceClear) {
    read_sectors();
    // Newest first, the list ends with Setloc (0x02). Its parameters are BCD: LBA 16 + 150 = 166
    // frames = 2 s and 16 frames, hence 00 02 16.
    const std::string history = run(R"({"cmd":"cdrom_command_history"})");
    // The pause was queued behind the read, then executed.
    EXPECT_EQ(query(history, "[[e['cmd'], e['kind']] for e in doc['entries']]"),
              R"([["0x09", "exec"], ["0x09", "queued"], ["0x06", "exec"], ["0x0E", "exec"], ["0x02", "exec"]])")
        << history;
    EXPECT_EQ(query(history, "doc['entries'][4]['params']"), R"(["0x00", "0x02", "0x16"])") << "Setloc 00:02:16";
    EXPECT_EQ(query(run(R"({"cmd":"cdrom_command_history","count":1})"), "[e['kind'] for e in doc['entries']]"),
              R"(["exec"])");

    EXPECT_EQ(run(R"({"cmd":"cdrom_trace_clear","id":1})"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"cdrom_trace_dump","id":2})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    // After the clear, seq is 0. One read of port 0 then gives exactly one trace entry, at
    // 0x1F801800.
    EXPECT_EQ(query(run(R"({"cmd":"cdrom_state"})"), "[doc['seq'], doc['has_disc']]"), "[0, 1]");
    cdrom_read(cdrom_test::kPort0);
    const std::string trace = run(R"({"cmd":"cdrom_trace_dump"})");
    EXPECT_EQ(query(trace, "[doc['total'], doc['entries'][0]['kind'], doc['entries'][0]['addr']]"),
              R"([1, "read", "0x1F801800"])")
        << trace;
}

TEST_F(CdromCommands, TimingAndLoadPacing) {
    read_sectors();
    // A tail longer than the ring lists what it holds: in a fresh process
    // exactly these eleven reads.
    const std::string timing = run(R"({"cmd":"cdrom_timing_dump","tail":20})");
    EXPECT_EQ(timing.substr(timing.size() - 2), "\n\n");
    EXPECT_EQ(query(timing, "[len(doc['entries']) == min(20, doc['total']), [e['lba'] for e in doc['entries']][-11:], "
                            "sorted(set(e['data'] for e in doc['entries']))]"),
              "[true, [16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26], [1]]")
        << timing;
    EXPECT_EQ(query(run(R"({"cmd":"cdrom_timing_dump","tail":11,"lba_lo":20,"lba_hi":21})"),
                    "[e['lba'] for e in doc['entries']]"),
              "[20, 21]");

    // Values out of range leave the switches as they were.
    cdrom_set_instant_rate(32);
    for (const char* request :
         {R"({"cmd":"cdrom_instant_rate","id":1,"n":0})", R"({"cmd":"cdrom_instant_rate","id":1,"n":-1})"})
        EXPECT_EQ(run(request), "{\"id\":1,\"ok\":true,\"instant_max_per_frame\":32}\n\n") << request;
    EXPECT_EQ(run(R"({"cmd":"cdrom_instant_rate","id":1,"n":99999})"),
              "{\"id\":1,\"ok\":true,\"instant_max_per_frame\":4096}\n\n");
    g_turbo_loads_enabled = 0;
    EXPECT_EQ(query(run(R"({"cmd":"turbo_loads","n":2})"), "doc['enabled']"), "0");
    EXPECT_EQ(query(run(R"({"cmd":"turbo_loads","n":1})"), "doc['enabled']"), "1");
    EXPECT_EQ(g_turbo_loads_enabled, 1);
    g_turbo_loads_enabled = 0;
    // With reset 2, the 11 data sectors are still counted; with reset 1, the count reads 0.
    EXPECT_EQ(query(run(R"({"cmd":"cdrom_timing","reset":2})"), "doc['data_sectors']"), "11");
    EXPECT_EQ(query(run(R"({"cmd":"cdrom_timing","reset":1})"), "doc['data_sectors']"), "0");

    // max_entries 0 keeps count 3 but lists none. Both logged reads are of LBA 16 into kBuffer, so
    // lba_lo 17 filters them all out.
    const std::string log = run(R"({"cmd":"cd_read_log","tail":3,"max_entries":0})");
    EXPECT_EQ(query(log, "[doc['count'], doc['entries']]"), "[3, []]") << log;
    EXPECT_EQ(query(run(R"({"cmd":"cd_read_log","tail":2})"), "doc['entries']"),
              R"([{"lba": 16, "dest": "0x00100000", "size": 2048}, {"lba": 16, "dest": "0x00100000", "size": 2048}])");
    EXPECT_EQ(query(run(R"({"cmd":"cd_read_log","tail":2,"lba_lo":17})"), "doc['entries']"), "[]");
    EXPECT_EQ(run(R"({"cmd":"cd_overwrite","id":7})"),
              "{\"id\":7,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
              "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n");
    // The eleven sectors arrived in frames 100..110, so they form one burst starting at frame 100
    // and lasting 11 frames.
    const std::string bursts = run(R"({"cmd":"cdrom_bursts","count":1})");
    EXPECT_EQ(query(bursts, "[len(doc['bursts']), doc['bursts'][0]['start_frame'], doc['bursts'][0]['frames'], "
                            "doc['bursts'][0]['sectors'] >= 11]"),
              "[1, 100, 11, true]")
        << bursts;
    // An enable value of 5 leaves the route unconfigured, with active_route -1.
    EXPECT_EQ(query(run(R"({"cmd":"warm_cd_route","enable":5})"), "[doc['configured'], doc['active_route']]"),
              "[0, -1]");
}

// ---- SPU, MDEC and FMV ---------------------------------------------------------------

class SpuCommands : public ::testing::Test {
  protected:
    device_harness::Harness h{{dma_advance, dma_cycles_to_irq}};
    // The write of 0x8000 to 0x1F801DAA is echoed by spu_status as ctrl.
    void SetUp() override {
        spu_init();
        dma_init();
        spu_write(0x1F801DAAu, 0x8000);
    }
};

TEST_F(SpuCommands, RamPeekStopsAtTheEndOfSoundRam) {
    // 524272 is 0x7FFF0, the start of the last 16 bytes of the 512 KiB sound RAM. len 64 is cut to
    // those 16, and addr 600000 lies past the end, giving len 0.
    uint8_t* ram = spu_get_ram_ptr();
    std::string expected;
    char two[3];
    for (uint32_t i = 0; i < 16; i++) {
        ram[0x7FFF0 + i] = uint8_t(0xA0 + i * 3);
        snprintf(two, sizeof two, "%02X", ram[0x7FFF0 + i]);
        expected += two;
    }
    EXPECT_EQ(run(R"({"cmd":"spu_ram","id":1,"addr":524272,"len":64})"),
              "{\"id\":1,\"ok\":true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"" + expected + "\"}\n");
    EXPECT_EQ(query(run(R"({"cmd":"spu_ram","addr":600000})"), "[doc['len'], doc['hex']]"), R"([0, ""])");
}

TEST_F(SpuCommands, VoicesAndEvents) {
    // Addresses are given in 8-byte units: 0x200 gives 0x1000 and 0x204 gives 0x1020. Key-on 0x18
    // sets bits 3 and 4, logging two events, and count 0 returns only the newest, voice 4.
    spu_write(0x1F801C36u, 0x0200); // voice 3 start, in 8-byte units
    spu_write(0x1F801C3Eu, 0x0204); // voice 3 loop
    spu_event_reset();
    spu_write(0x1F801D88u, 0x0018); // key on voices 3 and 4
    const std::string voices = run(R"({"cmd":"spu_voices"})");
    EXPECT_EQ(query(voices, "[[v['v'] for v in doc['voices']] == list(range(24)), doc['voices'][3]['start'], "
                            "doc['voices'][3]['loop']]"),
              R"([true, "0x01000", "0x01020"])")
        << voices;
    const std::string one = run(R"({"cmd":"spu_events","count":0})");
    EXPECT_EQ(query(one, "[doc['total'], doc['count'], [e['kind'] for e in doc['events']], doc['events'][0]['v']]"),
              R"([2, 1, ["KEYON"], 4])")
        << one;
    EXPECT_EQ(run(R"({"cmd":"spu_events_reset","id":2})"), "{\"id\":2,\"ok\":true}\n\n");
    EXPECT_EQ(query(run(R"({"cmd":"spu_events"})"), "[doc['total'], doc['events']]"), "[0, []]");
    EXPECT_EQ(query(run(R"({"cmd":"spu_status"})"), "[doc['ctrl'], doc['irq_addr']]"), R"(["0x8000", "0x00000"])");
}

TEST(MdecAndFmvCommands, EmptyTraceAndFmvState) {
    // seq_lo is echoed back even though the trace is empty. mdec_state is pinned at 24 fields.
    EXPECT_EQ(
        run(R"({"cmd":"mdec_trace","id":1,"seq_lo":5})"),
        "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":5,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"mdec_trace_clear","id":2})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(query(run(R"({"cmd":"mdec_state"})"), "[doc['trace_total'], len(doc)]"), "[0, 24]");

    // The global path is saved and restored around the test. Empty shows "(null)"; quotes and
    // backslashes survive JSON escaping; 3000 characters come back as 1023.
    const std::string saved = g_active_config_path;
    g_active_config_path.clear();
    EXPECT_EQ(query(run(R"({"cmd":"fmv_state"})"), "doc['config_path']"), "(null)");
    g_active_config_path = "games/moon \"vale\"\\game.toml";
    EXPECT_EQ(query(run(R"({"cmd":"fmv_state"})"), "doc['config_path']"), g_active_config_path);
    g_active_config_path = std::string(3000, 'x');
    EXPECT_EQ(query(run(R"({"cmd":"fmv_state"})"), "len(doc['config_path'])"), "1023") << "cut at 1,023 characters";
    g_active_config_path = saved;
}

} // namespace
