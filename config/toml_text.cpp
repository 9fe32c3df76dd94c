// Guarded reading of TOML text: file type, size, UTF-8, nesting depth and
// dotted-key length checked before the TOML library parses a byte.
#include "config/toml_text.h"

#include "debug/text_buffer.h"
#include "platform/regular_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

namespace TarnisV4 {

TomlTextError::TomlTextError(Kind kind, const std::string& name, const std::string& reason)
    : std::runtime_error(name + ": " + reason), kind_(kind), reason_(reason) {}

size_t utf8_invalid_offset(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t length = text_utf8_sequence(bytes + i, text.size() - i, nullptr);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string_view::npos;
}

static void check_utf8(const std::string& text, const std::string& name) {
    const size_t bad = utf8_invalid_offset(text);
    if (bad != std::string_view::npos)
        throw TomlTextError(TomlTextError::Kind::not_utf8, name, fmt::format("not valid UTF-8 at byte offset {}", bad));
}

// The end of the string opening at `at` (one past its closing quote), as the
// library reads it: a basic string's backslash escapes the next byte, a
// multi-line string closes at the end of a run of three to five quotes (up
// to two of them its content), and a one-line string that is never closed
// ends at its line's end, where the library's syntax error will be.
static size_t string_end(std::string_view text, size_t at) {
    const size_t size = text.size();
    const char quote = text[at];
    const bool multi_line = size - at >= 3 && text[at + 1] == quote && text[at + 2] == quote;
    size_t i = at + (multi_line ? 3 : 1);
    while (i < size) {
        const char c = text[i];
        if (c == '\\' && quote == '"') {
            i += 2;
        } else if (c == quote) {
            if (!multi_line)
                return i + 1;
            size_t run = 0;
            while (i + run < size && text[i + run] == quote)
                run++;
            if (run >= 3)
                return i + run;
            i += run;
        } else if (c == '\n' && !multi_line) {
            return i;
        } else {
            i++;
        }
    }
    return size;
}

void toml_check_structure(std::string_view text, const std::string& name) {
    const size_t size = text.size();
    int depth = 0;
    int parts = 1; // of the key (or value) being read since the last separator
    size_t i = 0;
    while (i < size) {
        switch (text[i]) {
        case '#':
            while (i < size && text[i] != '\n')
                i++;
            continue;
        case '"':
        case '\'':
            i = string_end(text, i);
            continue;
        case '[':
        case '{':
            if (++depth > kTomlNestingLimit)
                throw TomlTextError(TomlTextError::Kind::too_deep, name,
                                    fmt::format("nesting deeper than {} levels", kTomlNestingLimit));
            parts = 1;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the library's syntax error to report.
            depth = depth > 0 ? depth - 1 : 0;
            parts = 1;
            break;
        case '=':
        case ',':
        case '\n':
            parts = 1;
            break;
        case '.':
            // Values count too (a float has one dot): none has many.
            if (++parts > kTomlKeyPartLimit)
                throw TomlTextError(TomlTextError::Kind::too_deep, name,
                                    fmt::format("dotted key of more than {} parts", kTomlKeyPartLimit));
            break;
        default:
            break;
        }
        i++;
    }
}

std::string toml_file_read(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::string error;
    FILE* file = regular_file_open(name.c_str(), &error);
    if (!file) {
        // regular_file_open's text already begins with the path.
        const std::string prefix = name + ": ";
        const std::string reason = error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
        throw TomlTextError(TomlTextError::Kind::unreadable, name, reason);
    }
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || (uint64_t)st.st_size > kTomlFileLimit) {
        std::fclose(file);
        throw TomlTextError(TomlTextError::Kind::unreadable, name, "larger than 16 MiB");
    }
    // Read to the end rather than trusting the size: the file may change
    // under us, but never past the limit.
    std::string text;
    text.reserve((size_t)st.st_size);
    char chunk[65536];
    bool failed = false;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        text.append(chunk, got);
        if (text.size() > kTomlFileLimit)
            break;
        if (got < sizeof chunk) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    const int read_errno = errno;
    std::fclose(file);
    if (failed)
        throw TomlTextError(TomlTextError::Kind::unreadable, name, std::strerror(read_errno));
    if (text.size() > kTomlFileLimit)
        throw TomlTextError(TomlTextError::Kind::unreadable, name, "larger than 16 MiB");
    check_utf8(text, name);
    return text;
}

// The library's errors quote the offending line of the text, its bytes as
// they are: they leave here escaped for display, as the same exception, so
// no reader passes a file's escape sequences on to a terminal.
static toml::value parse_escaping_errors(const std::string& text, const std::string& name) {
    std::istringstream stream(text);
    try {
        return toml::parse(stream, name);
    } catch (const toml::syntax_error& e) {
        throw toml::syntax_error(text_shown_lines(e.what()), e.location());
    } catch (const toml::internal_error& e) {
        throw toml::internal_error(text_shown_lines(e.what()), e.location());
    }
}

toml::value toml_text_parse(const std::string& text, const std::string& name) {
    check_utf8(text, name);
    toml_check_structure(text, name);
    return parse_escaping_errors(text, name);
}

toml::value toml_file_parse(const std::filesystem::path& path) {
    const std::string name = path.string();
    const std::string text = toml_file_read(path);
    toml_check_structure(text, name);
    return parse_escaping_errors(text, name);
}

} // namespace TarnisV4
