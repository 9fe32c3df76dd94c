// The game image and the disc roster: from a chosen path, the file name, the
// size text, cartridge digests, the host's verdict on a disc and the image's
// place in the roster; switching discs and finding a set's other discs.
//
// Every path here is one the user chose, so files open through
// regular_file_open: a folder, a FIFO or a device yields no size at once
// instead of blocking or reading forever. Disc images are never read beyond
// their size; cartridge images are read whole once per choice.
#include "launcher/launcher_model.h"

#include "launcher/model_internal.h"
#include "launcher/rom_tools.h"
#include "platform/regular_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// The serial reported when neither the host nor the profile offers any disc check.
const char* const kDefaultSerial = "SCUS-90853";

bool disc_system(const LauncherModel* m) {
    return m->profile && m->profile->disc_based == 1;
}

bool valid_disc(const LauncherModel* m, int index) {
    // disc_paths is indexed alongside discs, so this guard protects both arrays.
    return m && m->discs && index >= 0 && index < m->disc_count;
}

// The file name without its last extension, ASCII letters folded to lower
// case; a name whose only dot leads keeps its whole name.
std::string stem_of(const char* path) {
    // E.g. "Game (Disc 1).CUE" gives "game (disc 1)" and ".hidden" stays ".hidden"; names are also
    // cut to 127 characters before comparison.
    std::string name = lm::file_name_part(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    if (name.size() > 127)
        name.resize(127);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return name;
}

bool sha1_text_matches(const char* entry, const char* hex) {
    // The stored entry must be exactly 40 characters and is compared with the computed hex without
    // regard to case.
    return entry && strlen(entry) == 40 && lps_streq_ci(entry, hex);
}

void hash_cartridge(LauncherModel* m, FILE* f, long size) {
    // The whole image is read into memory; a failed allocation, seek or short read returns early
    // and leaves every verdict flag false as launcher_model_set_rom reset them.
    uint8_t* data = static_cast<uint8_t*>(malloc(size_t(size)));
    if (!data)
        return;
    if (fseek(f, 0, SEEK_SET) != 0 || fread(data, 1, size_t(size), f) != size_t(size)) {
        free(data);
        return;
    }
    // A size 512 bytes over a multiple of 1024 is taken to carry a 512-byte header that is skipped
    // before hashing, e.g. 1049088 bytes hash from offset 512; the four-byte magic test below
    // overrides this with a 16-byte skip.
    size_t skip = size % 1024 == 512 ? 512 : 0;
    if (size > 16 && memcmp(data, "NES\x1A", 4) == 0)
        skip = 16;
    const uint8_t* body = data + skip;
    const size_t length = size_t(size) - skip;
    // Each digest is computed only when the model holds expected values for it; a match with any
    // one of several SHA entries sets that flag.
    if (m->rom_crc32_set)
        m->rom_crc32_ok = selkaui_crc32_compute(body, length) == m->rom_crc32;
    if (m->rom_sha256_count) {
        uint8_t digest[32];
        selkaui_sha256_compute(body, length, digest);
        for (size_t i = 0; i < m->rom_sha256_count; i++)
            if (memcmp(m->rom_sha256[i], digest, 32) == 0)
                m->rom_sha256_ok = true;
    }
    if (m->rom_sha1_count) {
        uint8_t digest[20];
        selkaui_sha1_compute(body, length, digest);
        // The SHA-1 hex is kept in rom_sha1_hex whether or not any entry matches.
        selkaui_sha1_hex(digest, m->rom_sha1_hex);
        for (size_t i = 0; i < m->rom_sha1_count; i++)
            if (sha1_text_matches(m->rom_sha1[i], m->rom_sha1_hex))
                m->rom_sha1_ok = true;
    }
    free(data);
}

void measure_image(LauncherModel* m) {
    FILE* f = regular_file_open(m->rom_path, nullptr);
    if (!f)
        return;
    // A failed seek gives -1, so an empty or unmeasurable file leaves rom_size_text empty and
    // launcher_model_set_rom shows "--".
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size > 0) {
        // Megabytes use 1048576 bytes, and Mbit is size >> 17 (131072 bytes each); e.g. 4194304
        // bytes read "4.00 MB (32 Mbit)".
        snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0, size >> 17);
        // Disc images are only sized and never hashed.
        if (!disc_system(m))
            hash_cartridge(m, f, size);
    }
    fclose(f);
}

void place_in_roster(LauncherModel* m) {
    // Without a roster there is nothing to select, so -1 marks no disc.
    if (m->disc_count < 1 || !m->discs) {
        m->disc_selected = -1;
        return;
    }
    if (m->disc_selected < 0 || m->disc_selected >= m->disc_count)
        m->disc_selected = 0;
    if (m->has_rom) {
        const std::string stem = stem_of(m->rom_path);
        int match = -1;
        // The first disc whose path equals the image, or whose lower-cased stem matches it, wins;
        // entries with no path are skipped.
        for (int i = 0; i < m->disc_count && match < 0; i++) {
            const char* path = launcher_model_disc_path(m, i);
            if (!path[0])
                continue;
            if (strcmp(path, m->rom_path) == 0 || (!stem.empty() && stem_of(path) == stem))
                match = i;
        }
        // Without a match, the chosen image overwrites the selected disc's path, so an image from
        // outside the roster takes that disc's place.
        if (match >= 0)
            m->disc_selected = match;
        else
            lm::copy(m->disc_paths[m->disc_selected], m->rom_path);
    }
    // disc_number becomes the disc's own number, or its 1-based position when it has none.
    m->settings.disc_number = launcher_model_disc_number(m, m->disc_selected);
}

void clear_disc_check(LauncherModel* m) {
    m->disc_serial[0] = m->disc_region[0] = m->disc_fingerprint[0] = m->disc_detail[0] = '\0';
    m->disc_identified = false;
    m->disc_verdict = m->disc_reserved = m->disc_netplay_ok = 0;
}

// The host's texts need not end inside their fields.
void take_disc_check(LauncherModel* m, const SelkaLauncherCDiscVerify& v) {
    lm::copy_bounded(m->disc_serial, v.serial, sizeof v.serial);
    lm::copy_bounded(m->disc_region, v.region, sizeof v.region);
    m->disc_identified = v.identified != 0;
    m->disc_verdict = v.verdict;
    m->disc_reserved = v.reserved;
    m->disc_netplay_ok = v.netplay_ok;
    lm::copy_bounded(m->disc_fingerprint, v.netplay_fingerprint, sizeof v.netplay_fingerprint);
    lm::copy_bounded(m->disc_detail, v.netplay_detail, sizeof v.netplay_detail);
}

void check_disc(LauncherModel* m) {
    clear_disc_check(m);
    if (!m->has_rom)
        return;
    // The host's check runs first, then the profile's; the first one that returns true supplies
    // the result.
    const bool host_check = m->disc_verify != nullptr;
    const bool profile_check = m->profile && m->profile->verify_media;
    SelkaLauncherCDiscVerify v;
    if (host_check) {
        memset(&v, 0, sizeof v);
        if (m->disc_verify(m->rom_path, &v)) {
            take_disc_check(m, v);
            return;
        }
    }
    if (profile_check) {
        memset(&v, 0, sizeof v);
        if (m->profile->verify_media(m, &v)) {
            take_disc_check(m, v);
            return;
        }
    }
    // A check that could not judge the image says nothing about it (verdict
    // 0 keeps PLAY closed); only a host without any check trusts the choice.
    if (host_check || profile_check)
        return;
    lm::copy(m->disc_serial, kDefaultSerial);
    // The region falls back to the subtitle when there is one, and otherwise to "NTSC-U".
    lm::copy(m->disc_region, m->subtitle && m->subtitle[0] ? m->subtitle : "NTSC-U");
    m->disc_identified = true;
    m->disc_verdict = 1;
}

// Replaces every "<word><separator><from>" not followed by a digit with the
// same word and separator and `to`; "" when nothing was replaced or the
// result would pass 511 characters.
std::string replace_disc_number(const char* path, const char* word, const char* separator, int from, int to) {
    // E.g. path "Game Disc 1.cue" with word "disc", separator " ", from 1 and to 2 gives "Game
    // Disc 2.cue"; "Disc 10" is left alone because a digit follows the 1.
    const std::string needle_tail = std::string(separator) + std::to_string(from);
    const size_t word_length = strlen(word);
    const std::string text = path;
    std::string out;
    bool replaced = false;
    for (size_t i = 0; i < text.size();) {
        // A match needs enough characters left for the word, the separator and the number; only
        // the path is case-folded, so word must be given in lower case.
        bool hit = text.size() - i >= word_length + needle_tail.size();
        for (size_t k = 0; hit && k < word_length; k++) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            hit = c == word[k];
        }
        hit = hit && text.compare(i + word_length, needle_tail.size(), needle_tail) == 0;
        const size_t after = i + word_length + needle_tail.size();
        // The digit guard stops the replacement of 1 from also matching the start of 10 or 12.
        hit = hit && (after >= text.size() || text[after] < '0' || text[after] > '9');
        if (hit) {
            // The word and separator are copied from the path itself, so their original case is
            // kept and only the number changes.
            out.append(text, i, word_length + strlen(separator));
            out += std::to_string(to);
            i = after;
            replaced = true;
        } else {
            out += text[i++];
        }
    }
    return replaced && out.size() <= 511 ? out : std::string();
}

} // namespace

extern "C" {

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m)
        return;
    // The path may point into the model itself (rom_path, disc_paths).
    const std::string chosen = path ? path : "";
    // Later steps overwrite rom_path and may rewrite disc_paths, so they must read from this
    // private copy.
    path = chosen.c_str();
    m->has_rom = !chosen.empty();
    lm::copy(m->rom_path, path);
    // Clearing the prepared path makes launcher_model_effective_rom_path fall back to rom_path
    // until a new prepared copy is recorded.
    m->rom_sha1_hex[0] = m->prepared_rom_path[0] = m->prepared_rom_sha1[0] = '\0';
    lm::copy(m->rom_file_name, m->has_rom ? lm::file_name_part(path) : "(none)");
    m->rom_size_text[0] = '\0';
    m->rom_crc32_ok = m->rom_sha256_ok = m->rom_sha1_ok = false;
    if (m->has_rom)
        measure_image(m);
    if (!m->rom_size_text[0])
        lm::copy(m->rom_size_text, "--");
    // The order matters: measuring sets the size and digests, the roster placement then sets
    // disc_number, and the MSU-1 offer below depends on rom_crc32_ok from the hashing.
    place_in_roster(m);
    if (disc_system(m))
        check_disc(m);
    // The MSU-1 offer opens only for an image whose CRC-32 matched, while a patch path is set and
    // no patch has been applied yet.
    m->msu1_offer_open =
        m->offer_msu1 && !lm::empty(m->msu1_patch_path) && m->has_rom && m->rom_crc32_ok && !m->msu1_patch_done;
}

const char* launcher_model_rom_path(const LauncherModel* m) {
    return m ? m->rom_path : "";
}

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m)
        return "";
    return m->prepared_rom_path[0] ? m->prepared_rom_path : m->rom_path;
}

int launcher_model_rom_verified(const LauncherModel* m) {
    if (!m || !m->has_rom)
        return 0;
    // Returns 0 when there is nothing to check against; otherwise every kind of digest present
    // must match, e.g. a matching CRC-32 with a mismatched SHA-1 gives 0.
    const bool sha256 = m->rom_sha256_count > 0, sha1 = m->rom_sha1_count > 0;
    if (!m->rom_crc32_set && !sha256 && !sha1)
        return 0;
    return (!m->rom_crc32_set || m->rom_crc32_ok) && (!sha256 || m->rom_sha256_ok) && (!sha1 || m->rom_sha1_ok);
}

int launcher_model_disc_count(const LauncherModel* m) {
    return m ? m->disc_count : 0;
}

int launcher_model_disc_selected(const LauncherModel* m) {
    if (!m || m->disc_count < 1)
        return -1;
    return lm::clamp(m->disc_selected, 0, m->disc_count - 1);
}

int launcher_model_disc_number(const LauncherModel* m, int index) {
    if (!valid_disc(m, index))
        return 0;
    return m->discs[index].number > 0 ? m->discs[index].number : index + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int index) {
    if (!valid_disc(m, index))
        return "";
    if (!lm::empty(m->discs[index].label))
        return m->discs[index].label;
    // Each disc has its own label buffer, so labels returned for different discs stay distinct.
    snprintf(m->disc_label_buf[index], sizeof m->disc_label_buf[index], "Disc %d",
             launcher_model_disc_number(m, index));
    return m->disc_label_buf[index];
}

const char* launcher_model_disc_path(const LauncherModel* m, int index) {
    if (!valid_disc(m, index))
        return "";
    // A path the user set for the disc takes precedence over the profile's path.
    if (m->disc_paths[index][0])
        return m->disc_paths[index];
    return m->discs[index].path ? m->discs[index].path : "";
}

void launcher_model_select_disc(LauncherModel* m, int index) {
    // Reselecting the current disc does nothing; otherwise launcher_model_set_rom reloads the
    // image, and place_in_roster finds the same disc again by its path.
    if (!valid_disc(m, index) || index == m->disc_selected)
        return;
    m->disc_selected = index;
    launcher_model_set_rom(m, launcher_model_disc_path(m, index));
}

void launcher_model_set_disc_path(LauncherModel* m, int index, const char* path) {
    if (!valid_disc(m, index))
        return;
    lm::copy(m->disc_paths[index], path);
    // Only the selected disc's image is reloaded; other discs just record their new path.
    if (index == m->disc_selected)
        launcher_model_set_rom(m, launcher_model_disc_path(m, index));
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int index) {
    if (!valid_disc(m, index))
        return "";
    // Suggests the file name from the profile's path, ignoring any user-set path.
    return lm::file_name_part(m->discs[index].path);
}

int launcher_model_disc_ready(const LauncherModel* m, int index) {
    return valid_disc(m, index) && lm::readable(launcher_model_disc_path(m, index));
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
    int ready = 0;
    for (int i = 0; m && i < m->disc_count; i++)
        ready += launcher_model_disc_ready(m, i);
    return ready;
}

int launcher_model_autofill_sibling_discs(LauncherModel* m) {
    // Sibling discs need a set of at least two.
    if (!m || m->disc_count < 2 || !m->discs)
        return 0;
    int anchor = -1;
    // The first disc whose path is readable becomes the anchor whose file name the others are
    // derived from.
    for (int i = 0; i < m->disc_count && anchor < 0; i++)
        if (launcher_model_disc_ready(m, i))
            anchor = i;
    if (anchor < 0)
        return 0;
    const std::string anchor_path = launcher_model_disc_path(m, anchor);
    const int anchor_number = launcher_model_disc_number(m, anchor);
    static const struct {
        const char* word;
        const char* separator;
    } kPatterns[] = {{"disc", " "}, {"disc", ""}, {"cd", " "}, {"cd", ""}};
    int filled = 0;
    for (int i = 0; i < m->disc_count; i++) {
        const int number = launcher_model_disc_number(m, i);
        // Discs sharing the anchor's number are skipped because the substitution would yield the
        // same path, and discs that are already readable keep their path.
        if (i == anchor || number == anchor_number || launcher_model_disc_ready(m, i))
            continue;
        // Patterns are tried in order, "disc " then "disc" then "cd " then "cd", and the first
        // readable candidate wins.
        for (const auto& pattern : kPatterns) {
            const std::string candidate =
                replace_disc_number(anchor_path.c_str(), pattern.word, pattern.separator, anchor_number, number);
            if (candidate.empty() || !lm::readable(candidate.c_str()))
                continue;
            lm::copy(m->disc_paths[i], candidate.c_str());
            filled++;
            // Keeps the loaded image in step when the selected disc is the one filled in.
            if (i == m->disc_selected)
                launcher_model_set_rom(m, candidate.c_str());
            break;
        }
    }
    return filled;
}

} // extern "C"
