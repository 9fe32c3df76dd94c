// Disc image reader: a user's disc image (a CHD, a CUE sheet of BINARY
// files, or one image file) as a random-access array of CD sectors by LBA,
// with its track table, ISO 9660 volume identifier and root directory, the
// files of that file system, and a subchannel Q record for any LBA.
//
// A reader is used by one thread at a time and is never shared. The C
// interface below is what the CD-ROM controller uses; its sector reads pass
// through the mod runtime's disc patcher before the caller sees them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct chd_file;

namespace PS1 {

struct CDTrack {
    int number = 0;
    bool audio = false;
    uint32_t start_lba = 0;  // INDEX 01
    uint32_t pregap_lba = 0; // INDEX 00, or start_lba without a pregap
};

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

struct BinSegment {
    std::string path;
    std::unique_ptr<FILE, FileCloser> stream; // read with positioned reads only
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false; // 2,352-byte sectors; 2,048 otherwise
};

enum class CHDTrackMode : int {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

struct CHDSpan {
    uint32_t first_lba = 0;
    uint32_t frame_count = 0;
    uint64_t chd_frame = 0; // CHD frame holding first_lba
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool stored = true; // false: a pregap the CHD leaves out, read as zeros
};

struct CHDState {
    chd_file* file = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int64_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;

    CHDState() = default;
    CHDState(const CHDState&) = delete;
    CHDState& operator=(const CHDState&) = delete;
    ~CHDState();
};

struct ISOFileEntry {
    std::string name; // identifier without its ";1" version
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

// A whole 2,352-byte sector of `state` at `lba`: stored raw frames as they
// are (audio turned to little-endian samples), cooked frames rebuilt with
// sync, header, EDC and parity, unstored pregaps as zeros.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* buffer, CHDTrackMode* mode = nullptr);

// Complement of the CRC-16/XMODEM of 10 Q bytes: what a valid record carries.
uint16_t subq_crc(const uint8_t* q10);

class ISOReader {
  public:
    ISOReader() = default;
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return is_open; }

    bool ReadSector(uint32_t lba, uint8_t* buffer);    // 2,048 user-data bytes
    bool ReadRawSector(uint32_t lba, uint8_t* buffer); // 2,352 bytes
    bool ReadSubChannelQ(uint32_t lba, uint8_t* out12, bool* valid);

    uint32_t GetSectorCount() const;
    size_t TrackCount() const { return tracks.size(); }
    uint32_t TrackStartLBA(int number) const;
    uint32_t TrackPregapLBA(int number) const;
    bool TrackIsAudio(int number) const;
    BinSegment* SegmentForLBA(uint32_t lba);
    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    void GetRootDirectory(uint32_t* lba, uint32_t* size) const;
    bool HasSubQReplacements() const { return !subq_replacements.empty(); }

    bool FinishOpen(const std::string& image_path);
    bool ParseVolumeDescriptor();
    bool LoadSBICompanion(const std::string& image_path);

    // ISO 9660 file access: the root and one directory level below it,
    // names compared ignoring case.
    static uint32_t Read733(const uint8_t* field);
    static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry* entry);
    size_t ReadFile(const std::string& path, uint8_t* buffer, size_t buffer_size);
    uint32_t GetFileSize(const std::string& path);

  private:
    bool OpenCHD(const std::string& path);
    bool ReadFileSector(uint32_t lba, uint8_t* buffer, bool raw);
    const CDTrack* FirstTrack(int number) const;

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    uint32_t root_directory[2] = {0, 0}; // extent LBA, byte size
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::unique_ptr<CHDState> chd;
    std::unordered_map<uint32_t, std::array<uint8_t, 12>> subq_replacements;
    uint8_t scratch[2352] = {0}; // one sector, so reads allocate nothing
};

} // namespace PS1

extern "C" {
#endif

typedef struct iso_handle iso_handle;

// Results: 1 success, 0 failure. Every function accepts a null handle.
iso_handle* iso_open(const char* path);
int iso_read_sector(iso_handle* handle, uint32_t lba, uint8_t* buffer, size_t length);
int iso_read_raw_sector(iso_handle* handle, uint32_t lba, uint8_t* buffer, size_t length);
int iso_read_subq(iso_handle* handle, uint32_t lba, uint8_t* buffer, size_t length, int* valid);
int iso_has_subq_replacements(iso_handle* handle);
uint32_t iso_sector_count(iso_handle* handle);
int iso_track_count(iso_handle* handle);
uint32_t iso_track_start_lba(iso_handle* handle, int track);
uint32_t iso_track_pregap_lba(iso_handle* handle, int track);
int iso_track_is_audio(iso_handle* handle, int track);
void iso_close(iso_handle* handle);

#ifdef __cplusplus
}
#endif
