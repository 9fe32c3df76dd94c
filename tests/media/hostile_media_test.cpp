// Hostile disc images, CHD files and cue sheets, built at test time. This
// binary's operator new refuses anything above 64 MiB and remembers the
// largest request (allocation_limit.cpp); its sanitizer run adds the same
// ceiling on malloc. Every case must be refused, or read, without a large
// allocation and without blocking.
#include "media/cd_sector.h"
#include "media/chd.h"
#include "media/cue_sheet.h"
#include "media/disc_identity.h"
#include "media/disc_path.h"
#include "media/iso_reader.h"

#include "allocation_limit.h"
#include "media_test_util.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFrameBytes = 2448;
constexpr uint32_t kHunkFrames = 8;
constexpr uint32_t kDataFrames = 40;

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override { allocation_limit::reset(); }
    void TearDown() override {
        EXPECT_LE(allocation_limit::largest_request(), allocation_limit::kLimitBytes)
            << "hostile input asked for one allocation of " << allocation_limit::largest_request() << " bytes";
    }
};

void put_be(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

std::vector<uint8_t> chd_header(uint64_t logical_bytes, uint64_t map_offset, uint64_t meta_offset, uint32_t hunk_bytes,
                                const char* codec) {
    std::vector<uint8_t> h(124, 0);
    memcpy(h.data(), "MComprHD", 8);
    put_be(h, 8, 124, 4);
    put_be(h, 12, 5, 4);
    if (codec)
        memcpy(&h[16], codec, 4);
    put_be(h, 32, logical_bytes, 8);
    put_be(h, 40, map_offset, 8);
    put_be(h, 48, meta_offset, 8);
    put_be(h, 56, hunk_bytes, 4);
    put_be(h, 60, kFrameBytes, 4);
    return h;
}

// An uncompressed CHD of `stored_frames` frames whose CD track metadata is
// `tracks` (CHT2 payloads). Frame n below kDataFrames is the Mode 1 sector n
// of a small generated ISO 9660 volume, whose root directory size can be
// overridden; later frames are zeros.
std::string write_plain_chd(const std::string& path, uint32_t stored_frames, const std::vector<std::string>& tracks,
                            uint32_t root_directory_bytes = 0) {
    discgen::DiscSpec spec;
    spec.mode = discgen::DataMode::Mode1;
    spec.data_sectors = kDataFrames;
    spec.audio_sectors = 0;
    const discgen::IsoImage image(spec);

    const uint32_t hunk_bytes = kHunkFrames * kFrameBytes;
    const uint32_t hunks = (stored_frames + kHunkFrames - 1) / kHunkFrames;
    const uint64_t map_offset = 124, meta_offset = map_offset + uint64_t(hunks) * 4;
    std::vector<uint8_t> file =
        chd_header(uint64_t(stored_frames) * kFrameBytes, map_offset, meta_offset, hunk_bytes, nullptr);
    file.resize(meta_offset, 0);
    for (size_t i = 0; i < tracks.size(); i++) {
        const size_t entry = file.size();
        const uint32_t length = uint32_t(tracks[i].size() + 1);
        file.resize(entry + 16 + length, 0);
        memcpy(&file[entry], "CHT2", 4);
        file[entry + 4] = 1;
        put_be(file, entry + 5, length, 3);
        put_be(file, entry + 8, i + 1 < tracks.size() ? file.size() : 0, 8);
        memcpy(&file[entry + 16], tracks[i].data(), tracks[i].size());
    }
    const uint64_t first_block = (file.size() + hunk_bytes - 1) / hunk_bytes;
    for (uint32_t h = 0; h < hunks; h++)
        put_be(file, map_offset + h * 4, first_block + h, 4);
    file.resize(size_t(first_block + hunks) * hunk_bytes, 0);
    for (uint32_t f = 0; f < std::min(stored_frames, kDataFrames); f++) {
        uint8_t user[2048];
        image.user_data(f, user);
        if (f == 16 && root_directory_bytes) {
            for (int i = 0; i < 4; i++)
                user[166 + i] = uint8_t(root_directory_bytes >> (8 * i));
        }
        discgen::mode1_sector(f, user, &file[size_t(first_block) * hunk_bytes + size_t(f) * kFrameBytes]);
    }
    discgen::write_bytes(path, file);
    return path;
}

std::string data_track(uint32_t frames) {
    return "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
}

std::string audio_track_after_pregap(uint64_t pregap) {
    return "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:1 PREGAP:" + std::to_string(pregap) +
           " PGTYPE:AUDIO PGSUB:NONE POSTGAP:0";
}

// A compressed CHD whose header claims 50 million one-frame hunks and whose
// 68 KB map stream, a short Huffman table and a repeating bit pattern, never
// reaches a valid map. Read naively, it sizes a 1.2 GB hunk table.
std::string write_map_bomb(const std::string& path, uint64_t hunks) {
    const uint32_t stream_bytes = 68440;
    std::vector<uint8_t> file = chd_header(hunks * kFrameBytes, 124, 0, kFrameBytes, "cdlz");
    std::vector<uint8_t> map(16, 0);
    put_be(map, 0, stream_bytes, 4);
    put_be(map, 4, 0x10be4, 6);
    map[12] = 16;
    file.insert(file.end(), map.begin(), map.end());
    const uint8_t head[] = {0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x11};
    file.insert(file.end(), std::begin(head), std::end(head));
    const uint8_t pattern[] = {0x6d, 0xb6, 0xdb};
    for (uint32_t i = 0; i < stream_bytes - sizeof head; i++)
        file.push_back(pattern[i % 3]);
    file.back() = 0x6c;
    discgen::write_bytes(path, file);
    return path;
}

// Runs `body` in a child process. A FIFO opened for reading without a writer
// blocks forever, so the child is killed when it takes longer than `seconds`.
// Returns "" when the body returned true in time, else what went wrong.
std::string in_child(const std::function<bool()>& body, int seconds = 20) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body() ? 0 : 1);
    if (pid < 0)
        return "fork failed";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "blocked (killed after " + std::to_string(seconds) + " s)";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status))
        return "crashed";
    return WEXITSTATUS(status) == 0 ? "" : "not refused as expected";
}

} // namespace

// Directories, FIFOs and devices named as a disc image, a CHD, a cue sheet,
// a sheet's FILE or an .sbi companion are refused at once, each the way its
// reader refuses a file it cannot read.
TEST_F(Hostile, FilesThatAreNotFilesAreRefusedWithoutBlocking) {
    const std::string dir = media_test::fresh_dir();
    for (const char* fifo : {"fifo.iso", "fifo.chd", "fifo.cue", "fifo.bin", "good.sbi"})
        ASSERT_EQ(mkfifo((dir + "/" + fifo).c_str(), 0600), 0) << fifo;
    for (const char* folder : {"folder.iso", "folder.chd", "folder.bin"})
        fs::create_directory(dir + "/" + folder);
    fs::create_symlink("/dev/zero", dir + "/zero.iso");
    fs::create_symlink("/dev/zero", dir + "/zero.chd");
    fs::create_symlink("/dev/zero", dir + "/zero.cue");
    discgen::DiscSpec spec;
    spec.audio_sectors = 0;
    discgen::write_iso(dir, spec, "good.iso");
    const char* track = "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (const char* file : {"fifo.bin", "folder.bin", "/dev/zero"})
        discgen::write_text(dir + "/names-" + fs::path(file).stem().string() + ".cue",
                            std::string("FILE \"") + file + "\" BINARY\n" + track);

    // The sheet naming a folder is scanned itself, and good.iso, whose .sbi
    // is the FIFO, is an image that can be scanned; the rest cannot be opened.
    const std::vector<std::string> images = {"fifo.iso",       "folder.iso",     "zero.iso",         "fifo.chd",
                                             "folder.chd",     "zero.chd",       "fifo.cue",         "zero.cue",
                                             "names-fifo.cue", "names-zero.cue", "names-folder.cue", "good.iso"};
    for (const std::string& name : images) {
        const bool scanned = name == "good.iso" || name == "names-folder.cue";
        const std::string path = dir + "/" + name;
        EXPECT_EQ(in_child([&] {
                      PS1::ISOReader reader;
                      return !reader.Open(path) && !reader.IsOpen() && iso_open(path.c_str()) == nullptr;
                  }),
                  "")
            << "ISOReader::Open(" << name << ")";
        EXPECT_EQ(in_child([&] {
                      const TarnisV4::DiscIdentity id = TarnisV4::identify_disc(path, "", 0, false, true, nullptr);
                      return !id.toc_ok && !id.error.empty() && (scanned || (!id.opened && !id.crc_computed));
                  }),
                  "")
            << "identify_disc(" << name << ")";
    }
    for (const char* name : {"fifo.chd", "folder.chd", "zero.chd"}) {
        EXPECT_EQ(in_child([&] {
                      chd_file* file = nullptr;
                      return chd_open((dir + "/" + name).c_str(), CHD_OPEN_READ, nullptr, &file) ==
                                 CHDERR_NOT_REGULAR_FILE &&
                             file == nullptr;
                  }),
                  "")
            << "chd_open(" << name << ")";
    }
    EXPECT_STREQ(chd_error_string(CHDERR_NOT_REGULAR_FILE), "not a regular file");
    for (const char* name : {"fifo.cue", "zero.cue"})
        EXPECT_EQ(in_child([&] { return !TarnisV4::parse_cue_sheet(dir + "/" + name).ok; }), "") << name;
    // Looking for the sheet that owns a track file parses every sheet in its
    // folder, the FIFO among them.
    discgen::write_bytes(dir + "/lone.bin", std::vector<uint8_t>(2352 * 20, 0));
    EXPECT_EQ(in_child([&] { return !TarnisV4::resolve_disc_path(dir + "/lone.bin").via_cue; }), "");

    // The messages stay those for a file that cannot be read.
    const TarnisV4::DiscIdentity id = TarnisV4::identify_disc(dir + "/folder.iso", "", 0, false, false, nullptr);
    EXPECT_EQ(id.error, "Could not open the disc image or its CUE-referenced BIN file.");
    EXPECT_EQ(TarnisV4::resolve_disc_path(dir + "/names-folder.cue").message,
              "The cue sheet \"names-folder.cue\" references files that are not next to it: \"folder.bin\".");
}

// The reproducer: 68 KB that claims 50 million hunks. The hunk count alone is
// refused, before anything is sized from it.
TEST_F(Hostile, ChdMapBombIsRefusedBeforeAllocating) {
    const std::string dir = media_test::fresh_dir();
    const std::string bomb = write_map_bomb(dir + "/bomb.chd", 50000000);
    chd_file* file = nullptr;
    EXPECT_EQ(chd_open(bomb.c_str(), CHD_OPEN_READ, nullptr, &file), CHDERR_TOO_LARGE);
    EXPECT_EQ(file, nullptr);
    EXPECT_STREQ(chd_error_string(CHDERR_TOO_LARGE), "more data than a CD holds (over 100 minutes)");
    PS1::ISOReader reader;
    EXPECT_FALSE(reader.Open(bomb));
    const TarnisV4::DiscIdentity id = TarnisV4::identify_disc(bomb, "", 0, false, true, nullptr);
    EXPECT_EQ(id.error, "Could not open or decode the CHD disc image.");

    // At the largest hunk count a CD allows, the same stream is decoded whole
    // and fails its CRC; the hunk table is never sized for it.
    const uint64_t cd_hunks = CD_MAX_DISC_FRAMES + 99 * 3;
    EXPECT_EQ(chd_open(write_map_bomb(dir + "/cd.chd", cd_hunks).c_str(), CHD_OPEN_READ, nullptr, &file),
              CHDERR_INVALID_FILE);
    EXPECT_EQ(chd_open(write_map_bomb(dir + "/over.chd", cd_hunks + 1).c_str(), CHD_OPEN_READ, nullptr, &file),
              CHDERR_TOO_LARGE);
}

// Track metadata may only describe frames the file stores, and the disc it
// describes may not pass 100 minutes, stored or not.
TEST_F(Hostile, ChdTrackMetadataIsBoundByTheStoredFrames) {
    const std::string dir = media_test::fresh_dir();
    const uint32_t max = CD_MAX_DISC_FRAMES;
    struct Case {
        const char* what;
        uint32_t stored;
        std::vector<std::string> tracks;
        bool opens;
    } cases[] = {
        {"honest", kDataFrames, {data_track(kDataFrames)}, true},
        {"2,100,000 frames claimed, 40 stored", kDataFrames, {data_track(2100000)}, false},
        {"one frame more than stored", kDataFrames, {data_track(kDataFrames + 1)}, false},
        {"second track past the stored frames",
         kDataFrames,
         {data_track(kDataFrames), audio_track_after_pregap(0)},
         false},
        {"second track stored", 44, {data_track(kDataFrames), audio_track_after_pregap(0)}, true},
        {"unstored pregap of 2,000,000,000 frames",
         44,
         {data_track(kDataFrames), audio_track_after_pregap(2000000000)},
         false},
        {"unstored pregap filling 100 minutes",
         44,
         {data_track(kDataFrames), audio_track_after_pregap(max - 41)},
         true},
        {"unstored pregap one frame over", 44, {data_track(kDataFrames), audio_track_after_pregap(max - 40)}, false},
        {"pregap beyond 32 bits", 44, {data_track(kDataFrames), audio_track_after_pregap(5000000000ull)}, false},
    };
    for (const Case& c : cases) {
        const std::string path = write_plain_chd(dir + "/disc.chd", c.stored, c.tracks);
        PS1::ISOReader reader;
        EXPECT_EQ(reader.Open(path), c.opens) << c.what;
        iso_handle* handle = iso_open(path.c_str());
        EXPECT_EQ(handle != nullptr, c.opens) << c.what;
        iso_close(handle);
        if (c.opens) {
            uint8_t sector[2352];
            EXPECT_TRUE(reader.ReadRawSector(reader.GetSectorCount() - 1, sector)) << c.what;
            EXPECT_EQ(reader.GetVolumeID(), "MYDISC") << c.what;
        }
    }

    // The largest disc a CHD may describe is identified, CRC and all, in
    // seconds: the unstored pregap is 100 minutes of zeros.
    const std::string longest =
        write_plain_chd(dir + "/longest.chd", 44, {data_track(kDataFrames), audio_track_after_pregap(max - 41)});
    const auto t0 = std::chrono::steady_clock::now();
    const TarnisV4::DiscIdentity id = TarnisV4::identify_disc(longest, "", 0, false, true, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(id.toc_ok);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.leadout_lba, max);
    EXPECT_LT(seconds, 60.0) << "seconds to identify the longest disc allowed";
    const TarnisV4::DiscIdentity refused = TarnisV4::identify_disc(
        write_plain_chd(dir + "/pregap.chd", 44, {data_track(kDataFrames), audio_track_after_pregap(2000000000)}), "",
        0, false, true, nullptr);
    EXPECT_FALSE(refused.toc_ok);
    EXPECT_EQ(refused.error, "Could not open or decode the CHD disc image.");
}

// A volume descriptor naming a root directory larger than the disc: the
// image opens (its data is honest) but no listing allocates or reads it.
TEST_F(Hostile, DirectoryLargerThanTheDiscIsNotRead) {
    const std::string dir = media_test::fresh_dir();
    for (uint32_t size : {0xFFFFFFFFu, kDataFrames * 2048u}) {
        const std::string path = write_plain_chd(dir + "/disc.chd", kDataFrames, {data_track(kDataFrames)}, size);
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(path));
        uint32_t lba = 0, bytes = 0;
        reader.GetRootDirectory(&lba, &bytes);
        EXPECT_EQ(bytes, size);
        EXPECT_TRUE(reader.ListFiles("").empty()) << size;
        PS1::ISOFileEntry entry;
        EXPECT_FALSE(reader.FindFile("SYSTEM.CNF", &entry)) << size;
    }
    // Inside the disc but absurdly large (an image of repeated sectors can
    // claim this while staying small): not read either.
    discgen::DiscSpec spec;
    spec.audio_sectors = 0;
    const std::string iso = discgen::write_iso(dir, spec, "disc.iso");
    {
        std::vector<uint8_t> bytes = discgen::read_bytes(iso);
        const uint32_t size = 17u << 20;
        for (int i = 0; i < 4; i++)
            bytes[16 * 2048 + 166 + size_t(i)] = uint8_t(size >> (8 * i));
        discgen::write_bytes(iso, bytes);
        fs::resize_file(iso, size_t(20) << 20);
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(iso));
        EXPECT_TRUE(reader.ListFiles("").empty());
    }

    // The same volume with its real root directory size lists its files.
    const std::string path = write_plain_chd(dir + "/disc.chd", kDataFrames, {data_track(kDataFrames)});
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(path));
    PS1::ISOFileEntry entry;
    EXPECT_TRUE(reader.FindFile("SYSTEM.CNF", &entry));
}
