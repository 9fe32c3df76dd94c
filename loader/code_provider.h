// Backend choice and the code provider: which compiler backend's cache the
// run wants (gcc or tcc), and the record through which autocapture asks for
// compilation. No compiler runs inside the runtime: the autocompile entry
// points keep their configuration and answer as an idle compiler that
// accepts no request; the toolkit compiles captures outside the runtime.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_AUTO = 2, OVERLAY_BACKEND_TCC = 3, OVERLAY_BACKEND_AUTO_NO_GCC = 4 };

typedef struct CodeProvider {
    const char* name;
    int (*configured)(void);
    int (*request)(void); // non-zero: accepted
    int (*busy)(void);
    void (*poll_main)(void);
} CodeProvider;

const char* overlay_backend_name(int backend);
// Resolves `want` ("gcc", "tcc", "auto-no-gcc", anything else auto) against
// PSX_OVERLAY_BACKEND and the tool chain; 1 (gcc) or 3 (tcc), made active.
int overlay_backend_resolve(const char* want, int gcc_available);
int overlay_backend_active(void);
int code_provider_init(const char* want, int gcc_available);
const CodeProvider* code_provider_active(void);

void autocompile_configure(const char* command, const char* working_dir);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
// 1 when gcc, cc or clang is on PATH; looked up once.
int autocompile_toolchain_available(void);
int autocompile_status_json(char* out, int size);

#ifdef __cplusplus
}
#endif
