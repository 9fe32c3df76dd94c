// Freeze dumps: the fatal one that this program writes once per run, and the
// policy a watchdog can use to decide when a freeze dump is worth taking.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies a non-empty backend name (at most 31 characters) for dump names.
void freeze_heartbeat_start(const char* backend);

// Writes the fatal freeze dump "psx_freeze_dump_<backend>_<secs>_<seq>.json"
// into the working directory; only the first call of a run writes.
void freeze_heartbeat_fatal_dump(const char* reason);

// Formats the dump's file name; 1 when it fits in `cap`, else 0.
int freeze_dump_format_path(char* buf, uint64_t cap, const char* backend, int64_t epoch_seconds, uint32_t sequence);

// Owned by the watchdog that drives it.
typedef struct FreezeDumpPolicy {
    uint32_t dumps_written;
    uint32_t dumps_failed;
    uint32_t suppressed;
    uint32_t healthy_streak;
    uint32_t episode_kind;
    uint32_t pending_kind;
    uint32_t failures_other;
    uint32_t failures_kind1;
    uint32_t done_other;
    uint32_t done_kind1;
    uint32_t episode_active;
} FreezeDumpPolicy;

// Feeds one observation (kind 0 healthy; 1, 2, 3, 5 wedges; others ignored).
// Returns 1 when the caller should take a dump now and report the result.
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int busy);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);

#ifdef __cplusplus
}
#endif
