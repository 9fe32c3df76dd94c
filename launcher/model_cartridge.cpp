// Options of the cartridge consoles the launcher library also serves:
// Transfer Pak, battery saves, MSU-1, the solar sensor, passwords kept in a
// save file, the light gun, and IPS/BPS patches applied before PLAY. Each is
// switched on by a configuration flag this program's host leaves off, so here
// they are inert; they are complete so that another console's host could use
// them.
//
// Saves and patches are the user's data: a save is replaced only after its
// backup was written whole, and every rewrite goes through a temporary file.
#include "launcher/launcher_model.h"

#include "config/atomic_file.h"
#include "launcher/launcher_binds.h"
#include "launcher/model_internal.h"
#include "launcher/rom_tools.h"
#include "platform/regular_file.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

// A battery save is kilobytes; a file past this is not one.
constexpr size_t kCopyLimit = size_t(64) << 20;
// A password record is 22 bytes: the 8-byte marker below, a format byte that must be 1, twelve
// digits each from 1 to 8, and one check byte at index 21.
constexpr int kPasswordRecord = 22;
constexpr int kPasswordDigits = 12;
const char kPasswordMagic[8] = {'Q', 'V', 'T', 'P', 'A', 'S', 'S', '\0'};

// Slots are limited by the model's tpak_count and also by the four-entry arrays. A null model is
// rejected.
bool valid_tpak_slot(const LauncherModel* m, int slot) {
    return m && slot >= 0 && slot < m->tpak_count && slot < 4;
}

// A null or empty path counts as absent without calling stat. Any stat failure, not only a missing
// file, also reads as absent.
bool exists(const char* path) {
    struct stat st;
    return !lm::empty(path) && stat(path, &st) == 0;
}

// Without leading and trailing spaces and tabs.
std::string trim_blanks(const char* text) {
    // For example, "  12345\t" gives "12345", and null or all-blank text gives an empty string.
    std::string s = text ? text : "";
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Starts from 0x9A XOR the first digit, then for each later digit multiplies by 33, keeps the low
// 8 bits and XORs the digit in. For digits 1, 1, … the first step gives 0x9B, then 0x9B * 33 =
// 5115, whose low byte 0xFB XOR 1 gives 0xFA.
uint8_t password_check(const uint8_t digits[kPasswordDigits]) {
    uint8_t check = uint8_t(0x9A ^ digits[0]);
    for (int i = 1; i < kPasswordDigits; i++)
        check = uint8_t(uint8_t(check * 33) ^ digits[i]);
    return check;
}

// Copies the malloc'ed buffer into the string and frees it, so callers hold no raw memory. `out`
// is untouched on failure.
bool read_whole(const char* path, std::string* out) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!lm_read_whole_file(path, &data, &size))
        return false;
    out->assign(reinterpret_cast<const char*>(data), size);
    free(data);
    return true;
}

// Keeps a copy of an existing save as "<save>.bak"; true when there is no
// save or the copy is complete.
bool back_up_save(const char* save) {
    // With no save there is nothing to lose, so import and clear may go ahead.
    if (!exists(save))
        return true;
    // lm_copy_file writes the .bak through a temporary file. A failed copy therefore keeps the
    // previous backup and makes the caller stop before the save is touched.
    return lm_copy_file(save, (std::string(save) + ".bak").c_str()) != 0;
}

void set_patch_message(LauncherModel* m, const char* text) {
    lm::copy(m->rom_patch_message, text);
}

// The cached patched image, published whole over any old one. Returns the
// failure message, or null.
const char* publish_patched(const std::string& cache, const uint8_t* data, size_t size) {
    // The patched bytes are copied into a string for the atomic writer. Only a failure at the
    // final publish step gets its own message; every earlier step reports a write failure.
    TarnisV4::AtomicWriteFailure failure;
    if (TarnisV4::atomic_file_write(cache, std::string(reinterpret_cast<const char*>(data), size), &failure))
        return nullptr;
    return failure.step == TarnisV4::AtomicWriteFailure::Step::publish ? "Could not publish the patched-ROM cache."
                                                                        : "Could not write the patched-ROM cache.";
}

// Reads the patch at `path` for a source of `source_size` bytes. Both the
// file and the output it declares are held to rom_patch_output_limit, so a
// few bytes cannot make the launcher allocate gigabytes. False when the
// patch cannot be used; `why` then holds "<patch>: output larger than N MiB"
// or "<patch>: larger than N MiB", or stays empty for a plain read failure.
bool read_patch(const char* path, size_t source_size, std::string* patch, std::string* why) {
    why->clear();
    // The patch file itself may be at most as large as the allowed output.
    const uint64_t limit = rom_patch_output_limit(source_size);
    std::string error;
    // EFBIG marks a file over the limit, and only then is regular_file_read's error text kept for
    // the user. Other failures leave `why` empty.
    if (!regular_file_read(path, size_t(limit), patch, &error)) {
        if (errno == EFBIG)
            *why = error;
        return false;
    }
    uint64_t output = 0;
    // When the output size cannot be read from the patch, the patch is still accepted here, and
    // applying it decides.
    if (rom_patch_output_size(source_size, reinterpret_cast<const uint8_t*>(patch->data()), patch->size(),
                              &output) &&
        output > limit) {
        *why = std::string(path) + ": output larger than " + regular_file_size_text(limit);
        return false;
    }
    return true;
}

} // namespace

namespace lm {

void read_tpak_info(LauncherModel* m, int slot) {
    if (slot < 0 || slot >= 4)
        return;
    // Cleared first, so a missing inspect callback, an empty ROM path or a failed inspect all
    // leave the slot marked invalid.
    m->tpak_info_valid[slot] = false;
    const SelkaLauncherCSettings& s = m->settings;
    if (!m->tpak_inspect || !s.tpak_rom[slot][0])
        return;
    // An empty save path is passed as null. A nonzero return marks tpak_info[slot] as filled.
    m->tpak_info_valid[slot] =
        m->tpak_inspect(s.tpak_rom[slot], s.tpak_save[slot][0] ? s.tpak_save[slot] : nullptr, m->tpak_info[slot]) != 0;
}

} // namespace lm

extern "C" {

// ---- Transfer Pak -----------------------------------------------------------------------

void launcher_model_set_tpak_rom(LauncherModel* m, int slot, const char* path) {
    if (!valid_tpak_slot(m, slot))
        return;
    // Choosing a non-empty ROM switches the slot on, while an empty path leaves tpak_enabled as it
    // was.
    lm::copy(m->settings.tpak_rom[slot], path);
    if (m->settings.tpak_rom[slot][0])
        m->settings.tpak_enabled[slot] = 1;
    // Old cartridge information is wiped before inspecting again, so a failed inspect leaves zeros
    // rather than the previous cartridge's data.
    memset(m->tpak_info[slot], 0, sizeof m->tpak_info[slot]);
    lm::read_tpak_info(m, slot);
}

void launcher_model_set_tpak_save(LauncherModel* m, int slot, const char* path) {
    if (!valid_tpak_slot(m, slot))
        return;
    lm::copy(m->settings.tpak_save[slot], path);
    // The save path takes part in the inspection, so the information is read again.
    lm::read_tpak_info(m, slot);
}

void launcher_model_clear_tpak(LauncherModel* m, int slot) {
    if (!valid_tpak_slot(m, slot))
        return;
    m->settings.tpak_rom[slot][0] = m->settings.tpak_save[slot][0] = '\0';
    // An enabled value of 0 together with an empty ROM path reads as off in
    // launcher_model_tpak_enabled.
    m->settings.tpak_enabled[slot] = 0;
    memset(m->tpak_info[slot], 0, sizeof m->tpak_info[slot]);
    m->tpak_info_valid[slot] = false;
}

int launcher_model_tpak_enabled(const LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot >= 4)
        return 0;
    // tpak_enabled has three states: above 0 is forced on, below 0 is forced off, and 0 follows
    // whether a ROM path is set. For example, 0 with a ROM path reports 1, and -1 with a ROM path
    // reports 0.
    const int v = m->settings.tpak_enabled[slot];
    return v > 0 || (v == 0 && m->settings.tpak_rom[slot][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot >= 4)
        return;
    // Writes an explicit -1 or 1 rather than 0, so the choice stops depending on whether a ROM
    // path is set.
    m->settings.tpak_enabled[slot] = launcher_model_tpak_enabled(m, slot) ? -1 : 1;
}

// ---- battery saves ---------------------------------------------------------------------

int lm_copy_file(const char* source, const char* target) {
    if (lm::empty(source) || lm::empty(target))
        return 0;
    // Written whole through a temporary: a failed copy leaves an older
    // target (a save's previous backup) as it was.
    std::string data;
    // Reads at most kCopyLimit bytes. A larger or unreadable source fails the copy before anything
    // is written.
    if (!regular_file_read(source, kCopyLimit, &data, nullptr))
        return 0;
    return TarnisV4::atomic_file_write(target, data) ? 1 : 0;
}

int launcher_model_import_sram(LauncherModel* m, const char* path) {
    if (!m || !m->has_save_path || lm::empty(path))
        return 0;
    std::string chosen;
    // The chosen file is read before the backup is made, so an unreadable choice leaves both the
    // save and its backup untouched. The save is rewritten only after the backup succeeded.
    if (!read_whole(path, &chosen) || !back_up_save(m->save_path))
        return 0;
    return TarnisV4::atomic_file_write(m->save_path, chosen) ? 1 : 0;
}

int launcher_model_clear_sram(LauncherModel* m) {
    // Returns 0 when there is no save, so clearing nothing is reported as a failure.
    if (!m || !m->has_save_path || !exists(m->save_path))
        return 0;
    if (!back_up_save(m->save_path))
        return 0;
    // Removal happens only after the backup was written. A failed remove returns 0 with the backup
    // already in place.
    return remove(m->save_path) == 0 ? 1 : 0;
}

// ---- MSU-1 -------------------------------------------------------------------------------

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m && m->offer_msu1)
        m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
    if (m)
        lm::copy(m->settings.msu1_dir, path);
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
    // Works only while the MSU-1 offer is open and a ROM is loaded.
    if (!m || !m->msu1_offer_open || !m->has_rom)
        return;
    uint8_t *image = nullptr, *patched = nullptr;
    size_t image_size = 0, patched_size = 0;
    std::string patch, why;
    // Both the ROM and the patch are read whole, and read_patch limits the patch by the ROM's
    // size.
    const bool read = lm_read_whole_file(m->rom_path, &image, &image_size) &&
                      read_patch(m->msu1_patch_path, image_size, &patch, &why);
    // A size-limit reason is printed first, and the generic IPS failure line follows for every
    // failure.
    if (!why.empty())
        fprintf(stderr, "launcher: %s\n", why.c_str());
    if (!read || !ips_apply(image, image_size, reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &patched,
                            &patched_size)) {
        fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        free(image);
        return;
    }
    free(image);
    // Beside the image: the file name without its last extension, ".msu1",
    // then that extension.
    const std::string rom = m->rom_path;
    // name_at is where the file name starts, so a dot in a directory name is not taken for an
    // extension. For example, /g/Title.sfc becomes /g/Title.msu1.sfc, while /g/v1.0/Title becomes
    // /g/v1.0/Title.msu1.
    const size_t name_at = rom.find_last_of("/\\") == std::string::npos ? 0 : rom.find_last_of("/\\") + 1;
    const size_t dot = rom.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > name_at;
    const std::string target = has_extension ? rom.substr(0, dot) + ".msu1" + rom.substr(dot) : rom + ".msu1";
    TarnisV4::AtomicWriteFailure failure;
    // Written through a temporary file, so an existing target is replaced only by a complete
    // image.
    const bool written = TarnisV4::atomic_file_write(
        target, std::string(reinterpret_cast<const char*>(patched), patched_size), &failure);
    free(patched);
    if (!written) {
        fprintf(stderr,
                failure.step == TarnisV4::AtomicWriteFailure::Step::open ? "launcher: cannot write %s\n"
                                                                         : "launcher: short write to %s\n",
                target.c_str());
        return;
    }
    fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target.c_str());
    // Marks the offer handled and switches the model to the patched image, so later steps use it
    // instead of the original.
    m->msu1_patch_done = true;
    launcher_model_set_rom(m, target.c_str());
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_offer_open)
        return;
    // Declining closes the offer and counts as done, just like a completed patch.
    m->msu1_offer_open = false;
    m->msu1_patch_done = true;
}

// ---- solar sensor ---------------------------------------------------------------------------

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    if (m && m->offer_solar)
        lm::copy(m->settings.solar_zip, trim_blanks(text).c_str());
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (m && m->offer_solar)
        lm::copy(m->settings.solar_country, trim_blanks(text).c_str());
}

void launcher_model_set_solar_source(LauncherModel* m, int live) {
    if (m && m->offer_solar)
        m->settings.solar_source = live ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
    // The manual step is held to 0..8. For example, 11 becomes 8 and -2 becomes 0.
    if (m && m->offer_solar)
        m->settings.solar_manual_step = lm::clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
    // Held to 300..1200. For example, 1500 is stored as 1200.
    if (m && m->offer_solar)
        m->settings.solar_full_sun = lm::clamp(value, 300, 1200);
}

// ---- passwords --------------------------------------------------------------------------------

void launcher_model_password_reload(LauncherModel* m) {
    if (!m)
        return;
    // Cleared first, so any failure below leaves no password shown.
    m->password_text[0] = '\0';
    // There are two sources. Without a save path, the password is the first line of a plain text
    // file; with one, it is a record inside the save.
    if (lm::empty(m->password_save_path)) {
        if (lm::empty(m->password_text_path))
            return;
        FILE* f = regular_file_open(m->password_text_path, nullptr);
        if (!f)
            return;
        // At most 127 characters of the first line are read. Trailing CR and LF are stripped, so
        // both line endings work.
        char line[128] = "";
        if (fgets(line, sizeof line, f)) {
            size_t n = strlen(line);
            while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
                line[--n] = '\0';
            lm::copy(m->password_text, line);
        }
        fclose(f);
        return;
    }
    FILE* f = regular_file_open(m->password_save_path, nullptr);
    if (!f)
        return;
    uint8_t record[kPasswordRecord];
    // A negative offset is treated as 0.
    const long offset = m->password_offset > 0 ? m->password_offset : 0;
    // A failed seek or a file too short for the whole record counts as no password.
    const bool read = fseek(f, offset, SEEK_SET) == 0 && fread(record, 1, sizeof record, f) == sizeof record;
    fclose(f);
    // The marker, format byte 1, digits 1..8 and the check byte must all match. Any mismatch
    // leaves password_text empty.
    if (!read || memcmp(record, kPasswordMagic, sizeof kPasswordMagic) != 0 || record[8] != 1)
        return;
    const uint8_t* d = record + 9;
    for (int i = 0; i < kPasswordDigits; i++)
        if (d[i] < 1 || d[i] > 8)
            return;
    if (record[21] != password_check(d))
        return;
    // Shown in three groups of four, for example 1234-5678-1234.
    snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
             d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

int launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m || !text)
        return 0;
    // In text mode the text is stored as given plus a newline, without checking its form.
    if (lm::empty(m->password_save_path)) {
        if (lm::empty(m->password_text_path) ||
            !TarnisV4::atomic_file_write(m->password_text_path, std::string(text) + "\n"))
            return 0;
        // Reloading makes password_text show what the file now holds rather than the raw input.
        launcher_model_password_reload(m);
        return 1;
    }
    uint8_t digits[kPasswordDigits];
    int count = 0;
    // Spaces, tabs, line breaks and dashes are skipped, so "1234-5678-1234" and "1234 5678 1234"
    // both give 12 digits. Any other character, a 0 or 9, or a thirteenth digit rejects the whole
    // input.
    for (const char* p = text; *p; p++) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '-')
            continue;
        if (*p < '1' || *p > '8' || count == kPasswordDigits)
            return 0;
        digits[count++] = uint8_t(*p - '0');
    }
    if (count != kPasswordDigits)
        return 0;
    std::string save;
    // A missing save starts empty. An existing save that cannot be read stops the commit, so its
    // data is not overwritten.
    if (exists(m->password_save_path) && !read_whole(m->password_save_path, &save))
        return 0;
    const size_t offset = m->password_offset > 0 ? size_t(m->password_offset) : 0;
    // The region defaults to 2048 bytes. The save is grown with zeroes to the larger of the region
    // and the record's end: offset 100 needs 2048 bytes, while offset 3000 needs 3022. Bytes
    // outside the record are kept.
    const size_t region = m->password_region_size > 0 ? size_t(m->password_region_size) : 2048;
    const size_t needed = region > offset + kPasswordRecord ? region : offset + kPasswordRecord;
    if (save.size() < needed)
        save.resize(needed, '\0');
    char* record = save.data() + offset;
    // Laid out as password_reload expects: the marker, format byte 1, the digits, then the check
    // byte.
    memcpy(record, kPasswordMagic, sizeof kPasswordMagic);
    record[8] = 1;
    memcpy(record + 9, digits, kPasswordDigits);
    record[21] = char(password_check(digits));
    // The password lives inside the game's save: rewrite it whole or not at all.
    if (!TarnisV4::atomic_file_write(m->password_save_path, save))
        return 0;
    launcher_model_password_reload(m);
    return 1;
}

// ---- light gun ----------------------------------------------------------------------------------

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m || !m->offer_zapper)
        return;
    // After each toggle, both zapper flags are handed to the bindings together.
    m->zapper_mouse = !m->zapper_mouse;
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m || !m->offer_zapper)
        return;
    m->zapper_crosshair = !m->zapper_crosshair;
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

// ---- ROM patches ----------------------------------------------------------------------------------

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->offer_rom_patch)
        return;
    lm::copy(m->settings.rom_patch_path, path);
    // A non-empty path enables the patch at once. Any prepared image or message from the previous
    // patch is dropped, so it is not launched with the new one.
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] != '\0';
    m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = m->rom_patch_message[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
    // Unlike setting and toggling, clearing works even when patches are not offered.
    if (!m)
        return;
    SelkaLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
    m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = m->rom_patch_message[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->offer_rom_patch)
        return;
    if (m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
        // Either direction invalidates the prepared image, so PLAY must prepare again.
        m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = '\0';
    } else {
        // Without a patch path, the patch stays off and the user is told why.
        m->settings.rom_patch_enabled = 0;
        set_patch_message(m, "Select a patch file first.");
    }
}

int launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m)
        return 0;
    SelkaLauncherCSettings& s = m->settings;
    // With patching off, the launch uses the source ROM itself. There is no prepared path, the
    // source is recorded, the hashes are blank, and the call succeeds.
    if (!m->offer_rom_patch || !s.rom_patch_enabled) {
        m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = '\0';
        lm::copy(s.rom_patch_source, m->rom_path);
        s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
        return 1;
    }
    // The cache file is named by the source's SHA-1, so a source that has not verified is refused.
    if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0]) {
        set_patch_message(m, "The source ROM must verify before applying a patch.");
        return 0;
    }
    if (!s.rom_patch_path[0] || lm::empty(m->rom_patch_cache_dir)) {
        set_patch_message(m, "Patch file or cache directory is unavailable.");
        return 0;
    }
    uint8_t *source = nullptr, *patched = nullptr;
    size_t source_size = 0, patched_size = 0;
    std::string patch, why;
    // read_patch's size reason, when set, replaces the generic message.
    if (!lm_read_whole_file(m->rom_path, &source, &source_size) ||
        !read_patch(s.rom_patch_path, source_size, &patch, &why)) {
        free(source);
        set_patch_message(m, why.empty() ? "Could not read the source ROM or patch file." : why.c_str());
        return 0;
    }
    const int applied = rom_patch_apply(source, source_size, reinterpret_cast<const uint8_t*>(patch.data()),
                                        patch.size(), &patched, &patched_size);
    free(source);
    if (!applied) {
        set_patch_message(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
        return 0;
    }
    uint8_t digest[20];
    char patch_sha1[41], patched_sha1[41];
    selkaui_sha1_compute(patch.data(), patch.size(), digest);
    selkaui_sha1_hex(digest, patch_sha1);
    selkaui_sha1_compute(patched, patched_size, digest);
    selkaui_sha1_hex(digest, patched_sha1);
    // When an expected SHA-1 is configured, the output must match it, ignoring case. Otherwise any
    // patch that applies is accepted.
    if (!lm::empty(m->rom_patch_expected_sha1) && !lps_streq_ci(m->rom_patch_expected_sha1, patched_sha1)) {
        free(patched);
        set_patch_message(m, "This executable was built for a different patch release.");
        return 0;
    }
    // The output's CRC32 is stored as eight lowercase hex digits.
    snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", selkaui_crc32_compute(patched, patched_size));

    // The cache file is <dir>/<source sha1>-<patch sha1><ROM extension>, so the same source and
    // patch always map to the same file. The directory was checked as non-empty above, so back()
    // has a character to read.
    std::string cache = m->rom_patch_cache_dir;
    if (cache.back() != '/' && cache.back() != '\\')
        cache += '/';
    cache += std::string(m->rom_sha1_hex) + "-" + patch_sha1 + lm_path_extension(m->rom_path);
    // Long cache paths are refused before anything is written.
    if (cache.size() >= 512 || cache.size() + 4 >= 520) {
        free(patched);
        set_patch_message(m, "The patched-ROM cache path is too long.");
        return 0;
    }
    const char* failure = publish_patched(cache, patched, patched_size);
    free(patched);
    if (failure) {
        set_patch_message(m, failure);
        return 0;
    }
    // Recorded only after the cache was published in full.
    lm::copy(m->prepared_rom_path, cache.c_str());
    lm::copy(m->prepared_rom_sha1, patched_sha1);
    lm::copy(s.rom_patch_source, m->rom_path);
    lm::copy(s.rom_patch_sha1, patched_sha1);
    set_patch_message(m, "Patch prepared and checksum-verified.");
    return 1;
}

int lm_read_whole_file(const char* path, uint8_t** out, size_t* out_size) {
    // Returns 1 with a malloc'ed buffer the caller frees. The size comes from seeking to the end.
    if (lm::empty(path) || !out || !out_size)
        return 0;
    FILE* f = regular_file_open(path, nullptr);
    if (!f)
        return 0;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return 0;
    }
    // An empty file still gets a 1-byte buffer, so success always hands back a non-null pointer,
    // here with size 0.
    uint8_t* data = static_cast<uint8_t*>(malloc(size ? size_t(size) : 1));
    const bool ok = data && fread(data, 1, size_t(size), f) == size_t(size);
    fclose(f);
    if (!ok) {
        free(data);
        return 0;
    }
    *out = data;
    *out_size = size_t(size);
    return 1;
}

const char* lm_path_extension(const char* path) {
    const char* name = lm::file_name_part(path);
    const char* dot = strrchr(name, '.');
    // Only the last dot in the file name counts. No dot, or more than 11 characters after it,
    // gives .rom. For example, Game.sfc gives .sfc, and /a.b/Game gives .rom.
    if (!dot || strlen(dot) > 12)
        return ".rom";
    return dot;
}

} // extern "C"
