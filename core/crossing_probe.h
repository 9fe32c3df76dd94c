// Crossing probe and dispatch-site records: JSON sections of the run report.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Each appends its report keys to buf (at most cap bytes) and returns the
// length written; 0 = nothing to report.
int dirty_ram_re954_json(char* buf, int cap);
int dirty_ram_xprobe_json(char* buf, int cap);

#ifdef __cplusplus
}
#endif
