// The debug server's cost: a get_registers round trip over loopback against
// the bare cost of a loopback connection that answers with a line of the
// same length, and the idle poll the emulation thread pays at every poll
// point while the server runs.
#include "bench/counter_reporter.h"
#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "tests/debug/debug_socket_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The server reads registers from s_cpu. s_reply_length carries the get_registers reply length to
// the baseline, so both servers send lines of the same size.
CPUState s_cpu;
int s_port = -1;
size_t s_reply_length = 0;

// nth_element orders the samples in place just enough to put the middle one at size / 2, which is
// the upper middle for an even count. An empty set gives 0.
double median_us(std::vector<double>& samples) {
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// One request over a fresh connection, timed; the reply length is returned.
size_t round_trip(int port, std::vector<double>* samples) {
    // The clock spans connect, send, read and close, so connection setup is in every sample, as it
    // is in the baseline.
    const auto t0 = Clock::now();
    const int fd = debug_socket::connect_to(port);
    debug_socket::send_text(fd, "{\"cmd\":\"get_registers\"}\n");
    const std::string reply = debug_socket::read_all(fd, 5);
    close(fd);
    samples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    return reply.size();
}

void BM_get_registers_round_trip(benchmark::State& state) {
    std::atomic<bool> stop{false};
    // This thread polls the server the way the emulation thread would, for as long as the timed
    // loop runs; stop ends it before join.
    std::thread emulation([&] {
        while (!stop.load())
            debug_server_poll();
    });
    std::vector<double> samples;
    for (auto _ : state)
        s_reply_length = round_trip(s_port, &samples);
    stop = true;
    emulation.join();
    state.counters["median_us"] = median_us(samples);
}

// A loopback server of the test's own that answers each connection with a
// line as long as the get_registers reply.
void BM_loopback_line_baseline(benchmark::State& state) {
    const int port = debug_socket::free_port();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 16) != 0) {
        state.SkipWithError("cannot listen");
        close(listener);
        return;
    }
    // One is taken off the measured length to leave room for the newline. If the get_registers
    // benchmark has not run first, the length falls back to 400.
    const std::string line = std::string(s_reply_length ? s_reply_length - 1 : 400, 'x') + "\n";
    std::thread server([&] {
        for (;;) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            char buf[8192];
            std::string got;
            ssize_t n;
            // Reading goes on until a newline arrives or the peer closes, so a request split over
            // several segments is still read whole.
            while (got.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
                got.append(buf, size_t(n));
            // Only the stop line and a failed accept end this loop; without the stop line, join
            // below would wait forever.
            if (got == "stop\n") {
                close(fd);
                return;
            }
            debug_socket::send_text(fd, line);
            close(fd);
        }
    });
    std::vector<double> samples;
    for (auto _ : state)
        round_trip(port, &samples);
    // This connection wakes the accept that is blocked, and the listener is closed only after
    // join.
    const int fd = debug_socket::connect_to(port);
    debug_socket::send_text(fd, "stop\n");
    close(fd);
    server.join();
    close(listener);
    state.counters["median_us"] = median_us(samples);
}

void BM_idle_poll(benchmark::State& state) {
    for (auto _ : state)
        debug_server_poll();
}

} // namespace

// Fixed iteration counts give each median 2,000 samples. They also make the library add the
// "/iterations:2000" suffix that main looks up.
BENCHMARK(BM_get_registers_round_trip)->Iterations(2000);
BENCHMARK(BM_loopback_line_baseline)->Iterations(2000);
BENCHMARK(BM_idle_poll);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    s_port = debug_socket::free_port();
    debug_server_set_cpu(&s_cpu);
    if (!debug_server_init(s_port))
        return 1;
    CounterReporter median("median_us");
    benchmark::RunSpecifiedBenchmarks(&median);
    // 564,480 cycles a frame over one poll per 4,096 interpreted instructions.
    constexpr int kPolls = 10000000;
    const auto t0 = Clock::now();
    for (int i = 0; i < kPolls; i++)
        debug_server_poll();
    const double poll_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kPolls;
    printf("idle poll: %.2f ns; 138 polls take %.2e of a 16.67 ms frame (target under 1e-4)\n", poll_ns,
           138 * poll_ns / 16.67e6);
    debug_server_shutdown();
    // If the iteration count changes, the name changes too; the lookup then gives 0 and the ratio
    // line is not printed.
    const double server = median["BM_get_registers_round_trip/iterations:2000"];
    const double baseline = median["BM_loopback_line_baseline/iterations:2000"];
    if (baseline > 0)
        printf("get_registers round trip: median %.1f us against %.1f us for a bare loopback line: %.2fx "
               "(target at most 4x)\n",
               server, baseline, server / baseline);
    return 0;
}
