// Read-only access to version 5 CHD ("compressed hunks of data") images of
// CD-ROMs as `chdman createcd` writes them: header, hunk map, metadata chain
// and the four CD codecs. Images that need a parent are refused, and so are
// images whose hunks are not whole CD frames or that hold more than a CD can
// (100 minutes of frames), which bounds everything sized from the header.
//
// A handle is used by one thread at a time; it owns its file and one set of
// decoder states and scratch buffers, so reading a hunk allocates nothing.
#pragma once

#include <stdint.h>

#define CHD_OPEN_READ 1

#define CHD_MAKE_TAG(a, b, c, d) ((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d))
#define CDROM_TRACK_METADATA2_TAG CHD_MAKE_TAG('C', 'H', 'T', '2') // 0x43485432
#define CDROM_TRACK_METADATA_TAG CHD_MAKE_TAG('C', 'H', 'T', 'R')  // 0x43485452

enum chd_error {
    CHDERR_NONE = 0,
    CHDERR_FILE_NOT_FOUND = 1,
    CHDERR_INVALID_PARAMETER = 2,
    CHDERR_INVALID_FILE = 3, // not a CHD, or a damaged header, map or metadata chain
    CHDERR_UNSUPPORTED_VERSION = 4,
    CHDERR_REQUIRES_PARENT = 5,
    CHDERR_READ_ERROR = 6, // the file ended early or could not be read
    CHDERR_HUNK_OUT_OF_RANGE = 7,
    CHDERR_DECOMPRESSION_ERROR = 8, // codec failure or hunk CRC mismatch
    CHDERR_UNSUPPORTED_CODEC = 9,
    CHDERR_OUT_OF_MEMORY = 10,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_NOT_REGULAR_FILE = 20, // a directory, FIFO or device: refused before any read
    CHDERR_TOO_LARGE = 21,        // more hunks than 100 minutes of CD frames need
};

struct chd_header {
    uint32_t length;         // 124
    uint32_t version;        // 5
    uint32_t compression[4]; // codec tags of the four slots; 0 = empty
    uint64_t logicalbytes;
    uint64_t mapoffset;
    uint64_t metaoffset;
    uint32_t hunkbytes;
    uint32_t unitbytes;
    uint32_t hunkcount;
    uint64_t unitcount;
    uint8_t rawsha1[20];
    uint8_t sha1[20];
    uint8_t parentsha1[20];
};

struct chd_file;

// `parent` must be null: parent images are not supported.
chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** chd);
void chd_close(chd_file* chd);
const chd_header* chd_get_header(const chd_file* chd);

// Decodes one hunk (`hunkbytes` bytes) into `buffer`, checking its CRC-16.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer);

// Entry `searchindex` among the entries tagged `searchtag`. Copies at most
// `outputlen` payload bytes; `resultlen` gets the full payload length.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output, uint32_t outputlen,
                           uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags);

const char* chd_error_string(chd_error err);

// Where a hunk's bytes are stored: its resolved map type (0-3 codec slot, 4
// uncompressed, 5 copy, 6 parent), file offset (the hunk copied, for 5) and
// stored length. For diagnostics and tests that damage a file on purpose.
chd_error chd_get_hunk_location(const chd_file* chd, uint32_t hunknum, int* type, uint64_t* offset, uint32_t* length);
