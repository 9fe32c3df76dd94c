// Files the debug commands write, confined to the debug folder. A request
// path comes from a socket: the folder is opened once as a directory
// descriptor and every component below it is opened relative to the one
// before with O_NOFOLLOW, so neither a symbolic link on the way nor one
// swapped in while a command runs leads out. The file itself is always a new
// temporary renamed into place: a hard link in the folder is replaced, never
// written through, and a FIFO or a device is never opened.
#pragma once

#include "platform/file_replace.h"

#include <stddef.h>
#include <stdio.h>

// One output being written: the stream goes to the temporary.
struct DebugOutput {
    FileReplace replace;
    FILE* file = nullptr;
};

// Begins writing `request_path` inside the debug folder (created when
// missing): 1 with out->file open for writing. 0 with the reason in `error`:
// "missing path", "path outside debug folder" (an absolute path, a ".."
// component, a symbolic link anywhere on the way), "not a regular file" (the
// target is a directory, a FIFO, a device), "open failed" (a missing folder
// on the way, no room, no permission) or "cannot create debug folder".
int debug_output_open(const char* request_path, DebugOutput* out, char* error, size_t error_size);
// Opens the folder `request_dir` inside the debug folder, making what is
// missing, by the same walk: its descriptor (the caller closes it), or -1
// with the reason in `error` as above ("cannot create directory" when a
// folder cannot be made).
int debug_folder_open(const char* request_dir, char* error, size_t error_size);
// Ends the output: with `ok` the stream is closed and the file renamed into
// place (1 when all of that succeeded); otherwise the temporary is removed
// and the target stays as it was (0).
int debug_output_finish(DebugOutput* out, int ok);
