// Shared helpers of the configuration readers: where relative paths in a
// configuration file are anchored, how hexadecimal text fields become
// numbers, and the default output stem of an image file name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace TarnisV4 {

// Walks up from the directory of `config_file` (made absolute) to the
// nearest directory holding ".gitignore", ".git" or "CMakeLists.txt",
// testing that directory and at most 7 ancestors; without a marker the
// file's own directory is the root. Only the source tree is meant: in an
// installed product the walk can stop at an unrelated ancestor that happens
// to hold ".git", which is why the host resolves its own product paths from
// the executable's directory and not from here. File-system errors other
// than absence propagate.
std::filesystem::path find_project_root(const std::filesystem::path& config_file);

// Reads `value` as a hexadecimal number (leading blanks, an optional sign
// and "0x" prefix, digits up to the first other character) and keeps its
// low 32 bits. Throws std::runtime_error naming `field` when no digit can
// be read or the number does not fit in 64 bits; the message quotes a piece
// of the value (text_quoted), and `field` as given: a caller that names the
// field by a value of the file quotes that value itself.
uint32_t parse_hex(const std::string& value, const std::string& field);

// `name` without a trailing ".bin" or ".exe" (any letter case).
std::string derive_out_stem(const std::string& name);

} // namespace TarnisV4
