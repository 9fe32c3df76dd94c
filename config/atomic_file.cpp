// Atomic whole-file writes for configuration files: the shared replacement
// (platform/file_replace.h) with a link written through to its target, the
// old mode kept and a file this process may not write left alone.
#include "config/atomic_file.h"

#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace TarnisV4 {

namespace {

constexpr unsigned kConfigWrite = FILE_REPLACE_FOLLOW_LINK | FILE_REPLACE_KEEP_MODE | FILE_REPLACE_RESPECT_ACCESS;

// Records the failing step and its cause; always false.
bool failed(AtomicWriteFailure* failure, AtomicWriteFailure::Step step, const fs::path& temporary, int error) {
    if (failure) {
        failure->step = step;
        failure->temporary = temporary;
        failure->reason = file_replace_error_text(error);
    }
    return false;
}

} // namespace

bool atomic_file_write(const fs::path& path, const std::string& text, AtomicWriteFailure* failure) {
    using Step = AtomicWriteFailure::Step;
    FileReplace replace;
    const int begun = file_replace_begin(&replace, path.c_str(), kConfigWrite);
    // A folder or a device where the file belongs: nothing can be renamed
    // over it.
    if (begun == FILE_REPLACE_NOT_REGULAR)
        return failed(failure, Step::publish, path, begun);
    if (begun != 0)
        return failed(failure, Step::open, path, begun);

    const fs::path temporary = fs::path(replace.directory) / replace.temp;
    const int written = file_replace_put(&replace, text.data(), text.size());
    if (written != 0) {
        file_replace_abandon(&replace);
        return failed(failure, Step::write, temporary, written);
    }
    const int committed = file_replace_commit(&replace, true);
    if (committed != 0)
        return failed(failure, replace.rename_failed ? Step::publish : Step::write, temporary, committed);
    return true;
}

} // namespace TarnisV4
