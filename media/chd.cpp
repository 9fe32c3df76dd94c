// CHD v5 reader. Everything a hunk read needs (decoder states, the
// compressed-bytes buffer, the two CD stream buffers) is set up at open, so
// that a read is: one pread, one or two decoder runs, an interleave, the
// parity rebuild of stripped frames and a CRC-16 check.
//
// The file is untrusted: every offset and length from the header, the map
// and the metadata chain is checked before use, the map is refused when its
// own CRC does not match, copies may only point backwards, and a hunk whose
// decoded bytes miss their CRC-16 is an error (and is not cached by callers).
#include "media/chd.h"

#include "core/checksum.h"
#include "media/cd_sector.h"
#include "platform/regular_file.h"

#include <FLAC/stream_decoder.h>
#include <errno.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <new>
#include <string.h>
#include <vector>

namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kFrameBytes = 2448;
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;
constexpr uint32_t kMaxHunkBytes = 512 * 1024;
constexpr uint32_t kMaxMetadataEntries = 65536;
constexpr uint32_t kFlacHeaderBytes = 42;
// The most frames a CD image can store: 100 minutes, plus the padding that
// rounds each of up to 99 tracks to a multiple of 4 frames. Every table sized
// from the header (the hunk map above all) is bounded through this.
constexpr uint64_t kMaxCdFrames = CD_MAX_DISC_FRAMES + 99 * 3;

constexpr uint32_t kTagCdlz = CHD_MAKE_TAG('c', 'd', 'l', 'z');
constexpr uint32_t kTagCdzl = CHD_MAKE_TAG('c', 'd', 'z', 'l');
constexpr uint32_t kTagCdfl = CHD_MAKE_TAG('c', 'd', 'f', 'l');
constexpr uint32_t kTagCdzs = CHD_MAKE_TAG('c', 'd', 'z', 's');

enum HunkType : uint8_t {
    kCompressed0 = 0, // 0..3: codec slot
    kUncompressed = 4,
    kSelfCopy = 5,
    kParentCopy = 6,
    kUnstored = 7, // uncompressed map: hunk not stored, reads as zeros
};

struct MapEntry {
    uint8_t type;
    uint32_t length;
    uint64_t offset; // file offset; hunk number for kSelfCopy
    uint16_t crc;
};

uint16_t crc16(const uint8_t* p, size_t n) {
    return crc16_ccitt_update(0xFFFF, p, n);
}

uint64_t be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = (v << 8) | p[i];
    return v;
}

// MSB-first bit reader; reading past the end is corruption.
struct BitReader {
    const uint8_t* data;
    size_t bits;
    size_t pos = 0;
    bool overrun = false;

    uint32_t peek(int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            size_t b = pos + size_t(i);
            uint32_t bit = b < bits ? (data[b >> 3] >> (7 - (b & 7))) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
    uint32_t read(int n) {
        uint32_t v = peek(n);
        pos += size_t(n);
        if (pos > bits)
            overrun = true;
        return v;
    }
};

// The map's 16-symbol Huffman code, at most 8 bits per code, with the
// longest codes taking the smallest values.
struct MapHuffman {
    uint8_t symbol[256];
    uint8_t length[256]; // 0: no code starts with these bits

    bool build(BitReader& br) {
        uint8_t lengths[16] = {0};
        int n = 0;
        while (n < 16) {
            uint32_t v = br.read(4);
            if (v != 1) {
                lengths[n++] = uint8_t(v);
                continue;
            }
            uint32_t w = br.read(4);
            if (w == 1) {
                lengths[n++] = 1;
                continue;
            }
            uint32_t count = br.read(4) + 3;
            if (n + int(count) > 16)
                return false;
            for (uint32_t k = 0; k < count; k++)
                lengths[n++] = uint8_t(w);
        }
        if (br.overrun)
            return false;
        uint32_t per_length[9] = {0};
        for (uint8_t l : lengths) {
            if (l > 8)
                return false;
            per_length[l]++;
        }
        uint32_t first_code[9] = {0};
        uint32_t c = 0;
        for (int l = 8; l >= 1; l--) {
            first_code[l] = c;
            if (c + per_length[l] > (1u << l))
                return false;
            if (l >= 2 && ((c + per_length[l]) & 1))
                return false;
            c = (c + per_length[l]) >> 1;
        }
        memset(length, 0, sizeof length);
        uint32_t next[9];
        memcpy(next, first_code, sizeof next);
        for (int s = 0; s < 16; s++) {
            const int l = lengths[s];
            if (l == 0)
                continue;
            const uint32_t code = next[l]++;
            const uint32_t base = code << (8 - l);
            for (uint32_t k = 0; k < (1u << (8 - l)); k++) {
                if (length[base + k])
                    return false;
                symbol[base + k] = uint8_t(s);
                length[base + k] = uint8_t(l);
            }
        }
        return true;
    }

    // -1 on an invalid code or an overrun.
    int decode(BitReader& br) const {
        uint32_t bits = br.peek(8);
        if (!length[bits])
            return -1;
        br.read(length[bits]);
        return br.overrun ? -1 : symbol[bits];
    }
};

} // namespace

struct chd_file {
    FILE* file = nullptr;
    int fd = -1; // descriptor of `file`, for positioned reads
    uint64_t file_size = 0;
    chd_header header{};
    bool compressed = false;
    std::vector<MapEntry> map;
    uint32_t frames_per_hunk = 0;

    std::vector<uint8_t> compressed_buffer; // one hunk's stored bytes
    std::vector<uint8_t> sector_stream;     // frames_per_hunk x 2,352
    std::vector<uint8_t> subcode_stream;    // frames_per_hunk x 96

    z_stream inflater{};
    bool inflater_ready = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    lzma_options_lzma lzma_options{};
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
    bool flac_ready = false;

    // FLAC source: a synthetic stream header followed by the hunk's data.
    uint8_t flac_header[kFlacHeaderBytes];
    uint32_t flac_header_used = 0;
    const uint8_t* flac_data = nullptr;
    size_t flac_data_size = 0;
    size_t flac_position = 0; // in the virtual stream header + data
    uint8_t* flac_out = nullptr;
    size_t flac_out_samples = 0; // stereo pairs wanted
    size_t flac_out_done = 0;
    bool flac_failed = false;

    ~chd_file() {
        if (file)
            fclose(file);
        if (inflater_ready)
            inflateEnd(&inflater);
        lzma_end(&lzma);
        if (zstd)
            ZSTD_freeDCtx(zstd);
        if (flac)
            FLAC__stream_decoder_delete(flac);
    }
};

namespace {

bool read_at(const chd_file* chd, uint64_t offset, void* out, size_t n) {
    if (offset > chd->file_size || n > chd->file_size - offset)
        return false;
    return file_read_at(chd->fd, offset, out, n);
}

chd_error parse_header(chd_file* chd) {
    uint8_t raw[kHeaderBytes];
    if (!read_at(chd, 0, raw, 16) || memcmp(raw, "MComprHD", 8) != 0)
        return CHDERR_INVALID_FILE;
    chd_header& h = chd->header;
    h.length = uint32_t(be(raw + 8, 4));
    h.version = uint32_t(be(raw + 12, 4));
    if (h.version != 5 || h.length != kHeaderBytes)
        return CHDERR_UNSUPPORTED_VERSION;
    if (!read_at(chd, 0, raw, kHeaderBytes))
        return CHDERR_INVALID_FILE;
    for (int i = 0; i < 4; i++)
        h.compression[i] = uint32_t(be(raw + 16 + 4 * i, 4));
    h.logicalbytes = be(raw + 32, 8);
    h.mapoffset = be(raw + 40, 8);
    h.metaoffset = be(raw + 48, 8);
    h.hunkbytes = uint32_t(be(raw + 56, 4));
    h.unitbytes = uint32_t(be(raw + 60, 4));
    memcpy(h.rawsha1, raw + 64, 20);
    memcpy(h.sha1, raw + 84, 20);
    memcpy(h.parentsha1, raw + 104, 20);

    for (uint8_t b : h.parentsha1)
        if (b)
            return CHDERR_REQUIRES_PARENT;
    // A CD image's hunks are whole frames.
    if (h.hunkbytes == 0 || h.hunkbytes > kMaxHunkBytes || h.hunkbytes % kFrameBytes != 0 || h.unitbytes == 0 ||
        h.unitbytes > h.hunkbytes)
        return CHDERR_INVALID_FILE;
    const uint64_t frames_per_hunk = h.hunkbytes / kFrameBytes;
    const uint64_t hunks = h.logicalbytes / h.hunkbytes + (h.logicalbytes % h.hunkbytes != 0);
    if (hunks > (kMaxCdFrames + frames_per_hunk - 1) / frames_per_hunk)
        return CHDERR_TOO_LARGE;
    h.hunkcount = uint32_t(hunks);
    h.unitcount = (h.logicalbytes + h.unitbytes - 1) / h.unitbytes;
    // Once a slot is empty, every later one is empty too.
    for (int i = 1; i < 4; i++)
        if (h.compression[i] && !h.compression[i - 1])
            return CHDERR_INVALID_FILE;
    chd->compressed = h.compression[0] != 0;
    return CHDERR_NONE;
}

chd_error read_uncompressed_map(chd_file* chd) {
    const chd_header& h = chd->header;
    const uint64_t bytes = uint64_t(h.hunkcount) * 4;
    if (h.mapoffset > chd->file_size || bytes > chd->file_size - h.mapoffset)
        return CHDERR_INVALID_FILE;
    std::vector<uint8_t> raw(bytes);
    if (!read_at(chd, h.mapoffset, raw.data(), raw.size()))
        return CHDERR_READ_ERROR;
    chd->map.resize(h.hunkcount);
    for (uint32_t i = 0; i < h.hunkcount; i++) {
        const uint64_t block = be(&raw[size_t(i) * 4], 4);
        MapEntry& e = chd->map[i];
        e.type = block ? kUncompressed : kUnstored;
        e.length = block ? h.hunkbytes : 0;
        e.offset = block * h.hunkbytes;
        e.crc = 0;
    }
    return CHDERR_NONE;
}

struct MapFields {
    uint64_t first_offset;
    int length_bits, self_bits, parent_bits;
};

// Resolves each hunk's fields from `br` (placed just after the type symbols)
// and hands the entry to `sink`, in hunk order. False on a bad symbol or a
// stream that ends early.
template <typename Sink>
bool resolve_hunks(const chd_header& h, BitReader br, const std::vector<uint8_t>& symbols, const MapFields& f,
                   Sink&& sink) {
    uint64_t offset = f.first_offset, last_self = 0, last_parent = 0;
    const uint64_t units_per_hunk = h.hunkbytes / h.unitbytes;
    for (uint32_t i = 0; i < h.hunkcount; i++) {
        MapEntry e{};
        switch (symbols[i]) {
        case 0:
        case 1:
        case 2:
        case 3:
            e.type = symbols[i];
            e.length = br.read(f.length_bits);
            e.crc = uint16_t(br.read(16));
            e.offset = offset;
            offset += e.length;
            break;
        case 4:
            e.type = kUncompressed;
            e.length = h.hunkbytes;
            e.crc = uint16_t(br.read(16));
            e.offset = offset;
            offset += h.hunkbytes;
            break;
        case 5:
            e.type = kSelfCopy;
            e.offset = last_self = br.read(f.self_bits);
            break;
        case 6:
            e.type = kParentCopy;
            e.offset = last_parent = br.read(f.parent_bits);
            break;
        case 9:
            e.type = kSelfCopy;
            e.offset = last_self;
            break;
        case 10:
            e.type = kSelfCopy;
            e.offset = ++last_self;
            break;
        case 11:
            e.type = kParentCopy;
            e.offset = last_parent = uint64_t(i) * h.hunkbytes / h.unitbytes;
            break;
        case 12:
            e.type = kParentCopy;
            e.offset = last_parent;
            break;
        case 13:
            e.type = kParentCopy;
            e.offset = last_parent += units_per_hunk;
            break;
        default:
            return false;
        }
        if (br.overrun)
            return false;
        sink(i, e);
    }
    return true;
}

// The map's own record of a hunk, as its CRC covers it.
void expanded_record(const MapEntry& e, uint8_t r[12]) {
    r[0] = e.type;
    r[1] = uint8_t(e.length >> 16);
    r[2] = uint8_t(e.length >> 8);
    r[3] = uint8_t(e.length);
    for (int b = 0; b < 6; b++)
        r[4 + b] = uint8_t(e.offset >> (40 - 8 * b));
    r[10] = uint8_t(e.crc >> 8);
    r[11] = uint8_t(e.crc);
}

chd_error read_compressed_map(chd_file* chd) {
    const chd_header& h = chd->header;
    uint8_t mh[16];
    if (!read_at(chd, h.mapoffset, mh, sizeof mh))
        return CHDERR_INVALID_FILE;
    uint64_t stream_bytes = be(mh, 4);
    const MapFields fields{be(mh + 4, 6), mh[12], mh[13], mh[14]};
    const uint16_t map_crc = uint16_t(be(mh + 10, 2));
    if (fields.length_bits > 32 || fields.self_bits > 32 || fields.parent_bits > 32)
        return CHDERR_INVALID_FILE;
    if (h.mapoffset + 16 > chd->file_size || stream_bytes > chd->file_size - h.mapoffset - 16)
        return CHDERR_INVALID_FILE;
    // A run symbol covers at most 274 hunks with three codes of at least one
    // bit; a hunk count beyond that bound cannot be described by the stream.
    if (uint64_t(h.hunkcount) > (stream_bytes * 8 + 3) * 92)
        return CHDERR_INVALID_FILE;
    // The code lengths take at most 24 bytes, and a hunk at most 8 bits of
    // type and 48 of fields: bytes past that are never decoded, so they are
    // not read either.
    stream_bytes = std::min<uint64_t>(stream_bytes, 32 + uint64_t(h.hunkcount) * 7);

    std::vector<uint8_t> stream(stream_bytes);
    if (!read_at(chd, h.mapoffset + 16, stream.data(), stream.size()))
        return CHDERR_READ_ERROR;
    BitReader br{stream.data(), size_t(stream_bytes) * 8};
    MapHuffman code;
    if (!code.build(br))
        return CHDERR_INVALID_FILE;

    std::vector<uint8_t> symbols(h.hunkcount);
    int last = 0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < h.hunkcount; i++) {
        if (repeat > 0) {
            symbols[i] = uint8_t(last);
            repeat--;
            continue;
        }
        int s = code.decode(br);
        if (s < 0)
            return CHDERR_INVALID_FILE;
        if (s == 7) {
            int k = code.decode(br);
            if (k < 0)
                return CHDERR_INVALID_FILE;
            symbols[i] = uint8_t(last);
            repeat = uint32_t(k) + 2;
        } else if (s == 8) {
            int hi = code.decode(br), lo = code.decode(br);
            if (hi < 0 || lo < 0)
                return CHDERR_INVALID_FILE;
            symbols[i] = uint8_t(last);
            repeat = 18 + 16 * uint32_t(hi) + uint32_t(lo);
        } else {
            symbols[i] = uint8_t(s);
            last = s;
        }
    }

    // The whole map is decoded once for its CRC before the hunk table is
    // sized from it, so a damaged map costs no more than its own bytes.
    uint16_t crc = 0xFFFF;
    const bool decoded = resolve_hunks(h, br, symbols, fields, [&](uint32_t, const MapEntry& e) {
        uint8_t r[12];
        expanded_record(e, r);
        crc = crc16_ccitt_update(crc, r, sizeof r);
    });
    if (!decoded || crc != map_crc)
        return CHDERR_INVALID_FILE;
    chd->map.resize(h.hunkcount);
    resolve_hunks(h, br, symbols, fields, [&](uint32_t i, const MapEntry& e) { chd->map[i] = e; });

    // A copy must point backwards, which also bounds the chain a read follows.
    for (uint32_t i = 0; i < h.hunkcount; i++) {
        const MapEntry& e = chd->map[i];
        if (e.type == kSelfCopy && e.offset >= i)
            return CHDERR_INVALID_FILE;
        if (e.type < kUncompressed && (e.length > h.hunkbytes || !h.compression[e.type]))
            return CHDERR_INVALID_FILE;
    }
    return CHDERR_NONE;
}

// --- Stream decoders -------------------------------------------------------

bool inflate_exact(chd_file* chd, const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
    z_stream& z = chd->inflater;
    if (inflateReset(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = uInt(n);
    z.next_out = dst;
    z.avail_out = uInt(want);
    int rc = inflate(&z, Z_FINISH);
    return rc == Z_STREAM_END && z.total_out == want;
}

bool lzma_exact(chd_file* chd, const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
    // Re-initialising the same filter chain reuses the decoder's memory.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &chd->lzma_options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&chd->lzma, filters) != LZMA_OK)
        return false;
    lzma_stream& s = chd->lzma;
    s.next_in = src;
    s.avail_in = n;
    s.next_out = dst;
    s.avail_out = want;
    // The stream has no end marker: a full output buffer is the normal end.
    while (s.avail_out > 0) {
        const size_t before = s.avail_out + s.avail_in;
        lzma_ret rc = lzma_code(&s, s.avail_in ? LZMA_RUN : LZMA_FINISH);
        if (rc == LZMA_STREAM_END)
            break;
        if (rc != LZMA_OK || s.avail_out + s.avail_in == before)
            return false;
    }
    return s.avail_out == 0;
}

bool zstd_exact(chd_file* chd, const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
    size_t got = ZSTD_decompressDCtx(chd->zstd, dst, want, src, n);
    return !ZSTD_isError(got) && got == want;
}

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* ctx) {
    chd_file* chd = static_cast<chd_file*>(ctx);
    const size_t total = chd->flac_header_used + chd->flac_data_size;
    if (chd->flac_position >= total) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    size_t n = std::min(*bytes, total - chd->flac_position);
    for (size_t i = 0; i < n; i++) {
        const size_t p = chd->flac_position + i;
        buffer[i] = p < chd->flac_header_used ? chd->flac_header[p] : chd->flac_data[p - chd->flac_header_used];
    }
    chd->flac_position += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* ctx) {
    *offset = static_cast<chd_file*>(ctx)->flac_position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* ctx) {
    chd_file* chd = static_cast<chd_file*>(ctx);
    const uint32_t n = frame->header.blocksize;
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        n > chd->flac_out_samples - chd->flac_out_done) {
        chd->flac_failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* out = chd->flac_out + chd->flac_out_done * 4;
    for (uint32_t i = 0; i < n; i++) {
        const uint16_t l = uint16_t(buffer[0][i]), r = uint16_t(buffer[1][i]);
        out[0] = uint8_t(l >> 8);
        out[1] = uint8_t(l);
        out[2] = uint8_t(r >> 8);
        out[3] = uint8_t(r);
        out += 4;
    }
    chd->flac_out_done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* ctx) {
    static_cast<chd_file*>(ctx)->flac_failed = true;
}

// Decodes the sector stream of a `cdfl` hunk as big-endian 16-bit stereo;
// returns the number of source bytes the FLAC frames took, or -1.
long flac_decode(chd_file* chd, const uint8_t* src, size_t n, uint8_t* dst, size_t samples) {
    if (!chd->flac_ready)
        return -1;
    // `chdman` strips the stream header; supply one when it is missing.
    chd->flac_header_used = (n >= 4 && memcmp(src, "fLaC", 4) == 0) ? 0 : kFlacHeaderBytes;
    chd->flac_data = src;
    chd->flac_data_size = n;
    chd->flac_position = 0;
    chd->flac_out = dst;
    chd->flac_out_samples = samples;
    chd->flac_out_done = 0;
    chd->flac_failed = false;
    if (!FLAC__stream_decoder_reset(chd->flac))
        return -1;
    // Each call decodes a metadata block or one frame; a frame holds at
    // least one sample, so this bound is never the limiting one on a good
    // stream and keeps a hostile one from spinning.
    for (size_t guard = 0; chd->flac_out_done < samples && guard < samples + 8; guard++) {
        if (!FLAC__stream_decoder_process_single(chd->flac) || chd->flac_failed)
            return -1;
        FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(chd->flac);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED)
            break;
    }
    if (chd->flac_out_done != samples || chd->flac_failed)
        return -1;
    FLAC__uint64 position = 0;
    if (!FLAC__stream_decoder_get_decode_position(chd->flac, &position) || position < chd->flac_header_used ||
        position - chd->flac_header_used > n)
        return -1;
    return long(position - chd->flac_header_used);
}

// --- CD codecs ------------------------------------------------------------

void interleave_frames(chd_file* chd, uint8_t* out) {
    for (uint32_t f = 0; f < chd->frames_per_hunk; f++) {
        memcpy(out + size_t(f) * kFrameBytes, &chd->sector_stream[size_t(f) * kSectorBytes], kSectorBytes);
        memcpy(out + size_t(f) * kFrameBytes + kSectorBytes, &chd->subcode_stream[size_t(f) * kSubcodeBytes],
               kSubcodeBytes);
    }
}

chd_error decode_cd_hunk(chd_file* chd, uint32_t codec, const uint8_t* src, size_t n, uint8_t* out) {
    const uint32_t frames = chd->frames_per_hunk;
    uint8_t* sectors = chd->sector_stream.data();
    uint8_t* subcode = chd->subcode_stream.data();
    const size_t sector_bytes = size_t(frames) * kSectorBytes, subcode_bytes = size_t(frames) * kSubcodeBytes;

    if (codec == kTagCdfl) {
        long used = flac_decode(chd, src, n, sectors, size_t(frames) * 588);
        if (used < 0 || !inflate_exact(chd, src + used, n - size_t(used), subcode, subcode_bytes))
            return CHDERR_DECOMPRESSION_ERROR;
        interleave_frames(chd, out);
        return CHDERR_NONE;
    }

    const size_t flag_bytes = (frames + 7) / 8;
    const size_t length_bytes = chd->header.hunkbytes < 65536 ? 2 : 3;
    const size_t header = flag_bytes + length_bytes;
    if (n < header)
        return CHDERR_DECOMPRESSION_ERROR;
    const size_t base_length = size_t(be(src + flag_bytes, int(length_bytes)));
    if (base_length > n - header)
        return CHDERR_DECOMPRESSION_ERROR;
    const uint8_t* base = src + header;
    const uint8_t* sub = base + base_length;
    const size_t sub_length = n - header - base_length;

    bool ok;
    if (codec == kTagCdlz)
        ok = lzma_exact(chd, base, base_length, sectors, sector_bytes) &&
             inflate_exact(chd, sub, sub_length, subcode, subcode_bytes);
    else if (codec == kTagCdzl)
        ok = inflate_exact(chd, base, base_length, sectors, sector_bytes) &&
             inflate_exact(chd, sub, sub_length, subcode, subcode_bytes);
    else
        ok = zstd_exact(chd, base, base_length, sectors, sector_bytes) &&
             zstd_exact(chd, sub, sub_length, subcode, subcode_bytes);
    if (!ok)
        return CHDERR_DECOMPRESSION_ERROR;

    // Frames whose sync and parity the encoder dropped get them back.
    for (uint32_t f = 0; f < frames; f++) {
        if (!(src[f / 8] & (1u << (f % 8))))
            continue;
        uint8_t* sector = sectors + size_t(f) * kSectorBytes;
        memcpy(sector, cd_sector_sync_pattern, sizeof cd_sector_sync_pattern);
        cd_sector_write_parity(sector);
    }
    interleave_frames(chd, out);
    return CHDERR_NONE;
}

chd_error setup_decoders(chd_file* chd) {
    const chd_header& h = chd->header;
    chd->frames_per_hunk = h.hunkbytes / kFrameBytes; // whole frames, checked with the header
    try {
        chd->compressed_buffer.resize(h.hunkbytes);
        chd->sector_stream.resize(size_t(chd->frames_per_hunk) * kSectorBytes);
        chd->subcode_stream.resize(size_t(chd->frames_per_hunk) * kSubcodeBytes);
    } catch (const std::bad_alloc&) {
        return CHDERR_OUT_OF_MEMORY;
    }
    if (!chd->compressed)
        return CHDERR_NONE;
    if (inflateInit2(&chd->inflater, -15) != Z_OK)
        return CHDERR_OUT_OF_MEMORY;
    chd->inflater_ready = true;
    lzma_lzma_preset(&chd->lzma_options, 0);
    chd->lzma_options.lc = 3;
    chd->lzma_options.lp = 0;
    chd->lzma_options.pb = 2;
    // Any dictionary that holds one hunk's sector stream decodes it.
    chd->lzma_options.dict_size = std::max<uint32_t>(chd->frames_per_hunk * kSectorBytes, LZMA_DICT_SIZE_MIN);
    chd->zstd = ZSTD_createDCtx();
    chd->flac = FLAC__stream_decoder_new();
    if (!chd->zstd || !chd->flac)
        return CHDERR_OUT_OF_MEMORY;
    if (FLAC__stream_decoder_init_stream(chd->flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                         nullptr, flac_error, chd) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return CHDERR_OUT_OF_MEMORY;
    chd->flac_ready = true;

    // Stream header for `cdfl`: 44,100 Hz, 2 channels, 16 bits, fixed block size.
    uint32_t block = chd->frames_per_hunk * 588;
    while (block > 2352)
        block /= 2;
    static const uint8_t head[8] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    memset(chd->flac_header, 0, sizeof chd->flac_header);
    memcpy(chd->flac_header, head, sizeof head);
    chd->flac_header[8] = chd->flac_header[10] = uint8_t(block >> 8);
    chd->flac_header[9] = chd->flac_header[11] = uint8_t(block);
    static const uint8_t format[4] = {0x0A, 0xC4, 0x42, 0xF0};
    memcpy(chd->flac_header + 18, format, sizeof format);
    return CHDERR_NONE;
}

} // namespace

chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** out) {
    if (!out)
        return CHDERR_INVALID_PARAMETER;
    *out = nullptr;
    if (!filename || mode != CHD_OPEN_READ)
        return CHDERR_INVALID_PARAMETER;
    if (parent)
        return CHDERR_UNSUPPORTED_VERSION;
    chd_file* chd = new (std::nothrow) chd_file;
    if (!chd)
        return CHDERR_OUT_OF_MEMORY;
    chd_error err = CHDERR_NONE;
    struct stat st;
    // A directory, FIFO or device is refused without blocking or reading.
    chd->file = regular_file_open(filename, nullptr);
    if (!chd->file) {
        if (stat(filename, &st) != 0)
            err = errno == ENOENT || errno == ENOTDIR ? CHDERR_FILE_NOT_FOUND : CHDERR_READ_ERROR;
        else
            err = S_ISREG(st.st_mode) ? CHDERR_READ_ERROR : CHDERR_NOT_REGULAR_FILE;
    } else if (fstat(chd->fd = fileno(chd->file), &st) != 0) {
        err = CHDERR_READ_ERROR;
    } else {
        chd->file_size = uint64_t(st.st_size);
        err = parse_header(chd);
        if (err == CHDERR_NONE) {
            try {
                err = chd->compressed ? read_compressed_map(chd) : read_uncompressed_map(chd);
            } catch (const std::bad_alloc&) {
                err = CHDERR_OUT_OF_MEMORY;
            }
        }
        if (err == CHDERR_NONE)
            err = setup_decoders(chd);
    }
    if (err != CHDERR_NONE) {
        delete chd;
        return err;
    }
    *out = chd;
    return CHDERR_NONE;
}

void chd_close(chd_file* chd) {
    delete chd;
}

const chd_header* chd_get_header(const chd_file* chd) {
    return chd ? &chd->header : nullptr;
}

chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer) {
    if (!chd || !buffer)
        return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.hunkcount)
        return CHDERR_HUNK_OUT_OF_RANGE;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t hunk_bytes = chd->header.hunkbytes;

    // Copies point strictly backwards (checked at open), so this ends.
    const MapEntry* e = &chd->map[hunknum];
    while (e->type == kSelfCopy)
        e = &chd->map[e->offset];

    switch (e->type) {
    case kUnstored:
        memset(out, 0, hunk_bytes);
        return CHDERR_NONE;
    case kParentCopy:
        return CHDERR_REQUIRES_PARENT;
    case kUncompressed:
        if (!read_at(chd, e->offset, out, hunk_bytes))
            return CHDERR_READ_ERROR;
        // The uncompressed map form carries no CRC.
        if (chd->compressed && crc16(out, hunk_bytes) != e->crc)
            return CHDERR_DECOMPRESSION_ERROR;
        return CHDERR_NONE;
    default: {
        const uint32_t codec = chd->header.compression[e->type];
        if (codec != kTagCdlz && codec != kTagCdzl && codec != kTagCdfl && codec != kTagCdzs)
            return CHDERR_UNSUPPORTED_CODEC;
        if (!read_at(chd, e->offset, chd->compressed_buffer.data(), e->length))
            return CHDERR_READ_ERROR;
        chd_error err = decode_cd_hunk(chd, codec, chd->compressed_buffer.data(), e->length, out);
        if (err != CHDERR_NONE)
            return err;
        if (crc16(out, hunk_bytes) != e->crc)
            return CHDERR_DECOMPRESSION_ERROR;
        return CHDERR_NONE;
    }
    }
}

chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output, uint32_t outputlen,
                           uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags) {
    if (!chd)
        return CHDERR_INVALID_PARAMETER;
    uint64_t offset = chd->header.metaoffset;
    uint32_t seen = 0;
    for (uint32_t step = 0; offset != 0; step++) {
        if (step >= kMaxMetadataEntries)
            return CHDERR_INVALID_FILE; // a chain this long is a cycle
        uint8_t h[16];
        if (!read_at(chd, offset, h, sizeof h))
            return CHDERR_INVALID_FILE;
        const uint32_t tag = uint32_t(be(h, 4));
        const uint8_t flags = h[4];
        const uint32_t length = uint32_t(be(h + 5, 3));
        const uint64_t next = be(h + 8, 8);
        if (tag == searchtag && seen++ == searchindex) {
            const uint32_t n = std::min(length, outputlen);
            if (n && (!output || !read_at(chd, offset + 16, output, n)))
                return output ? CHDERR_INVALID_FILE : CHDERR_INVALID_PARAMETER;
            if (resultlen)
                *resultlen = length;
            if (resulttag)
                *resulttag = tag;
            if (resultflags)
                *resultflags = flags;
            return CHDERR_NONE;
        }
        offset = next;
    }
    return CHDERR_METADATA_NOT_FOUND;
}

chd_error chd_get_hunk_location(const chd_file* chd, uint32_t hunknum, int* type, uint64_t* offset, uint32_t* length) {
    if (!chd || !type || !offset || !length)
        return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.hunkcount)
        return CHDERR_HUNK_OUT_OF_RANGE;
    const MapEntry& e = chd->map[hunknum];
    *type = e.type == kUnstored ? int(kUncompressed) : int(e.type);
    *offset = e.offset;
    *length = e.length;
    return CHDERR_NONE;
}

const char* chd_error_string(chd_error err) {
    switch (err) {
    case CHDERR_NONE:
        return "no error";
    case CHDERR_FILE_NOT_FOUND:
        return "file not found";
    case CHDERR_INVALID_PARAMETER:
        return "invalid parameter";
    case CHDERR_INVALID_FILE:
        return "invalid or damaged CHD file";
    case CHDERR_UNSUPPORTED_VERSION:
        return "unsupported CHD version";
    case CHDERR_REQUIRES_PARENT:
        return "CHD requires a parent";
    case CHDERR_READ_ERROR:
        return "read error";
    case CHDERR_HUNK_OUT_OF_RANGE:
        return "hunk out of range";
    case CHDERR_DECOMPRESSION_ERROR:
        return "decompression error";
    case CHDERR_UNSUPPORTED_CODEC:
        return "unsupported codec";
    case CHDERR_OUT_OF_MEMORY:
        return "out of memory";
    case CHDERR_METADATA_NOT_FOUND:
        return "metadata not found";
    case CHDERR_NOT_REGULAR_FILE:
        return "not a regular file";
    case CHDERR_TOO_LARGE:
        return "more data than a CD holds (over 100 minutes)";
    }
    return "unknown error";
}
