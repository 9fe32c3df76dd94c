// The test BIOS of host-testbios: a backend whose boot code is a scripted
// C++ routine and whose other guest code runs in the interpreter. Booting
// (physical 0x1FC00000) loads the executable SYSTEM.CNF names from the disc
// main mounted and calls its entry; B0 function 0x3D prints a character,
// 0xF0 asks for a screenshot to TESTBIOS_SHOT and 0xF1 closes the window.
// Its registry replaces the product's (empty) one in this build.
#include "config/ps1_exe.h"
#include "core/bios.h"
#include "core/bus.h"
#include "core/dirty_ram.h"
#include "core/guest_tty.h"
#include "host/boot.h"
#include "host/present.h"
#include "debug/debug_commands.h"
#include "host/screenshot.h"
#include "platform/sdl3.h"
#include "media/iso_reader.h"
#include "tests/core/support/interp_backend.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBootVector = 0x1FC00000u;
constexpr uint32_t kDefaultStack = 0x801FFFF0u;
// Where the booted program returns to: ROM, which the interpreter leaves.
constexpr uint32_t kBootReturn = 0xBFC00100u;

uint32_t phys(uint32_t address) {
    return address & 0x1FFFFFFFu;
}

bool read_file(PS1::ISOReader& iso, const std::string& name, std::vector<uint8_t>* out) {
    PS1::ISOFileEntry entry;
    if (!iso.FindFile(name, &entry) || entry.is_directory || entry.size > 0x200000 + 2048)
        return false;
    out->assign(entry.size, 0);
    uint8_t sector[2048];
    for (uint32_t done = 0; done < entry.size; done += 2048) {
        if (!iso.ReadSector(entry.lba + done / 2048, sector))
            return false;
        const uint32_t n = entry.size - done < 2048 ? entry.size - done : 2048;
        memcpy(out->data() + done, sector, n);
    }
    return true;
}

// Returns with pc 0 on every path: the run ends when the boot routine does.
void boot(CPUState* cpu) {
    cpu->pc = 0;
    const std::string disc = host_mounted_disc_path();
    if (disc.empty()) {
        printf("testbios: no disc\n");
        return;
    }
    const std::string name = disc_boot_file_name(disc);
    PS1::ISOReader iso;
    std::vector<uint8_t> bytes;
    if (name.empty() || !iso.Open(disc) || !read_file(iso, name, &bytes)) {
        printf("testbios: no boot file on the disc\n");
        return;
    }
    std::string error;
    auto exe = Tarnis::PS1ExeParser::parse_buffer(bytes, error);
    if (!exe || !exe->validate(error)) {
        printf("testbios: %s is not a PS-X EXE: %s\n", name.c_str(), error.c_str());
        return;
    }
    const Tarnis::PS1ExeHeader& h = exe->header;
    const uint32_t load = phys(h.load_address);
    if (load >= PSX_RAM_SIZE || exe->payload.size() > PSX_RAM_SIZE - load) {
        printf("testbios: %s does not fit in RAM\n", name.c_str());
        return;
    }
    memcpy(memory_get_ram_ptr() + load, exe->payload.data(), exe->payload.size());
    dirty_ram_mark_executable_range(load, uint32_t(exe->payload.size()));
    cpu->gpr[28] = h.initial_gp;
    const uint32_t sp = h.stack_address ? h.stack_address + h.stack_size : kDefaultStack;
    cpu->gpr[29] = cpu->gpr[30] = sp;
    cpu->gpr[31] = kBootReturn;
    cpu->cop0[PSX_COP0_SR] = 0;
    printf("testbios: boot %s entry=0x%08X\n", name.c_str(), h.entry_pc);
    interp_backend::backend.dispatch_call(cpu, h.entry_pc, kBootReturn);
    printf("testbios: done, frames %llu\n", (unsigned long long)s_frame_count);
    printf("testbios: shot ok=%d seq=%u\n", present_shot_ok() ? 1 : 0, present_shot_seq());
    cpu->pc = 0;
}

void dispatch(CPUState* cpu, uint32_t pc) {
    if (phys(pc) == kBootVector) {
        boot(cpu);
        return;
    }
    interp_backend::backend.dispatch(cpu, pc);
}

// The next present's picture to `path`. Screenshots are written inside the
// debug folder: the deepest folder of the path that exists becomes it, so a
// missing folder on the way refuses the shot as a debug request would.
void request_shot(const char* path) {
    if (!path)
        return;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    while (!folder.empty() && folder != folder.root_path() && !std::filesystem::is_directory(folder, ec))
        folder = folder.parent_path();
    debug_server_set_debug_dir(folder.c_str());
    const std::string relative = std::filesystem::path(path).lexically_relative(folder).string();
    DebugOutput out;
    char error[64] = {};
    if (!debug_output_open(relative.c_str(), &out, error, sizeof error)) {
        printf("testbios: shot refused (%s)\n", error);
        return;
    }
    if (!present_shot_request(&out))
        debug_output_finish(&out, 0);
}

void dispatch_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
    const uint32_t p = phys(target);
    if (p == 0xA0 || p == 0xB0 || p == 0xC0) {
        if (p == 0xB0 && cpu->gpr[9] == 0x3D)
            psx_guest_tty_putchar(int(cpu->gpr[4]));
        if (p == 0xB0 && cpu->gpr[9] == 0xF0)
            request_shot(getenv("TESTBIOS_SHOT"));
        if (p == 0xB0 && cpu->gpr[9] == 0xF1) {
            SDL_Event quit{};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
        }
        cpu->gpr[2] = 0;
        cpu->pc = 0;
        return;
    }
    interp_backend::backend.dispatch_call(cpu, target, return_address);
}

const BiosImageHeader kHeader = [] {
    BiosImageHeader h{};
    h.size = 524288;
    h.crc32 = TARNIS_TESTBIOS_CRC;
    h.image_id = "TESTBIOS";
    return h;
}();

BiosBackend s_backend = {&kHeader, dispatch, dispatch_call, nullptr, 0};

} // namespace

extern "C" {
BiosBackend* const psx_bios_registry[] = {&s_backend};
const uint32_t psx_bios_registry_count = 1;
}
