// Overlay capture: snapshots of guest RAM with the machine core's bitmaps of
// executed PCs and dispatch entries, written as JSON capture files that the
// code generator compiles from. A snapshot is taken when DMA is about to
// overwrite executed code, by autocapture and at shut-down; files are written
// on background threads, archived under their content hash and optionally
// recorded in a durable history.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OverlayCaptureSnapshot {
    uint8_t* ram;        // 2 MB copy
    uint32_t* dispatch;  // dispatch-entry bitmap copy
    uint32_t* executed;  // executed-PC bitmap copy
    uint32_t* pages;     // pages to write, one bit per 4 KB page
    uint32_t page_words; // words of `pages`
    uint64_t hash;       // content hash once written, else 0
    uint64_t sequence;
    uint64_t next_retry_frame;
    uint32_t attempts;
} OverlayCaptureSnapshot;

int overlay_capture_set_path(const char* path);
int overlay_capture_init(const char* dir);
int overlay_capture_set_out_dir(const char* dir);
const char* overlay_capture_path(void);
void overlay_capture_set_enabled(int on);
// 1 once the first DMA after game start has made the store active.
int overlay_capture_store_active(void);
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
// The history's game id as configured (sanitised).
const char* overlay_capture_history_game_id(void);

void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);
// Writes the whole RAM now ("shutdown-or-manual"); the _hash form returns the
// content hash, 0 on failure.
void overlay_capture_write_json(void);
uint64_t overlay_capture_write_json_hash(void);
uint32_t overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
void overlay_capture_wait_pending(void);

// Shared with autocapture.
OverlayCaptureSnapshot* capture_snapshot_create(uint32_t low, uint32_t high);
void capture_snapshot_free(OverlayCaptureSnapshot* snapshot);
uint64_t overlay_capture_write_current(const char* reason, uint32_t low, uint32_t high, int neighbours);
uint64_t write_and_commit_snapshot(uint32_t page_words, const uint32_t* pages, const uint32_t* dispatch,
                                   const uint32_t* executed, const uint8_t* ram, const char* reason, uint64_t sequence);
// Queues a snapshot to the preserve writer (which then owns it); 0 when it
// cannot be started or queued.
int overlay_capture_queue_preserve(OverlayCaptureSnapshot* snapshot);

// Content hash of capture files: FNV-1a 64 from 0x14650FB0739D0383.
uint64_t overlay_capture_fnv64(const uint8_t* bytes, size_t size);

#ifdef __cplusplus
}
#endif
