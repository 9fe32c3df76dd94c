// Opening files that a user names: settings, game files, BIOS and disc images.
// Such a path can name a directory, a FIFO or a device as easily as a file; a
// FIFO blocks the reader until a writer appears and a device never ends, so
// every reader of outside files opens through here and refuses anything that
// is not a regular file, without blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Opens `path` for reading when it is a regular file (symbolic links followed).
// Returns null and writes "<path>: not a regular file" (or the system's reason)
// into `error` otherwise; errno then holds the open's error, or EINVAL for a
// file of another type, so a caller can tell a missing file (ENOENT) from one
// it may not read. The open itself never blocks.
FILE* regular_file_open(const char* path, std::string* error);

// Opens `path` for appending (created when missing) when it is, or becomes,
// a regular file: a FIFO or a device named as a log is refused without
// blocking. Null otherwise.
FILE* regular_file_append(const char* path);

// Reads the whole of `path` into `out` when it is a regular file of at most
// `limit` bytes. False otherwise, with `out` emptied and "<path>: larger than
// <limit>" (errno EFBIG), "<path>: not a regular file" or the system's reason
// in `error`; errno tells a missing file (ENOENT) from the rest. The limit is
// checked before anything is allocated and again while reading, so a file
// that grows meanwhile is refused too.
bool regular_file_read(const char* path, size_t limit, std::string* out, std::string* error);

// "<n> MiB" for whole mebibytes, else "<n> bytes": how a size limit is named
// in messages.
std::string regular_file_size_text(uint64_t bytes);

// The same check without keeping the file open: true for a regular file.
bool regular_file_check(const char* path, std::string* error);

// Reads exactly `n` bytes at `offset` of `fd` without moving its file position;
// false on an error or when the file ends first.
bool file_read_at(int fd, uint64_t offset, void* out, size_t n);
