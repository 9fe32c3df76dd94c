/*
 * Runs PS1::ISOReader, and iso_open where the two must agree, against images that discgen writes
 * into a fresh directory for each test. The tests cover the sector count a single image gets from
 * its length, the ISO 9660 directory walk and file reads, synthesised subchannel Q with SBI
 * replacement files, and the refusal of broken cue sheets and of tracks placed outside their
 * files. Some images are patched byte by byte after generation, then opened. A refused Open leaves
 * the reader with no tracks and closed, even when it had an image open before.
 */
#include "media/iso_reader.h"

#include "media_test_util.h"
#include "tests/support/discgen/discgen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string.h>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> q_bytes(std::initializer_list<uint8_t> b) {
    return std::vector<uint8_t>(b);
}

// Q is 12 bytes: ten Q bytes, then the CRC low byte at 10 and high byte at 11. A refused read is
// recorded as a test failure, but the buffer is still returned.
std::vector<uint8_t> read_q(PS1::ISOReader& r, uint32_t lba, bool* valid) {
    std::vector<uint8_t> q(12);
    EXPECT_TRUE(r.ReadSubChannelQ(lba, q.data(), valid)) << "LBA " << lba;
    return q;
}

} // namespace

TEST(IsoReader, SingleFilesTakeTheirGeometryFromTheLength) {
    const std::string dir = media_test::fresh_dir();
    // raw says whether ReadRawSector(0) should succeed, which holds only when the image was taken
    // as 2,352-byte sectors.
    struct Case {
        const char* what;
        size_t bytes;
        uint32_t sectors;
        bool raw;
    } cases[] = {
        {"raw", 2352 * 1000, 1000, true},
        {"cooked", 2048 * 1000, 1000, false},
        {"multiple of both is raw", 2352 * 2048, 2048, true},
        {"trailing partial sector ignored", 2048 * 10 + 100, 10, false},
        {"not a multiple of 2,352: cooked", 2352 * 10 + 100, 11, false},
    };
    // The length picks the layout. 2,352 x 2,048 bytes divides by both sizes and is taken as raw.
    // 2,048 x 10 + 100 = 20,580 is no multiple of 2,352, so it is cooked, and 20,580 / 2,048
    // rounds down to 10. 2,352 x 10 + 100 = 23,620 is cooked too, and 23,620 / 2,048 gives 11.
    for (const Case& c : cases) {
        const std::string path = dir + "/image.img";
        std::vector<uint8_t> bytes(c.bytes);
        // Each byte holds the index of its 2,352-byte sector, so the image carries no volume
        // descriptor and GetVolumeID comes back empty.
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = uint8_t(i / 2352);
        discgen::write_bytes(path, bytes);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(path)) << c.what;
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.what;
        ASSERT_EQ(r.TrackCount(), 1u) << c.what;
        EXPECT_EQ(r.TrackStartLBA(1), 0u) << c.what;
        EXPECT_FALSE(r.TrackIsAudio(1)) << c.what;
        EXPECT_EQ(r.GetVolumeID(), "") << c.what << ": no descriptor, still opens";
        uint8_t raw[2352], user[2048];
        EXPECT_EQ(r.ReadRawSector(0, raw), c.raw) << c.what;
        // The last whole sector can be read; one past it cannot.
        EXPECT_TRUE(r.ReadSector(c.sectors - 1, user)) << c.what;
        EXPECT_FALSE(r.ReadSector(c.sectors, user)) << c.what;
    }
    // Without one whole sector there is nothing to read: refused.
    PS1::ISOReader r;
    // Under 2,048 bytes there are no whole sectors, so both interfaces refuse the file.
    for (size_t bytes : {size_t(0), size_t(100), size_t(2047)}) {
        discgen::write_bytes(dir + "/tiny.iso", std::vector<uint8_t>(bytes, 0x41));
        EXPECT_FALSE(r.Open(dir + "/tiny.iso")) << bytes << " bytes";
        EXPECT_EQ(iso_open((dir + "/tiny.iso").c_str()), nullptr) << bytes << " bytes";
    }
    // Exactly 2,048 bytes is one cooked sector.
    discgen::write_bytes(dir + "/tiny.iso", std::vector<uint8_t>(2048, 0x41));
    EXPECT_TRUE(r.Open(dir + "/tiny.iso"));
    EXPECT_EQ(r.GetSectorCount(), 1u);
    // A sheet whose FILE is the sheet itself has no whole sector either.
    discgen::write_text(dir + "/itself.cue", "FILE \"itself.cue\" BINARY\n  TRACK 01 MODE2/2352\n"
                                             "    INDEX 01 00:00:00\n");
    // The sheet's text is far shorter than one 2,352-byte sector, so the track file it names has
    // no whole sector.
    EXPECT_FALSE(r.Open(dir + "/itself.cue"));
    EXPECT_FALSE(r.Open(dir + "/missing.bin"));
    EXPECT_FALSE(r.Open(dir + "/missing.bin"));
    // tiny.iso opened at 171, so this shows that the refused Opens that followed dropped it.
    EXPECT_FALSE(r.IsOpen());
}

TEST(IsoReader, FileSystemOfAGeneratedDisc) {
    const std::string dir = media_test::fresh_dir();
    discgen::DiscSpec spec;
    const discgen::DiscSet set = discgen::write_two_track_set(dir, spec);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(set.cue));
    EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    // With a two-file sheet, the bin path is track 1's file.
    EXPECT_EQ(r.GetBinPath(), set.tracks[0]);

    char cnf[2048] = {0};
    // At most sizeof cnf - 1 bytes are read, so cnf stays zero-terminated; n is the count actually
    // read.
    const size_t n = r.ReadFile("system.cnf", reinterpret_cast<uint8_t*>(cnf), sizeof cnf - 1);
    EXPECT_EQ(std::string(cnf, n).substr(0, 30), "BOOT = cdrom:\\SLUS_999.01;1\r\nT");

    PS1::ISOFileEntry e;
    ASSERT_TRUE(r.FindFile("system.cnf", &e));
    // The lookup ignores case, and the returned name has no ";1" suffix.
    EXPECT_EQ(e.name, "SYSTEM.CNF");
    // Backslash and slash both separate components, and case is ignored.
    for (const char* path : {"DATA\\MOVIE.STR", "DATA/MOVIE.STR", "data/movie.str"}) {
        ASSERT_TRUE(r.FindFile(path, &e)) << path;
        EXPECT_EQ(e.size, 5000u);
        EXPECT_EQ(e.lba, discgen::IsoImage(spec).file_lba("DATA/MOVIE.STR"));
    }
    // These are refused: missing directories, a path through a file, a name with its version
    // suffix, and unknown names.
    for (const char* path : {"A/B/C.DAT", "DATA/MOVIE.STR/X", "SYSTEM.CNF;1", "NOPE", "NOPE/MOVIE.STR"})
        EXPECT_FALSE(r.FindFile(path, &e)) << path;

    std::vector<uint8_t> movie(6000);
    // The count is cut to the buffer: 2,047 of the 5,000 bytes.
    EXPECT_EQ(r.ReadFile("DATA/MOVIE.STR", movie.data(), 2047), 2047u) << "cut to the buffer";
    ASSERT_EQ(r.ReadFile("DATA/MOVIE.STR", movie.data(), movie.size()), 5000u);
    const std::vector<uint8_t> want = discgen::default_files()[2].data;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), movie.begin()));
    EXPECT_EQ(r.GetFileSize("SLUS_999.01"), 6000u);

    std::vector<std::string> root;
    for (const auto& f : r.ListFiles(""))
        root.push_back(f.name + (f.is_directory ? "/" : ""));
    // Entries come in directory order, not sorted (SYSTEM.CNF comes before SLUS_999.01), and the
    // self and parent entries are left out.
    EXPECT_EQ(root, (std::vector<std::string>{"DATA/", "SYSTEM.CNF", "SLUS_999.01"}));
    EXPECT_EQ(r.ListFiles("data").size(), 2u);
    EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty()) << "a file is not a directory";
    // A size of 0 passed directly lists nothing; a size of 0 recorded in a directory entry is
    // handled differently (see DirectoryWalkEdges).
    EXPECT_TRUE(r.ListFilesByLBA(18, 0).empty());
}

// A directory spanning two sectors whose first ends in padding, and a
// recorded size of 0, as damaged or unusual masters have.
TEST(IsoReader, DirectoryWalkEdges) {
    const std::string dir = media_test::fresh_dir();
    discgen::DiscSpec spec;
    // With no audio sectors the disc is one plain ISO image.
    spec.audio_sectors = 0;
    const std::string iso = discgen::write_iso(dir, spec, "disc.iso");
    std::vector<uint8_t> bytes = discgen::read_bytes(iso);
    // Builds an ISO 9660 directory record: the length in byte 0, rounded up to even; the LBA at 2
    // and the size at 10, little-endian; the flags at 25 (2 marks a directory); the id length at
    // 32; the id from 33. For example, "EMPTY" gives 33 + 5 = 38, and a one-byte id gives 34. The
    // length is returned so records can be chained.
    auto record = [](uint8_t* p, uint32_t lba, uint32_t size, uint8_t flags, const std::string& id) {
        memset(p, 0, 34 + id.size());
        p[0] = uint8_t(33 + id.size() + ((33 + id.size()) & 1));
        memcpy(p + 2, &lba, 4);
        memcpy(p + 10, &size, 4);
        p[25] = flags;
        p[32] = uint8_t(id.size());
        memcpy(p + 33, id.data(), id.size());
        return p[0];
    };
    // The root moves to LBAs 900-901 (4,096 bytes): its first sector ends in
    // padding after EMPTY, a directory recorded with size 0 that points at
    // the DATA directory (LBA 19); ZZZ.BIN opens the second sector.
    uint8_t* r0 = &bytes[900 * 2048];
    uint8_t* r1 = &bytes[901 * 2048];
    memset(r0, 0, 4096);
    // The ids 0 and 1 are the self and parent entries, both pointing at 900.
    size_t off = record(r0, 900, 4096, 2, std::string(1, '\0'));
    off += record(r0 + off, 900, 4096, 2, std::string(1, '\1'));
    // The offset is 34 + 34 = 68, so EMPTY ends at 106. The rest of sector 900 stays zero, and the
    // walk must read that zero record length as padding and go on to sector 901.
    record(r0 + off, 19, 0, 2, "EMPTY");
    record(r1, 20, 99, 0, "ZZZ.BIN;1");
    const uint32_t root_lba = 900, root_size = 4096;
    // In the primary descriptor at LBA 16, the root directory record starts at byte 156, so its
    // extent LBA is at 158 and its data length at 166.
    memcpy(&bytes[16 * 2048 + 158], &root_lba, 4);
    memcpy(&bytes[16 * 2048 + 166], &root_size, 4);
    discgen::write_bytes(iso, bytes);

    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(iso));
    std::vector<std::string> names;
    for (const auto& f : r.ListFiles(""))
        names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"EMPTY", "ZZZ.BIN"}));
    // EMPTY points at the old DATA directory (LBA 19): size 0 reads as 2,048.
    EXPECT_EQ(r.ListFiles("EMPTY").size(), 2u);
    // Called directly with size 0, the same directory lists nothing.
    EXPECT_TRUE(r.ListFilesByLBA(19, 0).empty());
    // A hostile size far past the disc is refused, not allocated.
    EXPECT_TRUE(r.ListFilesByLBA(900, 0xFFFFFFFFu).empty());
}

TEST(IsoReader, SubchannelQSynthesisAndSbiReplacements) {
    const std::string dir = media_test::fresh_dir();
    const discgen::DiscSet set = discgen::write_two_track_set(dir, discgen::DiscSpec{});
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(set.cue));
    bool valid = false;
    // LBA 0 gives control/ADR 0x41 (data), track 1, index 1, relative time 00:00:00 and absolute
    // time 00:02:00, since absolute time runs 150 frames ahead of the LBA.
    EXPECT_EQ(read_q(r, 0, &valid), q_bytes({0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x32, 0x28}));
    EXPECT_TRUE(valid);
    // Track 2's pregap still reports track 1, index 1, timed from track 1.
    auto q = read_q(r, 1100, &valid);
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
    EXPECT_EQ(q[2], 0x01);
    // The times are BCD: 14 x 75 + 50 = 1,100.
    EXPECT_EQ(std::vector<uint8_t>(q.begin() + 3, q.begin() + 6), q_bytes({0x00, 0x14, 0x50}));  // 1,100 frames
    EXPECT_EQ(std::vector<uint8_t>(q.begin() + 7, q.begin() + 10), q_bytes({0x00, 0x16, 0x50})); // 1,250 frames
    // LBA 1151 is one sector past track 2's start at 1,150.
    q = read_q(r, 1151, &valid);
    EXPECT_EQ(q[0], 0x01) << "audio track";
    EXPECT_EQ(q[1], 0x02);
    EXPECT_EQ(q[5], 0x01) << "one frame into track 2";
    EXPECT_EQ(PS1::subq_crc(q.data()), q[10] | q[11] << 8);
    // No range check: past the lead-out still answers.
    read_q(r, 100000, &valid);
    EXPECT_TRUE(valid);

    // An SBI file beside the sheet is read by the next Open of that sheet.
    const std::string sbi = dir + "/GAME.sbi";
    // The record is at BCD MSF 00:02:16, which is 2 x 75 + 16 - 150 = LBA 16. It is type 1 and
    // carries the ten Q bytes that replace the synthesised ones.
    discgen::SbiRecord rec{{0x00, 0x02, 0x16}, 1, {0x41, 0x01, 0x01, 0x00, 0x00, 0x17, 0x00, 0x00, 0x02, 0x16}};
    discgen::write_sbi(sbi, {rec});
    ASSERT_TRUE(r.Open(set.cue));
    q = read_q(r, 16, &valid);
    // A replaced sector reports valid as false.
    EXPECT_FALSE(valid);
    EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 10), std::vector<uint8_t>(rec.q, rec.q + 10));
    EXPECT_EQ(uint16_t(~PS1::subq_crc(q.data())), q[10] | q[11] << 8) << "CRC stored uncomplemented";
    // LBA 17 has no record, so its Q is synthesised and valid.
    read_q(r, 17, &valid);
    EXPECT_TRUE(valid);

    struct Bad {
        const char* what;
        std::vector<discgen::SbiRecord> records;
    };
    // bad_bcd gets frame digits 0x1A, which are not BCD. early moves to 00:01:16, which comes
    // before LBA 0.
    discgen::SbiRecord type2 = rec, bad_bcd = rec, early = rec;
    type2.type = 2;
    bad_bcd.msf[2] = 0x1A;
    early.msf[1] = 0x01;
    const Bad bad[] = {{"header only", {}},
                       {"type 2 record", {type2}},
                       {"two records for one MSF", {rec, rec}},
                       {"invalid BCD", {bad_bcd}},
                       {"before 00:02:00", {early}}};
    // Any bad SBI makes both interfaces refuse the whole sheet.
    for (const Bad& b : bad) {
        discgen::write_sbi(sbi, b.records);
        EXPECT_FALSE(r.Open(set.cue)) << b.what;
        EXPECT_EQ(iso_open(set.cue.c_str()), nullptr) << b.what;
    }
    // The magic, the MSF and type 1 are there, but only one of the ten Q bytes.
    std::vector<uint8_t> truncated = {'S', 'B', 'I', 0, 0x00, 0x02, 0x16, 0x01, 0x41};
    discgen::write_bytes(sbi, truncated);
    EXPECT_FALSE(r.Open(set.cue)) << "short record";
    discgen::write_bytes(sbi, {'S', 'B', 'X', 0});
    EXPECT_FALSE(r.Open(set.cue)) << "bad magic";
}

TEST(IsoReader, BrokenSheetsDoNotOpen) {
    const std::string dir = media_test::fresh_dir();
    const discgen::DiscSet set = discgen::write_two_track_set(dir, discgen::DiscSpec{});
    const char* sheets[] = {
        "",                                                               // no FILE
        "FILE \"GAME (Track 1).bin\" BINARY\nFILE \"T.wav\" WAVE\n",      // not BINARY
        "FILE \"GAME (Track 1).bin\" BINARY\nFILE \"GONE.bin\" BINARY\n", // missing file
    };
    for (const char* s : sheets) {
        discgen::write_text(dir + "/X.cue", s);
        PS1::ISOReader r;
        EXPECT_FALSE(r.Open(dir + "/X.cue")) << s;
        // A refused sheet leaves the new reader with no tracks.
        EXPECT_EQ(r.TrackCount(), 0u);
    }
    // A sheet without INDEX 01 lines mounts as one data track.
    discgen::write_text(dir + "/X.cue", "FILE \"GAME (Track 1).bin\" BINARY\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir + "/X.cue"));
    EXPECT_EQ(r.TrackCount(), 1u);
    EXPECT_EQ(r.GetSectorCount(), 1000u);
}

// Each track must start inside its own file: the sheet is refused otherwise,
// and a position that is no CD time refuses it before any file is opened.
TEST(IsoReader, TracksOutsideTheirFilesDoNotOpen) {
    const std::string dir = media_test::fresh_dir();
    discgen::DiscSpec spec;
    // Forty data sectors and twenty audio sectors: INDEX 01 at 00:00:19 is the audio file's last
    // frame, and 00:00:20 is one past it.
    spec.data_sectors = 40;
    spec.audio_sectors = 20;
    discgen::write_two_track_set(dir, spec);
    auto sheet = [](const std::string& index01_track1, const std::string& index00_track2,
                    const std::string& index01_track2) {
        return "FILE \"GAME (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 " + index01_track1 +
               "\nFILE \"GAME (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 " + index00_track2 +
               "\n    INDEX 01 " + index01_track2 + "\n";
    };
    struct Case {
        const char* what;
        std::string text;
        bool opens;
    } cases[] = {
        {"inside their files", sheet("00:00:00", "00:00:00", "00:00:02"), true},
        {"track 2 on its last sector", sheet("00:00:00", "00:00:00", "00:00:19"), true},
        {"track 2 one sector past its file", sheet("00:00:00", "00:00:00", "00:00:20"), false},
        {"track 1 at 99:59:74", sheet("99:59:74", "00:00:00", "00:00:02"), false},
        {"track 2 pregap past its file", sheet("00:00:00", "00:00:20", "00:00:02"), false},
        {"the reproducer: 99:59:74 and -5:00:00", sheet("99:59:74", "00:00:00", "-5:00:00"), false},
        {"a sign alone", sheet("00:00:00", "00:00:00", "-0:00:02"), false},
    };
    // 99:59:74 is 449,999 frames, far past a 40-sector file. The positions with a leading minus
    // sign are no CD time.
    for (const Case& c : cases) {
        discgen::write_text(dir + "/X.cue", c.text);
        PS1::ISOReader r;
        EXPECT_EQ(r.Open(dir + "/X.cue"), c.opens) << c.what;
        iso_handle* handle = iso_open((dir + "/X.cue").c_str());
        EXPECT_EQ(handle != nullptr, c.opens) << c.what;
        // This also runs when iso_open refused and the handle is null.
        iso_close(handle);
        if (c.opens)
            EXPECT_LT(r.TrackStartLBA(2), r.GetSectorCount()) << c.what;
        else
            EXPECT_EQ(r.TrackCount(), 0u) << c.what;
    }
}
