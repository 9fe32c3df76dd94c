// Whole-file replacement through a temporary file and a rename, for files
// whose loss would lose the user's data: a crash or a full disk leaves
// either the old file or the new one, never a truncated mix.
#pragma once

#include <filesystem>
#include <string>

namespace TarnisV4 {

// Which step of an atomic write failed, for callers that word each one.
struct AtomicWriteFailure {
    enum class Step {
        open,    // the temporary could not be created (or `path` may not be written)
        write,   // writing, flushing or closing the temporary failed
        publish, // the rename over `path` failed, or `path` is not a regular file
    };
    Step step = Step::open;
    std::filesystem::path temporary; // the temporary's path (removed again); `path` when none was made
    std::string reason;              // the system's description of the error
};

// Writes `text` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`. A symbolic link is written through to its target;
// a stale or planted temporary is never opened (each write makes its own).
// An existing file that this process may not write is left alone, as a
// plain open for writing would. Returns false, with `path` untouched and no
// temporary left behind, when any step fails; `failure`, when given, then
// says which step and why.
bool atomic_file_write(const std::filesystem::path& path, const std::string& text,
                       AtomicWriteFailure* failure = nullptr);

} // namespace TarnisV4
