// Non-blocking open, then fstat on the descriptor: the type checked is the type
// of the file actually opened, and a FIFO with no writer opens at once instead
// of waiting.
#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Leaves errno as the caller will read it.
static void set_error(std::string* error, const char* path, const char* reason, int error_number)
{
    if (error)
        *error = std::string(path) + ": " + reason;
    errno = error_number;
}

FILE* regular_file_open(const char* path, std::string* error)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int saved = errno;
        set_error(error, path, std::strerror(saved), saved);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        set_error(error, path, "not a regular file", EINVAL);
        return nullptr;
    }
    // Reads of a regular file never block; clear the flag so stdio sees an ordinary descriptor.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int saved = errno;
        close(fd);
        set_error(error, path, std::strerror(saved), saved);
    }
    return file;
}

FILE* regular_file_append(const char* path)
{
    // A FIFO without a reader refuses a non-blocking writer at once (ENXIO).
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "a");
    if (!file)
        close(fd);
    return file;
}

std::string regular_file_size_text(uint64_t bytes)
{
    const uint64_t mebibyte = uint64_t(1) << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

bool regular_file_read(const char* path, size_t limit, std::string* out, std::string* error)
{
    out->clear();
    FILE* file = regular_file_open(path, error);
    if (!file)
        return false;
    struct stat st {};
    const bool sized = fstat(fileno(file), &st) == 0;
    if (sized && uint64_t(st.st_size) > limit) {
        std::fclose(file);
        set_error(error, path, ("larger than " + regular_file_size_text(limit)).c_str(), EFBIG);
        return false;
    }
    // Read straight into the text, no buffer on the stack: a reader may run
    // on a fiber, whose guard a frame as large as it would step over. The
    // text is sized one byte past the file's size, so that one read finds
    // the end, and grows, up to one byte past the limit, only for a file
    // that grows meanwhile.
    const size_t most = limit == SIZE_MAX ? limit : limit + 1;
    size_t have = 0;
    out->resize(sized ? std::min(size_t(st.st_size), most - 1) + 1 : 0);
    for (;;) {
        if (have == out->size()) {
            if (have == most)
                break;
            out->resize(have + std::min(std::max<size_t>(have, 65536), most - have));
        }
        const size_t got = std::fread(out->data() + have, 1, out->size() - have, file);
        if (got == 0)
            break;
        have += got;
    }
    out->resize(have);
    const bool failed = std::ferror(file) != 0;
    const int saved = errno;
    std::fclose(file);
    if (out->size() > limit) {
        out->clear();
        set_error(error, path, ("larger than " + regular_file_size_text(limit)).c_str(), EFBIG);
        return false;
    }
    if (failed) {
        out->clear();
        set_error(error, path, std::strerror(saved), saved);
        return false;
    }
    return true;
}

bool regular_file_check(const char* path, std::string* error)
{
    FILE* file = regular_file_open(path, error);
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

bool file_read_at(int fd, uint64_t offset, void* out, size_t n)
{
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n) {
        const ssize_t got = pread(fd, p, n, off_t(offset));
        if (got <= 0)
            return false;
        p += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}
