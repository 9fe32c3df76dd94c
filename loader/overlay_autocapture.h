// Autocapture: once per displayed frame, decides whether the guest spends
// enough time in code without native support to be worth a new capture,
// writes it on a background thread and asks the code provider to compile
// from it, backing off when requests bring no new native functions.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick(void);
void overlay_autocapture_shutdown(void);

void overlay_autocapture_get_status(int* out_enabled, uint32_t* out_triggers, uint64_t* out_last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* out_backoff, uint32_t* out_futile);
const char* overlay_autocapture_gate_name(void);
uint32_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* out_store_active, int* out_writer_state, int* out_job_present,
                                   uint32_t* out_job_attempts, uint64_t* out_signature_pending,
                                   uint32_t* out_provider_attempts);

// For the capture shut-down hand-off: the pending job after its writer was
// joined, or null; ownership passes to the caller.
struct OverlayCaptureSnapshot* overlay_autocapture_take_job(int* out_written);

#ifdef __cplusplus
}
#endif
