// Memory-card images: two raw 131,072-byte files (1,024 frames of 128
// bytes), bound at start-up, created formatted when missing, and rewritten
// whole, atomically, after every sector the guest writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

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
// "<dir>/writable-state.log". Either argument may be null.
void memcard_init_slots(const char* dir, const MemcardConfig* cfg);
void memcard_init(const char* dir);
// Fills a 131,072-byte buffer with a freshly formatted card.
void memcard_format(uint8_t* image);
// 0 on success, -1 on any failure (the old file, if any, is kept).
int memcard_format_file(const char* path);

int memcard_is_present(int slot);
// -1 for a bad slot or sector, or an unbound slot.
int memcard_read_sector(int slot, int sector, uint8_t* out);
int memcard_write_sector(int slot, int sector, const uint8_t* in);
// Rewrites the slot's file when dirty; a failure keeps it dirty.
void memcard_flush(int slot);
// Flushes both slots and syncs each bound file to disk.
void memcard_flush_all(void);

// Creates the directory and its parents (mode 0755); errors are ignored.
void ensure_dir(const char* path);

// For tests and tools: the slot's state; each out-pointer may be null.
int memcard_debug_info(int slot, const char** path, uint8_t magic[2], int* bound, int* dirty);

#ifdef __cplusplus
}
#endif
