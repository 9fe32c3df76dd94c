// Whole-file replacement through a temporary of its own. The target's
// directory is opened once and everything after that is relative to it, so
// the temporary and the rename always meet in the same directory, even when
// a component of the path is swapped meanwhile.
#include "platform/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace {

constexpr int kNameAttempts = 64;

uint32_t random_word() {
    static std::atomic<uint32_t> s_sequence{0};
    uint32_t word = 0;
    if (getrandom(&word, sizeof word, GRND_NONBLOCK) == sizeof word)
        return word;
    // No entropy yet (early boot): the name need only be unlikely, O_EXCL
    // makes it unique.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(getpid()) * 2654435761u ^ uint32_t(now.tv_nsec) ^ s_sequence++ * 40503u;
}

void end(FileReplace* replace) {
    if (replace->fd >= 0)
        close(replace->fd);
    if (replace->dir_fd >= 0)
        close(replace->dir_fd);
    replace->fd = -1;
    replace->dir_fd = -1;
    replace->temp[0] = '\0';
}

} // namespace

int file_replace_begin_at(FileReplace* replace, int dir_fd, const char* name, unsigned flags) {
    *replace = FileReplace{};
    const size_t length = name ? strlen(name) : 0;
    if (length == 0 || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return EINVAL;
    if (length >= sizeof replace->name)
        return ENAMETOOLONG;
    struct stat st;
    const bool existed = fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed && errno != ENOENT)
        return errno;
    if (existed && !S_ISREG(st.st_mode))
        return FILE_REPLACE_NOT_REGULAR;
    if (existed && (flags & FILE_REPLACE_RESPECT_ACCESS) && faccessat(dir_fd, name, W_OK, AT_EACCESS) != 0)
        return errno;

    replace->dir_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (replace->dir_fd < 0)
        return errno;
    memcpy(replace->name, name, length + 1);
    for (int attempt = 0; attempt < kNameAttempts && replace->fd < 0; attempt++) {
        // The stem is cut so that the name stays within one component's limit.
        snprintf(replace->temp, sizeof replace->temp, ".%.200s.%08x.tmp", name, random_word());
        replace->fd = openat(replace->dir_fd, replace->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (replace->fd < 0 && errno != EEXIST) {
            const int error = errno;
            replace->temp[0] = '\0';
            end(replace);
            return error;
        }
    }
    if (replace->fd < 0) {
        replace->temp[0] = '\0';
        end(replace);
        return EEXIST;
    }
    if (existed && (flags & FILE_REPLACE_KEEP_MODE)) {
        if (fchmod(replace->fd, st.st_mode & 07777) != 0) {
            const int error = errno;
            file_replace_abandon(replace);
            return error;
        }
        // Only root can hand a file to another owner; a user's card rewritten
        // by root must stay the user's.
        if (geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0) && fchown(replace->fd, st.st_uid, st.st_gid) != 0) {
            const int error = errno;
            file_replace_abandon(replace);
            return error;
        }
    }
    return 0;
}

int file_replace_begin(FileReplace* replace, const char* path, unsigned flags) {
    *replace = FileReplace{};
    if (!path || !*path)
        return ENOENT;
    std::string target = path;
    struct stat st;
    if ((flags & FILE_REPLACE_FOLLOW_LINK) && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // Resolved once: the temporary and the rename both go to where the
        // link points, and the link stays a link.
        std::error_code ec;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
        if (ec)
            return ec.value();
        target = resolved.string();
    }
    const size_t slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return EISDIR;
    const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return errno;
    const int result = file_replace_begin_at(replace, dir_fd, name.c_str(), flags & ~FILE_REPLACE_FOLLOW_LINK);
    close(dir_fd);
    if (result == 0)
        replace->directory = directory;
    return result;
}

int file_replace_put(FileReplace* replace, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(replace->fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        size -= size_t(n);
    }
    return 0;
}

FILE* file_replace_stream(FileReplace* replace) {
    if (replace->fd < 0)
        return nullptr;
    const int fd = fcntl(replace->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (!stream)
        close(fd);
    return stream;
}

int file_replace_commit(FileReplace* replace, bool sync) {
    if (replace->fd < 0 || replace->dir_fd < 0)
        return EBADF;
    int error = 0;
    if (sync && fsync(replace->fd) != 0)
        error = errno;
    // close can report a deferred write error (network file systems).
    if (close(replace->fd) != 0 && !error)
        error = errno;
    replace->fd = -1;
    if (!error && renameat(replace->dir_fd, replace->temp, replace->dir_fd, replace->name) != 0) {
        error = errno;
        replace->rename_failed = true;
    }
    if (error) {
        unlinkat(replace->dir_fd, replace->temp, 0);
    } else if (sync) {
        fsync(replace->dir_fd); // the rename itself reaches the disk
    }
    end(replace);
    return error;
}

void file_replace_abandon(FileReplace* replace) {
    if (replace->dir_fd >= 0 && replace->temp[0])
        unlinkat(replace->dir_fd, replace->temp, 0);
    end(replace);
}

namespace {

// Writes `data` to a begun replacement and commits it: 0 or the error.
int write_begun(FileReplace* replace, const void* data, size_t size, bool sync) {
    const int error = file_replace_put(replace, data, size);
    if (error != 0) {
        file_replace_abandon(replace);
        return error;
    }
    return file_replace_commit(replace, sync);
}

} // namespace

int file_replace_write(const char* path, const void* data, size_t size, unsigned flags, bool sync) {
    FileReplace replace;
    const int begun = file_replace_begin(&replace, path, flags);
    return begun != 0 ? begun : write_begun(&replace, data, size, sync);
}

int file_replace_write_at(int dir_fd, const char* name, const void* data, size_t size, unsigned flags, bool sync) {
    FileReplace replace;
    const int begun = file_replace_begin_at(&replace, dir_fd, name, flags);
    return begun != 0 ? begun : write_begun(&replace, data, size, sync);
}

const char* file_replace_error_text(int error) {
    return error == FILE_REPLACE_NOT_REGULAR ? "not a regular file" : strerror(error);
}
