// Readers that need the machine behind them: savestate slot files, the debug
// server's request line, the MDEC's coded stream and memory-card files.
#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/timers.h"
#include "debug/debug_commands.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/trace_ranges.h"
#include "gpu/gpu.h"
#include "gpu/gte/gte.h"
#include "gpu/renderer.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "media/cdrom.h"
#include "media/dma.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "snapshot/boot_state.h"
#include "snapshot/digest.h"
#include "snapshot/savestate.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/power_on.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

using fuzz::Outcome;

// What the seed slot files were saved for.
constexpr uint32_t kBiosChecksum = 0x1234ABCDu;
constexpr uint32_t kEntryPc = 0x80010000u;

const std::string& bios_path() {
    static const std::string path = [] {
        const std::vector<uint8_t> bios(PSX_BIOS_SIZE, 0);
        return fuzz::write_file(fuzz::scratch_dir() + "/machine_bios.bin", bios.data(), bios.size());
    }();
    return path;
}

void reset_machine(CPUState* cpu) {
    test_support::power_on(bios_path().c_str(), cpu);
}

struct MachineDigest {
    uint32_t parts[9];
    CPUState cpu;
    bool operator==(const MachineDigest& o) const {
        return memcmp(parts, o.parts, sizeof parts) == 0 && memcmp(&cpu, &o.cpu, sizeof cpu) == 0;
    }
};

MachineDigest digest(const CPUState& cpu) {
    return {{netplay_core_digest(&cpu), netplay_av_digest(), netplay_spu_digest(), netplay_mdec_digest(),
             netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
             netplay_sio_digest()},
            cpu};
}

// The machine of the savestate harness: powered on once per process. A
// refused load has put the machine back itself (which the harness checks);
// an accepted one is undone from the restore point the load took of the
// pristine machine, as a refusal after the apply would undo it.
struct Pristine {
    CPUState cpu;
    MachineDigest digest;
};

const Pristine& pristine(CPUState* cpu) {
    static Pristine* p = [cpu] {
        reset_machine(cpu);
        return new Pristine{*cpu, digest(*cpu)};
    }();
    return *p;
}

// The input as slot 1's file, taken through the steps of a slot load: the
// header check the menu shows and the preflight of the resume context (on
// the input's bytes: the file is read once per run, by the load), then the
// file loaded into the machine.
Outcome savestate(const uint8_t* data, size_t size) {
    static CPUState cpu;
    static std::string dir;
    if (dir.empty()) {
        dir = fuzz::fresh_dir("states");
        savestate_configure(dir.c_str(), kBiosChecksum, kEntryPc, "scph1001", 0);
    }
    const Pristine& machine = pristine(&cpu);
    char path[600];
    FUZZ_REQUIRE("savestate", savestate_slot_path(0, path, sizeof path));
    fuzz::write_file(path, data, size);

    char reason[256];
    boot_state_check_buffer(data, size, kBiosChecksum, kEntryPc, reason, sizeof reason);
    uint32_t pc = 0, sp = 0, ra = 0;
    boot_state_peek_cpu_context_buffer(data, size, &pc, &sp, &ra);
    const uint64_t applies = boot_state_applies_begun();
    if (!boot_state_load(path, kBiosChecksum, kEntryPc, &cpu)) {
        // A refusal before the apply never touches the machine; one during
        // or after it must have put every part of it back.
        if (boot_state_applies_begun() != applies)
            FUZZ_REQUIRE("savestate", digest(cpu) == machine.digest);
        else
            FUZZ_REQUIRE("savestate", memcmp(&cpu, &machine.cpu, sizeof cpu) == 0);
        return fuzz::kRefused;
    }
    FUZZ_REQUIRE("savestate", boot_state_undo_last_load(&cpu));
    cpu = machine.cpu;
    return fuzz::kAccepted;
}
FUZZ_HARNESS(savestate, savestate);

// The input up to its first newline is one request line, as the transport
// hands it over. "quit" ends the process by design and is left out.
Outcome debug_request(const uint8_t* data, size_t size) {
    static CPUState cpu;
    static bool ready = false;
    if (!ready) {
        ready = true;
        reset_machine(&cpu);
        debug_server_allocate_rings();
        debug_server_set_debug_dir(fuzz::fresh_dir("debug").c_str());
        debug_server_reply_prepare();
        debug_server_set_cpu(&cpu);
    }
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
    if (line.size() > DEBUG_REQUEST_MAX || line.find("quit") != std::string::npos)
        return fuzz::kRefused;
    debug_server_dispatch(line.c_str());
    uint64_t length = 0;
    const char* reply = debug_server_reply(&length);
    if (!reply)
        return fuzz::kRefused;
    FUZZ_REQUIRE("debug_request", strlen(reply) == length);
    return strstr(reply, "\"ok\":true") ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(debug_request, debug_request);

// The input as a trace-range text ("lo,hi;lo,hi"), parsed into a table of
// four: a count never past the table, every range masked and not empty.
Outcome trace_ranges(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return fuzz::kRefused;
    DebugTraceRange out[4];
    const int n = psx_debug_parse_trace_ranges(text.c_str(), out, 4);
    FUZZ_REQUIRE("trace_ranges", n >= -2 && n <= 4);
    for (int i = 0; i < n; i++)
        FUZZ_REQUIRE("trace_ranges", out[i].lo < out[i].hi && out[i].hi <= 0x1FFFFFFFu);
    return n > 0 ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(trace_ranges, trace_ranges);

// The input as little-endian words fed to DMA channel 0 (commands, tables
// and coded blocks, as a movie's sectors bring them), the output drained
// through channel 1 whenever the decoder holds some.
Outcome mdec_stream(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        mdec_init();
    }
    mdec_write(0x1F801824u, 0x80000000u); // reset
    mdec_write(0x1F801824u, 0x60000000u); // both DMA requests on
    std::vector<uint32_t> words(size / 4);
    if (!words.empty())
        memcpy(words.data(), data, words.size() * 4);
    static uint32_t out[8192];
    uint32_t drained = 0;
    size_t at = 0;
    while (at < words.size()) {
        const uint32_t taken = mdec_dma_write_words(words.data() + at, uint32_t(words.size() - at));
        FUZZ_REQUIRE("mdec_stream", taken <= words.size() - at);
        at += taken;
        uint32_t got = 0;
        while (mdec_dma_read_ready()) {
            const uint32_t n = mdec_dma_read_words(out, 8192);
            if (n == 0)
                break;
            got += n;
        }
        drained += got;
        if (taken == 0 && got == 0)
            break; // the decoder waits for nothing this stream gives
    }
    mdec_read(0x1F801824u);
    return drained > 0 ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(mdec_stream, mdec_stream);

// Byte 0 bit 0 set: a formatted card of the right size with the rest of the
// input laid over it from frame byte 1 (so that directory frames are
// reached without 128 KiB inputs), and with bit 1 set too, cut or grown by
// bits 2 to 7 of byte 0 read as a signed count of bytes (so that cards of
// 131,071 and 131,073 bytes fit a small seed); bit 0 clear: the rest of the
// input is the whole file, whatever its size.
Outcome memcard_file(const uint8_t* data, size_t size) {
    if (size < 2)
        return fuzz::kRefused;
    std::vector<uint8_t> file;
    if (data[0] & 1) {
        file.resize(MEMCARD_SIZE);
        memcard_format(file.data());
        const size_t at = size_t(data[1]) * MEMCARD_FRAME;
        memcpy(file.data() + at, data + 2, std::min(size - 2, file.size() - at));
        if (data[0] & 2)
            file.resize(size_t(MEMCARD_SIZE + (int8_t(data[0] & 0xFC) >> 2)), 0xFF);
    } else {
        file.assign(data + 2, data + size);
    }
    const std::string dir = fuzz::fresh_dir("cards");
    const std::string path = fuzz::write_file(dir + "/card1.mcd", file.data(), file.size());
    memcard_init_slots(dir.c_str(), nullptr);
    MemcardSummary summary;
    FUZZ_REQUIRE("memcard_file", memcard_summary_path(path.c_str(), &summary) == 0);
    uint8_t sector[MEMCARD_FRAME];
    if (file.size() != MEMCARD_SIZE) {
        // Refused, and never written: not at the bind, not by a save.
        FUZZ_REQUIRE("memcard_file", memcard_read_sector(0, 0, sector) == -1);
        FUZZ_REQUIRE("memcard_file", memcard_write_sector(0, 0, sector) == -1);
        memcard_flush_all();
        FUZZ_REQUIRE("memcard_file", fuzz::read_file(path) == file);
        FUZZ_REQUIRE("memcard_file", !summary.valid);
        return fuzz::kRefused;
    }
    FUZZ_REQUIRE("memcard_file", summary.used_blocks >= 0 && summary.used_blocks <= 15);
    for (int frame : {0, 1, 15, 63, 64, 1023})
        FUZZ_REQUIRE("memcard_file", memcard_read_sector(0, frame, sector) == 0);
    FUZZ_REQUIRE("memcard_file", memcard_read_sector(0, 1024, sector) == -1);
    return summary.valid ? fuzz::kAccepted : fuzz::kRefused;
}
FUZZ_HARNESS(memcard_file, memcard_file);

} // namespace
