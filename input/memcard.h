// Memory-card images: two raw 131,072-byte files (1,024 frames of 128
// bytes), bound at start-up, created formatted when missing, and rewritten
// whole, atomically, after every sector the guest writes. A file that exists
// but cannot be read as a card is never replaced: its slot stays empty.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMCARD_SIZE 131072
#define MEMCARD_FRAME 128
#define MEMCARD_FRAMES 1024
#define MEMCARD_PATH_MAX 512

typedef struct MemcardSlotConfig {
    const char* path; // null or empty: "<dir>/card<N>.mcd"
    int32_t enabled;
} MemcardSlotConfig;

typedef struct MemcardConfig {
    MemcardSlotConfig slot[2];
} MemcardConfig;

// Binds both slots; prints one line per slot and appends it to
// "<dir>/writable-state.log". Either argument may be null. Only a card file
// that does not exist is created; one that cannot be read (no permission, an
// I/O error, not a regular file) or is not exactly 131,072 bytes leaves its
// slot empty with "memcard: <path>: <reason>; card not inserted". A card
// without write permission is inserted read-only: guest writes are refused.
void memcard_init_slots(const char* dir, const MemcardConfig* cfg);
void memcard_init(const char* dir);
// Fills a 131,072-byte buffer with a freshly formatted card.
void memcard_format(uint8_t* image);
// 0 on success, -1 on any failure (the old file, if any, is kept).
int memcard_format_file(const char* path);

int memcard_is_present(int slot);
// -1 for a bad slot or sector, or an unbound slot.
int memcard_read_sector(int slot, int sector, uint8_t* out);
// -1 also for a read-only card (reported once).
int memcard_write_sector(int slot, int sector, const uint8_t* in);
// Rewrites the slot's file when dirty; a failure keeps it dirty.
void memcard_flush(int slot);
// Flushes both slots and syncs each bound file to disk: the end of a
// session. A slot whose sector writes still cannot be written says so once
// per count, "memory card <slot>: <N> sector writes were not saved
// (<reason>)" on standard error, and without the reason on the on-screen
// display for MEMCARD_UNSAVED_MESSAGE_MS.
void memcard_flush_all(void);
#define MEMCARD_UNSAVED_MESSAGE_MS 3000
// Sector writes of the slot that its file does not hold yet.
uint32_t memcard_unsaved_writes(int slot);

// What the launcher shows for a card file.
typedef struct MemcardSummary {
    int32_t exists;
    int32_t valid;
    int32_t used_blocks;
    int32_t total_blocks; // always 15
    uint8_t used[15];     // blocks 1 to 15
    int64_t mtime;        // seconds since the epoch; 0 when unknown
    int64_t bytes_read;
} MemcardSummary;

// -1 when out is null; otherwise 0 with the outcome in the record.
int memcard_summary_path(const char* path, MemcardSummary* out);
// Copies the image out; -1 for a bad slot, a null buffer or an unbound slot.
int memcard_export_raw(int slot, uint8_t* out);
// Loads an image and writes it to the slot's file at once: -1 for a bad
// slot, a null buffer, an empty path, or a failed write (the image is then
// loaded and stays dirty).
int memcard_import_raw(int slot, const uint8_t* in);
// Moves the bound cards to "<dir>/card<N>.mcd" and writes them there; an
// unbound slot only takes the new path. -1 for a null, empty or too long
// directory, with nothing changed.
int memcard_rebind_dir(const char* dir);
// Replaces each non-empty path; no file access. -1, with nothing changed,
// when a path is too long.
int memcard_rebind_paths(const char* path0, const char* path1);
// Reloads both images from their paths.
int memcard_reload_bound(void);
// Copies min(size, 131,072 - offset) bytes of a bound image; returns the count.
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t size, uint8_t* out);

// Creates the directory and its parents (mode 0755); errors are ignored.
void ensure_dir(const char* path);

// For tests: replaces how card files are opened for reading (null restores
// the regular-file open). The seam returns null with errno set on failure.
void memcard_set_open_seam(FILE* (*open)(const char* path));

// For tests and tools: the slot's state; each out-pointer may be null.
int memcard_debug_info(int slot, const char** path, uint8_t magic[2], int* bound, int* dirty);

#ifdef __cplusplus
}
#endif
