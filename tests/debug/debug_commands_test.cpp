// The request reader, the dispatcher and the general, memory, CPU and thread
// commands, called directly on a machine with real RAM behind the bus.
#include "config/game_options.h"
#include "core/scheduler.h"
#include "debug/debug_commands.h"
#include "debug/debug_paths.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/text_buffer.h"
#include "host/present.h"
#include "tests/core/machine_fixture.h"
#include "tests/debug/dispatch_support.h"
#include "translate/text_xlate.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Sends one line to the dispatcher and returns the reply using its given length. A missing reply
// becomes an empty string.
std::string run(const std::string& line) {
    debug_server_dispatch(line.c_str());
    uint64_t len = 0;
    const char* text = debug_server_reply(&len);
    return text ? std::string(text, len) : std::string();
}

// The value of "hex" in a read_ram reply.
std::string hex_of(const std::string& reply) {
    // Returns the text between "hex":" and the next quote. When there is no hex field it returns a
    // marker with the start of the reply, so a failed comparison shows what came back.
    const size_t at = reply.find("\"hex\":\"");
    if (at == std::string::npos)
        return "NO HEX in " + reply.substr(0, 200);
    // 7 is the length of "hex":".
    const size_t start = at + 7;
    return reply.substr(start, reply.find('"', start) - start);
}

class DebugCommands : public machine_test::Machine {
  protected:
    void SetUp() override {
        Machine::SetUp();
        uint8_t* ram = memory_get_ram_ptr();
        for (int i = 0; i < 64; i++) {
            // Gives RAM at 0x10000 the bytes A0, A1, ... and RAM at 0x1000 the bytes 00, 01, ...,
            // so reads through different address forms can be told apart.
            ram[0x10000 + i] = uint8_t(0xA0 + i);
            ram[0x1000 + i] = uint8_t(i);
        }
        ram[0] = 0x5A;
    }
};

TEST(DebugRequest, KeysAreTheObjectsTopLevelKeys) {
    struct Case {
        const char* line;
        const char* key;
        const char* str; // json_get_str, nullptr when absent
        int32_t integer; // json_get_int with fallback -7
    };
    // Only top-level keys match. A key nested in an inner object, or one appearing as a value, is
    // not found. The unquoted number 2147549184 comes back as hex text, and as an int it wraps to
    // a negative int32.
    const Case cases[] = {
        {R"({"cmd":"read_ram","addr":"80010000"})", "addr", "80010000", 80010000},
        {R"({"addr":2147549184})", "addr", "0x80010000", int32_t(2147549184u)},
        {R"({"note":"addr","cmd":"read_ram","addr":"1"})", "addr", "1", 1},
        {R"({"inner":{"addr":"5"},"cmd":"x"})", "addr", nullptr, -7},
        {R"({"id":"0x10"})", "id", "0x10", 16},
        {R"({"id":010})", "id", "0xA", 8},
        {R"({"len":-5})", "len", "-5", -5},
        {R"({"len":"abc"})", "len", "abc", -7},
        {R"({"len":true})", "len", "true", -7},
        {R"({"addr":""})", "addr", "", -7},
        {R"({ "addr" : "a\"b" })", "addr", "a\"b", -7},
        {R"({"cmd":"x"})", "addr", nullptr, -7},
        {"read_ram \"addr\":\"1\"", "addr", nullptr, -7},
    };
    for (const Case& c : cases) {
        char buf[64];
        // Each case reads the key both as text and as an int, with a fallback of -7 that no case
        // yields by parsing.
        const char* got = json_get_str(c.line, c.key, buf, sizeof buf);
        if (c.str)
            EXPECT_STREQ(got, c.str) << c.line;
        else
            EXPECT_EQ(got, nullptr) << c.line;
        EXPECT_EQ(json_get_int(c.line, c.key, -7), c.integer) << c.line;
    }
}

TEST(DebugRequest, WellFormedObjectsOnly) {
    // Lines that are not objects, such as plain ping, an empty line or stray high bytes, pass. Hex
    // and leading-zero numbers are accepted inside objects.
    const char* good[] = {"ping",        "", R"({})", R"( {"a":[1,2,{"b":null}],"c":-1.5e3} )", R"({"x":0x1F,"y":010})",
                          "\x80\xFF\x90"};
    for (const char* line : good)
        EXPECT_TRUE(debug_request_well_formed(line)) << line;
    // The rejected lines cover: a missing closing brace, a cut-off value, trailing text, an
    // unquoted key, a misspelled literal, an unterminated string, a trailing comma and an unknown
    // escape.
    const char* bad[] = {R"({"cmd":"write_ram","addr":"80010000","val":"5")",
                         R"({"cmd":)",
                         R"({"cmd":"x"} trailing)",
                         R"({cmd:"x"})",
                         R"({"a":tru})",
                         R"({"a":"unterminated})",
                         R"({"a":1,})",
                         R"({"a":"\q"})"};
    for (const char* line : bad)
        EXPECT_FALSE(debug_request_well_formed(line)) << line;
    // Nesting deep enough to run a recursive reader down the stack is refused.
    std::string deep(4000, '[');
    // 4000 nested arrays are refused rather than read.
    EXPECT_FALSE(debug_request_well_formed(("{\"a\":" + deep + std::string(4000, ']') + "}").c_str()));
}

TEST_F(DebugCommands, DispatcherNamesIdsAndErrors) {
    EXPECT_EQ(run(R"({"cmd":"nope","id":5})"), "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    // The id is taken as a number from a quoted hex string or a leading-zero literal, and a
    // missing id becomes 0.
    EXPECT_EQ(run(R"({"cmd":"nope","id":"0x10"})"), "{\"id\":16,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(R"({"cmd":"nope","id":010})"), "{\"id\":8,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(R"({"cmd":"nope"})"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    // An empty line gets no reply at all.
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(run(R"({"cmd":)"), "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n");
    // Bytes that are not an object are treated as a command name, and an unknown one.
    EXPECT_EQ(run("\x80\xFF\xFE"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    s_frame_count = 1234;
    // Trailing spaces and the carriage return are trimmed from the command name, and the ping
    // reply carries the frame count.
    EXPECT_EQ(run("ping  \r"), "{\"id\":0,\"ok\":true,\"frame\":1234,\"dispatch_miss_total\":0,"
                               "\"dispatch_miss_unique\":0}\n");
    s_frame_count = 0;
}

TEST_F(DebugCommands, ReadRamAddressesAndLengths) {
    const std::string at_10000 = hex_of(run(R"({"cmd":"read_ram","addr":"80010000","len":4})"));
    // A quoted address is hex, so "80010000" reaches the bytes A0 to A3 placed at offset 0x10000.
    EXPECT_EQ(at_10000, "a0a1a2a3");
    for (const char* line :
         {R"({"cmd":"read_ram","addr":2147549184,"len":4})", R"({"cmd":"read_ram","addr":"0x80010000","len":4})",
          R"({"cmd":"dump_ram","addr":"80010000","len":4})"})
        EXPECT_EQ(hex_of(run(line)), at_10000) << line;
    EXPECT_EQ(run(R"({"cmd":"read_ram","addr":"80010000","len":2,"id":3})"),
              "{\"id\":3,\"ok\":true,\"addr\":\"0x80010000\",\"len\":2,\"hex\":\"a0a1\"}\n");
    // An address without the 0x80 prefix reaches the same RAM: 0x1000 holds 00 01 02.
    EXPECT_EQ(hex_of(run(R"({"cmd":"read_ram","addr":"1000","len":3})")), "000102");
    // An empty address reads byte 0, and the default length is one byte.
    EXPECT_EQ(hex_of(run(R"({"cmd":"read_ram","addr":""})")), "5a");

    struct Case {
        const char* len;
        size_t bytes;
    } lengths[] = {{"0", 1}, {"-5", 1}, {"3000000", 2097152}, {"\"0x10\"", 16}, {"010", 8}, {"\"x\"", 1}};
    for (const Case& c : lengths) {
        const std::string reply = run(std::string(R"({"cmd":"read_ram","addr":"80000000","len":)") + c.len + "}");
        EXPECT_EQ(hex_of(reply).size(), c.bytes * 2) << "len " << c.len;
        EXPECT_NE(reply.find("\"len\":" + std::to_string(c.bytes) + ","), std::string::npos) << "len " << c.len;
    }
    EXPECT_EQ(run(R"({"cmd":"read_ram","len":4,"id":2})"), "{\"id\":2,\"ok\":false,\"error\":\"missing addr\"}\n");
}

TEST_F(DebugCommands, WriteRamAndMemWords) {
    // The value is hex 0x1FF, and only its low byte, 0xFF, is stored.
    EXPECT_EQ(run(R"({"cmd":"write_ram","addr":"80010004","val":"1FF","id":4})"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(memory_get_ram_ptr()[0x10004], 0xFF);
    EXPECT_EQ(memory_get_ram_ptr()[0x10005], 0xA5) << "only one byte is written";
    EXPECT_EQ(run(R"({"cmd":"write_ram","val":"1"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n");
    EXPECT_EQ(run(R"({"cmd":"write_ram","addr":"80010000"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing val\"}\n");
    // Words are read little-endian, so bytes A0 A1 A2 A3 form 0xA3A2A1A0. The second word carries
    // the FF written above.
    EXPECT_EQ(run(R"({"cmd":"mem_words","addr":"80010000","count":2})"),
              "{\"id\":0,\"ok\":true,\"addr\":\"0x80010000\",\"words\":[\"0xA3A2A1A0\",\"0xA7A6A5FF\"]}\n");
    // A count of 0 or below gives one word, and 1000 is capped at 256.
    for (auto [count, words] : {std::pair{"0", 1}, {"1000", 256}, {"-3", 1}}) {
        const std::string reply = run(std::string(R"({"cmd":"mem_words","addr":"80010000","count":)") + count + "}");
        size_t n = 0;
        // Only "0x strings after the "words" key are counted, so the address field is not
        // included.
        for (size_t at = reply.find("\"0x", reply.find("words")); at != std::string::npos;
             at = reply.find("\"0x", at + 1))
            n++;
        EXPECT_EQ(n, size_t(words)) << "count " << count;
    }
    EXPECT_EQ(run(R"({"cmd":"mem_words"})"), "{\"id\":0,\"ok\":false,\"error\":\"missing addr\"}\n");
}

TEST_F(DebugCommands, RegistersNeedTheCpuRecord) {
    // Registers cannot be read until a CPU record is handed to the server.
    EXPECT_EQ(run(R"({"cmd":"get_registers","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu\"}\n");
    for (int i = 0; i < 32; i++)
        cpu.gpr[i] = 0x01010101u * uint32_t(i);
    cpu.hi = 0x11;
    cpu.lo = 0x22;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.cop0[PSX_COP0_CAUSE] = 0x400;
    cpu.cop0[PSX_COP0_EPC] = 0x80010010;
    cpu.pc = 0x80010020;
    // The interrupt status and mask globals are part of the reply, so they are reset after the
    // check.
    i_stat = 1;
    i_mask = 0x41;
    debug_server_set_cpu(&cpu);
    std::string expected = "{\"id\":1,\"ok\":true,\"frame\":0,\"gpr\":[";
    for (int i = 0; i < 32; i++) {
        char word[16];
        snprintf(word, sizeof word, "\"0x%08X\"", 0x01010101u * uint32_t(i));
        expected += (i ? "," : "") + std::string(word);
    }
    expected += "],\"hi\":\"0x00000011\",\"lo\":\"0x00000022\",\"cop0_sr\":\"0x00000401\",\"cop0_cause\":"
                "\"0x00000400\",\"cop0_epc\":\"0x80010010\",\"i_stat\":\"0x00000001\",\"i_mask\":\"0x00000041\","
                "\"pc\":\"0x80010020\"}\n";
    EXPECT_EQ(run(R"({"cmd":"get_registers","id":1})"), expected);
    i_stat = 0;
    i_mask = 0;
}

TEST_F(DebugCommands, XlateAndGameOptionsEmbedTheirModulesText) {
    char text[4096];
    ASSERT_GT(text_xlate_debug_json(nullptr, text, sizeof text), 0);
    // The reply embeds the module's own JSON text unchanged under "xlate".
    EXPECT_EQ(run(R"({"cmd":"xlate","id":2})"), "{\"id\":2,\"ok\":true,\"xlate\":" + std::string(text) + "}\n");
    text_xlate_debug_json("todo", text, sizeof text);
    EXPECT_EQ(run(R"({"cmd":"xlate","sub":"todo"})"), "{\"id\":0,\"ok\":true,\"xlate\":" + std::string(text) + "}\n");
    // With no output buffer the module writes nothing and returns 0.
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
    ASSERT_GT(game_options_debug_json(text, 3072), 0);
    EXPECT_EQ(run(R"({"cmd":"game_options"})"), "{\"id\":0,\"ok\":true,\"go\":" + std::string(text) + "}\n");
}

// A label's text comes back as a tool wrote it, yet the reply holds nothing
// a terminal acts on and no line or paragraph separator.
TEST_F(DebugCommands, XlateGlyphReplyEscapesControlsAndSeparators) {
    test_support::TempDir dir("tarnis-xlate");
    std::filesystem::create_directories(dir.path + "/translations");
    // The label text holds a C1 control, a right-to-left override, DEL, the line and paragraph
    // separators, a zero-width space and a byte-order mark.
    std::ofstream(dir.path + "/translations/table.toml")
        << "[[glyph_label]]\naddr = 0x80100800\nsrc_hex = \"82A0\"\n"
        << R"(en = "a\u009B[2Jb\u202Ec\u007Fd\u2028e\u2029f\u200Bg\uFEFF")"
        << "\n";
    // Captures stderr to keep the loader's messages out of the test output.
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path.c_str(), "en");
    testing::internal::GetCapturedStderr();

    const std::string reply = run(R"({"cmd":"xlate","sub":"glyph","id":3})");
    EXPECT_NE(reply.find(R"("en":"a\u009B[2Jb\u202Ec\u007Fd\u2028e\u2029f\u200Bg\uFEFF")"), std::string::npos) << reply;
    EXPECT_EQ(text_shown_lines(reply), reply) << "the reply prints as it is";
    EXPECT_EQ(debug_dispatch::query(
                  reply, R"(doc['xlate'][0]['en'] == 'a\u009b[2Jb\u202ec\u007fd\u2028e\u2029f\u200bg\ufeff')"),
              "true")
        << reply;

    // Without the table nothing stays loaded for the other cases.
    std::filesystem::remove(dir.path + "/translations/table.toml");
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path.c_str(), "en");
    testing::internal::GetCapturedStderr();
}

// A label longer than the whole reply is left out, and the labels after it
// still make one JSON list.
TEST_F(DebugCommands, XlateGlyphReplyLeavesOutALabelTooLongForIt) {
    test_support::TempDir dir("tarnis-xlate");
    std::filesystem::create_directories(dir.path + "/translations");
    std::ofstream(dir.path + "/translations/table.toml")
        << "[[glyph_label]]\naddr = 0x80100800\nsrc_hex = \"82A0\"\nen = \"" << std::string(1100000, 'a') << "\"\n"
        << "[[glyph_label]]\naddr = 0x80100810\nsrc_hex = \"82A0\"\nen = \"after\"\n";
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path.c_str(), "en");
    testing::internal::GetCapturedStderr();

    const std::string reply = run(R"({"cmd":"xlate","sub":"glyph","id":3})");
    EXPECT_EQ(debug_dispatch::query(reply, "[(label['addr'], label['en']) for label in doc['xlate']]"),
              "[[\"80100810\", \"after\"]]")
        << reply.substr(0, 200);

    std::filesystem::remove(dir.path + "/translations/table.toml");
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path.c_str(), "en");
    testing::internal::GetCapturedStderr();
}

TEST_F(DebugCommands, ThreadContextRingKeepsTheNewest256) {
    // The global sequence is saved and restored, so other tests see it unchanged.
    const uint64_t saved_seq = g_thread_ctx_ring_seq;
    g_thread_ctx_ring_seq = 0;
    for (uint32_t s = 0; s < 300; s++) {
        // Writes through s & 0xFF, so the 300 records wrap the 256 slots and the first 44 are
        // overwritten.
        SchedEscapeRecord& r = g_thread_ctx_ring[s & 0xFF];
        // Frame is s / 2, and the low bit of s picks save or restore.
        r = SchedEscapeRecord{s, s / 2, s & 1, {0x100 + s, 0x80010000 + s, 0x801FFF00, 0x80010100, 0x401, 0x0}};
        g_thread_ctx_ring_seq++;
    }
    const std::string reply = run(R"({"cmd":"thread_ctx_ring","count":300,"id":6})");
    // The oldest kept record is 300 - 256 = 44. Its frame is 22, its tcb is 0x100 + 44 = 0x12C and
    // its resume pc is 0x8001002C.
    EXPECT_EQ(reply.rfind("{\"id\":6,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[{\"seq\":44,", 0), 0u)
        << reply.substr(0, 120);
    EXPECT_NE(reply.find("{\"seq\":44,\"frame\":22,\"op\":\"save\",\"tcb\":\"0x0000012C\",\"resume_pc\":\"0x8001002C\","
                         "\"sp\":\"0x801FFF00\",\"ra\":\"0x80010100\",\"sr\":\"0x00000401\",\"epc\":\"0x00000000\"}"),
              std::string::npos);
    EXPECT_NE(reply.find("\"seq\":299,\"frame\":149,\"op\":\"restore\""), std::string::npos);
    EXPECT_TRUE(reply.ends_with("}]}\n\n")) << "the reply ends with an empty line";
    // A count of 0 still reports the total and available counts, with no entries.
    EXPECT_EQ(run(R"({"cmd":"thread_ctx_ring","count":0})"),
              "{\"id\":0,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[]}\n\n");
    g_thread_ctx_ring_seq = saved_seq;
}

TEST_F(DebugCommands, EvcbSnapshotWalksTheKernelTable) {
    EXPECT_EQ(run(R"({"cmd":"evcb_snapshot","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    // Register 4 is echoed as a0. The CPU record must be set before the snapshot will run.
    cpu.gpr[4] = 0xA0;
    cpu.gpr[2] = 0xB0;
    debug_server_set_cpu(&cpu);
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t base = 0x80008000;
    // Word 0x120 of RAM holds the table base 0x80008000, and word 0x124 holds the table's size in
    // bytes.
    memcpy(ram + 0x120, &base, 4);
    // Fills 14 words, which is 56 bytes and enough for two entries.
    for (uint32_t w = 0; w < 14; w++) {
        const uint32_t value = 0xF0000000u + w;
        memcpy(ram + 0x8000 + 4 * w, &value, 4);
    }
    // Each entry is 28 bytes, so sizes 0, 28 and 56 give 0, 1 and 2 entries.
    for (auto [size, entries] : {std::pair{0u, 0}, {28u, 1}, {56u, 2}}) {
        memcpy(ram + 0x124, &size, 4);
        const std::string reply = run(R"({"cmd":"evcb_snapshot","id":3})");
        const std::string script = "import json,sys; d=json.loads(sys.stdin.read()); s=d['snapshot']; "
                                   "print(len(s['entries']), s['entry_count'], s['evcb_total_bytes'], s['a0'], "
                                   "s['entries'][-1]['class'] if s['entries'] else '-')";
        const std::string path = std::string(TARNIS_TEST_TMP) + "/evcb_reply.json";
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(reply.data(), 1, reply.size(), f);
        fclose(f);
        // Python parses the reply from the file and prints the entry counts, total bytes, a0 and
        // the last entry's class.
        FILE* p = popen(("python3 -c \"" + script + "\" < '" + path + "'").c_str(), "r");
        char out[256] = {};
        fread(out, 1, sizeof out - 1, p);
        pclose(p);
        // The class is the first word of the last entry. Entry 1 starts at word 7, so its class is
        // 0xF0000007.
        const char* last_class[] = {"-", "0xF0000000", "0xF0000007"};
        EXPECT_EQ(std::string(out), std::to_string(entries) + " " + std::to_string(entries) + " " +
                                        std::to_string(size) + " 0x000000A0 " + last_class[entries] + "\n")
            << reply;
        EXPECT_TRUE(reply.ends_with("]}\n}\n\n")) << reply;
    }
}

TEST_F(DebugCommands, EmptyTraceCommandsAnswerTheirFixedForms) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"cmd":"evcb_walk_stats","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
         "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n\n"},
        {R"({"cmd":"restore_trace","count":9})", "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {R"({"cmd":"restore_trace_window"})", "{\"id\":0,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"restore_trace_window","byte_seq":5,"before":3})",
         "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"restore_trace_clear","id":2})", "{\"id\":2,\"ok\":true}\n"},
        {R"({"cmd":"thread_trace","kind":"x","tcb":"100"})",
         "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
        {R"({"cmd":"thread_trace_clear"})", "{\"id\":0,\"ok\":true}\n"},
        {R"({"cmd":"sreg_trace_dump","count":100000})",
         "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"sreg_trace_find","pc":"1"})",
         "{\"id\":0,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
        {R"({"cmd":"sreg_trace_stats"})", "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
        {R"({"cmd":"sreg_trace_clear"})", "{\"id\":0,\"ok\":true}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.line), c.reply) << c.line;
}

TEST(DebugPaths, RequestPathsStayInsideTheDebugFolder) {
    // The folder name includes the process id, so concurrent runs do not share it.
    const std::string root = std::string(TARNIS_TEST_TMP) + "/debug-paths-" + std::to_string(getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/outside");
    const std::string folder = root + "/debug";
    debug_server_set_debug_dir(folder.c_str());
    std::filesystem::create_directories(folder + "/sub");
    // "out" links outside, "dangling" points at a file that does not exist outside, and "in" links
    // to a folder inside.
    std::filesystem::create_symlink(root + "/outside", folder + "/out");
    std::filesystem::create_symlink(root + "/outside/new.bin", folder + "/dangling");
    std::filesystem::create_symlink(folder + "/sub", folder + "/in");
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* path;
        const char* result; // the file made below the folder, or the reason
        bool ok;
    };
    // Each case gives the file made below the folder or the error text expected. Links are refused
    // even when they point inside, and a missing parent folder is not created.
    const Case cases[] = {
        {"shot.png", "/shot.png", true},
        {"sub/./x.bin", "/sub/x.bin", true},
        {"in/x.bin", "path outside debug folder", false}, // no link is followed, not even one that stays inside
        {"fifo", "not a regular file", false},
        {"sub", "not a regular file", false},
        {"none/x.bin", "open failed", false},
        {"../escape.bin", "path outside debug folder", false},
        {"sub/../../escape.bin", "path outside debug folder", false},
        {"/etc/passwd", "path outside debug folder", false},
        {"out/x.bin", "path outside debug folder", false},
        {"dangling", "path outside debug folder", false},
        {"", "missing path", false},
    };
    for (const Case& c : cases) {
        DebugOutput out;
        char error[64] = {};
        ASSERT_EQ(debug_output_open(c.path, &out, error, sizeof error), c.ok ? 1 : 0) << c.path;
        if (!c.ok) {
            EXPECT_EQ(std::string(error), c.result) << c.path;
            continue;
        }
        // Writes through the open handle, then checks that the final name does not exist yet.
        fputs("made", out.file);
        EXPECT_FALSE(std::filesystem::exists(folder + c.result)) << "in place only once finished";
        // Finishing with 1 is what puts the file in place under its own name.
        ASSERT_EQ(debug_output_finish(&out, 1), 1) << c.path;
        std::ifstream in(folder + c.result);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "made") << c.path;
    }
    // Nothing was made outside, and no temporary was left behind.
    EXPECT_TRUE(std::filesystem::is_empty(root + "/outside"));
    size_t files = 0;
    // The iterator does not follow links, and the dangling link is not a regular file. That leaves
    // shot.png and sub/x.bin, with no temporary files beside them.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);

    // A folder for a command's many files is made by the same walk.
    char error[64] = {};
    // Makes nested folders below the debug folder and returns an open descriptor, which is closed
    // here.
    const int made = debug_folder_open("ov/a", error, sizeof error);
    EXPECT_GE(made, 0) << error;
    close(made);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/ov/a"));
    // A path through a link is refused, the same as for files.
    EXPECT_EQ(debug_folder_open("out/a", error, sizeof error), -1);
    EXPECT_STREQ(error, "path outside debug folder");
    // A regular file cannot be used as a folder.
    EXPECT_EQ(debug_folder_open("shot.png/a", error, sizeof error), -1);
    EXPECT_STREQ(error, "cannot create directory");
    EXPECT_TRUE(std::filesystem::is_empty(root + "/outside"));
    // Clears the debug folder setting so later tests start without one.
    debug_server_set_debug_dir(nullptr);
    std::filesystem::remove_all(root);
}

} // namespace
