// Whole-file dumps of the debug commands, written atomically.
#include "debug/dump_file.h"

#include "config/atomic_file.h"

#include <sys/stat.h>

bool debug_write_dump_file(const char* path, const std::string& text) {
    if (!path || !*path)
        return false;
    // stat follows a symbolic link, so a link to a device is refused too.
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    return TarnisV4::atomic_file_write(path, text);
}
