// The event ring: stamps, wrap-around, both dumps, names, clear and small
// buffers.
#include "core/bus.h"
#include "core/interrupts.h"
#include "debug/event_ring.h"
#include "machine_fakes.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Collects every "seq" value in dump text in the order they appear, so a case can compare which
// records a dump kept; the pattern is static, so it is compiled once for all calls.
std::vector<uint64_t> seqs_in(const std::string& text) {
    std::vector<uint64_t> out;
    static const std::regex seq("\"seq\":([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), seq); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoull((*it)[1]));
    return out;
}

// Dumps the newest n records into a zeroed buffer of `size` bytes and returns the text; the check
// ties the return value to the terminated length, so it counts written characters without the
// terminator.
std::string tail(int n, int size = 1 << 16) {
    std::vector<char> buf(size);
    int len = event_ring_dump_json(buf.data(), size, n);
    EXPECT_EQ(size_t(len), strlen(buf.data()));
    return buf.data();
}

} // namespace

// Each record copies cycle, last store pc, current function, i_stat and i_mask from the machine at
// the moment it is recorded. The mode comes from the fakes: both at zero gives STATIC,
// interp_active alone gives INTERP, and a non-zero overlay gives NATIVE_OVERLAY even while
// interp_active is 1.
TEST(EventRing, RecordCarriesTheMachineStamps) {
    event_ring_clear();
    fakes::cycle = 123456789012ull;
    g_debug_last_store_pc = 0x80011234;
    g_debug_current_func_addr = 0x80020000;
    i_stat = 0x5;
    i_mask = 0x7FF;
    fakes::overlay_inprogress = 0;
    fakes::interp_active = 0;
    // The source lands in detail (SIO0 as 28, VBLANK as 16), and aux prints as 32-bit hex, so 1258
    // becomes 0x000004EA and, on the last record, -1 becomes 0xFFFFFFFF.
    event_ring_record_aux(EVENT_RING_ENQ, EVENT_RING_SRC_SIO0, 1258);
    fakes::interp_active = 1;
    event_ring_record(EVENT_RING_ISTAT_RAISE, 0x102); // detail keeps its low byte
    fakes::overlay_inprogress = 0x80100000;
    event_ring_record_aux(EVENT_RING_DEQ, EVENT_RING_SRC_VBLANK, -1);
    fakes::overlay_inprogress = 0;
    fakes::interp_active = 0;

    // The object form leads with the total, then lists the events oldest first.
    EXPECT_EQ(tail(3), "{\"total\":3,\"events\":["
                       "{\"seq\":0,\"cycle\":123456789012,\"kind\":\"ENQ\",\"mode\":\"STATIC\",\"pc\":\"0x80011234\","
                       "\"func\":\"0x80020000\",\"ovl\":\"0x00000000\",\"istat\":\"0x00000005\",\"imask\":"
                       "\"0x000007FF\",\"detail\":28,\"aux\":\"0x000004EA\"},"
                       "{\"seq\":1,\"cycle\":123456789012,\"kind\":\"ISTAT_RAISE\",\"mode\":\"INTERP\",\"pc\":"
                       "\"0x80011234\",\"func\":\"0x80020000\",\"ovl\":\"0x00000000\",\"istat\":\"0x00000005\","
                       "\"imask\":\"0x000007FF\",\"detail\":2,\"aux\":\"0x00000000\"},"
                       "{\"seq\":2,\"cycle\":123456789012,\"kind\":\"DEQ\",\"mode\":\"NATIVE_OVERLAY\",\"pc\":"
                       "\"0x80011234\",\"func\":\"0x80020000\",\"ovl\":\"0x80100000\",\"istat\":\"0x00000005\","
                       "\"imask\":\"0x000007FF\",\"detail\":16,\"aux\":\"0xFFFFFFFF\"}]}");
    // Zeroing the stamps keeps later cases in the process from recording these values.
    g_debug_last_store_pc = g_debug_current_func_addr = i_stat = i_mask = 0;
    fakes::cycle = 0;
}

TEST(EventRing, NamesOfKindsAndModes) {
    struct Case {
        uint16_t kind;
        uint8_t mode;
        const char* kind_name;
        const char* mode_name;
    };
    // Kind 0 and kinds past the named ones (11 here) both print NONE; mode 0 and modes above 3
    // print UNKNOWN.
    const Case cases[] = {
        {7, 1, "MODE", "STATIC"},         {0, 2, "NONE", "NATIVE_OVERLAY"}, {11, 3, "NONE", "INTERP"},
        {1, 0, "IRQ_DELIVER", "UNKNOWN"}, {10, 4, "DEQ", "UNKNOWN"},
    };
    for (const Case& c : cases) {
        // Zero-initialised, so only kind and mode differ between cases.
        EventRingRecord r = {};
        r.kind = c.kind;
        r.mode = c.mode;
        char out[512];
        event_ring_record_json(&r, out, sizeof(out));
        std::string text = out;
        EXPECT_NE(text.find(std::string("\"kind\":\"") + c.kind_name + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"mode\":\"") + c.mode_name + "\""), std::string::npos) << text;
    }
}

TEST(EventRing, WrapsAfter65536AndDumpsTheNewest) {
    event_ring_clear();
    // One more record than the ring holds, so seq 0 is overwritten while the total still counts
    // it.
    for (int i = 0; i < 65537; i++)
        event_ring_record_aux(EVENT_RING_ENQ, 16, i);
    EXPECT_EQ(event_ring_total(), 65537u);

    fs::path dir = fs::path(TARNIS_TEST_TMP) / "event_ring";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path file = dir / "ring.json";
    // The file form is a bare JSON array, and the return value is the count of records written:
    // the 65536 kept, seq 1 through 65536.
    EXPECT_EQ(event_ring_dump_file(file.c_str()), 65536);
    // The python3 json check tests the length, the first and last seq, and that each seq is one
    // more than the one before; exit status 0 means every assertion held.
    std::string check = "python3 -c \"import json,sys; a=json.load(open(sys.argv[1])); "
                        "assert len(a)==65536 and a[0]['seq']==1 and a[-1]['seq']==65536 and "
                        "all(b['seq']==a['seq']+1 for a,b in zip(a,a[1:]))\" " +
                        file.string();
    EXPECT_EQ(std::system(check.c_str()), 0) << "the dump is not the JSON array of seq 1..65536";

    std::string ten = tail(10);
    // The header reports every record ever made (65537), though only the newest ten, seq
    // 65527..65536, follow.
    EXPECT_EQ(ten.rfind("{\"total\":65537,\"events\":[", 0), 0u) << ten;
    std::vector<uint64_t> want;
    for (uint64_t s = 65527; s <= 65536; s++)
        want.push_back(s);
    EXPECT_EQ(seqs_in(ten), want);
    EXPECT_EQ(seqs_in(tail(0)).size(), 256u) << "n 0 means 256";

    // A path whose directory does not exist and a device whose writes fail both return -1; the
    // device must still be there afterwards.
    EXPECT_EQ(event_ring_dump_file((dir / "missing" / "ring.json").c_str()), -1);
    EXPECT_EQ(event_ring_dump_file("/dev/full"), -1) << "a failed write reported as a dump";
    EXPECT_TRUE(fs::is_character_file("/dev/full")) << "a failed dump removed the device";
    fs::remove_all(dir);
}

TEST(EventRing, ClearRestartsTheSequence) {
    // This record lands after whatever earlier cases left, and clear must drop all of them.
    event_ring_record(EVENT_RING_ENQ, 1);
    event_ring_clear();
    EXPECT_EQ(event_ring_total(), 0u);
    EXPECT_EQ(tail(10), "{\"total\":0,\"events\":[]}");
    fs::path file = fs::path(TARNIS_TEST_TMP) / "event_ring_empty.json";
    // Even an empty ring writes a file and returns 0 records.
    EXPECT_EQ(event_ring_dump_file(file.c_str()), 0);
    EXPECT_TRUE(fs::exists(file));
    fs::remove(file);
    event_ring_record(EVENT_RING_DEQ, 19);
    // The first record after a clear starts again at seq 0.
    EXPECT_EQ(seqs_in(tail(10)), std::vector<uint64_t>{0});
}

// A dump that cannot be written whole (here the file-size limit cuts it)
// leaves the earlier file as it was and nothing beside it.
TEST(EventRing, FailedDumpKeepsTheEarlierFile) {
    event_ring_clear();
    for (int i = 0; i < 1000; i++)
        event_ring_record(EVENT_RING_ENQ, 1);
    fs::path dir = fs::path(TARNIS_TEST_TMP) / "event_ring_keep";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path file = dir / "ring.json";
    // The first dump is whole, and its size is the reference that the failed dump must leave
    // untouched.
    ASSERT_EQ(event_ring_dump_file(file.c_str()), 1000);
    const uintmax_t whole = fs::file_size(file);
    // One more record makes the second dump differ from the first.
    event_ring_record(EVENT_RING_ENQ, 1);

    int result = 0;
    // Under a 4096-byte file-size limit the second dump cannot be written whole; the lambda
    // captures the result by reference.
    ASSERT_TRUE(test_support::with_file_size_limit(4096, [&] { result = event_ring_dump_file(file.c_str()); }));

    EXPECT_EQ(result, -1);
    EXPECT_EQ(fs::file_size(file), whole) << "the earlier dump was cut or replaced";
    // Exactly one entry in the folder: the failed dump leaves no partial or temporary file beside
    // the kept one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
    fs::remove_all(dir);
}

TEST(EventRing, SmallBuffersStayBoundedAndTerminated) {
    event_ring_clear();
    for (int i = 0; i < 20; i++)
        event_ring_record(EVENT_RING_ENQ, 1);
    for (int size : {1, 10, 64, 700, 1000}) {
        // The 64 '#' bytes past the declared size act as a guard: any write beyond `size` changes
        // one of them.
        std::vector<char> buf(size + 64, '#');
        int len = event_ring_dump_json(buf.data(), size, 20);
        // Even a 1-byte buffer returns a length below its size, with the text terminated inside
        // it.
        EXPECT_LT(len, size);
        EXPECT_EQ(size_t(len), strlen(buf.data())) << "size " << size;
        for (int i = size; i < size + 64; i++)
            ASSERT_EQ(buf[i], '#') << "wrote past a buffer of " << size;
    }
    // With room for the margin, whole records come out, the newest last, and
    // the text still closes; no record starts within 600 bytes of the end.
    std::vector<char> buf(1000);
    // At 1000 bytes only some of the 20 records fit; those that come out start from seq 0, and the
    // dump still closes the array and the object.
    int len = event_ring_dump_json(buf.data(), 1000, 20);
    std::string text = buf.data();
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    std::vector<uint64_t> seqs = seqs_in(text);
    ASSERT_FALSE(seqs.empty());
    EXPECT_LT(seqs.size(), 20u);
    EXPECT_EQ(seqs.front(), 0u);
    // The last record starts before byte 400, leaving the 600-byte margin free of record starts.
    EXPECT_LT(text.rfind(",{\"seq\""), size_t(400)) << "a record started inside the margin";
    EXPECT_LT(len, 1000);
    // A null buffer writes nothing and returns 0.
    EXPECT_EQ(event_ring_dump_json(nullptr, 100, 1), 0);
}
