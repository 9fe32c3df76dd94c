// The translation-table reader: one table file in a game's "translations"
// folder, loaded as main loads it, then everything the load built put to
// work: a replaced string argument, the fixed-address passes over RAM, a
// VRAM upload, and every diagnostic answer.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "debug/text_buffer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/fuzz/fuzz_support.h"
#include "translate/text_xlate.h"

#include <string.h>

#include <string>

namespace {

using fuzz::Outcome;

// Text that seed tables translate or use as label sources: あい at
// 0x80100001 after a 00 byte, zeros elsewhere.
void reset_ram() {
    uint8_t* ram = memory_get_ram_ptr();
    memset(ram, 0, PSX_RAM_SIZE);
    const uint8_t ai[] = {0x82, 0xA0, 0x82, 0xA2, 0x00};
    memcpy(ram + 0x100001, ai, sizeof ai);
}

Outcome xlate_table(const uint8_t* data, size_t size) {
    fuzz::toml_pieces_for(data, size);
    static const bool vram_ready = [] {
        gr_set_backend(0);
        gpu_init();
        return true;
    }();
    (void)vram_ready;
    const std::string dir = fuzz::fresh_dir("xlate");
    fuzz::fresh_dir("xlate/translations");
    fuzz::write_file(dir + "/translations/table.toml", data, size);
    reset_ram();
    text_xlate_init(dir.c_str(), "en");

    CPUState cpu = {};
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[4] = 0x80100001u;
    for (int r = 5; r <= 7; r++)
        cpu.gpr[r] = 0xFFFFFFFFu;
    text_xlate_on_dispatch(&cpu, 0x80010000u);
    // Within 512 calls one runs the fixed-address passes.
    cpu.gpr[4] = 0xFFFFFFFFu;
    for (int i = 0; i < 512; i++)
        text_xlate_on_dispatch(&cpu, 0x80010000u);
    text_xlate_vram_upload(0, 0, 1024, 512);

    static char answer[1 << 16];
    bool armed = false;
    for (const char* sub : {"stats", "glyph", "vpatch", "todo"}) {
        const int needed = text_xlate_debug_json(sub, answer, int(sizeof answer));
        const size_t length = strnlen(answer, sizeof answer);
        FUZZ_REQUIRE("xlate_table", length < sizeof answer);
        FUZZ_REQUIRE("xlate_table", needed >= int(length));
        // A label's text from the table reaches a tool's terminal escaped.
        const std::string_view text(answer, length);
        FUZZ_REQUIRE("xlate_table", text_shown(text, (size_t)-1) == text);
        if (strcmp(sub, "stats") == 0)
            armed = strstr(answer, "\"apply\":true") != nullptr;
    }
    return armed ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(xlate_table, xlate_table);

} // namespace
