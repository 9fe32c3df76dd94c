// Atomic whole-file writes (temporary file, fsync, rename).
#include "config/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace fs = std::filesystem;

namespace TarnisV4 {

static bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= (size_t)n;
    }
    return true;
}

// Records the failing step with errno's description; always false.
static bool failed(AtomicWriteFailure* failure, AtomicWriteFailure::Step step, const fs::path& temporary, int error) {
    if (failure) {
        failure->step = step;
        failure->temporary = temporary;
        failure->reason = std::generic_category().message(error);
    }
    return false;
}

bool atomic_file_write(const fs::path& path, const std::string& text, AtomicWriteFailure* failure) {
    using Step = AtomicWriteFailure::Step;
    static std::atomic<unsigned> s_sequence{0};

    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec)
            target = resolved;
    }

    struct stat old_stat;
    const bool existed = stat(target.c_str(), &old_stat) == 0;
    if (existed && access(target.c_str(), W_OK) != 0)
        return failed(failure, Step::open, target, errno);

    // Same directory as the target, so the rename never crosses a file
    // system; O_EXCL keeps two writers from sharing one temporary.
    fs::path temp;
    int fd = -1;
    int open_error = EEXIST;
    for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
        temp = target;
        temp += ".tmp." + std::to_string(getpid()) + "." + std::to_string(s_sequence++);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            open_error = errno;
            if (open_error != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return failed(failure, Step::open, temp, open_error);

    bool ok = true;
    if (existed)
        ok = fchmod(fd, old_stat.st_mode & 07777) == 0;
    ok = ok && write_all(fd, text);
    ok = ok && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    // close can report a deferred write error (network file systems).
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return failed(failure, Step::write, temp, error);
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        unlink(temp.c_str());
        return failed(failure, Step::publish, temp, error);
    }
    return true;
}

} // namespace TarnisV4
