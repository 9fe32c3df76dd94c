// Memory cards: the image files (binding, formatted layout, atomic
// rewrites, write failures) and the card protocol through the port.
#include "input/memcard.h"
#include "tests/input/sio_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace sio_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes formatted() {
    Bytes image(MEMCARD_SIZE);
    memcard_format(image.data());
    return image;
}

class Card : public Port {
  protected:
    std::string dir;

    void SetUp() override {
        Port::SetUp();
        dir = h.dir() + "/cards";
    }
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }

    std::string bind() {
        testing::internal::CaptureStdout();
        memcard_init_slots(dir.c_str(), nullptr);
        return testing::internal::GetCapturedStdout();
    }

    static Bytes read_cmd(int sector) {
        Bytes b = {0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
        b.resize(140, 0);
        return b;
    }
    static Bytes write_cmd(int sector, const Bytes& data, uint8_t checksum) {
        Bytes b(6 + 128 + 4, 0);
        b[0] = 0x81;
        b[1] = 'W';
        b[4] = uint8_t(sector >> 8);
        b[5] = uint8_t(sector);
        for (size_t i = 0; i < 128; i++)
            b[6 + i] = data[i];
        b[134] = checksum;
        return b;
    }
    static uint8_t checksum(int sector, const Bytes& data) {
        uint8_t x = uint8_t(sector >> 8) ^ uint8_t(sector);
        for (uint8_t d : data)
            x ^= d;
        return x;
    }
    static Bytes pattern() {
        Bytes p(128);
        for (int i = 0; i < 128; i++)
            p[i] = uint8_t(i * 7 + 3);
        return p;
    }
    // The last closed transaction record.
    static CardTxnRecord last_txn() {
        const CardTxnRecord* ring = nullptr;
        uint32_t idx = 0;
        int open = 0;
        sio_get_card_txns(&ring, &idx, &open);
        return ring[(idx + 65535) % 65536];
    }
};

TEST_F(Card, FormattedLayout) {
    const Bytes image = formatted();
    EXPECT_EQ(image[0], 0x4D);
    EXPECT_EQ(image[1], 0x43);
    EXPECT_EQ(image[127], 0x0E);
    for (int frame = 1; frame <= 15; frame++) {
        const uint8_t* f = &image[frame * 128];
        EXPECT_EQ(hex(Bytes(f, f + 10)), "A0 00 00 00 00 00 00 00 FF FF") << frame;
        EXPECT_EQ(f[127], 0xA0) << frame;
    }
    for (int frame = 16; frame <= 35; frame++) {
        const uint8_t* f = &image[frame * 128];
        EXPECT_EQ(hex(Bytes(f, f + 10)), "FF FF FF FF 00 00 00 00 FF FF") << frame;
        EXPECT_EQ(f[127], 0x00) << frame;
    }
    EXPECT_TRUE(std::all_of(&image[36 * 128], &image[63 * 128], [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(&image[63 * 128], &image[64 * 128], &image[0]));
    EXPECT_TRUE(std::all_of(&image[0x2000], image.data() + MEMCARD_SIZE, [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(Card, EmptyDirectoryGetsBothCards) {
    const std::string out = bind();
    const std::string line1 = "tarnis: card slot=1 path=\"" + dir +
                              "/card1.mcd\" bytes=131072 outcome=created_blank magic=4D43 occupied_blocks=0\n";
    EXPECT_EQ(out.substr(0, line1.size()), line1);
    EXPECT_NE(out.find("slot=2 path=\"" + dir + "/card2.mcd\""), std::string::npos);
    EXPECT_EQ(read_file(dir + "/card1.mcd"), formatted());
    EXPECT_EQ(read_file(dir + "/card2.mcd"), formatted());
    const Bytes log = read_file(dir + "/writable-state.log");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("event=card_startup slot=0 path=\"" + dir +
                        "/card1.mcd\" bytes=131072 outcome=created_blank magic=4D43 occupied_blocks=0\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(dir + "/card1.mcd.tmp"));

    // A second start finds them.
    EXPECT_NE(bind().find("outcome=loaded_existing"), std::string::npos);
}

TEST_F(Card, ShortFileIsRejectedAndKept) {
    fs::create_directories(dir);
    const Bytes short_card(131071, 0x5A);
    std::ofstream(dir + "/card1.mcd", std::ios::binary)
        .write(reinterpret_cast<const char*>(short_card.data()), std::streamsize(short_card.size()));
    const std::string out = bind();
    EXPECT_NE(out.find("slot=1 path=\"" + dir + "/card1.mcd\" bytes=131071 outcome=rejected_invalid_size"),
              std::string::npos)
        << out;
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_EQ(read_file(dir + "/card1.mcd"), short_card);
    const Packet p = packet({0x81, 0x53, 0x00});
    EXPECT_EQ(hex(p.reply), "FF FF FF");
    EXPECT_FALSE(p.acked[0]);
    EXPECT_EQ(last_txn().end_reason, 6) << "the unanswered probe does not leave its record open";
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);
}

TEST_F(Card, LongPathIsRefused) {
    dir = h.dir();
    for (int i = 0; i < 6; i++)
        dir += "/" + std::string(90, 'd');
    const std::string out = bind();
    EXPECT_NE(out.find("tarnis: card path too long"), std::string::npos);
    EXPECT_NE(out.find("outcome=rejected_path_too_long"), std::string::npos);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_FALSE(fs::exists(h.dir() + "/" + std::string(90, 'd'))) << "nothing is created";
}

TEST_F(Card, IdentifyReadAndWrite) {
    bind();
    EXPECT_EQ(hex(packet({0x81, 'S', 0, 0, 0, 0, 0, 0}).reply), "FF 08 5A 5D 04 00 00 80");

    Packet p = packet(read_cmd(0));
    EXPECT_EQ(hex(Bytes(p.reply.begin(), p.reply.begin() + 10)), "FF 08 5A 5D 00 00 5C 5D 00 00");
    EXPECT_EQ(hex(Bytes(p.reply.begin() + 10, p.reply.begin() + 12)), "4D 43");
    EXPECT_TRUE(std::all_of(p.reply.begin() + 12, p.reply.begin() + 137, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(hex(Bytes(p.reply.begin() + 137, p.reply.end())), "0E 00 47");
    EXPECT_FALSE(p.acked.back());
    EXPECT_EQ(last_txn().end_reason, 1);
    EXPECT_EQ(last_txn().sector, 0);

    // A write reaches the file at its checksum byte, before the next byte.
    const Bytes data = pattern();
    const Bytes cmd = write_cmd(0x40, data, checksum(0x40, data));
    sio_write(kCtrl, kSelect | kAckIrq);
    Bytes reply;
    for (size_t i = 0; i < cmd.size(); i++) {
        bool acked = false;
        reply.push_back(exchange(cmd[i], &acked));
        if (i == cmd.size() - 4) {
            const Bytes file = read_file(dir + "/card1.mcd");
            EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x2000)) << "not yet in the file";
        }
    }
    sio_write(kCtrl, 0);
    EXPECT_EQ(reply[1], 0x08) << "FLAG before the first write";
    EXPECT_EQ(hex(Bytes(reply.end() - 3, reply.end())), "5C 5D 47");
    EXPECT_EQ(packet({0x81, 'S', 0, 0, 0, 0, 0, 0}).reply[1], 0x00) << "FLAG after a write";

    p = packet(read_cmd(0x40));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), p.reply.begin() + 10));
    EXPECT_EQ(p.reply[138], checksum(0x40, data));
    EXPECT_EQ(p.reply[139], 0x47);

    // A wrong checksum: 'N' and the file untouched.
    const Bytes before = read_file(dir + "/card1.mcd");
    Bytes other(128, 0x11);
    p = packet(write_cmd(0x41, other, uint8_t(checksum(0x41, other) + 1)));
    EXPECT_EQ(p.reply.back(), 'N');
    EXPECT_EQ(read_file(dir + "/card1.mcd"), before);

    // Beyond the card: 0xFF data, its checksum, end byte 0xFF.
    p = packet(read_cmd(0x400));
    EXPECT_TRUE(std::all_of(p.reply.begin() + 10, p.reply.begin() + 138, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(p.reply[138], 0x04);
    EXPECT_EQ(p.reply[139], 0xFF);
}

TEST_F(Card, TransactionRecordsCloseWithTheirReason) {
    bind();
    const uint32_t probes = sio_get_mc_probe_count(), reads = sio_get_mc_read_count(),
                   aborts = sio_get_mc_abort_count();
    packet({0x81, 0x99, 0});
    EXPECT_EQ(last_txn().end_reason, 5) << "bad command";

    Bytes partial = read_cmd(0);
    partial.resize(20);
    packet(partial); // deselected mid-read
    EXPECT_EQ(last_txn().end_reason, 6);
    EXPECT_GT(last_txn().terminal_state, 6);
    EXPECT_EQ(sio_card_protocol_active(), 0);

    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    for (uint8_t b : partial)
        exchange(b, &acked);
    EXPECT_EQ(sio_card_protocol_active(), 1);
    sio_write(kCtrl, kSelect | 0x0040);
    EXPECT_EQ(last_txn().end_reason, 3) << "port reset";
    EXPECT_EQ(sio_get_mc_probe_count(), probes + 3);
    EXPECT_EQ(sio_get_mc_read_count(), reads + 2);
    EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1) << "the reset of a busy card";
    EXPECT_EQ(sio_get_mc_abort_ctrl(), uint32_t(kSelect | 0x0040));
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
}

TEST_F(Card, PresentHoldAndSwitchHorizon) {
    bind();
    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    for (uint8_t b : Bytes{0x81, 'R', 0, 0})
        exchange(b, &acked);
    const uint64_t last_irq = h.raises(7).back().cycle;
    EXPECT_TRUE(sio_hold_present_for_card());
    const uint64_t armed = h.now();
    h.step(5644799);
    EXPECT_TRUE(sio_hold_present_for_card());
    h.step(1);
    EXPECT_FALSE(sio_hold_present_for_card()) << "ten frames without a byte";
    EXPECT_EQ(h.now(), armed + 5644800);
    sio_write(kCtrl, 0);
    EXPECT_FALSE(sio_hold_present_for_card());
    EXPECT_EQ(sio_should_defer_thread_switch(), 0) << "the horizon has passed";
    (void)last_irq;

    // The horizon: two frames after the last card interrupt.
    sio_write(kCtrl, kSelect | kAckIrq);
    exchange(0x81, &acked);
    const uint64_t irq = h.raises(7).back().cycle;
    sio_write(kCtrl, 0);
    h.step(uint32_t(irq + 1128960 - 1 - h.now()));
    EXPECT_EQ(sio_should_defer_thread_switch(), 1);
    h.step(1);
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);
}

TEST_F(Card, CardAcknowledgeWaitsForIStatBit7) {
    bind();
    sio_write(kCtrl, kSelect | kAckIrq);
    i_stat |= 0x80u; // the previous interrupt not yet taken
    const size_t before = h.raises(7).size();
    const uint64_t t0 = h.now();
    sio_write(kData, 0x81);
    h.run_to_event();
    EXPECT_EQ(h.run_to_event(), 170u);
    for (int retry = 0; retry < 3; retry++)
        EXPECT_EQ(h.run_to_event(), 16u) << retry;
    EXPECT_EQ(h.raises(7).size(), before);
    i_stat &= ~0x80u;
    EXPECT_EQ(h.run_to_event(), 16u);
    ASSERT_EQ(h.raises(7).size(), before + 1);
    EXPECT_EQ(h.raises(7).back().cycle, t0 + 1258 + 4 * 16);
    sio_write(kCtrl, 0);
}

TEST_F(Card, WriteFailureIsReportedOnceAndRetried) {
    bind();
    fs::remove_all(dir);
    const Bytes data = pattern();
    testing::internal::CaptureStdout();
    Packet p = packet(write_cmd(0x40, data, checksum(0x40, data)));
    p = packet(write_cmd(0x41, data, checksum(0x41, data)));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.reply.back(), 'G');
    const std::string line = "tarnis: card slot=1 path=\"" + dir +
                             "/card1.mcd\" write failed: No such file or directory; kept in memory, will retry\n";
    EXPECT_EQ(out, line) << "one line for a run of failures";
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    EXPECT_FALSE(fs::exists(dir + "/card1.mcd.tmp"));

    fs::create_directories(dir);
    memcard_flush_all();
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
    const Bytes file = read_file(dir + "/card1.mcd");
    ASSERT_EQ(file.size(), size_t(MEMCARD_SIZE));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x40 * 128));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x41 * 128));
}

TEST_F(Card, ToolEntryPoints) {
    fs::create_directories(dir);
    std::ofstream(dir + "/card2.mcd", std::ios::binary).write(std::string(1000, 'x').data(), 1000);
    bind();
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_is_present(1), 0);

    MemcardSummary sum;
    EXPECT_EQ(memcard_summary_path((dir + "/card1.mcd").c_str(), &sum), 0);
    EXPECT_EQ(sum.exists, 1);
    EXPECT_EQ(sum.valid, 1);
    EXPECT_EQ(sum.used_blocks, 0);
    EXPECT_EQ(sum.total_blocks, 15);
    EXPECT_GT(sum.mtime, 0);
    EXPECT_EQ(memcard_summary_path((dir + "/card2.mcd").c_str(), &sum), 0);
    EXPECT_EQ(sum.exists, 1);
    EXPECT_EQ(sum.valid, 0);
    EXPECT_EQ(sum.bytes_read, 1000);
    EXPECT_EQ(memcard_summary_path(nullptr, &sum), 0);
    EXPECT_EQ(sum.exists, 0);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);

    // Import while the directory is gone: the image is loaded, the call fails.
    Bytes image = formatted();
    image[0x2000] = 0x42;
    fs::remove_all(dir);
    testing::internal::CaptureStdout();
    EXPECT_EQ(memcard_import_raw(0, image.data()), -1);
    testing::internal::GetCapturedStdout();
    Bytes out(MEMCARD_SIZE);
    EXPECT_EQ(memcard_export_raw(0, out.data()), 0);
    EXPECT_EQ(out, image);
    fs::create_directories(dir);
    EXPECT_EQ(memcard_import_raw(0, image.data()), 0);
    EXPECT_EQ(read_file(dir + "/card1.mcd"), image);
    EXPECT_EQ(memcard_export_raw(1, out.data()), -1) << "the rejected slot";

    // Moving the cards writes the bound one only.
    const std::string moved = h.dir() + "/moved";
    EXPECT_EQ(memcard_rebind_dir(moved.c_str()), 0);
    EXPECT_EQ(read_file(moved + "/card1.mcd"), image);
    EXPECT_FALSE(fs::exists(moved + "/card2.mcd"));
    const char* path = nullptr;
    memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), moved + "/card2.mcd");

    const std::string too_long(600, 'p');
    testing::internal::CaptureStdout();
    EXPECT_EQ(memcard_rebind_dir(too_long.c_str()), -1);
    EXPECT_EQ(memcard_rebind_paths(too_long.c_str(), nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("card path too long"), std::string::npos);
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), moved + "/card1.mcd");

    uint8_t two[2] = {};
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x1FFFF, 16, two), 1u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x20000, 1, two), 0u);
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 0);
}

TEST_F(Card, EnsureDirNormalisesSeparators) {
    const std::string base = h.dir() + "/a\\b/";
    ensure_dir(base.c_str());
    EXPECT_TRUE(fs::is_directory(h.dir() + "/a"));
    EXPECT_TRUE(fs::is_directory(h.dir() + "/a/b"));
}

} // namespace
