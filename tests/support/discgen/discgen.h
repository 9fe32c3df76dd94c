// Deterministic synthetic disc images for tests and benchmarks: raw Mode 1
// and Mode 2 (Form 1 and Form 2) sectors, CD audio tracks, a small ISO 9660
// file system, CUE sheets and .sbi files. Sectors are produced one at a
// time, so images of any size are written without holding them in memory.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace discgen {

constexpr uint32_t kRawBytes = 2352;
constexpr uint32_t kUserBytes = 2048;

enum class DataMode { Mode1, Mode2 };

struct IsoFile {
    std::string path; // "SYSTEM.CNF" or "DIR/NAME.EXT": root or one level down
    std::vector<uint8_t> data;
};

struct DiscSpec {
    std::string volume_id = "MY DISC";
    std::vector<IsoFile> files; // empty: the default set (SYSTEM.CNF, DATA/MOVIE.STR, ...)
    uint32_t data_sectors = 1000;
    uint32_t audio_sectors = 500;
    DataMode mode = DataMode::Mode2;
    bool form2_filler = true; // Mode 2 only: some filler sectors are Form 2
    // Data-track sectors written as given (2,352 bytes each), in place of
    // what the volume would hold there.
    std::map<uint32_t, std::vector<uint8_t>> raw_sectors;
};

std::vector<IsoFile> default_files();

// The ISO 9660 volume of a data track: descriptors, directories and files
// at fixed places, filler with a per-LBA pattern everywhere else.
class IsoImage {
  public:
    explicit IsoImage(const DiscSpec& spec);
    // 2,048 bytes of user data (Form 2 sectors: the first 2,048 of 2,324).
    void user_data(uint32_t lba, uint8_t* out) const;
    // 2,324 bytes of a Form 2 sector's user data.
    void form2_data(uint32_t lba, uint8_t* out) const;
    bool is_form2(uint32_t lba) const;
    uint32_t file_lba(const std::string& path) const;
    const DiscSpec& spec() const { return spec_; }

  private:
    DiscSpec spec_;
    std::map<uint32_t, std::vector<uint8_t>> fixed_; // LBA -> 2,048 bytes
    std::map<std::string, uint32_t> file_lbas_;
};

// Whole raw sectors.
void mode1_sector(uint32_t lba, const uint8_t* user2048, uint8_t* out);
void mode2_form1_sector(uint32_t lba, const uint8_t* user2048, uint8_t* out, uint8_t submode = 0x08);
void mode2_form2_sector(uint32_t lba, const uint8_t* user2324, uint8_t* out);
void data_sector(const IsoImage& image, uint32_t lba, uint8_t* out);
// A real-time XA audio sector (Mode 2 Form 2): subheader file, channel,
// submode and coding, then the 18 sound groups (2,304 bytes) as given.
std::vector<uint8_t> xa_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t coding, const uint8_t* groups,
                               uint8_t submode = 0x64);
// An XA ADPCM encoder that simulates the decoder: each 28-sample unit takes
// the filter and range whose decoded result is closest to the input, and the
// history carries the decoded (not the input) samples into the next unit.
// One encoder per channel of a stream (a stereo stream has two).
class XaEncoder {
  public:
    // Encodes 28 samples into `header` and 28 signed nibbles.
    void unit(const int16_t* in, uint8_t* header, int8_t* nibbles);

  private:
    int32_t h0_ = 0, h1_ = 0;
};

// 18 sound groups (2,304 bytes) of 4-bit XA: mono takes 4,032 samples,
// stereo 2,016 interleaved left/right frames, from `in`.
void xa_encode_groups(const int16_t* in, bool stereo, XaEncoder& left, XaEncoder& right, uint8_t* groups);

// An XA stream to interleave: `tone(n, side)` is the n-th sample (frame for
// stereo) of the stream's own sequence.
struct XaChannelSpec {
    bool stereo = false;
    bool half_rate = false; // 18.9 kHz
    double left_hz = 1000.0, right_hz = 1000.0, amplitude = 12000.0;
};
// `sectors` raw XA sectors from `first_lba`, sector n of file 1 and channel
// n mod channels.size(), each channel a continuous sine stream; added to
// `raw_sectors`.
void xa_interleaved_region(uint32_t first_lba, uint32_t sectors, const std::vector<XaChannelSpec>& channels,
                           std::map<uint32_t, std::vector<uint8_t>>& raw_sectors);

// Sector `index` of an audio track: a sine, little-endian 16-bit stereo.
void audio_sector(uint32_t index, uint8_t* out);

struct CueIndex {
    int number;
    uint32_t frames;
};
struct CueTrack {
    int number;
    std::string type; // "MODE2/2352", "MODE1/2352", "AUDIO"
    std::vector<CueIndex> indexes;
};
struct CueFile {
    std::string name;
    std::string type = "BINARY";
    std::vector<CueTrack> tracks;
};
std::string cue_text(const std::vector<CueFile>& files);

struct SbiRecord {
    uint8_t msf[3]; // BCD absolute time
    uint8_t type = 1;
    uint8_t q[10];
};
void write_sbi(const std::string& path, const std::vector<SbiRecord>& records);

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::string& path);

struct DiscSet {
    std::string cue;
    std::vector<std::string> tracks; // the track files, in sheet order
};

// "<stem>.cue" naming "<stem> (Track 1).bin" (data, raw) and, when `spec`
// has audio sectors, "<stem> (Track 2).bin" (audio, INDEX 00 at 00:00:00 and
// INDEX 01 at 00:02:00).
DiscSet write_two_track_set(const std::string& dir, const DiscSpec& spec, const std::string& stem = "GAME");
// A 2,048-byte-sector image of the data track.
std::string write_iso(const std::string& dir, const DiscSpec& spec, const std::string& name);

} // namespace discgen
