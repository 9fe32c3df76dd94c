// Synthetic disc images. Uses the runtime's sector framing for EDC and
// parity; the CHD tests cross-check it, since `chdman` strips parity only
// from sectors whose parity is right.
#include "tests/support/discgen/discgen.h"

#include "media/cd_sector.h"

#include <math.h>
#include <string.h>

#include <fstream>
#include <stdexcept>

namespace discgen {

namespace {

// Writes v little-endian into p[0..1] and big-endian into p[2..3], the both-byte-order form that
// ISO 9660 uses. For example, v = 0x0800 gives 00 08 08 00.
void put_both16(uint8_t* p, uint16_t v) {
    p[0] = p[3] = uint8_t(v);
    p[1] = p[2] = uint8_t(v >> 8);
}

// This is the 32-bit form over 8 bytes: byte i of the little-endian half is mirrored at 7 - i. For
// example, v = 0x12 gives 12 00 00 00 00 00 00 12.
void put_both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

// Spaces fill all n bytes, then at most n bytes of s are copied over them. A longer s is cut, a
// shorter one is space-padded, and no terminator is written.
void put_padded(uint8_t* p, size_t n, const std::string& s) {
    memset(p, ' ', n);
    memcpy(p, s.data(), std::min(n, s.size()));
}

// One directory record; returns its length.
size_t directory_record(uint8_t* p, uint32_t lba, uint32_t size, bool directory, const std::string& id) {
    const size_t id_len = id.size();
    // The fixed 33-byte part plus the identifier, rounded up to even. A one-byte id gives 34 and
    // "SLUS_999.01;1" gives 46. Callers advance their offset by the returned length.
    size_t len = 33 + id_len;
    if (len & 1)
        len++;
    memset(p, 0, len);
    p[0] = uint8_t(len);
    put_both32(p + 2, lba);
    put_both32(p + 10, size);
    p[18] = 99; // recording date: 1999-01-01
    p[19] = 1;
    p[20] = 1;
    // Flag 0x02 marks a directory. Files get no flags.
    p[25] = directory ? 0x02 : 0x00;
    put_both16(p + 28, 1);
    p[32] = uint8_t(id_len);
    memcpy(p + 33, id.data(), id_len);
    return len;
}

// Ceiling division by 2,048: 2,048 gives 1, 2,049 gives 2 and 0 gives 0. This is why callers pass
// at least 1 for empty files.
uint32_t sectors_for(size_t bytes) {
    return uint32_t((bytes + kUserBytes - 1) / kUserBytes);
}

// Filler that some LZ coders like and some do not: mostly a cheap pattern,
// every sixteenth sector pseudo-random.
void filler(uint32_t lba, uint8_t* out, size_t n) {
    // Picks one LBA in sixteen (5, 21, 37, ...). Seeding from the LBA makes each such sector
    // differ yet come out the same on every run.
    if (lba % 16 == 5) {
        uint32_t x = lba * 2654435761u + 1;
        for (size_t j = 0; j < n; j++) {
            x = x * 1103515245u + 12345u;
            out[j] = uint8_t(x >> 16);
        }
        return;
    }
    // The cheap pattern depends only on the LBA and the offset. The j >> 8 term shifts it every
    // 256 bytes.
    for (size_t j = 0; j < n; j++)
        out[j] = uint8_t(lba * 7 + j * 13 + (j >> 8));
}

} // namespace

// The executable is 6,000 bytes and the movie 5,000, so each takes three sectors. The two text
// files take one each.
std::vector<IsoFile> default_files() {
    std::vector<IsoFile> files;
    const std::string cnf = "BOOT = cdrom:\\SLUS_999.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    std::vector<uint8_t> exe(6000);
    for (size_t i = 0; i < exe.size(); i++)
        exe[i] = uint8_t(i * 31 + 7);
    // The magic overwrites the first 8 bytes of the pattern.
    memcpy(exe.data(), "PS-X EXE", 8);
    files.push_back({"SLUS_999.01", exe});
    std::vector<uint8_t> movie(5000);
    for (size_t i = 0; i < movie.size(); i++)
        movie[i] = uint8_t(i ^ (i >> 7));
    files.push_back({"DATA/MOVIE.STR", movie});
    const std::string readme = "Synthetic test disc.\n";
    files.push_back({"DATA/README.TXT", std::vector<uint8_t>(readme.begin(), readme.end())});
    return files;
}

// Fills fixed_ (LBA to 2,048 bytes) and file_lbas_. Any LBA not in fixed_ is filler. Defaulting
// happens on the copy in spec_, never on the caller's spec.
IsoImage::IsoImage(const DiscSpec& spec) : spec_(spec) {
    if (spec_.files.empty())
        spec_.files = default_files();

    // Layout: 16 PVD, 17 terminator, 18 root, then one sector per
    // subdirectory, then the files back to back.
    std::map<std::string, std::vector<const IsoFile*>> dirs; // "" = root
    for (const IsoFile& f : spec_.files) {
        // Files are grouped by the text before the first slash, and that text is the directory
        // name.
        const size_t slash = f.path.find('/');
        if (slash == std::string::npos)
            dirs[""].push_back(&f);
        else
            dirs[f.path.substr(0, slash)].push_back(&f);
    }
    std::map<std::string, uint32_t> dir_lba;
    // std::map iterates in name order, so subdirectories get consecutive LBAs from 19
    // alphabetically. With the default files, DATA gets 19.
    uint32_t next = 19;
    for (auto& [name, entries] : dirs)
        if (!name.empty())
            dir_lba[name] = next++;
    // Files follow in vector order. With the defaults: SYSTEM.CNF at 20, SLUS_999.01 at 21 to 23,
    // DATA/MOVIE.STR at 24 to 26, DATA/README.TXT at 27, leaving next = 28.
    for (const IsoFile& f : spec_.files) {
        file_lbas_[f.path] = next;
        std::vector<uint8_t> data = f.data;
        // Pads with zeros to whole sectors. An empty file still owns one zero sector, so the next
        // file never starts at the same LBA.
        data.resize(size_t(sectors_for(data.size() ? data.size() : 1)) * kUserBytes, 0);
        for (uint32_t s = 0; s < data.size() / kUserBytes; s++)
            fixed_[next + s].assign(data.begin() + s * kUserBytes, data.begin() + (s + 1) * kUserBytes);
        next += sectors_for(f.data.size() ? f.data.size() : 1);
    }
    // Only the end of the file area is checked against data_sectors.
    if (next > spec_.data_sectors)
        throw std::runtime_error("discgen: the files do not fit in the data track");

    // Writes one directory sector: "." (identifier byte 0) and ".." (byte 1), then subdirectories
    // (root only), then files with ";1". Records lie end to end from offset 0, and each
    // directory's size is recorded as one sector.
    auto build_dir = [&](uint32_t self, uint32_t parent, const std::string& name) {
        std::vector<uint8_t> sector(kUserBytes, 0);
        size_t off = directory_record(&sector[0], self, kUserBytes, true, std::string(1, '\0'));
        off += directory_record(&sector[off], parent, kUserBytes, true, std::string(1, '\1'));
        if (name.empty())
            for (auto& [sub, lba] : dir_lba)
                off += directory_record(&sector[off], lba, kUserBytes, true, sub);
        for (const IsoFile* f : dirs[name]) {
            // Inside a subdirectory, the "DIR/" prefix is dropped: "DATA/MOVIE.STR" becomes
            // "MOVIE.STR;1".
            const std::string base = name.empty() ? f->path : f->path.substr(name.size() + 1);
            // The recorded size is the real length, not the padded one.
            off += directory_record(&sector[off], file_lbas_[f->path], uint32_t(f->data.size()), false, base + ";1");
        }
        fixed_[self] = sector;
    };
    // The root is its own parent. Every subdirectory names 18 as its parent.
    build_dir(18, 18, "");
    for (auto& [name, lba] : dir_lba)
        build_dir(lba, 18, name);

    // Primary volume descriptor at LBA 16: type 1, "CD001", version 1, and the system and volume
    // identifiers. The volume space size is data_sectors. Set size and sequence number are 1, and
    // the block size is 2,048.
    std::vector<uint8_t> pvd(kUserBytes, 0);
    pvd[0] = 1;
    memcpy(&pvd[1], "CD001", 5);
    pvd[6] = 1;
    put_padded(&pvd[8], 32, "PLAYSTATION");
    put_padded(&pvd[40], 32, spec_.volume_id);
    put_both32(&pvd[80], spec_.data_sectors);
    put_both16(&pvd[120], 1);
    put_both16(&pvd[124], 1);
    put_both16(&pvd[128], kUserBytes);
    // The root directory record inside the descriptor points the volume at LBA 18.
    directory_record(&pvd[156], 18, kUserBytes, true, std::string(1, '\0'));
    put_padded(&pvd[190], 128, "");
    // File structure version 1. All other unset fields stay zero.
    pvd[881] = 1;
    fixed_[16] = pvd;

    // The set terminator at LBA 17 (type 255) ends the descriptor list that begins at 16.
    std::vector<uint8_t> terminator(kUserBytes, 0);
    terminator[0] = 255;
    memcpy(&terminator[1], "CD001", 5);
    terminator[6] = 1;
    fixed_[17] = terminator;
}

// A sector is Form 2 only on Mode 2 discs with form2_filler set, at LBA 64 or above, and only
// every tenth sector (67, 77, 87, ...). The fixed_ check keeps descriptors, directories and file
// sectors as Form 1.
bool IsoImage::is_form2(uint32_t lba) const {
    return spec_.mode == DataMode::Mode2 && spec_.form2_filler && lba >= 64 && lba % 10 == 7 && !fixed_.count(lba);
}

// fixed_ wins first, then zeros for the system area (LBAs 0 to 15), then filler.
void IsoImage::user_data(uint32_t lba, uint8_t* out) const {
    auto it = fixed_.find(lba);
    if (it != fixed_.end())
        memcpy(out, it->second.data(), kUserBytes);
    else if (lba < 16)
        memset(out, 0, kUserBytes);
    else
        filler(lba, out, kUserBytes);
}

void IsoImage::form2_data(uint32_t lba, uint8_t* out) const {
    // The filler depends only on the LBA and the offset, so the first 2,048 bytes here equal
    // user_data for the same Form 2 LBA.
    filler(lba, out, 2324);
}

// Unknown paths give 0. No file lies there, since file LBAs start at 19 or later.
uint32_t IsoImage::file_lba(const std::string& path) const {
    auto it = file_lbas_.find(path);
    return it == file_lbas_.end() ? 0 : it->second;
}

// The whole sector is zeroed first, so unwritten bytes stay zero. User data goes at 16, and the
// runtime's framing then adds the header, EDC and ECC.
void mode1_sector(uint32_t lba, const uint8_t* user, uint8_t* out) {
    memset(out, 0, kRawBytes);
    cd_sector_write_header(out, lba, 1);
    memcpy(out + 16, user, kUserBytes);
    cd_sector_finish_mode1(out);
}

void mode2_form1_sector(uint32_t lba, const uint8_t* user, uint8_t* out, uint8_t submode) {
    memset(out, 0, kRawBytes);
    // Mode 2 header, with the submode copied into both subheader halves. File, channel and coding
    // stay zero, and user data starts at 24.
    cd_sector_write_header(out, lba, 2);
    out[18] = out[22] = submode;
    memcpy(out + 24, user, kUserBytes);
    cd_sector_finish_mode2_form1(out);
}

void mode2_form2_sector(uint32_t lba, const uint8_t* user, uint8_t* out) {
    memset(out, 0, kRawBytes);
    // Header, subheader, then 2,324 user bytes from offset 24, and the runtime writes the Form 2
    // EDC.
    cd_sector_write_header(out, lba, 2);
    out[16] = out[20] = 1;    // file number
    out[18] = out[22] = 0x64; // Form 2, real-time, audio-like data
    memcpy(out + 24, user, 2324);
    cd_sector_finish_mode2_form2(out);
}

std::vector<uint8_t> xa_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t coding, const uint8_t* groups,
                               uint8_t submode) {
    // 18 groups of 128 bytes fill 24 to 2,327. The bytes after them stay zero until the Form 2
    // finish.
    std::vector<uint8_t> out(kRawBytes, 0);
    cd_sector_write_header(out.data(), lba, 2);
    out[16] = out[20] = file;
    out[17] = out[21] = channel;
    out[18] = out[22] = submode;
    out[19] = out[23] = coding;
    memcpy(out.data() + 24, groups, 18 * 128);
    cd_sector_finish_mode2_form2(out.data());
    return out;
}

namespace {

// Per-filter prediction weights in 1/64 units, applied as (h0*K0 + h1*K1 + 32) >> 6.
constexpr int kXaK0[4] = {0, 60, 115, 98};
constexpr int kXaK1[4] = {0, 0, -52, -55};

int32_t xa_clamp16(int32_t v) {
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

} // namespace

// Exhaustive search over 4 filters and 13 ranges (52 trials), each decoded from the same history.
// The strict < keeps the first of equal errors, so ties favour the lower filter and range.
void XaEncoder::unit(const int16_t* in, uint8_t* header, int8_t* nibbles) {
    int64_t best_error = -1;
    for (int filter = 0; filter < 4; filter++) {
        for (int range = 0; range <= 12; range++) {
            // Range r gives a step of 1 << (12 - r): 4,096 at range 0 and 1 at range 12.
            const int shift = 12 - range;
            int32_t h0 = h0_, h1 = h1_;
            int64_t error = 0;
            int8_t trial[28];
            for (int j = 0; j < 28; j++) {
                // Example: filter 1 with h0 = 640 gives (640*60 + 32) >> 6 = 600.
                const int32_t predicted = (h0 * kXaK0[filter] + h1 * kXaK1[filter] + 32) >> 6;
                const int32_t residual = in[j] - predicted;
                // Round to the nearest step, then keep the nibble in -8..7.
                int32_t q = (residual + (shift > 0 ? (1 << (shift - 1)) : 0)) >> shift;
                q = q < -8 ? -8 : q > 7 ? 7 : q;
                // Shifting through uint32_t keeps negative nibbles from a signed left shift. At
                // shift 12, q = -8 adds -32,768.
                const int32_t s = xa_clamp16(predicted + int32_t(uint32_t(q) << shift));
                error += int64_t(s - in[j]) * (s - in[j]);
                h1 = h0;
                h0 = s;
                trial[j] = int8_t(q);
            }
            // A best_error of -1 means no trial yet, so the first trial is always taken.
            if (best_error < 0 || error < best_error) {
                best_error = error;
                *header = uint8_t(filter << 4 | range);
                memcpy(nibbles, trial, 28);
            }
        }
    }
    // The history the decoder will have: replay the chosen unit.
    const int filter = *header >> 4, shift = 12 - (*header & 0xF);
    // Replaying from h0_ and h1_ with the chosen nibbles leaves exactly the decoder's history for
    // the next unit.
    for (int j = 0; j < 28; j++) {
        const int32_t s = xa_clamp16(((h0_ * kXaK0[filter] + h1_ * kXaK1[filter] + 32) >> 6) +
                                     int32_t(uint32_t(int32_t(nibbles[j])) << shift));
        h1_ = h0_;
        h0_ = s;
    }
}

void xa_encode_groups(const int16_t* in, bool stereo, XaEncoder& left, XaEncoder& right, uint8_t* groups) {
    // Zeroing is required because the nibbles are OR-ed in: units 2k and 2k + 1 share each data
    // byte.
    memset(groups, 0, 18 * 128);
    for (int g = 0; g < 18; g++) {
        uint8_t* group = groups + g * 128;
        // Eight 28-sample units per group. Mono uses 224 samples per group (4,032 over 18 groups),
        // and stereo uses 112 frames (2,016).
        for (int u = 0; u < 8; u++) {
            int16_t samples[28];
            XaEncoder* encoder = &left;
            if (stereo) {
                // Units 2k and 2k + 1 are the left and right of the same 28 frames.
                const int16_t* frames = in + (g * 4 + u / 2) * 56;
                for (int j = 0; j < 28; j++)
                    samples[j] = frames[2 * j + (u & 1)];
                // Odd units take the right channel with their own encoder, so each side keeps its
                // own history.
                encoder = (u & 1) ? &right : &left;
            } else {
                memcpy(samples, in + (g * 8 + u) * 28, sizeof samples);
            }
            uint8_t header;
            int8_t nibbles[28];
            encoder->unit(samples, &header, nibbles);
            // Headers sit at 4 to 11, with copies at 0 to 3 (units 0 to 3) and 12 to 15 (units 4
            // to 7).
            group[4 + u] = header;
            group[u < 4 ? u : 8 + u] = header; // the copies at 0-3 and 12-15
            for (int j = 0; j < 28; j++)
                group[16 + u / 2 + 4 * j] |= uint8_t((uint8_t(nibbles[j]) & 0xF) << ((u & 1) * 4));
        }
    }
}

void xa_interleaved_region(uint32_t first_lba, uint32_t sectors, const std::vector<XaChannelSpec>& channels,
                           std::map<uint32_t, std::vector<uint8_t>>& raw_sectors) {
    const size_t ways = channels.size();
    std::vector<XaEncoder> left(ways), right(ways);
    std::vector<uint32_t> done(ways, 0); // sectors written per channel
    std::vector<int16_t> pcm(4032);
    uint8_t groups[18 * 128];
    for (uint32_t n = 0; n < sectors; n++) {
        // Round robin: sector n belongs to channel n % ways. With two channels, first_lba, +2 and
        // +4 are channel 0.
        const size_t c = n % ways;
        const XaChannelSpec& spec = channels[c];
        const double rate = spec.half_rate ? 18900.0 : 37800.0;
        const uint32_t per_sector = spec.stereo ? 2016 : 4032;
        // The count of sectors already written for this channel sets the first sample index, so
        // each channel's sine runs continuously across its own sectors.
        const uint64_t first = uint64_t(done[c]) * per_sector;
        for (uint32_t i = 0; i < per_sector; i++) {
            const double t = double(first + i) / rate;
            if (spec.stereo) {
                pcm[2 * i] = int16_t(lround(spec.amplitude * sin(2 * M_PI * spec.left_hz * t)));
                pcm[2 * i + 1] = int16_t(lround(spec.amplitude * sin(2 * M_PI * spec.right_hz * t)));
            } else {
                pcm[i] = int16_t(lround(spec.amplitude * sin(2 * M_PI * spec.left_hz * t)));
            }
        }
        xa_encode_groups(pcm.data(), spec.stereo, left[c], right[c], groups);
        // Coding bit 0x01 is set for stereo and 0x04 for half rate.
        const uint8_t coding = uint8_t((spec.stereo ? 0x01 : 0x00) | (spec.half_rate ? 0x04 : 0x00));
        raw_sectors[first_lba + n] = xa_sector(first_lba + n, 1, uint8_t(c), coding, groups);
        done[c]++;
    }
}

void data_sector(const IsoImage& image, uint32_t lba, uint8_t* out) {
    // raw_sectors override everything, then Form 2 filler, then Mode 1 or Form 1 sectors from
    // user_data.
    auto raw = image.spec().raw_sectors.find(lba);
    if (raw != image.spec().raw_sectors.end()) {
        memcpy(out, raw->second.data(), kRawBytes);
        return;
    }
    if (image.is_form2(lba)) {
        uint8_t user[2324];
        image.form2_data(lba, user);
        mode2_form2_sector(lba, user, out);
        return;
    }
    uint8_t user[kUserBytes];
    image.user_data(lba, user);
    if (image.spec().mode == DataMode::Mode1)
        mode1_sector(lba, user, out);
    else
        mode2_form1_sector(lba, user, out, lba == 16 || lba == 17 ? 0x89 : 0x08);
}

void audio_sector(uint32_t index, uint8_t* out) {
    // 588 stereo frames of 4 bytes fill 2,352 bytes. Time is index*588 + k at 44.1 kHz, so
    // adjacent sectors join seamlessly.
    for (uint32_t k = 0; k < 588; k++) {
        const double t = double(uint64_t(index) * 588 + k) / 44100.0;
        const int16_t left = int16_t(lround(9000.0 * sin(2.0 * M_PI * 440.0 * t)));
        const int16_t right = int16_t(lround(7000.0 * sin(2.0 * M_PI * 660.0 * t)));
        out[k * 4 + 0] = uint8_t(uint16_t(left));
        out[k * 4 + 1] = uint8_t(uint16_t(left) >> 8);
        out[k * 4 + 2] = uint8_t(uint16_t(right));
        out[k * 4 + 3] = uint8_t(uint16_t(right) >> 8);
    }
}

std::string cue_text(const std::vector<CueFile>& files) {
    std::string s;
    char line[64];
    for (const CueFile& f : files) {
        s += "FILE \"" + f.name + "\" " + f.type + "\r\n";
        for (const CueTrack& t : f.tracks) {
            snprintf(line, sizeof line, "  TRACK %02d %s\r\n", t.number, t.type.c_str());
            s += line;
            for (const CueIndex& i : t.indexes) {
                // Frames to mm:ss:ff at 75 frames a second and 4,500 a minute: 150 gives 00:02:00.
                snprintf(line, sizeof line, "    INDEX %02d %02u:%02u:%02u\r\n", i.number, i.frames / 4500,
                         i.frames / 75 % 60, i.frames % 75);
                s += line;
            }
        }
    }
    return s;
}

void write_sbi(const std::string& path, const std::vector<SbiRecord>& records) {
    // "SBI\0", then 14 bytes per record: 3 bytes of MSF, the type and 10 bytes of Q.
    std::vector<uint8_t> bytes = {'S', 'B', 'I', 0};
    for (const SbiRecord& r : records) {
        bytes.insert(bytes.end(), r.msf, r.msf + 3);
        bytes.push_back(r.type);
        bytes.insert(bytes.end(), r.q, r.q + 10);
    }
    write_bytes(path, bytes);
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncates any existing file. A failed open or write leaves the stream failed and throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("discgen: cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Nothing is thrown: an unreadable file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DiscSet write_two_track_set(const std::string& dir, const DiscSpec& spec, const std::string& stem) {
    IsoImage image(spec);
    DiscSet set;
    set.cue = dir + "/" + stem + ".cue";
    set.tracks.push_back(dir + "/" + stem + " (Track 1).bin");
    std::vector<CueFile> sheet;
    sheet.push_back({stem + " (Track 1).bin",
                     "BINARY",
                     {{1, spec.mode == DataMode::Mode1 ? "MODE1/2352" : "MODE2/2352", {{1, 0}}}}});

    // One buffer of 256 raw sectors, reused by both tracks. A stream failure stays set, so one
    // check after each loop covers every write.
    const size_t batch = 256;
    std::vector<uint8_t> buffer(batch * kRawBytes);
    {
        // The scope closes the data track before the audio track is opened.
        std::ofstream out(set.tracks[0], std::ios::binary | std::ios::trunc);
        for (uint32_t lba = 0; lba < spec.data_sectors;) {
            size_t n = std::min<size_t>(batch, spec.data_sectors - lba);
            for (size_t i = 0; i < n; i++)
                data_sector(image, lba + uint32_t(i), &buffer[i * kRawBytes]);
            out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(n * kRawBytes));
            lba += uint32_t(n);
        }
        if (!out)
            throw std::runtime_error("discgen: cannot write " + set.tracks[0]);
    }
    if (spec.audio_sectors) {
        set.tracks.push_back(dir + "/" + stem + " (Track 2).bin");
        // The audio file starts with 150 frames (2 s) of pregap before INDEX 01.
        sheet.push_back({stem + " (Track 2).bin", "BINARY", {{2, "AUDIO", {{0, 0}, {1, 150}}}}});
        std::ofstream out(set.tracks[1], std::ios::binary | std::ios::trunc);
        for (uint32_t s = 0; s < spec.audio_sectors;) {
            size_t n = std::min<size_t>(batch, spec.audio_sectors - s);
            for (size_t i = 0; i < n; i++)
                audio_sector(s + uint32_t(i), &buffer[i * kRawBytes]);
            out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(n * kRawBytes));
            s += uint32_t(n);
        }
        if (!out)
            throw std::runtime_error("discgen: cannot write " + set.tracks[1]);
    }
    // The sheet is written last, only after both track files are written.
    write_text(set.cue, cue_text(sheet));
    return set;
}

std::string write_iso(const std::string& dir, const DiscSpec& spec, const std::string& name) {
    IsoImage image(spec);
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t user[kUserBytes];
    // Only user_data goes out, so raw_sectors are left out and Form 2 filler contributes just its
    // first 2,048 bytes.
    for (uint32_t lba = 0; lba < spec.data_sectors; lba++) {
        image.user_data(lba, user);
        out.write(reinterpret_cast<const char*>(user), kUserBytes);
    }
    if (!out)
        throw std::runtime_error("discgen: cannot write " + path);
    return path;
}

} // namespace discgen
