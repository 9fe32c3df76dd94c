// Replacing a file whole: the new content goes into a fresh temporary file in
// the target's own directory, which is renamed over the target only once it
// is complete. A crash or a full disk leaves the old file or the new one,
// never a torn mix.
//
// The temporary is created with O_CREAT | O_EXCL | O_NOFOLLOW under a name
// made for this one write. A stale or planted "<name>.tmp" (a file, or a link
// leading elsewhere) is therefore never opened, two writers never share one
// temporary, and every failure removes the temporary it made. The rename
// replaces the directory entry, so a hard link to the target is replaced too,
// never written through.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>

// A symbolic link at the path is resolved once and its target replaced; the
// link itself stays. Without it a link at the path is refused as not a
// regular file.
#define FILE_REPLACE_FOLLOW_LINK 1u
// An existing target keeps its permission bits (and its owner, where this
// process may give it away); without it the file gets the default mode.
#define FILE_REPLACE_KEEP_MODE 2u
// An existing target this process may not write is refused with EACCES, as a
// plain open for writing would refuse it.
#define FILE_REPLACE_RESPECT_ACCESS 4u

// A begun replacement: the target's directory, the open temporary and both
// names in that directory.
struct FileReplace {
    int dir_fd = -1;
    int fd = -1;
    char temp[256] = {};
    char name[256] = {};
    // The directory's path as file_replace_begin resolved it (empty after
    // file_replace_begin_at), for messages naming the temporary.
    std::string directory;
    // Set by file_replace_commit when the file was complete and only the
    // rename over the target failed.
    bool rename_failed = false;
};

// Error codes besides errno values: the target exists and is not a regular
// file (a directory, a device, a FIFO, or a link without FOLLOW_LINK).
#define FILE_REPLACE_NOT_REGULAR (-1)

// Begins replacing `path`: 0 with the temporary open for writing in
// `replace->fd`, otherwise an errno value or FILE_REPLACE_NOT_REGULAR with
// nothing created.
int file_replace_begin(FileReplace* replace, const char* path, unsigned flags);
// The same for `name` inside the directory open as `dir_fd` (borrowed; the
// replacement keeps its own duplicate). `name` is one path component.
int file_replace_begin_at(FileReplace* replace, int dir_fd, const char* name, unsigned flags);
// Writes all of `data` to the temporary: 0 or the errno value.
int file_replace_put(FileReplace* replace, const void* data, size_t size);
// A stdio stream writing the temporary, on a descriptor of its own: the
// caller closes it (and checks that close) before the commit. Null when no
// stream can be made.
FILE* file_replace_stream(FileReplace* replace);
// Closes the temporary (after fsync with `sync`) and renames it over the
// target. 0 on success; otherwise the errno value, with the temporary
// removed and the target as it was. Ends the replacement either way.
int file_replace_commit(FileReplace* replace, bool sync);
// Removes the temporary and ends the replacement; harmless when none began.
void file_replace_abandon(FileReplace* replace);

// The whole replacement for a buffer: 0 or an error as above.
int file_replace_write(const char* path, const void* data, size_t size, unsigned flags, bool sync);
// The same for `name` inside the directory open as `dir_fd`.
int file_replace_write_at(int dir_fd, const char* name, const void* data, size_t size, unsigned flags, bool sync);

// "not a regular file" for FILE_REPLACE_NOT_REGULAR, else strerror.
const char* file_replace_error_text(int error);
