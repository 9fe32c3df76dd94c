// The debug server over real loopback sockets: start and stop, the I/O
// thread's own answers, hostile lines, the busy reply, late replies and a
// client that stops reading. A test thread plays the emulation thread.
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "tests/core/machine_fixture.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using namespace debug_socket;
using Clock = std::chrono::steady_clock;

// The emulation thread of the tests: polls in a loop while running.
class Poller {
  public:
    void start() {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Stop may be called more than once: by a test, by TearDown and by the destructor. joinable
    // makes the extra calls do nothing. Once it returns, the test thread may call
    // debug_server_poll itself, because no other thread is polling.
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    ~Poller() { stop(); }

  private:
    // Atomic because the loop thread reads it while the test thread writes it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each test gets a fresh free port and a server already listening on it. The startup line printed
// to stdout is captured into startup so a test can check it.
class DebugTransport : public machine_test::Machine {
  protected:
    int port = -1;
    Poller poller;

    // ASSERT in SetUp ends the test before its body runs, so no test body runs without a listening
    // server.
    void SetUp() override {
        Machine::SetUp();
        port = free_port();
        ASSERT_GT(port, 0);
        testing::internal::CaptureStdout();
        const int started = debug_server_init(port);
        startup = testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, 1) << startup;
    }
    // The poller is stopped before shutdown so that none of its polls overlaps the teardown. The
    // timeouts and the dispatch hook go back to 0 and nullptr so one test's settings never reach
    // the next.
    void TearDown() override {
        poller.stop();
        debug_server_shutdown();
        debug_server_set_timeouts(0, 0);
        debug_server_set_dispatch_hook(nullptr);
        Machine::TearDown();
    }
    std::string startup;
};

// The port is bound and listened on first, so debug_server_init gets EADDRINUSE and returns 0. The
// status then still reports the requested port, alongside listening 0 and that errno.
TEST(DebugTransportStart, TakenPortLeavesTheServerStopped) {
    const int port = free_port();
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(debug_server_init(port), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnis: debug server bind(" + std::to_string(port) + ") FAILED\n");
    int listening = -1, got_port = -1, err = -1;
    debug_server_get_status(&listening, &got_port, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(got_port, port);
    EXPECT_EQ(err, EADDRINUSE);
    debug_server_poll(); // a stopped server has nothing to poll
    close(taken);
}

TEST_F(DebugTransport, ListensOnLoopbackOnlyAndPingsFromTheIoThread) {
    EXPECT_EQ(startup, "tarnis: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n");
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 1);
    bool named = false;
    // Each entry under /proc/self/task is a thread of this process, and its comm file holds the
    // thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "psx-dbg-io";
    }
    EXPECT_TRUE(named) << "no thread named psx-dbg-io";
    EXPECT_EQ(exchange(port, "{\"cmd\":\"ping\",\"id\":7}\n", "127.0.0.2"), "CONNECT FAILED");
    // Nobody polls: the I/O thread answers by itself, always with id 0.
    const std::string pong = exchange(port, "{\"cmd\":\"ping\",\"id\":7}\n");
    EXPECT_EQ(pong, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // The byte count pins the whole reply, including its newline, so no extra fields or padding
    // slip in.
    EXPECT_EQ(pong.size(), 48u);
    EXPECT_EQ(exchange(port, "\n"), "") << "an empty line gets no data";
    EXPECT_EQ(exchange(port, "{\"cmd\":\"pi"), "") << "a close before the newline gets no data";

    // With a poller running, a bare "ping" with a trailing \r gets the dispatcher's answer,
    // carrying frame and miss counters, instead of the I/O thread's io_thread reply.
    poller.start();
    EXPECT_EQ(exchange(port, "ping\r\n"),
              "{\"id\":0,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0}\n");
    EXPECT_EQ(exchange(port, "{\"cmd\":\"nope\",\"id\":5}\n"),
              "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(exchange(port, "{\"note\":\"ping\",\"cmd\":\"nope\"}\n"),
              "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n")
        << "a value spelling ping is not a ping";
}

// RAM bytes 0x10000..0x1000F hold 0x30..0x3F. read_ram at 0x80010000 with len 2 therefore answers
// hex 3031. All 2 MiB are snapshotted so that a write anywhere shows at the end.
TEST_F(DebugTransport, HostileLinesLeaveRamAlone) {
    uint8_t* ram = memory_get_ram_ptr();
    for (int i = 0; i < 16; i++)
        ram[0x10000 + i] = uint8_t(0x30 + i);
    const std::vector<uint8_t> before(ram, ram + 0x200000);
    // Only the second timeout is set: 300 ms, the deadline for a client that stops mid-line,
    // checked below against a 3 s bound.
    debug_server_set_timeouts(0, 300);
    poller.start();

    // The prefix plus (8191 - prefix - 2) x's plus the closing two characters come to exactly 8191
    // bytes. With its newline the line is accepted, while 8192 bytes without a newline are refused
    // as too long.
    std::string padded = "{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":2,\"pad\":\"";
    padded += std::string(8191 - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(padded.size(), 8191u);
    struct Case {
        std::string bytes;
        std::string reply;
    };
    const std::string read_reply = "{\"id\":0,\"ok\":true,\"addr\":\"0x80010000\",\"len\":2,\"hex\":\"3031\"}\n";
    // Among the cases: a value equal to "addr" must not be taken for the key, and bytes after the
    // first newline get no second reply. A repeated key with no value is malformed, and high
    // non-UTF-8 bytes are read as an unknown command.
    const Case cases[] = {
        {std::string(8192, 'a'), "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n"},
        {std::string(9000, '{') + "\n", "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n"},
        {padded + "\n", read_reply},
        {"{\"cmd\":\"write_ram\",\"addr\":\"80010000\",\"val\":\"5\"\n",
         "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n"},
        {"{\"cmd\":\n", "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n"},
        {std::string(200, '\x80') + "\xFF\xFE\n", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"note\":\"addr\",\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":2}\n", read_reply},
        {"{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":2}\n" + std::string(100000, 'z'), read_reply},
        {"{\"cmd\":\"write_ram\",\"addr\":\"80010000\",\"val\":\"5\",\"val\":}\n",
         "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n"},
    };
    // Only the first 60 bytes go into a failure message, since some cases are 100,000 bytes long.
    for (const Case& c : cases)
        EXPECT_EQ(exchange(port, c.bytes), c.reply) << c.bytes.substr(0, 60);

    // A client that stalls mid-line is closed without a reply at the deadline.
    const int stalled = connect_to(port);
    ASSERT_GE(stalled, 0);
    send_text(stalled, "{\"cmd\":\"write_ram\",");
    const auto t0 = Clock::now();
    // An empty read alone would also fit the read's own limit running out. The clock check shows
    // the server closed the socket well before that.
    EXPECT_EQ(read_all(stalled, 5), "");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    close(stalled);
    // The server still answers afterwards, and since every write_ram line above was refused, RAM
    // must match the snapshot.
    EXPECT_EQ(exchange(port, "{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":2}\n"), read_reply);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ram)) << "guest RAM changed";
}

// With a 300 ms wait and nobody polling, the I/O thread gives up and sends the 40-byte busy reply,
// which has no id. The request stays queued, and the next poll writes 0x77 to RAM offset 0x10000.
TEST_F(DebugTransport, BusyReplyAndTheRequestStillRuns) {
    debug_server_set_timeouts(300, 0);
    const std::string busy = exchange(port, "{\"cmd\":\"write_ram\",\"addr\":\"80010000\",\"val\":\"77\"}\n");
    EXPECT_EQ(busy, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    EXPECT_EQ(busy.size(), 40u);
    EXPECT_EQ(memory_get_ram_ptr()[0x10000], 0);
    debug_server_poll();
    EXPECT_EQ(memory_get_ram_ptr()[0x10000], 0x77) << "the given-up request runs at the next poll";
}

// The hook runs on the poller thread while the test thread reads this value. The lambda captures
// nothing, so the shared state lives at namespace scope.
std::atomic<int> s_held{0};

TEST_F(DebugTransport, LateReplyNeverReachesTheNextClient) {
    debug_server_set_timeouts(300, 0);
    s_held = 0;
    // The trailing comma in the match means only id 1 is held, not ids such as 10.
    debug_server_set_dispatch_hook([](const char* line) {
        if (strstr(line, "\"id\":1,")) {
            s_held = 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
        }
    });
    poller.start();
    // The hook holds id 1 for 900 ms, past the 300 ms wait, so that client gets the busy reply.
    // The next client must then receive its own id 2 answer, not the late one for id 1.
    EXPECT_EQ(exchange(port, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80010000\"}\n"),
              "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    EXPECT_EQ(s_held.load(), 1);
    // The held handler is still running while the next client asks, and this
    // client waits long enough for its own request to run after it.
    debug_server_set_timeouts(5000, 0);
    EXPECT_EQ(exchange(port, "{\"cmd\":\"nope\",\"id\":2}\n"),
              "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
}

// The client asks for 3,000,000 bytes of RAM and never reads, so the reply cannot be sent in full.
// The test thread then polls for one second, timing each poll.
TEST_F(DebugTransport, ClientThatStopsReadingCannotStallTheGuest) {
    poller.start();
    const uint64_t stall_before = debug_server_get_tcp_stall_ms();
    const int fd = connect_to(port, "127.0.0.1", 4096);
    ASSERT_GE(fd, 0);
    send_text(fd, "{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":3000000}\n");
    // Let the handler run and the send begin, then play the emulation thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    poller.stop();
    // A poll that waited for the send would take seconds; the odd slow one
    // is this machine's scheduler, hence the percentile.
    std::vector<Clock::duration> polls;
    const auto until = Clock::now() + std::chrono::milliseconds(1000);
    while (Clock::now() < until) {
        const auto t0 = Clock::now();
        debug_server_poll();
        polls.push_back(Clock::now() - t0);
    }
    std::sort(polls.begin(), polls.end());
    // For example, with 50,000 polls the index is 49,500: one poll in a hundred may be slow, but
    // no more.
    EXPECT_LT(polls[polls.size() * 99 / 100], std::chrono::milliseconds(1)) << "polls waited for the send";
    EXPECT_LT(polls.back(), std::chrono::milliseconds(200)) << "a poll waited for the send";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The stall counter must grow by 2000 ms or more within 10 s and stay under 6000. That is, the
    // stuck send is dropped after about 2 s without progress, not held open.
    while (debug_server_get_tcp_stall_ms() - stall_before < 2000 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(debug_server_get_tcp_stall_ms() - stall_before, 2000u);
    EXPECT_LT(debug_server_get_tcp_stall_ms() - stall_before, 6000u) << "the send outlived its 2 s without progress";
    close(fd);
    // The server still serves a new client after the stuck one is closed.
    poller.start();
    EXPECT_EQ(exchange(port, "{\"cmd\":\"nope\"}\n"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
}

// A client has sent half a line and waits. Shutdown must still return within 1 s, leave that
// client end-of-file with no data, report not listening and refuse new connections.
TEST_F(DebugTransport, ShutdownIsPromptEvenWithAHalfLineWaiting) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send_text(fd, "{\"cmd\":\"read_");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    debug_server_shutdown();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(read_all(fd, 2), "");
    close(fd);
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(exchange(port, "{\"cmd\":\"ping\"}\n"), "CONNECT FAILED");
}

// Idle clients hold places, never the server: with 500 connections open and
// silent, and one client sending a byte a second, a fresh client is answered
// at once.
TEST_F(DebugTransport, IdleClientsCannotLockOthersOut) {
    // The registered CPU state gives get_registers a pc to report, so the substring want
    // identifies a real answer.
    CPUState regs{};
    regs.pc = 0x80012340u;
    debug_server_set_cpu(&regs);
    poller.start();
    const std::string want = "\"pc\":\"0x80012340\"";

    const int slow = connect_to(port);
    ASSERT_GE(slow, 0);
    std::atomic<bool> stop{false};
    // One byte of an unterminated request goes out per second, in 20 steps of 50 ms, checking stop
    // between steps so join returns within about 50 ms.
    std::thread trickle([&] {
        const char text[] = "{\"cmd\":\"get_registers\",\"id\":9";
        for (size_t i = 0; i < sizeof text - 1 && !stop.load(); i++) {
            send_text(slow, std::string(1, text[i]));
            for (int t = 0; t < 20 && !stop.load(); t++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Three fresh clients, 700 ms apart, must each be answered within 1 s while the trickle keeps
    // its line open.
    for (int round = 0; round < 3; round++) {
        const auto t0 = Clock::now();
        const std::string reply = exchange(port, "{\"cmd\":\"get_registers\",\"id\":1}\n");
        EXPECT_NE(reply.find(want), std::string::npos) << reply;
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << "the trickling client held up another";
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    stop = true;
    trickle.join();

    std::vector<int> idle;
    for (int i = 0; i < 500; i++) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << "connection " << i << ": " << strerror(errno);
        idle.push_back(fd);
    }
    const auto t0 = Clock::now();
    const std::string reply = exchange(port, "{\"cmd\":\"get_registers\",\"id\":2}\n");
    const auto took = Clock::now() - t0;
    EXPECT_NE(reply.find(want), std::string::npos) << reply;
    EXPECT_LT(took, std::chrono::seconds(1)) << "500 idle connections kept a fresh client waiting";
    // Each idle client lost its place to a newer one, without a reply.
    int closed = 0;
    // A readable socket whose non-blocking recv returns 0 was closed by the server. A socket with
    // no event, or with data waiting, does not count as closed.
    for (int fd : idle) {
        pollfd p = {fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
            closed++;
        close(fd);
    }
    // Up to 16 of the idle connections may still be open.
    EXPECT_GE(closed, 500 - 16);
    close(slow);
    debug_server_set_cpu(nullptr);
}

// Files the commands write stay in the debug folder: a hard link in it is
// replaced, never written through; a component swapped for a link while the
// requests run never leads out; a FIFO is refused at once.
TEST_F(DebugTransport, CommandFilesStayInTheDebugFolder) {
    // The debug folder and outside are siblings under one temporary base. sw.real is a real
    // directory inside the folder.
    test_support::TempDir base;
    ASSERT_FALSE(base.path.empty());
    const std::string folder = base.path + "/debug", outside = base.path + "/outside";
    std::filesystem::create_directories(folder + "/sw.real");
    std::filesystem::create_directories(outside);
    debug_server_set_debug_dir(folder.c_str());
    poller.start();
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    std::ofstream(outside + "/victim.json") << "victim";
    // hard.json shares its inode with victim.json outside. The dump must put a new file under that
    // name, leaving victim.json unchanged and hard.json starting with a JSON array's '['.
    ASSERT_EQ(link((outside + "/victim.json").c_str(), (folder + "/hard.json").c_str()), 0);
    EXPECT_NE(exchange(port, "{\"cmd\":\"event_ring_dump\",\"path\":\"hard.json\"}\n").find("\"ok\":true"),
              std::string::npos);
    EXPECT_EQ(slurp(outside + "/victim.json"), "victim") << "written through a hard link";
    EXPECT_EQ(slurp(folder + "/hard.json").substr(0, 1), "[");

    // Opening a FIFO with no writer can block. The reply must come within 5 s as "not a regular
    // file". audio_wav names its key "err", while event_ring_dump names it "error".
    ASSERT_EQ(mkfifo((folder + "/fifo.json").c_str(), 0600), 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(exchange(port, "{\"cmd\":\"event_ring_dump\",\"path\":\"fifo.json\"}\n"),
              "{\"id\":0,\"ok\":false,\"error\":\"not a regular file\"}\n");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(exchange(port, "{\"cmd\":\"audio_wav\",\"path\":\"fifo.json\"}\n"),
              "{\"id\":0,\"ok\":false,\"err\":\"not a regular file\"}\n");

    // "sw" flips between a folder inside and a link to the outside folder.
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/sw").c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string a = folder + "/sw", b = folder + "/sw.real";
        while (!stop.load())
            renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    int written = 0;
    // Names cycle through x0..x7. At least one write must land while sw is the real directory, and
    // nothing may appear in outside besides victim.json.
    for (int i = 0; i < 1500; i++)
        written += debug_socket::exchange(port, "{\"cmd\":\"event_ring_dump\",\"path\":\"sw/x" +
                                                    std::to_string(i % 8) + ".json\"}\n")
                       .find("\"ok\":true") != std::string::npos;
    stop = true;
    swapper.join();
    EXPECT_GT(written, 0) << "no request found the folder in place";
    std::vector<std::string> escaped;
    for (const auto& entry : std::filesystem::directory_iterator(outside))
        if (entry.path().filename() != "victim.json")
            escaped.push_back(entry.path().filename().string());
    EXPECT_TRUE(escaped.empty()) << escaped.size() << " files were written outside the debug folder";
    debug_server_set_debug_dir(nullptr);
}

} // namespace
