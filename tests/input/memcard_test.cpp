// Memory cards: the image files (binding, formatted layout, atomic
// rewrites, write failures) and the card protocol through the port.
#include "input/memcard.h"
#include "tests/input/sio_fixture.h"
#include "tests/support/temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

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

// A card with a save in block 1, so that a card replaced by a blank one shows.
Bytes saved_card() {
    Bytes image = formatted();
    // Frame 1 and the first byte at 0x2000 (64 frames of 128 bytes in) are marked, so a card that
    // was reformatted in secret differs from this image in both places.
    image[MEMCARD_FRAME] = 0x51;
    image[0x2000] = 0x53;
    return image;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads or binds it; an existing file is truncated first.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The card-file open the seam tests inject: fails for one path with one error.
std::string s_failing_path;
// 0 means no injected error; the seam is installed only when a case sets a nonzero value.
int s_failing_errno = 0;
// Matches by exact string, so only the one card path fails, with errno set before returning null
// so the code under test reports that error's text; every other path opens read-only through
// fopen.
FILE* failing_open(const char* path) {
    if (s_failing_path == path) {
        errno = s_failing_errno;
        return nullptr;
    }
    return fopen(path, "rb");
}

// Fixture built on the port fixture: each test gets its own cards folder under the harness
// directory, and TearDown unbinds both slots so no test starts with slots bound by another.
class Card : public Port {
  protected:
    std::string dir;

    void SetUp() override {
        Port::SetUp();
        // The folder is not created here; tests that need files in it create it, and binding
        // creates it otherwise, as EmptyDirectoryGetsBothCards expects.
        dir = h.dir() + "/cards";
    }
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }

    // Binds both slots to dir and returns what the binding printed, since each slot logs one line
    // to standard output that tests match.
    std::string bind() {
        testing::internal::CaptureStdout();
        memcard_init_slots(dir.c_str(), nullptr);
        return testing::internal::GetCapturedStdout();
    }

    // Six header bytes (the high then low sector byte at 4 and 5) padded with zeros to 140, one
    // reply byte per byte sent: the reply carries the 128 data bytes at 10 to 137, the checksum at
    // 138 and the end status at 139.
    static Bytes read_cmd(int sector) {
        Bytes b = {0x81, 'R', 0, 0, uint8_t(sector >> 8), uint8_t(sector)};
        b.resize(140, 0);
        return b;
    }
    // 6 header bytes, 128 data bytes, then the checksum at 134 and three trailing zeros, 138 in
    // all; the caller passes the checksum so tests can send a wrong one.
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
    // XOR of both sector bytes and every data byte; for sector 0x400 with all-0xFF data the 128
    // 0xFF bytes cancel in pairs and the result is 0x04, which the out-of-range read expects.
    static uint8_t checksum(int sector, const Bytes& data) {
        uint8_t x = uint8_t(sector >> 8) ^ uint8_t(sector);
        for (uint8_t d : data)
            x ^= d;
        return x;
    }
    static Bytes pattern() {
        // Byte i is (i*7+3) mod 256, e.g. 3, 10, 17 for the first three and 124 for byte 127, so a
        // shifted or partial copy does not match.
        Bytes p(128);
        for (int i = 0; i < 128; i++)
            p[i] = uint8_t(i * 7 + 3);
        return p;
    }
    // The last closed transaction record.
    static CardTxnRecord last_txn() {
        // The ring holds 65536 records and idx is where the next one goes, so the last closed
        // record sits one behind it; adding 65535 before the modulo wraps instead of underflowing,
        // e.g. idx 0 gives slot 65535.
        const CardTxnRecord* ring = nullptr;
        uint32_t idx = 0;
        int open = 0;
        sio_get_card_txns(&ring, &idx, &open);
        return ring[(idx + 65535) % 65536];
    }
};

// Pins the layout memcard_format produces: frame 0 and its copy at frame 63, frames 1 to 15,
// frames 16 to 35, zeros up to frame 63, and 0xFF from 0x2000 to the end.
TEST_F(Card, FormattedLayout) {
    const Bytes image = formatted();
    // The first two bytes are the magic the bind log reports as 4D43.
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
    // Frame 63 must equal frame 0 byte for byte.
    EXPECT_TRUE(std::equal(&image[63 * 128], &image[64 * 128], &image[0]));
    EXPECT_TRUE(std::all_of(&image[0x2000], image.data() + MEMCARD_SIZE, [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(Card, EmptyDirectoryGetsBothCards) {
    const std::string out = bind();
    // Standard output numbers slots from 1, while the writable-state log below names the same
    // card1.mcd slot=0, so each check uses its own numbering.
    const std::string line1 = "tarnis: card slot=1 path=\"" + dir +
                              "/card1.mcd\" bytes=131072 outcome=created_blank magic=4D43 occupied_blocks=0\n";
    EXPECT_EQ(out.substr(0, line1.size()), line1);
    EXPECT_NE(out.find("slot=2 path=\"" + dir + "/card2.mcd\""), std::string::npos);
    // Both files must equal formatted() exactly, which shows a created card is a full-size
    // formatted image.
    EXPECT_EQ(read_file(dir + "/card1.mcd"), formatted());
    EXPECT_EQ(read_file(dir + "/card2.mcd"), formatted());
    const Bytes log = read_file(dir + "/writable-state.log");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("event=card_startup slot=0 path=\"" + dir +
                        "/card1.mcd\" bytes=131072 outcome=created_blank magic=4D43 occupied_blocks=0\n"),
              std::string::npos)
        << text;
    // The first save goes through a temporary, and none may remain after binding.
    EXPECT_FALSE(fs::exists(dir + "/card1.mcd.tmp"));

    // A second start finds them.
    EXPECT_NE(bind().find("outcome=loaded_existing"), std::string::npos);
}

TEST_F(Card, ShortFileIsRejectedAndKept) {
    fs::create_directories(dir);
    // 131071 bytes is one short of 131072, so the size check rejects it; the 0x5A fill lets the
    // test prove the file was not rewritten.
    const Bytes short_card(131071, 0x5A);
    std::ofstream(dir + "/card1.mcd", std::ios::binary)
        .write(reinterpret_cast<const char*>(short_card.data()), std::streamsize(short_card.size()));
    const std::string out = bind();
    EXPECT_NE(out.find("slot=1 path=\"" + dir + "/card1.mcd\" bytes=131071 outcome=rejected_invalid_size"),
              std::string::npos)
        << out;
    // Slot 0 is empty, but slot 1 still gets a created card2.mcd.
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_EQ(read_file(dir + "/card1.mcd"), short_card);
    // With no card in slot 0 the probe reads back all 0xFF and its first byte is not acknowledged;
    // the record must still close, with the end reason a deselect mid-read gives in
    // TransactionRecordsCloseWithTheirReason.
    const Packet p = packet({0x81, 0x53, 0x00});
    EXPECT_EQ(hex(p.reply), "FF FF FF");
    EXPECT_FALSE(p.acked[0]);
    EXPECT_EQ(last_txn().end_reason, 6) << "the unanswered probe does not leave its record open";
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);
}

// Only a card that does not exist may be created: any other failure to read
// it leaves the user's file as it was and the slot empty.
TEST_F(Card, UnreadableCardIsNeverReplaced) {
    fs::create_directories(dir);
    const std::string card = dir + "/card1.mcd";
    const Bytes save = saved_card();
    struct Case {
        const char* name;
        int seam_errno;   // the injected open's error; 0: the real open
        const char* kind; // what sits at the card path for the real open
        std::string reason;
    };
    // The first two cases inject an error through the open seam over a real saved card; the last
    // three put a real obstacle at the path (a link to itself, a directory, a FIFO). The reason is
    // the text the refusal line must carry.
    const Case cases[] = {
        {"permission denied", EACCES, "card", strerror(EACCES)},
        {"I/O error", EIO, "card", strerror(EIO)},
        {"link loop", 0, "loop", strerror(ELOOP)},
        {"directory", 0, "directory", "not a regular file"},
        {"FIFO without a writer", 0, "fifo", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case left, a directory included, before the next
        // kind is planted.
        fs::remove_all(card);
        if (std::string(c.kind) == "card")
            write_bytes(card, save);
        else if (std::string(c.kind) == "loop")
            fs::create_symlink("card1.mcd", card);
        else if (std::string(c.kind) == "directory")
            fs::create_directory(card);
        else
            ASSERT_EQ(mkfifo(card.c_str(), 0600), 0);
        // Set for every case, but only read when the seam is installed below.
        s_failing_path = card;
        s_failing_errno = c.seam_errno;
        if (c.seam_errno)
            memcard_set_open_seam(failing_open);
        // A FIFO must not hold up the start: bind on a thread, and give it a
        // writer to end a blocked open should it block after all.
        auto bound = std::async(std::launch::async, [&] { return bind(); });
        // Ten seconds is the limit for binding; past it the test takes the open on the FIFO to be
        // stuck.
        if (bound.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Opening the FIFO for writing without blocking gives the stuck reader a writer, so
            // its open returns and bound.wait() can finish instead of hanging the test.
            const int unblock = open(card.c_str(), O_WRONLY | O_NONBLOCK);
            bound.wait();
            close(unblock);
            ADD_FAILURE() << "binding blocked on the card file";
            continue;
        }
        const std::string out = bound.get();
        EXPECT_NE(out.find("memcard: " + card + ": " + c.reason + "; card not inserted\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("slot=1 path=\"" + card + "\" bytes=0 outcome=rejected_unreadable"), std::string::npos)
            << out;
        EXPECT_EQ(memcard_is_present(0), 0);
        EXPECT_EQ(memcard_is_present(1), 1) << "the other slot is not affected";
        const Bytes sector(MEMCARD_FRAME, 0x11);
        // The empty slot refuses a sector write with -1, and the flush after it must leave the
        // card path as it was.
        EXPECT_EQ(memcard_write_sector(0, 64, sector.data()), -1);
        memcard_flush_all();
        struct stat st;
        // lstat, not stat, so a link is checked as itself rather than followed.
        ASSERT_EQ(lstat(card.c_str(), &st), 0);
        if (std::string(c.kind) == "card") {
            EXPECT_EQ(read_file(card), save) << "the user's card was replaced";
        } else if (std::string(c.kind) == "loop") {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        } else if (std::string(c.kind) == "directory") {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_TRUE(fs::is_empty(card));
        } else {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        // Names beginning with "card" and the state log are the only entries allowed in the
        // folder.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_TRUE(entry.path().filename().string().rfind("card", 0) == 0 ||
                        entry.path().filename() == "writable-state.log")
                << "left behind: " << entry.path();
        // A null summary pointer is refused with -1; with a pointer the call returns 0 and marks
        // the summary invalid, and it must return for a FIFO too.
        EXPECT_EQ(memcard_summary_path(card.c_str(), nullptr), -1);
        MemcardSummary summary;
        EXPECT_EQ(memcard_summary_path(card.c_str(), &summary), 0) << "the summary must not block either";
        EXPECT_EQ(summary.valid, 0);
        // Reset inside the loop so the next case opens through the real open.
        memcard_set_open_seam(nullptr);
    }
}

// The same without the seam: a card this process may not read. As root (as
// CI runs) the bind runs in a child with the unprivileged ids.
TEST_F(Card, CardWithoutReadPermissionIsKept) {
    // The card lives in a fresh temp folder, made writable for everyone so a child running under
    // other ids can still create files beside the card.
    test_support::TempDir base;
    ASSERT_FALSE(base.path.empty());
    ASSERT_EQ(chmod(base.path.c_str(), 0777), 0);
    const std::string card = base.path + "/card1.mcd";
    const Bytes save = saved_card();
    write_bytes(card, save);
    // Mode 0 removes read permission for everyone except root, hence the drop of ids in the child.
    ASSERT_EQ(chmod(card.c_str(), 0), 0);
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // As root the child switches group then user to 65534, group first because after setuid a
        // non-root process can no longer change its group; if either fails it exits 100 rather
        // than testing as root, which could still read the card.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        testing::internal::CaptureStdout();
        memcard_init_slots(base.path.c_str(), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        const bool said = out.find("memcard: " + card + ": " + strerror(EACCES) + "; card not inserted") !=
                          std::string::npos;
        // Exit codes: 0 pass, 1 no refusal line, 2 slot 0 reported present; _exit ends the child
        // without running exit handlers or flushing stdio.
        _exit(!said ? 1 : memcard_is_present(0) ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no refusal line, 2: the card was inserted, 100: no unprivileged ids";
    // Read permission is given back so the parent can compare the bytes.
    chmod(card.c_str(), 0600);
    EXPECT_EQ(read_file(card), save);
}

// A file of any other size is no card: it is neither read shifted nor cut
// to 128 KiB by the first save.
TEST_F(Card, CardsOfAnotherSizeAreRefusedAndKept) {
    fs::create_directories(dir);
    const std::string card = dir + "/card1.mcd";
    // 0 is an empty file, the next two are one byte off either way, and 4 GiB exceeds 32 bits.
    const uint64_t sizes[] = {0, 131071, 131073, 4ull << 30};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        fs::remove_all(card);
        {
            // Card bytes first, then the rest sparse.
            std::ofstream(card, std::ios::binary)
                .write(reinterpret_cast<const char*>(saved_card().data()), std::streamsize(std::min<uint64_t>(size, MEMCARD_SIZE)));
        }
        // At most MEMCARD_SIZE bytes of saved_card were written; resize_file pads with zeros to
        // size, e.g. 131073 is the full image plus one zero byte, and 4 GiB is mostly holes rather
        // than written data.
        fs::resize_file(card, size);
        // Files under 1000000 bytes are read back for a byte compare; the 4 GiB one is only
        // checked by size.
        const Bytes head = size < 1000000 ? read_file(card) : Bytes();
        const std::string out = bind();
        EXPECT_NE(out.find("memcard: " + card + ": not a 131072-byte card image (" + std::to_string(size) +
                           " bytes); card not inserted\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("bytes=" + std::to_string(size) + " outcome=rejected_invalid_size"), std::string::npos);
        EXPECT_EQ(memcard_is_present(0), 0);
        const Bytes sector(MEMCARD_FRAME, 0x22);
        EXPECT_EQ(memcard_write_sector(0, 64, sector.data()), -1);
        memcard_flush_all();
        // file_size must stay exactly the original, so no save truncated or extended the file.
        EXPECT_EQ(fs::file_size(card), size) << "the file was cut";
        if (size < 1000000) {
            EXPECT_EQ(read_file(card), head);
        }
        MemcardSummary summary;
        memcard_summary_path(card.c_str(), &summary);
        EXPECT_EQ(summary.valid, 0);
    }
    fs::remove(card);
}

// Card writes go through a temporary of their own: a planted "card1.mcd.tmp"
// (a file or a link to another file) is never opened.
TEST_F(Card, PlantedTemporaryIsNeverOpened) {
    // Binding creates card1.mcd first, so the writes below rewrite an existing card.
    bind();
    const std::string victim = h.dir() + "/victim.bin";
    write_bytes(victim, Bytes(64, 0x77));
    struct Plant {
        const char* name;
        bool link;
    };
    // The link case runs first, then a plain file; each planted temporary replaces the previous
    // one before the write.
    for (const Plant plant : {Plant{"link", true}, Plant{"file", false}}) {
        SCOPED_TRACE(plant.name);
        const std::string tmp = dir + "/card1.mcd.tmp";
        fs::remove(tmp);
        if (plant.link)
            fs::create_symlink(victim, tmp);
        else
            write_bytes(tmp, Bytes(10, 0x33));
        // A different fill per case, 0x44 and 0x55, so the check can tell which write reached the
        // card.
        Bytes sector(MEMCARD_FRAME, uint8_t(plant.link ? 0x44 : 0x55));
        // Sector 70 lies at byte 70*128 = 8960 of the file.
        ASSERT_EQ(memcard_write_sector(0, 70, sector.data()), 0);
        memcard_flush(0);
        const Bytes file = read_file(dir + "/card1.mcd");
        ASSERT_EQ(file.size(), size_t(MEMCARD_SIZE));
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin() + 70 * MEMCARD_FRAME));
        // symlink_status so that a card replaced by a link would fail the check.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/card1.mcd")));
        EXPECT_EQ(read_file(victim), Bytes(64, 0x77)) << "the save went into the link's target";
        // The planted name must be left as planted: still a link in the first case, still the
        // 10-byte file in the second.
        EXPECT_EQ(fs::is_symlink(tmp), plant.link);
        if (!plant.link) {
            EXPECT_EQ(read_file(tmp), Bytes(10, 0x33));
        }
    }
    // Every entry with ".tmp" in its name must be the planted one; any other would be a temporary
    // left by a write.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp", 0) == std::string::npos ||
                      entry.path().filename() == "card1.mcd.tmp",
                  true)
            << "a temporary was left: " << entry.path();
}

// Two processes saving to one card folder, sampled by a third: the card is
// never missing and never short.
TEST_F(Card, ConcurrentWritersNeverExposeAShortCard) {
    bind();
    const std::string card = dir + "/card1.mcd";
    // Flushing before the forks keeps buffered output from being repeated by each child.
    fflush(stdout);
    pid_t writers[2];
    for (int w = 0; w < 2; w++) {
        writers[w] = fork();
        // Each child rewrites its own sector (64 or 65) for 1500 ms, changing the first byte each
        // time so every flush carries new data, and leaves through _exit.
        if (writers[w] == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            Bytes sector(MEMCARD_FRAME, uint8_t(0x60 + w));
            for (int n = 0; std::chrono::steady_clock::now() < until; n++) {
                sector[0] = uint8_t(n);
                memcard_write_sector(0, 64 + w, sector.data());
                memcard_flush(0);
            }
            _exit(0);
        }
    }
    int bad = 0, samples = 0;
    std::string first_bad;
    // Samples as fast as it can; a stat that fails or sees a size other than MEMCARD_SIZE counts
    // as bad, and the first one is kept for the message.
    for (;;) {
        struct stat st;
        const int got = stat(card.c_str(), &st);
        samples++;
        if (got != 0 || st.st_size != MEMCARD_SIZE) {
            if (!bad++)
                first_bad = got != 0 ? std::string("missing: ") + strerror(errno) : std::to_string(st.st_size) + " bytes";
        }
        int status = 0;
        // The loop ends once writer 0 has exited; both writers run for the same 1500 ms, so writer
        // 1 is then waited for with blocking.
        if (waitpid(writers[0], &status, WNOHANG) == writers[0]) {
            writers[0] = -1;
            waitpid(writers[1], &status, 0);
            break;
        }
    }
    EXPECT_EQ(bad, 0) << bad << " of " << samples << " samples saw a broken card, first " << first_bad;
    EXPECT_EQ(read_file(card).size(), size_t(MEMCARD_SIZE));
}

// A card reached through a link is written where the link points; the link
// stays a link.
TEST_F(Card, LinkedCardIsWrittenThroughTheLink) {
    const std::string elsewhere = h.dir() + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(dir);
    // The card in the folder is a link to a saved card in another folder.
    write_bytes(elsewhere + "/real.mcd", saved_card());
    fs::create_symlink(elsewhere + "/real.mcd", dir + "/card1.mcd");
    EXPECT_NE(bind().find("slot=1 path=\"" + dir + "/card1.mcd\" bytes=131072 outcome=loaded_existing"),
              std::string::npos);
    const Bytes sector(MEMCARD_FRAME, 0x66);
    ASSERT_EQ(memcard_write_sector(0, 80, sector.data()), 0);
    // The flush must follow the link: the link stays a link and the target gets sector 80 at byte
    // 80*128 = 10240.
    memcard_flush(0);
    EXPECT_TRUE(fs::is_symlink(dir + "/card1.mcd"));
    const Bytes real = read_file(elsewhere + "/real.mcd");
    ASSERT_EQ(real.size(), size_t(MEMCARD_SIZE));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), real.begin() + 80 * MEMCARD_FRAME));
    EXPECT_EQ(real[MEMCARD_FRAME], 0x51) << "the save already on the card is kept";
}

// A card the user made read-only is inserted read-only: guest writes get the
// write-error status, the file keeps its bytes and its mode, and one line says so.
TEST_F(Card, ReadOnlyCardRefusesGuestWrites) {
    fs::create_directories(dir);
    const std::string card = dir + "/card1.mcd";
    const Bytes save = saved_card();
    write_bytes(card, save);
    // 0444 makes the file read-only for its owner too, which binding reports as loaded_read_only
    // instead of refusing the card.
    ASSERT_EQ(chmod(card.c_str(), 0444), 0);
    EXPECT_NE(bind().find("slot=1 path=\"" + card + "\" bytes=131072 outcome=loaded_read_only"), std::string::npos);
    EXPECT_EQ(memcard_is_present(0), 1);

    const Bytes data = pattern();
    testing::internal::CaptureStdout();
    // Both writes must end with 0xFF, the write-error status, and only one line may be printed for
    // the two.
    Packet p = packet(write_cmd(0x40, data, checksum(0x40, data)));
    EXPECT_EQ(p.reply.back(), 0xFF) << "write-error end status";
    p = packet(write_cmd(0x41, data, checksum(0x41, data)));
    EXPECT_EQ(p.reply.back(), 0xFF);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "memcard: " + card + ": read-only; saves to this card are refused\n") << "one line for both";
    p = packet(read_cmd(0x40));
    // Reply bytes 10 to 137 are the data; sector 0x40 is byte 0x40*128 = 0x2000 of the saved card.
    EXPECT_EQ(Bytes(p.reply.begin() + 10, p.reply.begin() + 138), Bytes(save.begin() + 0x2000, save.begin() + 0x2080));
    memcard_flush_all();
    EXPECT_EQ(read_file(card), save);
    struct stat st;
    ASSERT_EQ(stat(card.c_str(), &st), 0);
    // Masking with 07777 compares permission bits only, not the file type.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // Restores write permission for the owner.
    chmod(card.c_str(), 0644);
}

// A rewrite keeps the card's own mode.
TEST_F(Card, RewriteKeepsTheCardsMode) {
    bind();
    const std::string card = dir + "/card1.mcd";
    // The mode is set before the write, and the rewrite through a temporary must carry it over.
    ASSERT_EQ(chmod(card.c_str(), 0600), 0);
    const Bytes sector(MEMCARD_FRAME, 0x12);
    ASSERT_EQ(memcard_write_sector(0, 90, sector.data()), 0);
    memcard_flush(0);
    struct stat st;
    ASSERT_EQ(stat(card.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Sector 90 starts at byte 90*128 = 11520.
    EXPECT_EQ(read_file(card)[90 * MEMCARD_FRAME], 0x12);
}

TEST_F(Card, LongPathIsRefused) {
    // Replaces the fixture folder with six 90-character components, 546 characters past h.dir(),
    // which binding must refuse.
    dir = h.dir();
    for (int i = 0; i < 6; i++)
        dir += "/" + std::string(90, 'd');
    const std::string out = bind();
    EXPECT_NE(out.find("tarnis: card path too long"), std::string::npos);
    EXPECT_NE(out.find("outcome=rejected_path_too_long"), std::string::npos);
    EXPECT_EQ(memcard_is_present(0), 0);
    // The refusal comes before any folder is made, so even the first component must not exist.
    EXPECT_FALSE(fs::exists(h.dir() + "/" + std::string(90, 'd'))) << "nothing is created";
}

TEST_F(Card, IdentifyReadAndWrite) {
    bind();
    EXPECT_EQ(hex(packet({0x81, 'S', 0, 0, 0, 0, 0, 0}).reply), "FF 08 5A 5D 04 00 00 80");

    // Sector 0 is frame 0 of the formatted card: the data begins with the two magic bytes, then
    // zeros up to byte 126 and 0x0E at byte 127.
    Packet p = packet(read_cmd(0));
    EXPECT_EQ(hex(Bytes(p.reply.begin(), p.reply.begin() + 10)), "FF 08 5A 5D 00 00 5C 5D 00 00");
    EXPECT_EQ(hex(Bytes(p.reply.begin() + 10, p.reply.begin() + 12)), "4D 43");
    EXPECT_TRUE(std::all_of(p.reply.begin() + 12, p.reply.begin() + 137, [](uint8_t b) { return b == 0; }));
    // Checksum 0x00 follows from checksum(): 0x00^0x00 for the sector, 0x4D^0x43 = 0x0E, and XOR
    // with the final 0x0E gives 0; 0x47 is the end byte.
    EXPECT_EQ(hex(Bytes(p.reply.begin() + 137, p.reply.end())), "0E 00 47");
    // The last byte is not acknowledged, and the record closes with reason 1 for sector 0.
    EXPECT_FALSE(p.acked.back());
    EXPECT_EQ(last_txn().end_reason, 1);
    EXPECT_EQ(last_txn().sector, 0);

    // A write reaches the file at its checksum byte, before the next byte.
    const Bytes data = pattern();
    const Bytes cmd = write_cmd(0x40, data, checksum(0x40, data));
    // Selects the card with acknowledge interrupts on, then exchanges one byte at a time so the
    // file can be read in the middle of the command.
    sio_write(kCtrl, kSelect | kAckIrq);
    Bytes reply;
    for (size_t i = 0; i < cmd.size(); i++) {
        bool acked = false;
        reply.push_back(exchange(cmd[i], &acked));
        // Index 134 is the checksum byte; once it has been exchanged the data must already be at
        // 0x40*128 = 0x2000 in the file, before the three trailing bytes.
        if (i == cmd.size() - 4) {
            const Bytes file = read_file(dir + "/card1.mcd");
            EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x2000)) << "not yet in the file";
        }
    }
    sio_write(kCtrl, 0);
    // reply[1] is the flag byte: 0x08 on the first command after binding, 0x00 once a write has
    // completed, as the 'S' command below checks.
    EXPECT_EQ(reply[1], 0x08) << "FLAG before the first write";
    EXPECT_EQ(hex(Bytes(reply.end() - 3, reply.end())), "5C 5D 47");
    EXPECT_EQ(packet({0x81, 'S', 0, 0, 0, 0, 0, 0}).reply[1], 0x00) << "FLAG after a write";

    p = packet(read_cmd(0x40));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), p.reply.begin() + 10));
    // The read echoes the checksum the write used, then 0x47.
    EXPECT_EQ(p.reply[138], checksum(0x40, data));
    EXPECT_EQ(p.reply[139], 0x47);

    // A wrong checksum: 'N' and the file untouched.
    const Bytes before = read_file(dir + "/card1.mcd");
    Bytes other(128, 0x11);
    // Adding 1 makes the checksum wrong; the card answers 'N' and the file stays byte for byte as
    // before.
    p = packet(write_cmd(0x41, other, uint8_t(checksum(0x41, other) + 1)));
    EXPECT_EQ(p.reply.back(), 'N');
    EXPECT_EQ(read_file(dir + "/card1.mcd"), before);

    // Beyond the card: 0xFF data, its checksum, end byte 0xFF.
    p = packet(read_cmd(0x400));
    // Sector 0x400 starts at 0x400*128 = 131072, the first byte past the card.
    EXPECT_TRUE(std::all_of(p.reply.begin() + 10, p.reply.begin() + 138, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(p.reply[138], 0x04);
    EXPECT_EQ(p.reply[139], 0xFF);
}

TEST_F(Card, TransactionRecordsCloseWithTheirReason) {
    bind();
    // Counters are compared as differences from these starting values.
    const uint32_t probes = sio_get_mc_probe_count(), reads = sio_get_mc_read_count(),
                   aborts = sio_get_mc_abort_count();
    // An unknown command byte closes the record with reason 5.
    packet({0x81, 0x99, 0});
    EXPECT_EQ(last_txn().end_reason, 5) << "bad command";

    Bytes partial = read_cmd(0);
    // Cut to 20 bytes so the read stops in its data phase; packet() deselects after the last byte,
    // giving reason 6 and a terminal state past 6.
    partial.resize(20);
    packet(partial); // deselected mid-read
    EXPECT_EQ(last_txn().end_reason, 6);
    EXPECT_GT(last_txn().terminal_state, 6);
    EXPECT_EQ(sio_card_protocol_active(), 0);

    // The same partial read, but left selected, so the protocol is still active when the port is
    // reset.
    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    for (uint8_t b : partial)
        exchange(b, &acked);
    EXPECT_EQ(sio_card_protocol_active(), 1);
    sio_write(kCtrl, kSelect | 0x0040);
    EXPECT_EQ(last_txn().end_reason, 3) << "port reset";
    // Three commands started since the snapshot (the bad command and two reads), two of them
    // reads, and only the reset aborted a card mid-command.
    EXPECT_EQ(sio_get_mc_probe_count(), probes + 3);
    EXPECT_EQ(sio_get_mc_read_count(), reads + 2);
    EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1) << "the reset of a busy card";
    EXPECT_EQ(sio_get_mc_abort_ctrl(), uint32_t(kSelect | 0x0040));
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
}

TEST_F(Card, PresentHoldAndSwitchHorizon) {
    bind();
    // Starts a read and stops after four bytes with the card still selected.
    sio_write(kCtrl, kSelect | kAckIrq);
    bool acked = false;
    for (uint8_t b : Bytes{0x81, 'R', 0, 0})
        exchange(b, &acked);
    const uint64_t last_irq = h.raises(7).back().cycle;
    // While the card is mid-command the present signal is held; 5644800 cycles without a byte, ten
    // frames, release it, and one cycle earlier it still holds.
    EXPECT_TRUE(sio_hold_present_for_card());
    const uint64_t armed = h.now();
    h.step(5644799);
    EXPECT_TRUE(sio_hold_present_for_card());
    h.step(1);
    EXPECT_FALSE(sio_hold_present_for_card()) << "ten frames without a byte";
    EXPECT_EQ(h.now(), armed + 5644800);
    sio_write(kCtrl, 0);
    // Deselecting also releases it.
    EXPECT_FALSE(sio_hold_present_for_card());
    EXPECT_EQ(sio_should_defer_thread_switch(), 0) << "the horizon has passed";
    (void)last_irq;

    // The horizon: two frames after the last card interrupt.
    sio_write(kCtrl, kSelect | kAckIrq);
    exchange(0x81, &acked);
    const uint64_t irq = h.raises(7).back().cycle;
    sio_write(kCtrl, 0);
    // Steps to one cycle before the horizon, where deferral still applies; one more cycle ends it.
    h.step(uint32_t(irq + 1128960 - 1 - h.now()));
    EXPECT_EQ(sio_should_defer_thread_switch(), 1);
    h.step(1);
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);
}

TEST_F(Card, CardAcknowledgeWaitsForIStatBit7) {
    bind();
    sio_write(kCtrl, kSelect | kAckIrq);
    // Bit 7 of i_stat set stands for the previous card interrupt not yet taken, so the acknowledge
    // is held back and retried.
    i_stat |= 0x80u; // the previous interrupt not yet taken
    const size_t before = h.raises(7).size();
    const uint64_t t0 = h.now();
    sio_write(kData, 0x81);
    h.run_to_event();
    // The acknowledge attempt comes 170 cycles after the first event.
    EXPECT_EQ(h.run_to_event(), 170u);
    // While bit 7 stays set, each retry comes 16 cycles later and raises nothing.
    for (int retry = 0; retry < 3; retry++)
        EXPECT_EQ(h.run_to_event(), 16u) << retry;
    EXPECT_EQ(h.raises(7).size(), before);
    i_stat &= ~0x80u;
    EXPECT_EQ(h.run_to_event(), 16u);
    ASSERT_EQ(h.raises(7).size(), before + 1);
    // The raise lands four 16-cycle steps after the 1258 mark: three retries while the bit was set
    // and one after it cleared.
    EXPECT_EQ(h.raises(7).back().cycle, t0 + 1258 + 4 * 16);
    sio_write(kCtrl, 0);
}

TEST_F(Card, WriteFailureIsReportedOnceAndRetried) {
    bind();
    // Removing the folder after binding makes every save fail with ENOENT while the card stays
    // inserted.
    fs::remove_all(dir);
    const Bytes data = pattern();
    testing::internal::CaptureStdout();
    Packet p = packet(write_cmd(0x40, data, checksum(0x40, data)));
    p = packet(write_cmd(0x41, data, checksum(0x41, data)));
    const std::string out = testing::internal::GetCapturedStdout();
    // The guest still gets 'G' as the end status; the data is kept in memory, and the failure is
    // printed once, not on each failing write.
    EXPECT_EQ(p.reply.back(), 'G');
    const std::string line = "tarnis: card slot=1 path=\"" + dir +
                             "/card1.mcd\" write failed: No such file or directory; kept in memory, will retry\n";
    EXPECT_EQ(out, line) << "one line for a run of failures";
    int dirty = 0;
    // The dirty flag stays 1 until a save succeeds, and no temporary may remain from the failed
    // attempts.
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    EXPECT_FALSE(fs::exists(dir + "/card1.mcd.tmp"));

    fs::create_directories(dir);
    // Once the folder exists again, flush_all writes both pending sectors and clears the flag.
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
    // A 1000-byte card2.mcd is refused at binding, leaving slot 1 empty.
    std::ofstream(dir + "/card2.mcd", std::ios::binary).write(std::string(1000, 'x').data(), 1000);
    bind();
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_is_present(1), 0);

    MemcardSummary sum;
    // The summary reads the file directly: a blank bound card counts 0 used of 15 blocks, and the
    // refused file exists but is invalid, with bytes_read its full 1000.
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
    // A null path gives exists 0 with return 0; a null summary gives -1.
    EXPECT_EQ(memcard_summary_path(nullptr, &sum), 0);
    EXPECT_EQ(sum.exists, 0);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);

    // Import while the directory is gone: the image is loaded, the call fails.
    Bytes image = formatted();
    image[0x2000] = 0x42;
    fs::remove_all(dir);
    testing::internal::CaptureStdout();
    // The import loads the image into the slot even though writing the file fails, so export
    // returns it; with the folder back the same import saves it.
    EXPECT_EQ(memcard_import_raw(0, image.data()), -1);
    testing::internal::GetCapturedStdout();
    Bytes out(MEMCARD_SIZE);
    EXPECT_EQ(memcard_export_raw(0, out.data()), 0);
    EXPECT_EQ(out, image);
    fs::create_directories(dir);
    EXPECT_EQ(memcard_import_raw(0, image.data()), 0);
    EXPECT_EQ(read_file(dir + "/card1.mcd"), image);
    // Slot 1 was refused, so export has nothing to give.
    EXPECT_EQ(memcard_export_raw(1, out.data()), -1) << "the rejected slot";

    // Moving the cards writes the bound one only.
    const std::string moved = h.dir() + "/moved";
    // Rebinding to a new folder writes the bound card only; slot 1 gets no file there, but its
    // path still moves to the new folder.
    EXPECT_EQ(memcard_rebind_dir(moved.c_str()), 0);
    EXPECT_EQ(read_file(moved + "/card1.mcd"), image);
    EXPECT_FALSE(fs::exists(moved + "/card2.mcd"));
    const char* path = nullptr;
    memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), moved + "/card2.mcd");

    const std::string too_long(600, 'p');
    testing::internal::CaptureStdout();
    // A 600-character folder makes both rebind calls fail with the path-too-long line, and slot 0
    // keeps its moved path.
    EXPECT_EQ(memcard_rebind_dir(too_long.c_str()), -1);
    EXPECT_EQ(memcard_rebind_paths(too_long.c_str(), nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("card path too long"), std::string::npos);
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), moved + "/card1.mcd");

    uint8_t two[2] = {};
    // Offset 0x1FFFF is the last byte of the 131072-byte image, so a 16-byte request returns 1; at
    // 0x20000 nothing is returned.
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x1FFFF, 16, two), 1u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x20000, 1, two), 0u);
    // Reloading from the bound paths keeps slot 0 present and slot 1 empty.
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 0);
}

TEST_F(Card, EnsureDirNormalisesSeparators) {
    // The backslash counts as a separator, so "a\b/" becomes a and a/b under the harness folder.
    const std::string base = h.dir() + "/a\\b/";
    ensure_dir(base.c_str());
    EXPECT_TRUE(fs::is_directory(h.dir() + "/a"));
    EXPECT_TRUE(fs::is_directory(h.dir() + "/a/b"));
}

} // namespace
