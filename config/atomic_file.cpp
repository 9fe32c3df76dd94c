// Atomic whole-file writes for configuration files: the shared replacement
// (platform/file_replace.h) with a link written through to its target, the
// old mode kept and a file this process may not write left alone.
#include "config/atomic_file.h"

#include "platform/file_replace.h"

namespace TarnisV4 {

bool atomic_file_write(const std::filesystem::path& path, const std::string& text) {
    return file_replace_write(path.c_str(), text.data(), text.size(),
                              FILE_REPLACE_FOLLOW_LINK | FILE_REPLACE_KEEP_MODE | FILE_REPLACE_RESPECT_ACCESS,
                              true) == 0;
}

} // namespace TarnisV4
