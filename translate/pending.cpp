// Stand-ins for text-translation services whose modules are not built yet:
// with no tables loaded there is nothing to patch.
#include "translate/text_xlate.h"

#include <stdio.h>
#include <string.h>

namespace {

// The language asked for last; the stats report it.
char s_language[32] = "";

void remember_language(const char* language) {
    snprintf(s_language, sizeof s_language, "%s", language ? language : "");
}

} // namespace

extern "C" {

void text_xlate_vram_upload(uint32_t, uint32_t, uint32_t, uint32_t) {}

void text_xlate_on_dispatch(CPUState*, uint32_t) {}

// No tables exist to load.
void text_xlate_init(const char*, const char* language) {
    remember_language(language);
}
void text_xlate_set_language(const char* language) {
    remember_language(language);
}

// The diagnostics of a module with no tables, captures or patches.
int text_xlate_debug_json(const char* sub, char* buf, int cap) {
    if (!buf || cap < 1)
        return 0;
    if (!sub || strcmp(sub, "stats") == 0) {
        // The language is a short setting; keep only characters that need no
        // escaping in a JSON string.
        char lang[sizeof s_language];
        size_t n = 0;
        for (const char* p = s_language; *p; p++)
            if ((unsigned char)*p >= 0x20 && *p != '"' && *p != '\\')
                lang[n++] = *p;
        lang[n] = '\0';
        return snprintf(buf, size_t(cap),
                        "{\"lang\":\"%s\",\"apply\":false,\"capture\":false,\"table_entries\":0,"
                        "\"distinct_captured\":0,\"calls\":0,\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,"
                        "\"glyph_pending\":0,\"vram_patches\":0,\"vram_applied\":0,\"msg_inplace\":0,"
                        "\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}",
                        lang);
    }
    if (strcmp(sub, "reload") == 0)
        return snprintf(buf, size_t(cap), "{\"reloaded\":true,\"entries\":0}");
    if (strcmp(sub, "vpatch") == 0)
        return snprintf(buf, size_t(cap), "{\"applied_now\":0,\"patches\":[]}");
    return snprintf(buf, size_t(cap), "[]");
}

} // extern "C"
