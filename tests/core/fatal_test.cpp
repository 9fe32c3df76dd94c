// Fatal halt, last-run report, freeze dump and the crash/exit handlers. Every
// case that ends the process runs in a child inside its own directory.
#include "core/bus.h"
#include "core/crash_peek.h"
#include "core/fatal.h"
#include "core/fiber.h"
#include "core/freeze_dump.h"
#include "core/thread_start.h"
#include "debug/debug_server.h"
#include "tests/core/support/child.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string report(const child::Result& r) {
    return r.directory + "/psx_last_run_report.json";
}

std::vector<std::string> dumps(const child::Result& r) {
    return child::list(r.directory, "psx_freeze_dump_");
}

TEST(FatalHalt, EscapesReasonWritesReportAndOneFreezeDump) {
    child::Result r = child::run([] { psx_fatal_halt("say \"hi\"\\ back\nnext"); });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(child::json(report(r), "doc['reason']"), "say \"hi\"\\ backnext");
    EXPECT_EQ(child::json(report(r), "doc['cpu']"), "null");
    EXPECT_EQ(child::json(report(r), "doc['exit_origin']"), "unknown");
    EXPECT_EQ(child::json(report(r), "len(doc['build'])"), "7");
    EXPECT_EQ(child::json(report(r), "doc['ram_peeks']['scratchpad']['len']"), "1024");
    EXPECT_EQ(child::json(report(r), "list(doc)[-1]"), "dirty_block_tail");

    std::vector<std::string> names = dumps(r);
    ASSERT_EQ(names.size(), 1u);
    const std::string& name = names[0];
    EXPECT_EQ(name.rfind("psx_freeze_dump_psx-runtime_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 7), "_0.json") << name;
    std::string dump = r.directory + "/" + name;
    EXPECT_EQ(child::json(dump, "doc['wedge_kind']"), "4");
    EXPECT_EQ(child::json(dump, "doc['wedge_kind_name']"), "fatal");
    EXPECT_EQ(child::json(dump, "doc['caps']"),
              "{\"wtrace_all\": 262144, \"wtrace\": 65536, \"frames\": 3600, \"sio_pc\": 65536, \"thread\": 65536, "
              "\"restore\": 65536, \"fn_entry\": 65536, \"dirty_block\": 262144, \"dma_trace\": 2048, "
              "\"mdec_trace\": 1024, \"irq_trace\": 2048}");
    EXPECT_EQ(child::json(dump, "doc['cpu']['gpr'] == ['0x00000000']*32"), "true");
    EXPECT_EQ(child::json(dump, "len(doc['scratchpad'])"), "2048");
}

TEST(FatalHalt, CutsLongReasonsAndNamesMissingOnes) {
    struct Case {
        const char* name;
        std::string reason;
        bool null_reason;
        std::string expected_python;
    };
    const Case cases[] = {
        {"1000 characters", std::string(1000, 'x'), false, "len(doc['reason']) <= 383 and set(doc['reason']) == {'x'}"},
        {"quotes at the limit", std::string(1000, '"'), false,
         "len(doc['reason'].encode()) <= 191 and set(doc['reason']) == {'\\\"'}"},
        {"null", "", true, "doc['reason'] == '(fatal)'"},
    };
    for (const Case& c : cases) {
        child::Result r = child::run([&] { psx_fatal_halt(c.null_reason ? nullptr : c.reason.c_str()); });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(child::json(report(r), c.expected_python), "true") << c.name;
    }
}

TEST(FatalHalt, RamPeeksFollowTheRegisteredCpu) {
    child::Result r = child::run([] {
        static CPUState cpu;
        // JAL 0x80002000 at 0x80001000; ra returns past its delay slot.
        uint32_t jal = (3u << 26) | (0x2000u >> 2);
        memcpy(g_psx_ram + 0x1000, &jal, 4);
        cpu.gpr[31] = 0x80001008;
        cpu.gpr[16] = 8;
        cpu.pc = 0x80001234;
        debug_cpu_ptr = &cpu;
        psx_fatal_halt("peeks");
    });
    EXPECT_EQ(child::json(report(r), "doc['cpu']['pc']"), "0x80001234");
    EXPECT_EQ(child::json(report(r), "doc['ram_peeks']['jal_target']['addr']"), "0x80002000");
    EXPECT_EQ(child::json(report(r), "doc['ram_peeks']['jal_target']['len']"), "64");
    EXPECT_EQ(child::json(report(r), "doc['ram_peeks']['ra']['addr']"), "0x80000FE8");
    EXPECT_EQ(child::json(report(r), "doc['ram_peeks']['s0']['addr']"), "0x00000008");

    child::Result low = child::run([] {
        static CPUState cpu;
        cpu.gpr[31] = 4;
        debug_cpu_ptr = &cpu;
        psx_fatal_halt("low ra");
    });
    EXPECT_EQ(child::json(report(low), "doc['ram_peeks']['ra']['addr']"), "0x00000004");
    EXPECT_EQ(child::json(report(low), "doc['ram_peeks']['jal_target']"),
              "{\"addr\": \"0x00000000\", \"len\": 0, \"hex\": \"\"}");
}

TEST(CrashPeek, CutsAtTheEndOfEachMemory) {
    struct Case {
        uint32_t address, len, expected;
    };
    const Case cases[] = {
        {0x1F8003F0, 64, 16}, // 16 bytes before the scratchpad's end
        {0x9F000000, 64, 0},  // neither RAM nor scratchpad
        {0x801FFFF8, 64, 8},  // end of RAM
        {0xA0000100, 64, 64}, // uncached RAM mirror
        {0x00600000, 64, 64}, // RAM mirror below 8 MB
    };
    for (const Case& c : cases) {
        const uint8_t* bytes;
        EXPECT_EQ(crash_peek_resolve(c.address, c.len, &bytes), c.expected) << std::hex << c.address;
    }
}

TEST(CrashSignals, SegvReportsTheSignalAndDiesByIt) {
    child::Result r = child::run([] {
        psx_crash_trace_install_handlers();
        raise(SIGSEGV);
    });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(child::json(report(r), "doc['reason']"), "signal_11");
    EXPECT_EQ(dumps(r).size(), 1u);
}

// Where a descent's first and deepest frames lay, in memory the child
// shares with the test.
struct Descent {
    uintptr_t top;
    uintptr_t lowest;
};
Descent* s_descent;

// Recurses until the stack runs out, writing each frame so that every page
// below is touched in turn; the depth test only keeps the compiler from
// calling the recursion endless.
__attribute__((noinline)) uint64_t descend(uint64_t depth) {
    volatile char frame[512];
    frame[0] = (char)depth;
    frame[sizeof frame - 1] = (char)depth;
    const uintptr_t here = (uintptr_t)&frame[0];
    if (depth == 0)
        s_descent->top = here;
    s_descent->lowest = here;
    if (depth == UINT64_MAX)
        return 0;
    return descend(depth + 1) + (uint64_t)frame[0];
}

// Running out of stack, on a fiber's smallest stack, on the thread's own or
// on a thread the program starts, faults in the guard below it, and the
// crash handler, on a signal stack of its own, writes the report before the
// signal ends the process. A fiber's descent ends within its own 128 KiB
// although a heap block lies right below them: without the guard it would
// run on through that block. Without the signal stack the handler has no
// room and the process dies unreported.
TEST(CrashSignals, StackOverflowEndsInTheReport) {
    constexpr uintptr_t kFiberStack = 131072;
    void* shared = mmap(nullptr, sizeof(Descent), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    s_descent = static_cast<Descent*>(shared);
    enum class Stack { fiber, own, started_thread };
    const struct {
        const char* name;
        Stack stack;
    } cases[] = {
        {"a fiber's smallest stack", Stack::fiber},
        {"the thread's own stack", Stack::own},
        {"a thread the program starts", Stack::started_thread},
    };
    for (const auto& c : cases) {
        const bool on_fiber = c.stack == Stack::fiber;
        *s_descent = Descent{};
        child::Result r = child::run([&c, on_fiber] {
            psx_crash_trace_install_handlers();
            if (c.stack == Stack::started_thread) {
                psx_thread_start([] { descend(0); }).join();
                _exit(3);
            }
            if (!on_fiber) {
                // An unlimited stack would take the recursion through all memory.
                rlimit limit;
                if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur > 8u * 1024 * 1024) {
                    limit.rlim_cur = 8u * 1024 * 1024;
                    setrlimit(RLIMIT_STACK, &limit);
                }
                descend(0);
                _exit(3);
            }
            if (!psx_fiber_convert_thread())
                _exit(4);
            PsxFiber* fiber = psx_fiber_create(
                0, [](void*) { descend(0); }, nullptr);
            // Mapped after the stack, so placed right below it.
            char* below = static_cast<char*>(malloc(1 << 20));
            if (!fiber || !below)
                _exit(5);
            memset(below, 0x5A, 1 << 20);
            psx_fiber_switch(fiber);
            _exit(3);
        });
        EXPECT_FALSE(r.exited) << c.name << ": exited with " << r.status << "\n" << r.stderr_text;
        EXPECT_EQ(r.signal, SIGSEGV) << c.name << "\n" << r.stderr_text;
        EXPECT_EQ(child::json(report(r), "doc['reason']"), "signal_11") << c.name;
        EXPECT_EQ(dumps(r).size(), 1u) << c.name;
        if (on_fiber) {
            const uintptr_t depth = s_descent->top - s_descent->lowest;
            EXPECT_LT(depth, kFiberStack) << "the descent left the fiber's stack";
            EXPECT_GT(depth, kFiberStack - 16384) << "the descent ended before the fiber's stack did";
        }
    }
    munmap(shared, sizeof(Descent));
}

// A crash signal once the display's X server has gone is a graphics
// library faulting on the reply the server never sent: the run ends as
// Xlib's own exit on that loss ends it, with status 1 through the exit
// handlers. While the server is there, the same signal is a crash.
TEST(CrashSignals, SegvAfterTheDisplayEndedEndsAsTheDisplayLoss) {
    const struct {
        const char* name;
        int (*server_gone)(void);
    } cases[] = {
        {"server gone", [] { return 1; }},
        {"server there", [] { return 0; }},
    };
    for (const auto& c : cases) {
        child::Result r = child::run([&c] {
            psx_crash_trace_install_handlers();
            psx_crash_trace_set_display_check(c.server_gone);
            atexit([] { fputs("exit handlers ran\n", stderr); });
            raise(SIGSEGV);
        });
        if (c.server_gone()) {
            ASSERT_TRUE(r.exited) << c.name << ": ended by signal " << r.signal;
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.stderr_text, "tarnis: the display's X server has gone; exiting.\nexit handlers ran\n")
                << c.name;
            EXPECT_EQ(child::json(report(r), "doc['reason']"), "atexit") << c.name;
            EXPECT_EQ(child::json(report(r), "doc['exit_origin']"), "display_lost") << c.name;
            EXPECT_TRUE(dumps(r).empty()) << c.name;
        } else {
            EXPECT_FALSE(r.exited) << c.name << ": exited with " << r.status << "\n" << r.stderr_text;
            EXPECT_EQ(r.signal, SIGSEGV) << c.name;
            EXPECT_EQ(child::json(report(r), "doc['reason']"), "signal_11") << c.name;
        }
    }
}

TEST(CrashSignals, SigintEndsCleanlyAtTheNextSafePoint) {
    child::Result r = child::run([] {
        psx_crash_trace_install_handlers();
        psx_crash_trace_set_exit_origin("sdl_window_close");
        for (int i = 0; i < 1000000; i++) {
            if (i == 3)
                raise(SIGINT); // only sets the flag
            psx_soft_exit_poll();
        }
        _exit(3); // the poll never ended the process
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(child::json(report(r), "doc['reason']"), "atexit");
    EXPECT_EQ(child::json(report(r), "doc['exit_origin']"), "sdl_window_close");
    EXPECT_TRUE(dumps(r).empty());
}

// A reader that has gone (a debug client, a FIFO's reader) is an error to
// the writer, not the end of the process.
TEST(CrashSignals, WriteToAPipeWithoutReaderFailsWithEpipe) {
    child::Result r = child::run([] {
        psx_crash_trace_install_handlers();
        int fds[2];
        if (pipe(fds) != 0)
            _exit(2);
        close(fds[0]);
        const ssize_t n = write(fds[1], "x", 1);
        _exit(n == -1 && errno == EPIPE ? 0 : 3);
    });
    EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
}

TEST(CrashSignals, ExitAfterFatalHaltKeepsTheHaltReport) {
    child::Result r = child::run([] {
        psx_crash_trace_install_handlers();
        psx_fatal_halt("first");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(child::json(report(r), "doc['reason']"), "first");
}

TEST(FreezeDump, FormatsPathsAndKeepsBackendNames) {
    char buf[128];
    EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000, 0), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_0.json");
    EXPECT_EQ(freeze_dump_format_path(buf, 20, "psx-runtime", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(nullptr, 128, "x", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, 0, "x", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, 128, nullptr, 1, 0), 0);

    child::Result r = child::run([] {
        freeze_heartbeat_start("");
        freeze_heartbeat_start("0123456789012345678901234567890123456789");
        freeze_heartbeat_fatal_dump(nullptr);
        freeze_heartbeat_fatal_dump(nullptr); // a run writes one fatal dump
    });
    std::vector<std::string> names = dumps(r);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("psx_freeze_dump_0123456789012345678901234567890_", 0), 0u) << names[0];
}

// Each row: an observation (kind, busy) or a reported result (kind 100 + ok),
// then the expected answer and counters after it.
TEST(FreezeDumpPolicy, FollowsEpisodesAndClasses) {
    struct Step {
        uint32_t kind;
        int busy;
        int expected;
    };
    constexpr uint32_t kOk = 101, kFail = 100;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t written, failed, suppressed, done_kind1, done_other, episode_active;
    };
    std::vector<Step> twenty_healthy(20, Step{0, 0, 0});
    std::vector<Step> close_episode = {{2, 0, 1}, {kOk, 0, 0}};
    close_episode.insert(close_episode.end(), twenty_healthy.begin(), twenty_healthy.end());
    close_episode.push_back({2, 0, 0}); // class done: suppressed
    const Case cases[] = {
        {"kind 2 then kind 1 in the same episode", {{2, 0, 1}, {kOk, 0, 0}, {1, 0, 1}, {kOk, 0, 0}}, 2, 0, 0, 1, 1, 1},
        {"busy and null-like kinds change nothing", {{2, 1, 0}, {4, 0, 0}, {7, 0, 0}}, 0, 0, 0, 0, 0, 0},
        {"a second wedge in an open episode waits", {{3, 0, 1}, {5, 0, 0}, {2, 0, 0}}, 0, 0, 0, 0, 0, 1},
        {"twenty healthy observations close an episode", close_episode, 1, 0, 1, 0, 1, 1},
        {"three kind-1 failures finish the class",
         {{1, 0, 1}, {kFail, 0, 0}, {1, 0, 1}, {kFail, 0, 0}, {1, 0, 1}, {kFail, 0, 0}, {1, 0, 0}, {1, 0, 0}},
         0,
         3,
         1,
         1,
         0,
         1},
        {"a result with nothing pending is ignored", {{kOk, 0, 0}, {kFail, 0, 0}}, 0, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
    freeze_dump_policy_record_result(nullptr, 1);
    for (const Case& c : cases) {
        FreezeDumpPolicy p = {};
        int i = 0;
        for (const Step& s : c.steps) {
            if (s.kind >= kFail)
                freeze_dump_policy_record_result(&p, s.kind == kOk);
            else
                EXPECT_EQ(freeze_dump_policy_observe(&p, s.kind, s.busy), s.expected) << c.name << " step " << i;
            i++;
        }
        EXPECT_EQ(p.dumps_written, c.written) << c.name;
        EXPECT_EQ(p.dumps_failed, c.failed) << c.name;
        EXPECT_EQ(p.suppressed, c.suppressed) << c.name;
        EXPECT_EQ(p.done_kind1, c.done_kind1) << c.name;
        EXPECT_EQ(p.done_other, c.done_other) << c.name;
        EXPECT_EQ(p.episode_active, c.episode_active) << c.name;
    }
}

} // namespace
