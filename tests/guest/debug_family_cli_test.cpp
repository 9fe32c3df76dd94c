// A guest program that draws and then runs frame after frame, served by
// guest-run --debug-port over real loopback: screenshots decoded with
// stb_image, the phase profile of a guest spinning in the interpreter,
// overlay dumps, and every command of the profiler, BIOS, frame, picture,
// GPU, renderer, widescreen, GTE and loader families answering in JSON.
// Built with TARNIS_HW_RENDERER the binary holds the OpenGL case instead.
#include "tests/debug/debug_socket_support.h"
#include "tests/debug/dispatch_support.h"
#include "tests/guest/cli_run.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace {

using namespace debug_socket;
using debug_dispatch::field;
using guest_cli::BackgroundRun;
namespace fs = std::filesystem;

// Starts frame_loop.exe in `dir` and waits until its frames are counted.
int start(std::unique_ptr<BackgroundRun>& run, const std::string& dir, const std::vector<std::string>& extra = {}) {
    // Each run gets its own port, so runs started at the same time do not clash.
    const int port = free_port();
    std::vector<std::string> args = {std::string(TARNIS_GUEST_DIR) + "/frame_loop.exe", "--vblanks", "100000",
                                     "--debug-port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    // The runner starts in `dir`, so its debug folder, which relative paths in later commands
    // resolve against, is `dir`/debug.
    run = std::make_unique<BackgroundRun>(args, dir);
    // The probe only shows that the server listens; it is closed at once, and each request opens
    // its own connection.
    const int probe = connect_retrying(port, 30);
    if (probe < 0)
        return -1;
    close(probe);
    // Up to 500 polls 20 ms apart, about 10 s: the program has counted a frame once the word at
    // 0x80100000 comes back and is no longer zero.
    for (int i = 0; i < 500; i++) {
        const std::string words = request(port, R"j({"cmd":"mem_words","addr":"80100000","count":1})j");
        // Both tests are needed: a reply with no "[\"0x" at all (an error) must not count as
        // started.
        if (words.find("[\"0x00000000\"]") == std::string::npos && words.find("[\"0x") != std::string::npos)
            return port;
        usleep(20000);
    }
    // The caller treats -1 as "frame_loop never counted a frame" and stops the test.
    return -1;
}

#ifndef TARNIS_HW_RENDERER

// Yields the file's bytes unchanged, or an empty string when it cannot be opened, which the
// overlay check then reports as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every command of the families, asked without keys.
const char* const kCommands[] = {
    "phase_profile", "phase_hot", "stack_profile", "ce_profile", "vsync_query_hle", "idle_skip", "bioscall_dump",
    "guest_tty_dump", "bios_info", "hle_dump", "frame", "frame_fingerprint", "record_frame", "record_frame_dump",
    "record_reads_dump", "history", "get_frame", "frame_range", "frame_timeseries", "first_failure",
    "read_frame_ram", "set_snapshot", "get_snapshots", "vram_peek", "present_ring", "screenshot", "screenshot_file",
    "screenshot_hires", "present_shot", "present_shot_seq", "display_ring_get", "display_ring_aux",
    "display_ring_stats", "dump_buffer", "wide_full", "wide_shot", "gpu_state", "gpu_opcodes", "gpu_ring_stats",
    "gpu_frame_dump", "a0_history", "c0_history", "capture_quads", "get_quads", "gp1_dump", "vk_perf",
    "ws_aspect_cone_site", "ws_margin", "ws_hud_mode", "ws_aspect", "ws_nw", "ws_backdrop_ring", "ws_ui_groups",
    "ws_backdrop_margin", "ws_backdrop_stretch", "ws_dbg_stretch", "ws_far_threshold", "ws_dome", "ws_dome_probe",
    "ws_census", "qvt6_freshfix", "geom_correction", "pgxp", "gte_state", "gte_ring_dump", "gte_intpl_dump",
    "gte_frame_stats", "gte_latch_dump", "data_shards", "overlay_dump", "overlay_loader_status",
    "overlay_candidates", "overlay_native_ring", "overlay_irq_suppress_on", "overlay_irq_suppress_off",
    "overlay_irq_ratelimit", "overlay_native_event_granularity", "overlay_diff_on", "overlay_diff_off",
    "overlay_shadow_dump", "overlay_shadow_detail", "overlay_fp_dump", "overlay_native_on", "overlay_native_off",
    "overlay_native_block", "overlay_cps_probe", "overlay_capture_dump", "autocompile_status", "autocompile_run",
    "overlay_rescan"};

TEST(GuestRunDebugFamilies, ToolsSeeTheRunningProgram) {
    test_support::TempDir dir("tarnis-frameloop");
    std::unique_ptr<BackgroundRun> run;
    // Taken before the start, so the profile below waits for 2.2 s of the program's life, not of
    // the test.
    const auto started = std::chrono::steady_clock::now();
    const int port = start(run, dir.path);
    ASSERT_GT(port, 0) << "frame_loop never counted a frame";
    const std::string debug = dir.path + "/debug";

    std::string out;
    // The path is relative to the debug folder, which is where the PNG is loaded from.
    EXPECT_EQ(run_client_script(port, "screenshot_file path=s.png", &out), 0) << out;
    int w = 0, h = 0, channels = 0;
    // The last argument makes stb_image return 3 bytes per pixel whatever the file holds, which
    // `pixel` relies on.
    uint8_t* rgb = stbi_load((debug + "/s.png").c_str(), &w, &h, &channels, 3);
    ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Rows are `w` pixels of 3 bytes; the result packs them as 0xRRGGBB, the form the expected
    // colours are written in.
    auto pixel = [&](int x, int y) {
        const uint8_t* p = rgb + (size_t(y) * size_t(w) + size_t(x)) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // The four quadrants and the centre of the 320x240 frame each hold one flat colour.
    EXPECT_EQ(pixel(40, 30), 0xF80000u);
    EXPECT_EQ(pixel(280, 30), 0x00F800u);
    EXPECT_EQ(pixel(40, 210), 0x0000F8u);
    EXPECT_EQ(pixel(280, 210), 0xF8F8F8u);
    EXPECT_EQ(pixel(160, 120), 0xF8F800u);
    stbi_image_free(rgb);
    out.clear();
    // A path that climbs out of the debug folder must fail with status 1 and leave no file above
    // it.
    EXPECT_EQ(run_client_script(port, "screenshot_file path=../s.png", &out), 1) << out;
    EXPECT_FALSE(fs::exists(dir.path + "/s.png"));

    // The guest spins in the interpreter: whole seconds of samples say so. A
    // loaded machine may starve the sampler or the guest for a while, so the
    // last second is asked again until it shows the steady state.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(2200));
    std::string profile;
    // Up to 10 tries 1.1 s apart; the gap is longer than the one-second window, so each retry sees
    // a fresh second of samples.
    for (int attempt = 0; attempt < 10; attempt++) {
        profile = request(port, R"j({"cmd":"phase_profile","window":1})j");
        // Both are needed: a high share over too few samples proves nothing.
        if (atof(field(profile, "interp_share").c_str()) > 0.8 && atoll(field(profile, "samples").c_str()) > 100)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    EXPECT_GT(atof(field(profile, "interp_share").c_str()), 0.8) << profile;
    EXPECT_GT(atoll(field(profile, "samples").c_str()), 100) << profile;

    // Dumps the pages from 0x10000 on into ov/a under the debug folder; the reply lists one "file"
    // per page written.
    const std::string dump = request(port, R"j({"cmd":"overlay_dump","lo":"0x10000","dir":"ov/a"})j");
    size_t files = 0;
    for (size_t at = dump.find("\"file\":\""); at != std::string::npos; at = dump.find("\"file\":\"", at + 1)) {
        // The 12 characters after "file":" are an 8-digit hex name plus ".bin".
        const std::string name = dump.substr(at + 8, 12);
        const std::string bytes = read_file(debug + "/ov/a/" + name);
        char expected[16];
        // Each file must be named after the uppercase zlib CRC-32 of its own bytes, so a name that
        // does not match its contents fails here.
        snprintf(expected, sizeof expected, "%08lX.bin",
                 crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
        EXPECT_EQ(name, expected);
        EXPECT_FALSE(bytes.empty());
        files++;
    }
    // Zero files means the dump matched nothing at all.
    EXPECT_GT(files, 0u) << "the program's pages are dirty: " << dump;

    // One parse for all the replies, as a tool would read each.
    std::string all = "[";
    // The separator is skipped only for the first reply, when `all` still holds just "[".
    for (const char* name : kCommands)
        all += (all.size() > 1 ? "," : "") + request(port, std::string("{\"cmd\":\"") + name + "\",\"id\":1}");
    all += "]";
    test_support::TempDir replies("tarnis-replies");
    std::ofstream(replies.path + "/all.json", std::ios::binary) << all;
    // json.load fails if any reply is not exactly one JSON value; python then prints nothing and
    // `count` stays empty.
    const std::string check = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(len(d))\" '" +
                              replies.path + "/all.json'";
    std::string count;
    if (FILE* p = popen(check.c_str(), "r")) {
        char buf[64] = {};
        while (fgets(buf, sizeof buf, p))
            count += buf;
        pclose(p);
    }
    // print ends with a newline, so a good run yields the number of commands followed by "\n".
    EXPECT_EQ(count, std::to_string(sizeof kCommands / sizeof kCommands[0]) + "\n") << all.substr(0, 4000);
    // This command is not in kCommands; it must get no reply at all.
    EXPECT_EQ(request(port, R"j({"cmd":"synth_recurse","id":1})j"), "");

    out.clear();
    // quit through the client script must succeed, and the runner must then exit by itself with
    // status 0 within 20 s.
    EXPECT_EQ(run_client_script(port, "quit", &out), 0) << out;
    EXPECT_EQ(run->wait(20), 0);
}

#else

TEST(GuestRunDebugFamilies, OpenGlFramebufferMatchesItsCpuCopy) {
    test_support::TempDir dir("tarnis-frameloop-gl");
    std::unique_ptr<BackgroundRun> run;
    // The extra arguments reach the runner after the port arguments that `start` builds.
    const int port = start(run, dir.path, {"--renderer", TARNIS_HW_RENDERER});
    ASSERT_GT(port, 0) << "frame_loop never counted a frame";
    // Red in the first quadrant, as the GPU holds it.
    EXPECT_EQ(field(request(port, R"j({"cmd":"gl_fbo_peek","x":80,"y":60,"w":1})j"), "hex"), "\"001f\"");
    // The point (240,180) lies in the lower right quadrant, where every 5-bit channel is set.
    EXPECT_EQ(field(request(port, R"j({"cmd":"gl_fbo_peek","x":240,"y":180,"w":1})j"), "hex"), "\"7fff\"");
    EXPECT_EQ(field(request(port, R"j({"cmd":"dump_buffer","path":"b.png"})j"), "ok"), "true");
    // A clean diff has no mismatches and a box whose lower corner lies above its upper one, that
    // is, an empty box.
    const std::string diff = request(port, R"j({"cmd":"gl_vram_diff","id":2})j");
    EXPECT_EQ(field(diff, "mismatches"), "0") << diff;
    EXPECT_NE(diff.find("\"bbox\":[1024,512,-1,-1]"), std::string::npos) << diff;
    // The Vulkan renderer's frame timing stays empty on OpenGL.
    EXPECT_EQ(request(port, R"j({"cmd":"vk_perf","id":3})j"), "{\"id\":3,\"ok\":true,\"vk_perf\":[]}\n");
    EXPECT_EQ(request(port, R"j({"cmd":"quit","id":3})j"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(run->wait(20), 0);
}

#endif

} // namespace
