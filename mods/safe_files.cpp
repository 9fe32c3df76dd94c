// Safe names and capped whole-file reads for package files. Archive entry
// names and manifest file texts are outside input: a name is judged on its
// bytes alone, never on what the file system makes of it.
#include "mods/safe_files.h"

#include "platform/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace TarnisV4 {

bool safe_archive_name(std::string_view name) {
    if (name.empty() || name.size() > 512)
        return false;
    // The file system would open the name cut at the NUL, not the one judged.
    if (name.find('\0') != std::string_view::npos)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    const auto ascii_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':')
        return false;
    // A generic path here has '/' as its only separator, so '\' after the
    // first byte is an ordinary byte. A surviving trailing separator gives an
    // empty last element.
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
    for (const std::filesystem::path& element : normal) {
        const std::string& text = element.native();
        if (text.empty() || text == "." || text == "..")
            return false;
    }
    return true;
}

static void set_error(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error,
               const char* kind) {
    const std::string name = path.string();
    std::string why;
    FILE* file = regular_file_open(name.c_str(), &why);
    if (!file) {
        set_error(error, errno == EINVAL ? why : "cannot open " + name);
        return false;
    }
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > kModFileLimit) {
        std::fclose(file);
        set_error(error, std::string(kind) + " larger than 256 MiB");
        return false;
    }
    const size_t size = size_t(st.st_size);
    bytes.assign(size, 0);
    if (size == 0) {
        std::fclose(file);
        return true;
    }
    const size_t got = std::fread(bytes.data(), 1, size, file);
    std::fclose(file);
    if (got != size) {
        set_error(error, "cannot read " + name);
        return false;
    }
    return true;
}

} // namespace TarnisV4
