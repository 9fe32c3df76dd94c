// guest-run --debug-port: a guest program served by the debug server over
// real loopback, first to a test client, then to tools/debug_client.py.
#include "tests/debug/debug_socket_support.h"
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

using namespace debug_socket;

// The quoted string value of `key` in a reply.
std::string value_of(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":\"");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 4;
    return reply.substr(start, reply.find('"', start) - start);
}

uint32_t word_at(int port, uint32_t address) {
    char line[128];
    snprintf(line, sizeof line, "{\"cmd\":\"mem_words\",\"addr\":\"%08X\",\"count\":1}", address);
    const std::string reply = request(port, line);
    const size_t at = reply.find("[\"0x");
    return at == std::string::npos ? 0xFFFFFFFFu : uint32_t(strtoul(reply.c_str() + at + 4, nullptr, 16));
}

// Runs the client script; returns its exit status and stdout.
int client(int port, const std::string& args, std::string* out) {
    return debug_socket::run_client_script(port, args, out);
}

TEST(GuestRunDebugPort, ServesTheRunningProgram) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    guest_cli::BackgroundRun run({std::string(TARNIS_GUEST_DIR) + "/debug_wait.exe", "--vblanks", "100000",
                                  "--debug-port", std::to_string(port)},
                                 std::filesystem::temp_directory_path().string());
    const int probe = connect_retrying(port, 30);
    ASSERT_GE(probe, 0) << "guest-run never listened";
    close(probe);

    // The marker shows the program has started.
    std::string marker;
    for (int i = 0; i < 200 && marker != "efbeed5e"; i++) {
        const std::string reply = request(port, "{\"cmd\":\"read_ram\",\"addr\":\"80100000\",\"len\":4}");
        marker = value_of(reply, "hex");
        if (marker != "efbeed5e")
            usleep(20000);
    }
    ASSERT_EQ(marker, "efbeed5e");

    const std::string regs = request(port, "{\"cmd\":\"get_registers\",\"id\":4}");
    const uint32_t pc = uint32_t(strtoul(value_of(regs, "pc").c_str(), nullptr, 16));
    EXPECT_GE(pc, 0x80010000u) << regs;
    EXPECT_LT(pc, 0x80020000u) << regs;
    const size_t gpr = regs.find("\"gpr\":[");
    ASSERT_NE(gpr, std::string::npos) << regs;
    // The 30th word of the array is register 29.
    size_t at = gpr + 7;
    for (int i = 0; i < 29; i++)
        at = regs.find(',', at) + 1;
    const uint32_t sp = uint32_t(strtoul(regs.c_str() + at + 1, nullptr, 16));
    EXPECT_LE(sp, 0x801FFF00u) << regs;
    EXPECT_GE(sp, 0x801FFF00u - 256) << regs;

    const uint32_t count_a = word_at(port, 0x8010000C);
    usleep(50000);
    const uint32_t count_b = word_at(port, 0x8010000C);
    EXPECT_GT(count_b, count_a) << "the counter does not rise between reads";

    EXPECT_EQ(request(port, "{\"cmd\":\"write_ram\",\"addr\":\"80100004\",\"val\":\"41\",\"id\":5}"),
              "{\"id\":5,\"ok\":true}\n");
    uint32_t answer = 0;
    for (int i = 0; i < 200 && answer != 0x42; i++) {
        answer = word_at(port, 0x80100008);
        if (answer != 0x42)
            usleep(20000);
    }
    EXPECT_EQ(answer, 0x42u) << "the program did not see go";

    std::string out;
    EXPECT_EQ(client(port, "read_ram addr=80100000 len=4", &out), 0) << out;
    EXPECT_NE(out.find("\"hex\": \"efbeed5e\""), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(client(port, "nope", &out), 1) << out;
    EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(client(port, "quit", &out), 0) << out;
    EXPECT_EQ(run.wait(20), 0) << "guest-run did not end with 0 after quit";
    out.clear();
    EXPECT_EQ(client(port, "ping", &out), 2) << "nobody listens any more: " << out;
}

} // namespace
