// Disc image reader: opening images, the LBA space over image files or CHD
// frames, sector reads, the subchannel Q channel and the C interface.
//
// What this module is not: it does not parse CUE sheets (cue_sheet.cpp), walk
// the ISO 9660 tree (iso9660.cpp) or decode CHD hunks (chd.cpp).
#include "media/iso_reader.h"

#include "core/checksum.h"
#include "media/cd_sector.h"
#include "media/chd.h"
#include "media/cue_sheet.h"
#include "mods/mod_runtime.h"
#include "platform/regular_file.h"

#include <filesystem>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace PS1 {

namespace {

// Each CHD CD frame is a 2,352-byte sector followed by 96 subchannel bytes; hunks hold whole
// frames, so a frame's offset inside a hunk is its index there times this size.
constexpr uint32_t kFrameBytes = 2448;

// Raw and audio tracks store all 2,352 bytes of a sector; the other modes store only what follows
// the header (or just the user data), so their sectors must be rebuilt.
bool is_cooked(CHDTrackMode mode) {
    return mode != CHDTrackMode::Mode1Raw && mode != CHDTrackMode::Mode2Raw && mode != CHDTrackMode::Audio;
}

// The words are in the order of the CHDTrackMode values, so the index casts straight to the enum;
// reordering either breaks the mapping. On an unknown word `mode` is left unwritten.
bool parse_track_mode(const char* word, CHDTrackMode* mode) {
    static const char* const words[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                        "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
    for (int i = 0; i < 8; i++)
        if (strcmp(word, words[i]) == 0) {
            *mode = CHDTrackMode(i);
            return true;
        }
    return false;
}

// Both nibbles must be 0 to 9: 0x99 passes, while 0x1A and 0xA0 fail.
bool is_valid_bcd(uint8_t b) {
    return b <= 0x9F && (b & 0x0F) <= 9;
}
// No check of its own; callers validate first. 0x42 gives 4*10+2 = 42.
uint32_t from_bcd(uint8_t b) {
    return (b >> 4) * 10u + (b & 0x0F);
}

// 75 frames a second, 4,500 a minute, minutes wrapping at 100. For 4,650 frames: 4650/4500 = 1
// minute, 4650/75 = 62 % 60 = 2 seconds, 4650 % 75 = 0, giving 01 02 00.
void write_msf(uint8_t* out, uint32_t frames) {
    out[0] = cd_bcd(frames / 4500 % 100);
    out[1] = cd_bcd(frames / 75 % 60);
    out[2] = cd_bcd(frames % 75);
}

// Builds the whole sector of a cooked CHD frame (data stored from offset 0).
// The parity is left out when only the user data is wanted.
void build_cooked_sector(CHDTrackMode mode, uint32_t lba, const uint8_t* stored, uint8_t* out, bool with_parity) {
    // Zeroing first means every field not written below (the Form 1 subheader, the parity when it
    // is skipped) reads as zero.
    memset(out, 0, CD_RAW_SECTOR_BYTES);
    switch (mode) {
    case CHDTrackMode::Mode1:
        cd_sector_write_header(out, lba, 1);
        memcpy(out + 16, stored, 2048);
        if (with_parity)
            cd_sector_finish_mode1(out);
        break;
    case CHDTrackMode::Mode2Form1:
        // The subheader is not stored; it reads as zeros (a Form 1 sector).
        cd_sector_write_header(out, lba, 2);
        memcpy(out + 24, stored, 2048);
        if (with_parity)
            cd_sector_finish_mode2_form1(out);
        break;
    case CHDTrackMode::Mode2Form2:
        cd_sector_write_header(out, lba, 2);
        // The Mode 2 subheader is two copies of four bytes at 16 and 20; the submode is the third
        // byte of each copy.
        out[18] = out[22] = 0x20; // submode: Form 2
        memcpy(out + 24, stored, 2324);
        if (with_parity)
            cd_sector_finish_mode2_form2(out);
        break;
    // These modes get no parity rebuilt, even when it is asked for.
    default: // MODE2, MODE2_FORM_MIX: everything after the header is stored
        cd_sector_write_header(out, lba, 2);
        memcpy(out + 16, stored, 2336);
        break;
    }
}

// The span test subtracts before comparing, so an LBA far past a span cannot wrap round into it.
bool read_chd_sector(CHDState& state, uint32_t lba, uint8_t* buffer, CHDTrackMode* mode_out, bool with_parity) {
    const CHDSpan* span = nullptr;
    for (const CHDSpan& s : state.spans)
        if (lba >= s.first_lba && lba - s.first_lba < s.frame_count) {
            span = &s;
            break;
        }
    if (!span)
        return false;
    if (mode_out)
        *mode_out = span->mode;
    // An unstored pregap still reports its track's mode, so callers pick their user-data offset as
    // usual.
    if (!span->stored) {
        memset(buffer, 0, CD_RAW_SECTOR_BYTES);
        return true;
    }
    // Example with 8 frames a hunk: frame 20 lies in hunk 20/8 = 2, at byte (20 % 8) * 2448 =
    // 9,792 of it.
    const uint64_t frame = span->chd_frame + (lba - span->first_lba);
    const uint64_t hunk = frame / state.frames_per_hunk;
    const uint64_t within = (frame % state.frames_per_hunk) * kFrameBytes;
    // Keeps the hunk number in range for chd_read and the cached_hunk comparison, and keeps the
    // copy inside the hunk buffer.
    if (hunk > 0x7FFFFFFFu || within + CD_RAW_SECTOR_BYTES > state.hunk_buffer.size())
        return false;
    // Only one hunk is cached, so sequential reads within a hunk skip decompression. After a
    // failed read the buffer may be half written, so the cache is marked empty.
    if (int64_t(hunk) != state.cached_hunk) {
        if (chd_read(state.file, uint32_t(hunk), state.hunk_buffer.data()) != CHDERR_NONE) {
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = int64_t(hunk);
    }
    const uint8_t* stored = &state.hunk_buffer[within];
    if (is_cooked(span->mode)) {
        build_cooked_sector(span->mode, lba, stored, buffer, with_parity);
        return true;
    }
    memcpy(buffer, stored, CD_RAW_SECTOR_BYTES);
    // CHD stores audio samples big-endian; swapping each byte pair gives the little-endian samples
    // callers expect.
    if (span->mode == CHDTrackMode::Audio)
        for (uint32_t i = 0; i < CD_RAW_SECTOR_BYTES; i += 2) {
            const uint8_t t = buffer[i];
            buffer[i] = buffer[i + 1];
            buffer[i + 1] = t;
        }
    return true;
}

// Mode 1 sectors keep their user data at byte 16, Mode 2 Form 1 at byte 24.
bool is_mode1(const uint8_t* raw) {
    // Anything without the sync pattern and mode byte 1 is treated as Mode 2, with its user data
    // taken from byte 24.
    return raw[15] == 1 && memcmp(raw, cd_sector_sync_pattern, 12) == 0;
}

} // namespace

// OpenCHD's early returns rely on this: dropping the half-built state closes the file it opened.
CHDState::~CHDState() {
    if (file)
        chd_close(file);
}

// Raw reads always rebuild EDC and parity, unlike ReadSector's internal CHD path.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* buffer, CHDTrackMode* mode) {
    return read_chd_sector(state, lba, buffer, mode, true);
}

uint16_t subq_crc(const uint8_t* q10) {
    return uint16_t(~crc16_ccitt_update(0, q10, 10));
}

ISOReader::~ISOReader() {
    Close();
}

// Resets every member an open can set, so Open can start from it and any failed open leaves an
// empty reader. Clearing `segments` closes their streams through FileCloser.
void ISOReader::Close() {
    segments.clear(); // closes the streams
    chd.reset();      // closes the CHD
    tracks.clear();
    subq_replacements.clear();
    volume_id.clear();
    bin_path.clear();
    root_directory[0] = root_directory[1] = 0;
    is_open = false;
}

bool ISOReader::Open(const std::string& path) {
    Close();
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::status(path, ec)) || ec)
        return false;

    // A CHD that fails may already have pushed tracks, hence the Close.
    if (TarnisV4::path_has_extension_ci(path, ".chd")) {
        if (OpenCHD(path))
            return true;
        Close();
        return false;
    }

    std::vector<std::string> files;
    std::vector<TarnisV4::CueTrackRef> cue_tracks;
    if (TarnisV4::path_has_extension_ci(path, ".cue")) {
        TarnisV4::CueSheet sheet = TarnisV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty() || sheet.has_non_binary_file() || sheet.bad_index || sheet.names_itself())
            return false;
        for (const TarnisV4::CueFileRef& f : sheet.files)
            files.push_back(f.path);
        cue_tracks = sheet.tracks;
    } else {
        files.push_back(path);
    }

    // Files are laid end to end in one LBA space: files of 1,000 and 500 sectors take LBAs 0 to
    // 999 and 1,000 to 1,499.
    uint32_t lba = 0;
    for (const std::string& file : files) {
        BinSegment seg;
        seg.path = file;
        // A directory, FIFO or device is refused here, without blocking.
        seg.stream.reset(regular_file_open(file.c_str(), nullptr));
        struct stat st;
        if (!seg.stream || fstat(fileno(seg.stream.get()), &st) != 0) {
            Close();
            return false;
        }
        const uint64_t length = uint64_t(st.st_size);
        // A length divisible by 2,352 is taken as raw sectors, anything else as 2,048-byte
        // sectors, with a trailing partial sector dropped by the division.
        seg.raw = length % CD_RAW_SECTOR_BYTES == 0;
        const uint64_t count = length / (seg.raw ? CD_RAW_SECTOR_BYTES : CD_USER_DATA_BYTES);
        // A file without one whole sector holds nothing to read (an empty
        // file, or a sheet naming itself); the LBA space is 32 bits wide.
        if (count == 0 || count > 0xFFFFFFFFull - lba) {
            Close();
            return false;
        }
        seg.first_lba = lba;
        seg.sector_count = uint32_t(count);
        lba += seg.sector_count;
        segments.push_back(std::move(seg));
    }

    // Cue indices count from the start of their own file, so each is shifted by that file's first
    // LBA.
    for (const TarnisV4::CueTrackRef& t : cue_tracks) {
        // A track can only name a FILE entry that precedes it, and must start
        // inside that file.
        const BinSegment& seg = segments[size_t(t.file_index)];
        if (uint32_t(t.index01) >= seg.sector_count || (t.has_index00 && uint32_t(t.index00) >= seg.sector_count)) {
            Close();
            return false;
        }
        CDTrack track;
        track.number = t.number;
        track.audio = t.audio;
        track.start_lba = seg.first_lba + uint32_t(t.index01);
        track.pregap_lba = t.has_index00 ? seg.first_lba + uint32_t(t.index00) : track.start_lba;
        tracks.push_back(track);
    }
    // A plain image file becomes one data track, number 1, starting at LBA 0.
    if (tracks.empty())
        tracks.push_back(CDTrack{1, false, 0, 0});

    bin_path = segments.front().path;
    return FinishOpen(path);
}

// Tracks pushed here stay behind on failure; Open's Close clears them. Returning early drops
// `state`, which closes the CHD.
bool ISOReader::OpenCHD(const std::string& path) {
    auto state = std::make_unique<CHDState>();
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &state->file) != CHDERR_NONE)
        return false;
    const chd_header* header = chd_get_header(state->file);
    // Hunks must hold a whole number of frames, or the frame arithmetic in read_chd_sector would
    // split sectors.
    if (!header || header->hunkbytes == 0 || header->hunkbytes % kFrameBytes != 0)
        return false;
    // Spans may only name frames the file stores.
    const uint64_t stored_frames = header->logicalbytes / kFrameBytes;
    state->hunk_bytes = header->hunkbytes;
    state->frames_per_hunk = header->hunkbytes / kFrameBytes;
    state->hunk_buffer.assign(header->hunkbytes, 0);

    uint64_t lba = 0, frame = 0;
    // At most 99 tracks. Each track is looked up first in the newer metadata with pregap fields,
    // then in the older form; the older tag missing ends the list.
    for (uint32_t i = 0; i < 99; i++) {
        // One byte more than the longest entry asked for, so the text always ends.
        char meta[256] = {0};
        uint32_t length = 0, tag = 0;
        uint8_t flags = 0;
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {0}, subtype[64] = {0}, pgtype[64] = {0}, pgsub[64] = {0};
        bool cht2 = false;
        // Asking for 255 bytes of the 256 keeps meta[255] at zero, so sscanf never runs past the
        // text.
        chd_error err = chd_get_metadata(state->file, CDROM_TRACK_METADATA2_TAG, i, meta, 255, &length, &tag, &flags);
        if (err == CHDERR_NONE) {
            if (sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                       &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
                return false;
            cht2 = true;
        } else {
            memset(meta, 0, sizeof meta);
            err = chd_get_metadata(state->file, CDROM_TRACK_METADATA_TAG, i, meta, 255, &length, &tag, &flags);
            if (err == CHDERR_METADATA_NOT_FOUND)
                break;
            if (err != CHDERR_NONE ||
                sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype, &frames) != 4)
                return false;
        }
        CHDTrackMode mode;
        // Tracks must be numbered 1, 2, 3... in metadata order, each with at least one frame.
        if (number != int(i) + 1 || frames <= 0 || pregap < 0 || !parse_track_mode(type, &mode))
            return false;

        uint32_t start_offset = 0;
        const uint64_t track_first = lba;
        // A pregap of type V is stored inside the track's frames, so INDEX 01 moves forward by the
        // pregap (at most the track's length). Any other pregap is not stored and becomes a
        // zero-filled span ahead of the track. With pregap 150 at LBA L, both give pregap_lba L
        // and start_lba L+150.
        if (cht2 && pregap > 0) {
            if (pgtype[0] == 'V' || pgtype[0] == 'v') {
                start_offset = uint32_t(std::min(frames, pregap));
            } else {
                // Unstored frames still count towards the disc's length.
                if (lba + uint64_t(pregap) > CD_MAX_DISC_FRAMES)
                    return false;
                state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(pregap), 0, mode, false});
                lba += uint32_t(pregap);
            }
        }
        if (lba + uint64_t(frames) > CD_MAX_DISC_FRAMES || frame + uint64_t(frames) > stored_frames)
            return false;
        state->spans.push_back(CHDSpan{uint32_t(lba), uint32_t(frames), frame, mode, true});
        tracks.push_back(
            CDTrack{number, mode == CHDTrackMode::Audio, uint32_t(lba + start_offset), uint32_t(track_first)});
        lba += uint32_t(frames);
        // CHD pads each track to a multiple of 4 frames: a 1,001-frame track starting at frame 0
        // leaves the next track at frame (0+1001+3)/4*4 = 1,004.
        frame = (frame + uint64_t(frames) + 3) / 4 * 4;
    }
    if (tracks.empty())
        return false;
    // The total includes unstored pregap frames, which have LBAs but no CHD frames.
    state->total_frames = uint32_t(lba);
    bin_path = path;
    chd = std::move(state);
    return FinishOpen(path);
}

// Shared end of every open: a disc without a readable volume descriptor still
// plays (audio discs), but a damaged subchannel companion refuses the image.
bool ISOReader::FinishOpen(const std::string& image_path) {
    // Set before parsing so that ReadSector, which refuses closed readers, can fetch the volume
    // descriptor.
    is_open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory[0] = root_directory[1] = 0;
    }
    if (!LoadSBICompanion(image_path)) {
        Close();
        return false;
    }
    return true;
}

bool ISOReader::ParseVolumeDescriptor() {
    // The primary volume descriptor sits at LBA 16, type 1, tagged "CD001".
    uint8_t pvd[CD_USER_DATA_BYTES];
    if (!ReadSector(16, pvd) || pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    volume_id.clear();
    // Every space and NUL is dropped, including ones inside the identifier.
    for (int i = 40; i < 72; i++)
        if (pvd[i] != 0x00 && pvd[i] != 0x20)
            volume_id.push_back(char(pvd[i]));
    // The root directory record starts at byte 156; its extent LBA and size are the little-endian
    // halves at +2 and +10, as in ParseDirectoryRecord.
    root_directory[0] = Read733(pvd + 156 + 2);
    root_directory[1] = Read733(pvd + 156 + 10);
    return true;
}

// No companion is fine; a companion that is present but unreadable, malformed, empty or repeats an
// LBA refuses the whole image. Records are 14 bytes: a BCD minute, second and frame, a type byte
// that must be 1, then 10 Q bytes.
bool ISOReader::LoadSBICompanion(const std::string& image_path) {
    fs::path companion(image_path);
    companion.replace_extension(".sbi");
    std::error_code ec;
    if (!fs::exists(companion, ec))
        return true;
    std::unique_ptr<FILE, FileCloser> in(regular_file_open(companion.c_str(), nullptr));
    if (!in)
        return false;
    char magic[4];
    if (fread(magic, 1, 4, in.get()) != 4 || memcmp(magic, "SBI\0", 4) != 0)
        return false;
    for (;;) {
        uint8_t record[14];
        const size_t got = fread(record, 1, sizeof record, in.get());
        // A clean end needs true end of file and at least one record.
        if (got == 0)
            return feof(in.get()) && !subq_replacements.empty();
        if (got < 14 || record[3] != 1)
            return false;
        for (int i = 0; i < 3; i++)
            if (!is_valid_bcd(record[i]))
                return false;
        // Example: 00 02 00 gives 0*4500 + 2*75 + 0 = 150.
        const uint32_t absolute = from_bcd(record[0]) * 4500 + from_bcd(record[1]) * 75 + from_bcd(record[2]);
        if (absolute < CD_LBA_TO_ABSOLUTE)
            return false;
        std::array<uint8_t, 12> q;
        memcpy(q.data(), record + 4, 10);
        // Recorded Q carries its CRC uncomplemented, so it checks as corrupt,
        // which is exactly what the protection looks for.
        const uint16_t crc = crc16_ccitt_update(0, q.data(), 10);
        q[10] = uint8_t(crc);
        q[11] = uint8_t(crc >> 8);
        if (!subq_replacements.emplace(absolute - CD_LBA_TO_ABSOLUTE, q).second)
            return false;
    }
}

// For a CHD this includes unstored pregaps; for files it is the end of the last segment.
uint32_t ISOReader::GetSectorCount() const {
    if (!is_open)
        return 0;
    if (chd)
        return chd->total_frames;
    if (segments.empty())
        return 0;
    return segments.back().first_lba + segments.back().sector_count;
}

// Returns the first track with this number, found by a linear scan.
const CDTrack* ISOReader::FirstTrack(int number) const {
    for (const CDTrack& t : tracks)
        if (t.number == number)
            return &t;
    return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int number) const {
    const CDTrack* t = FirstTrack(number);
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int number) const {
    const CDTrack* t = FirstTrack(number);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int number) const {
    const CDTrack* t = FirstTrack(number);
    return t && t->audio;
}

BinSegment* ISOReader::SegmentForLBA(uint32_t lba) {
    for (BinSegment& s : segments)
        if (lba >= s.first_lba && lba - s.first_lba < s.sector_count)
            return &s;
    return nullptr;
}

void ISOReader::GetRootDirectory(uint32_t* lba, uint32_t* size) const {
    if (lba)
        *lba = root_directory[0];
    if (size)
        *size = root_directory[1];
}

// A raw request fails on a 2,048-byte segment, which has no headers to give. A user-data read from
// a raw segment goes through `scratch`, and the payload is taken from byte 16 or 24 depending on
// the sector's mode.
bool ISOReader::ReadFileSector(uint32_t lba, uint8_t* buffer, bool raw) {
    BinSegment* seg = SegmentForLBA(lba);
    if (!seg || (raw && !seg->raw))
        return false;
    const uint32_t size = seg->raw ? CD_RAW_SECTOR_BYTES : CD_USER_DATA_BYTES;
    uint8_t* target = (seg->raw && !raw) ? scratch : buffer;
    // The file offset is the sector's index within its segment times that segment's sector size.
    const bool ok = file_read_at(fileno(seg->stream.get()), uint64_t(lba - seg->first_lba) * size, target, size);
    if (ok && seg->raw && !raw)
        memcpy(buffer, scratch + (is_mode1(scratch) ? 16 : 24), CD_USER_DATA_BYTES);
    return ok;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
    if (!buffer || !is_open)
        return false;
    if (chd) {
        CHDTrackMode mode;
        // Parity is skipped here because only the user data is copied out. Only Mode 1 tracks keep
        // it at byte 16; every other mode is read from 24.
        if (!read_chd_sector(*chd, lba, scratch, &mode, false))
            return false;
        const bool user_at_16 = mode == CHDTrackMode::Mode1 || mode == CHDTrackMode::Mode1Raw;
        memcpy(buffer, scratch + (user_at_16 ? 16 : 24), CD_USER_DATA_BYTES);
        return true;
    }
    return ReadFileSector(lba, buffer, false);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
    if (!buffer || !is_open)
        return false;
    if (chd)
        return read_chd_sector(*chd, lba, buffer, nullptr, true);
    return ReadFileSector(lba, buffer, true);
}

// A replacement from the SBI companion wins and is reported as invalid, since its CRC is left
// wrong on purpose.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* valid) {
    if (!out || !valid || !is_open)
        return false;
    auto it = subq_replacements.find(lba);
    if (it != subq_replacements.end()) {
        memcpy(out, it->second.data(), 12);
        *valid = false;
        return true;
    }
    // Inside a pregap the drive still reports the previous track, index 1.
    int number = 1;
    // Picks the last track whose INDEX 01 is at or before `lba`, assuming tracks are in ascending
    // order; any LBA before the first track reports track 1.
    if (!tracks.empty() && lba >= tracks.front().start_lba) {
        number = tracks.front().number;
        for (size_t i = 1; i < tracks.size() && tracks[i].start_lba <= lba; i++)
            number = tracks[i].number;
    }
    const CDTrack* track = FirstTrack(number);
    const uint32_t start = track ? track->start_lba : 0;
    const bool audio = track && track->audio;

    memset(out, 0, 12);
    // The control/ADR byte: 0x41 for a data track, 0x01 for audio, both with ADR 1. The index byte
    // is always 1.
    out[0] = audio ? 0x01 : 0x41;
    out[1] = cd_bcd(uint32_t(number) % 100);
    out[2] = 0x01;
    // Relative time counts from the track's INDEX 01, clamped at 0. For a track starting at 1,000,
    // LBA 1,075 gives 00 01 00. Byte 6 stays zero.
    write_msf(out + 3, lba >= start ? lba - start : 0);
    write_msf(out + 7, lba + CD_LBA_TO_ABSOLUTE);
    const uint16_t crc = subq_crc(out);
    out[10] = uint8_t(crc);
    out[11] = uint8_t(crc >> 8);
    *valid = true;
    return true;
}

} // namespace PS1

// --- C interface -------------------------------------------------------------

namespace {
// The opaque handle is the ISOReader pointer itself, cast back and forth.
PS1::ISOReader* reader(iso_handle* handle) {
    return reinterpret_cast<PS1::ISOReader*>(handle);
}
} // namespace

extern "C" {

iso_handle* iso_open(const char* path) {
    if (!path)
        return nullptr;
    auto* r = new PS1::ISOReader;
    if (!r->Open(path)) {
        delete r;
        return nullptr;
    }
    return reinterpret_cast<iso_handle*>(r);
}

int iso_read_sector(iso_handle* handle, uint32_t lba, uint8_t* buffer, size_t length) {
    // The mod runtime's disc patcher sees the sector only after a successful read, and it may
    // rewrite it in place before the caller gets it.
    if (!handle || length < CD_USER_DATA_BYTES || !reader(handle)->ReadSector(lba, buffer))
        return 0;
    mod_runtime_patch_disc_sector(lba, 0, buffer, CD_USER_DATA_BYTES);
    return 1;
}

int iso_read_raw_sector(iso_handle* handle, uint32_t lba, uint8_t* buffer, size_t length) {
    if (!handle || length < CD_RAW_SECTOR_BYTES || !reader(handle)->ReadRawSector(lba, buffer))
        return 0;
    mod_runtime_patch_disc_sector(lba, 1, buffer, CD_RAW_SECTOR_BYTES);
    return 1;
}

int iso_read_subq(iso_handle* handle, uint32_t lba, uint8_t* buffer, size_t length, int* valid) {
    bool v = false;
    if (!handle || !buffer || !valid || length < 12 || !reader(handle)->ReadSubChannelQ(lba, buffer, &v))
        return 0;
    *valid = v ? 1 : 0;
    return 1;
}

int iso_has_subq_replacements(iso_handle* handle) {
    return handle && reader(handle)->HasSubQReplacements();
}

uint32_t iso_sector_count(iso_handle* handle) {
    return handle ? reader(handle)->GetSectorCount() : 0;
}

// Unlike the other queries, a null handle reports one track rather than zero.
int iso_track_count(iso_handle* handle) {
    return handle ? int(reader(handle)->TrackCount()) : 1;
}

uint32_t iso_track_start_lba(iso_handle* handle, int track) {
    return handle ? reader(handle)->TrackStartLBA(track) : 0;
}

uint32_t iso_track_pregap_lba(iso_handle* handle, int track) {
    return handle ? reader(handle)->TrackPregapLBA(track) : 0;
}

int iso_track_is_audio(iso_handle* handle, int track) {
    return handle && reader(handle)->TrackIsAudio(track);
}

// Deleting a null handle does nothing, so iso_close(nullptr) is harmless.
void iso_close(iso_handle* handle) {
    delete reader(handle);
}

} // extern "C"
