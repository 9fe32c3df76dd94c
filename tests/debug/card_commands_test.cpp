// The memory-card commands through the dispatcher, with the card protocol
// driven byte by byte on the serial-port device harness over card images in
// a folder of the test's own.
#include "debug/card_trace.h"
#include "debug/debug_commands.h"
#include "debug/text_buffer.h"
#include "input/memcard.h"
#include "tests/debug/dispatch_support.h"
#include "tests/input/sio_fixture.h"

#include <filesystem>
#include <fstream>

namespace {

using debug_dispatch::query;
using debug_dispatch::run;
using namespace sio_test;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Builds a patterned card image in a folder of the test's own for each test. Tests then bind it,
// drive card packets through the serial-port harness, and read the results back through the debug
// commands.
class CardCommands : public Port {
  protected:
    std::string dir;
    Bytes image;

    void SetUp() override {
        Port::SetUp();
        card_read_summary_reset();
        dir = h.dir() + "/cards";
        image.resize(MEMCARD_SIZE);
        for (size_t i = 0; i < image.size(); i++)
            image[i] = uint8_t(i * 7 + (i >> 9));
        // Writing the file does not bind it. Each test calls bind, and BufferDumpBounds first
        // checks the unbound state.
        write_card(dir, image);
    }
    // Passes no folder, so a card bound by one test does not carry into the next.
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }

    static void write_card(const std::string& folder, const Bytes& bytes) {
        fs::create_directories(folder);
        std::ofstream(folder + "/card1.mcd", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static void bind(const std::string& folder) {
        // Captures stdout and discards it, keeping the slot setup's printing out of the test
        // output.
        testing::internal::CaptureStdout();
        memcard_init_slots(folder.c_str(), nullptr);
        testing::internal::GetCapturedStdout();
    }
    void read_sector(int sector) {
        // The packet is address byte 0x81, the 'R' read command, two zero bytes, then the sector
        // high byte and low byte.
        Bytes b = {0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
        // Zero padding to 140 bytes keeps the exchange going through the sector data to the end of
        // the read.
        b.resize(140, 0);
        packet(b);
    }
    // Gives the expected hex text straight from the image. Uppercase is for the summary's
    // data_peek and lowercase for card_buffer_dump.
    std::string hex_of(size_t offset, size_t length, bool upper) const {
        std::string out;
        char two[3];
        for (size_t i = 0; i < length; i++) {
            snprintf(two, sizeof two, upper ? "%02X" : "%02x", image[offset + i]);
            out += two;
        }
        return out;
    }
};

TEST_F(CardCommands, ReadSummaryAndTransactionLog) {
    bind(dir);
    // Sector 0x40 is 64 and starts at byte 0x40 × 128 = 8192 of the image.
    read_sector(0x40);
    const std::string summary = run(R"j({"cmd":"card_read_summary","id":1})j");
    // data_peek is the first 16 bytes of the sector, cmd 0x52 is 'R', and dest_ram stays zero
    // because no destination was set.
    EXPECT_EQ(query(summary,
                    "[doc['count'], doc['cap'], doc['entries'][0]['sector'], doc['entries'][0]['cmd'], "
                    "doc['entries'][0]['slot'], doc['entries'][0]['dest_ram'], doc['entries'][0]['data_peek']]"),
              "[1, 32, 64, \"0x52\", 0, \"0x00000000\", \"" + hex_of(0x40 * 128, 16, true) + "\"]")
        << summary;

    const std::string txns = run(R"j({"cmd":"card_txn_dump","id":1,"count":1})j");
    // A completed exchange ends in "success" and is no longer live; its first three transmitted
    // bytes are the address, the command and a zero.
    EXPECT_EQ(query(txns, "[doc['count'], doc['emitted'], doc['entries'][0]['end_reason'], "
                          "doc['entries'][0]['tx'][:3], doc['entries'][0]['sector'], doc['entries'][0]['live']]"),
              "[1, 1, \"success\", [\"0x81\", \"0x52\", \"0x00\"], \"0x0040\", false]")
        << txns;
    // Every byte counted must appear in the received list.
    EXPECT_EQ(query(txns, "len(doc['entries'][0]['rx']) == doc['entries'][0]['bytes']"), "true");

    for (int i = 0; i < 16; i++)
        read_sector(i);
    // Every read went to slot 0, so filtering on slot 1 emits no entries.
    const std::string other = run(R"j({"cmd":"card_txn_dump","id":1,"slot":1})j");
    EXPECT_EQ(query(other, "[doc['slot_filter'], doc['count'], doc['emitted'], doc['entries']]"), "[1, 16, 0, []]")
        << other;
    // List replies end with an empty line.
    EXPECT_EQ(other.substr(other.size() - 2), "\n\n");
    const std::string mine = run(R"j({"cmd":"card_txn_dump","id":1,"slot":0,"count":3})j");
    // Three entries for slot 0 are the newest reads, sectors 13 to 15, oldest first.
    EXPECT_EQ(query(mine, "[int(e['sector'], 16) for e in doc['entries']]"), "[13, 14, 15]") << mine;

    EXPECT_EQ(run(R"j({"cmd":"card_read_summary_reset","id":2})j"), "{\"id\":2,\"ok\":true}\n\n");
    EXPECT_EQ(query(run(R"j({"cmd":"card_read_summary"})j"), "doc['count']"), "0");

    // A short packet with a different command byte, so the handoff log holds more than the read
    // exchanges.
    packet({0x81, 'S', 0, 0, 0, 0, 0, 0});
    const std::string handoff = run(R"j({"cmd":"card_handoff","id":1,"count":2})j");
    EXPECT_EQ(query(handoff, "[doc['count'], len(doc['entries'])]"), "[2, 2]") << handoff;
    // A count of 0 gives an empty list.
    EXPECT_EQ(query(run(R"j({"cmd":"card_handoff","count":0})j"), "doc['entries']"), "[]");
}

TEST_F(CardCommands, DataWritesWatch) {
    card_data_writes_reset();
    // Arms a watch on byte 0x5A. The check on the next line stores 0x125A, whose low byte matches,
    // so one entry is recorded.
    card_data_writes_arm(0x5A, 11, 4, 1);
    card_data_writes_check(0x1FF00, 0x125A, 2);
    const std::string writes = run(R"j({"cmd":"card_data_writes","id":1,"count":0})j");
    EXPECT_EQ(query(writes, "[doc['total_seq'], doc['avail'], doc['count'], doc['entries'][0]['value'], "
                            "doc['entries'][0]['width'], doc['entries'][0]['addr']]"),
              "[1, 1, 1, \"0x0000125A\", 2, \"0x0001FF00\"]")
        << writes;
    EXPECT_EQ(run(R"j({"cmd":"card_data_writes_reset","id":1})j"), "{\"id\":1,\"ok\":true}\n\n");
    EXPECT_EQ(query(run(R"j({"cmd":"card_data_writes"})j"), "[doc['avail'], doc['entries']]"), "[0, []]");
}

TEST_F(CardCommands, BufferDumpBounds) {
    struct Case {
        const char* request;
        std::string reply;
    };
    const Case unbound[] = {
        {R"j({"cmd":"card_buffer_dump","id":1})j", R"j({"id":1,"ok":false,"error":"slot empty or read failed"})j"},
    };
    for (const Case& c : unbound)
        EXPECT_EQ(run(c.request), c.reply + "\n") << c.request;
    bind(dir);
    const Case cases[] = {
        {R"j({"cmd":"card_buffer_dump","id":1,"offset":131072})j",
         R"j({"id":1,"ok":false,"error":"slot empty or read failed"})j"},
        {R"j({"cmd":"card_buffer_dump","id":1,"offset":131073})j", R"j({"id":1,"ok":false,"error":"bad offset"})j"},
        {R"j({"cmd":"card_buffer_dump","id":1,"offset":-1})j", R"j({"id":1,"ok":false,"error":"bad offset"})j"},
        {R"j({"cmd":"card_buffer_dump","id":1,"slot":-1})j", R"j({"id":1,"ok":false,"error":"bad slot"})j"},
        {R"j({"cmd":"card_buffer_dump","id":1,"slot":2})j", R"j({"id":1,"ok":false,"error":"bad slot"})j"},
        {R"j({"cmd":"card_buffer_dump","id":1,"len":0})j", R"j({"id":1,"ok":false,"error":"bad len"})j"},
        {R"j({"cmd":"card_buffer_dump","id":1,"offset":131000,"len":300000})j",
         R"j({"id":1,"ok":true,"slot":0,"offset":131000,"len":72,"hex":")j" + hex_of(131000, 72, false) + "\"}"},
        {R"j({"cmd":"card_buffer_dump","id":1,"offset":"0x10","len":4})j",
         R"j({"id":1,"ok":true,"slot":0,"offset":16,"len":4,"hex":")j" + hex_of(16, 4, false) + "\"}"},
    };
    // These replies end with a single newline, unlike the list commands.
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), c.reply + "\n") << c.request;
}

TEST_F(CardCommands, StatusEscapesPathAndMagic) {
    // The folder name holds a double quote and the control byte 0x01, both of which JSON must
    // escape.
    const std::string odd = h.dir() + "/q\"\x01" + "x";
    write_card(odd, Bytes(MEMCARD_SIZE, 0));
    bind(odd);
    const std::string status = run(R"j({"cmd":"mc_status","id":1})j");
    EXPECT_EQ(query(status, "doc['slot0']['path']"), odd + "/card1.mcd") << status;
    EXPECT_NE(status.find("\\\"\\u0001x/card1.mcd\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"present\":true,\"dirty\":false"), std::string::npos) << status;
    EXPECT_NE(status.find("\"magic\":\"??\",\"magic_hex\":\"0000\""), std::string::npos) << status;

    // A folder name that is not UTF-8, or holds a C1 control or a line
    // separator, keeps the reply valid JSON that prints as it is.
    const std::string strange = h.dir() + "/\xFF\xC2\x9B" + "2J\xE2\x80\xA8";
    write_card(strange, Bytes(MEMCARD_SIZE, 0));
    bind(strange);
    const std::string shown = run(R"j({"cmd":"mc_status","id":1})j");
    EXPECT_NE(shown.find("/\\u00FF\\u009B2J\\u2028/card1.mcd\""), std::string::npos) << shown;
    // text_shown_lines returns the reply unchanged, so nothing in it needed altering before
    // printing.
    EXPECT_EQ(text_shown_lines(shown), shown);
    EXPECT_EQ(query(shown, R"(doc['slot0']['path'].endswith('/\u00ff\u009b2J\u2028/card1.mcd'))"), "true") << shown;

    // Printable magic bytes that JSON must escape keep the reply readable.
    Bytes quoted(MEMCARD_SIZE, 0);
    // A quote and a backslash are printable but must be escaped in JSON; their hex is 22 and 5C.
    quoted[0] = '"';
    quoted[1] = '\\';
    write_card(dir, quoted);
    bind(dir);
    const std::string escaped = run(R"j({"cmd":"mc_status","id":1})j");
    EXPECT_EQ(query(escaped, "[doc['slot0']['magic'], doc['slot0']['magic_hex']]"), "[\"\\\"\\\\\", \"225C\"]")
        << escaped;
}

TEST_F(CardCommands, EmptyTraceCommands) {
    struct Case {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {R"j({"cmd":"card_trace_dump","id":1,"count":70000,"addr_lo":"80000000"})j",
         "{\"id\":1,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}\n\n"},
        {R"j({"cmd":"card_trace_dump","id":1})j",
         "{\"id\":1,\"ok\":true,\"total\":0,\"count\":200,\"filtered\":0,\"entries\":[]}\n\n"},
        {R"j({"cmd":"card_mgr_trace","id":1,"count":5})j",
         "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
        {R"j({"cmd":"card_mgr_clear","id":1})j", "{\"id\":1,\"ok\":true}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.request), c.reply) << c.request;
}

} // namespace
