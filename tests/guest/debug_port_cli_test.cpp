// guest-run --debug-port: a guest program served by the debug server over
// real loopback, first to a test client, then to tools/debug_client.py.
#include "tests/core/support/child.h"
#include "tests/debug/debug_socket_support.h"
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

namespace {

using namespace debug_socket;

// The quoted string value of `key` in a reply.
std::string value_of(const std::string& reply, const std::string& key) {
    // The key must be followed directly by :" with no space, as the server writes it; a reply that
    // has the key with another value type yields "".
    const size_t at = reply.find("\"" + key + "\":\"");
    if (at == std::string::npos)
        return "";
    // The 4 covers the two quotes around the key, the colon and the opening quote of the value:
    // for "hex" the match "hex":" is 3 + 4 = 7 characters.
    const size_t start = at + key.size() + 4;
    // No escapes are handled; the value ends at the next quote, and with none the rest of the
    // reply is taken.
    return reply.substr(start, reply.find('"', start) - start);
}

uint32_t word_at(int port, uint32_t address) {
    char line[128];
    // The address goes out as 8 uppercase hex digits without a prefix, the form mem_words is asked
    // in throughout these tests.
    snprintf(line, sizeof line, "{\"cmd\":\"mem_words\",\"addr\":\"%08X\",\"count\":1}", address);
    const std::string reply = request(port, line);
    const size_t at = reply.find("[\"0x");
    // 0xFFFFFFFF stands for "no word in the reply", which the frame poll below treats as not yet
    // counted; strtoul starts after the "0x".
    return at == std::string::npos ? 0xFFFFFFFFu : uint32_t(strtoul(reply.c_str() + at + 4, nullptr, 16));
}

// Runs the client script; returns its exit status and stdout.
int client(int port, const std::string& args, std::string* out) {
    return debug_socket::run_client_script(port, args, out);
}

TEST(GuestRunDebugPort, ServesTheRunningProgram) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    // debug_wait runs from the system temp directory, so its debug folder lands there.
    guest_cli::BackgroundRun run({std::string(TARNIS_GUEST_DIR) + "/debug_wait.exe", "--vblanks", "100000",
                                  "--debug-port", std::to_string(port)},
                                 std::filesystem::temp_directory_path().string());
    // guest-run must be listening before the first request; the probe connection is closed at
    // once.
    const int probe = connect_retrying(port, 30);
    ASSERT_GE(probe, 0) << "guest-run never listened";
    close(probe);

    // The marker shows the program has started.
    std::string marker;
    // Up to 200 reads 20 ms apart, about 4 s, for the program to write its marker.
    for (int i = 0; i < 200 && marker != "efbeed5e"; i++) {
        const std::string reply = request(port, "{\"cmd\":\"read_ram\",\"addr\":\"80100000\",\"len\":4}");
        marker = value_of(reply, "hex");
        if (marker != "efbeed5e")
            usleep(20000);
    }
    ASSERT_EQ(marker, "efbeed5e");

    const std::string regs = request(port, "{\"cmd\":\"get_registers\",\"id\":4}");
    // The pc comes as a quoted hex string, read with value_of.
    const uint32_t pc = uint32_t(strtoul(value_of(regs, "pc").c_str(), nullptr, 16));
    // The pc must lie between 0x80010000 and 0x80020000, inside the program's code.
    EXPECT_GE(pc, 0x80010000u) << regs;
    EXPECT_LT(pc, 0x80020000u) << regs;
    const size_t gpr = regs.find("\"gpr\":[");
    ASSERT_NE(gpr, std::string::npos) << regs;
    // The 30th word of the array is register 29.
    size_t at = gpr + 7;
    // Skipping 29 commas reaches the 30th element; the +1 below steps over its opening quote.
    for (int i = 0; i < 29; i++)
        at = regs.find(',', at) + 1;
    const uint32_t sp = uint32_t(strtoul(regs.c_str() + at + 1, nullptr, 16));
    // The stack pointer must sit at most 256 bytes below 0x801FFF00.
    EXPECT_LE(sp, 0x801FFF00u) << regs;
    EXPECT_GE(sp, 0x801FFF00u - 256) << regs;

    // The word at 0x8010000C must rise within 50 ms, so the program is still running while it is
    // served.
    const uint32_t count_a = word_at(port, 0x8010000C);
    usleep(50000);
    const uint32_t count_b = word_at(port, 0x8010000C);
    EXPECT_GT(count_b, count_a) << "the counter does not rise between reads";

    // The server answers write_ram with just its id and ok.
    EXPECT_EQ(request(port, "{\"cmd\":\"write_ram\",\"addr\":\"80100004\",\"val\":\"41\",\"id\":5}"),
              "{\"id\":5,\"ok\":true}\n");
    uint32_t answer = 0;
    // The program answers the 0x41 written at 0x80100004 with 0x42 at 0x80100008; up to 200 polls
    // 20 ms apart.
    for (int i = 0; i < 200 && answer != 0x42; i++) {
        answer = word_at(port, 0x80100008);
        if (answer != 0x42)
            usleep(20000);
    }
    EXPECT_EQ(answer, 0x42u) << "the program did not see go";

    std::string out;
    // The client script prints the reply again with a space after each colon, hence the different
    // pattern.
    EXPECT_EQ(client(port, "read_ram addr=80100000 len=4", &out), 0) << out;
    EXPECT_NE(out.find("\"hex\": \"efbeed5e\""), std::string::npos) << out;
    out.clear();
    // An unknown command makes the script exit with 1 and say so.
    EXPECT_EQ(client(port, "nope", &out), 1) << out;
    EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(client(port, "quit", &out), 0) << out;
    EXPECT_EQ(run.wait(20), 0) << "guest-run did not end with 0 after quit";
    out.clear();
    // After quit nothing listens, and the script reports that with status 2.
    EXPECT_EQ(client(port, "ping", &out), 2) << "nobody listens any more: " << out;
}

// Runs the client script and evaluates a Python expression over the JSON it
// prints ("CLIENT FAILED ..." when it does not answer ok).
std::string client_query(int port, const std::string& args, const std::string& expression, const std::string& scratch) {
    std::string out;
    const int status = client(port, args, &out);
    // The prefix keeps a failed call from ever equalling an expected result, and the message shows
    // the client's output.
    if (status != 0)
        return "CLIENT FAILED (" + std::to_string(status) + "): " + out;
    // Each call overwrites the same reply.json in `scratch`.
    const std::string path = scratch + "/reply.json";
    std::ofstream(path) << out;
    // `expression` sees the parsed reply as `doc`; its printed value is what the caller compares.
    return child::json(path, expression);
}

// Every command of the device, watch and trace families, asked without keys.
// clang-format off
const char* const kKeylessCommands[] = {
    "sio_state", "sio_arm_audit", "sio_burst_stats", "pace_state", "sio_trace", "sio_trace_window", "sio_irq_dump",
    "sio_irq_window", "chain_trace", "sio_pc_trace", "sio_pc_window", "sio_ctrl_reg_trace", "sio_ctrl_reg_window",
    "sio_ctrl_reg_clear", "starv_ring",
    "irq_state", "vblank_rate", "cycles_to_next_event", "timers_state", "dma_state", "dma_trace_dump",
    "dma_trace_clear", "dma_cdrom_history", "imask_trace", "irqctx_ring", "sp_ring", "disp_ring", "d44_ring",
    "mmio_dump", "mmio_clear",
    "cdrom_state", "cdrom_sector_dump", "cdrom_sector_history", "cdrom_sector_history_clear", "cdrom_command_history",
    "cdrom_command_history_clear", "cdrom_trace_dump", "cdrom_trace_clear", "cdrom_timing_dump", "cdrom_timing",
    "cdrom_bursts", "cdrom_instant_rate", "warm_cd_route", "cd_read_log", "cd_overwrite", "turbo_loads",
    "turbo_audio_sink", "load_transitions",
    "spu_status", "spu_voices", "spu_ram", "spu_events", "spu_events_reset", "mdec_state", "mdec_trace",
    "mdec_trace_clear", "fmv_state",
    "watch", "unwatch", "wtrace_arm", "wtrace_add", "wtrace_range", "wtrace_disarm", "wtrace_del",
    "wtrace_disarm_all", "wtrace_ranges", "wtrace_reset", "wtrace_clear", "wtrace_dump", "wtrace_stats",
    "wtrace_boot_dump", "wtrace_boot_summary", "wtrace_boot_stats", "wtrace_boot_reset", "wtrace_all_dump",
    "wtrace_all_stats", "wtrace_all_reset", "wtrace_trans_dump", "wtrace_trans_stats", "wtrace_trans_reset",
    "call_focus_dump", "call_focus_stats", "call_focus_reset", "rtrace_arm", "rtrace_ranges", "rtrace_dump",
    "rtrace_stats", "rtrace_clear", "capture_freeze",
    "pc_probe_arm", "pc_probe_dump", "pc_probe_clear", "cyc_watch", "cyc_watch_dump", "cyc_watch_clear",
    "dirty_break_range", "dirty_break_clear", "dirty_break_state", "freeze_check",
    "fntrace_arm", "fntrace_arm_clear", "fntrace_armed", "fntrace_clear", "fntrace_dump", "fn_filter", "fn_disable",
    "fn_clear", "fn_stats", "fn_entry_dump", "fn_entry_tail", "fn_exit_dump",
    "insn_freeze", "insn_freeze_status", "insn_freeze_target", "insn_freeze_snapshot", "dirty_insn_gate",
    "s3_smear_watch", "ra_load_watch", "callret_watch", "xprobe", "xprobe_arm", "xprobe_watch", "probe_trace",
    "probe_clear", "lockstep", "lockstep_func",
    "dirty_ram_stats", "dirty_ram_unsupported", "dirty_block_log", "dirty_flow_log", "dirty_insn_log",
    "dirty_insn_dump_file", "dirty_block_dump_file", "kernel_bless", "dispatch_stats", "dispatch_check",
    "dispatch_tail",
};
// clang-format on

// device_loop polls the pad, stores to the watched word and flips I_MASK
// bit 7 every frame, in the interpreter; the device and watch commands see
// it happen over real loopback.
TEST(GuestRunDebugPort, DeviceCommandsSeeARunningProgram) {
    test_support::TempDir dir("tarnis-device-loop");
    ASSERT_FALSE(dir.path.empty());
    const int port = free_port();
    ASSERT_GT(port, 0);
    // The runner starts in dir.path, so files the server writes go to dir.path/debug.
    guest_cli::BackgroundRun run({std::string(TARNIS_GUEST_DIR) + "/device_loop.exe", "--vblanks", "100000", "--pad", "0xFFBF",
                                 "--debug-port", std::to_string(port)},
                 dir.path);
    const int probe = connect_retrying(port, 30);
    ASSERT_GE(probe, 0) << "guest-run never listened";
    close(probe);
    // Past 64 frames, so the 64-entry rings read below are full.
    uint32_t frames = 0;
    // Up to 3000 polls 20 ms apart, about 60 s; a failed read (0xFFFFFFFF) counts as not yet.
    for (int i = 0; i < 3000 && (frames == 0xFFFFFFFFu || frames < 70); i++) {
        frames = word_at(port, 0x80100000);
        usleep(20000);
    }
    ASSERT_GE(frames, 70u) << "the program does not count frames";
    // step's address, formatted as 0x%08X to match how the server writes call targets and how
    // pc_probe_arm is given it.
    const uint32_t step = word_at(port, 0x80100004);
    char step_hex[16];
    snprintf(step_hex, sizeof step_hex, "0x%08X", step);

    // The query can land mid-poll, so look for one whole exchange among the
    // newest ten bytes rather than expecting the ring to end on one.
    EXPECT_EQ(client_query(port, "sio_trace count=10",
                           "[doc['count'], any([(e['tx'], e['rx']) for e in doc['entries']][i:i + 5] == "
                           "[('0x01', '0xFF'), ('0x42', '0x41'), ('0x00', '0x5A'), ('0x00', '0xBF'), ('0x00', '0xFF')] "
                           "for i in range(6))]",
                           dir.path),
              "[10, true]");
    // More than one entry, each entry's new value one above the one before, and in each entry old
    // = new - 1: the word rises by one per store.
    EXPECT_EQ(client_query(port, "d44_ring",
                           "[len(doc['entries']) > 1, "
                           "all(int(b['new'], 16) == int(a['new'], 16) + 1 for a, b in zip(doc['entries'], "
                           "doc['entries'][1:])), "
                           "all(int(e['old'], 16) == int(e['new'], 16) - 1 for e in doc['entries'])]",
                           dir.path),
              "[true, true, true]");
    // 64 entries, the full ring, and only entries with b7c 1 are kept.
    EXPECT_EQ(client_query(port, "imask_trace only_b7c=1",
                           "[doc['count'], len(doc['entries']) > 0, sorted(set(e['b7c'] for e in doc['entries']))]",
                           dir.path),
              "[64, true, [1]]");
    // I_MASK bit 7 flips each frame, so the reading may hold bit 0 alone or bits 0 and 7.
    EXPECT_EQ(client_query(port, "irq_state", "doc['i_mask'] in ('0x00000001', '0x00000081')", dir.path), "true");

    // Arming echoes the low bound of the watched range.
    EXPECT_EQ(client_query(port, "callret_watch lo=80010000 hi=80020000", "[doc['armed'], doc['lo']]", dir.path),
              R"([true, "0x80010000"])");
    // The ring keeps the newest 64 calls; step is called once a frame.
    const std::string wanted = std::string("\"tgt\":\"") + step_hex + "\"";
    std::string calls;
    // Polled up to 500 times 20 ms apart, about 10 s, until a call with step's address as target
    // shows up.
    for (int i = 0; i < 500 && calls.find(wanted) == std::string::npos; i++) {
        usleep(20000);
        calls = request(port, "{\"cmd\":\"callret_watch\"}");
    }
    EXPECT_NE(calls.find(wanted), std::string::npos) << "no call of step at " << step_hex << "\n" << calls;

    const std::string insns = "doc['insns_run']";
    // A failed client call returns text that strtoull reads as 0, so only a real rise of insns_run
    // over 100 ms passes.
    const std::string before = client_query(port, "dirty_ram_stats", insns, dir.path);
    usleep(100000);
    const std::string after = client_query(port, "dirty_ram_stats", insns, dir.path);
    EXPECT_GT(strtoull(after.c_str(), nullptr, 10), strtoull(before.c_str(), nullptr, 10)) << before << " " << after;

    // One address armed, so n_pcs must be 1.
    EXPECT_EQ(client_query(port, std::string("pc_probe_arm pcs=") + step_hex, "doc['n_pcs']", dir.path), "1");
    // The reply names the file as given, relative to the debug folder, where the next line reads
    // it.
    EXPECT_EQ(client_query(port, "dirty_insn_dump_file path=d.json", "doc['file']", dir.path), "d.json");
    EXPECT_EQ(child::json(dir.path + "/debug/d.json", "type(doc).__name__"), "list");

    // Every command without keys answers with one JSON value.
    const std::string replies = dir.path + "/replies";
    std::filesystem::create_directories(replies);
    // One file per command, named after it, so the check can list the bad ones by name.
    for (const char* name : kKeylessCommands)
        std::ofstream(replies + "/" + name) << request(port, std::string("{\"cmd\":\"") + name + "\",\"id\":1}");
    // Each reply must parse as one JSON value with id 1 and an ok key; the script prints the names
    // that fail, or "all parse".
    std::ofstream(dir.path + "/check.py") << "import json, os, sys\n"
                                             "bad = []\n"
                                             "for name in sorted(os.listdir(sys.argv[1])):\n"
                                             "    try:\n"
                                             "        doc = json.load(open(os.path.join(sys.argv[1], name)))\n"
                                             "        assert doc['id'] == 1 and 'ok' in doc\n"
                                             "    except Exception as e:\n"
                                             "        bad.append(name)\n"
                                             "print(' '.join(bad) if bad else 'all parse')\n";
    const std::string check = "python3 '" + dir.path + "/check.py' '" + replies + "' > '" + dir.path + "/check.txt'";
    // A status of 0 only shows that python ran; the verdict is the text in check.txt.
    ASSERT_EQ(system(check.c_str()), 0);
    EXPECT_EQ(child::read_file(dir.path + "/check.txt"), "all parse\n");

    std::string out;
    // quit must succeed, and the runner must then exit by itself with status 0 within 20 s.
    EXPECT_EQ(client(port, "quit", &out), 0) << out;
    EXPECT_EQ(run.wait(20), 0) << "guest-run did not end with 0 after quit";
}

} // namespace
