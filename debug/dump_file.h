// Files that debug commands write. A dump is built whole in memory and then
// replaces its file through a temporary file and a rename: a failed or cut
// write leaves either no file or the earlier one, never a truncated mix that
// would read as a shorter dump.
#pragma once

#include <string>

// Writes `text` as the whole content of `path`. A path that exists but is
// not a regular file (a device, a pipe, a folder) is refused: it cannot be
// replaced, and writing through it is not a dump. True when the file holds
// the text.
bool debug_write_dump_file(const char* path, const std::string& text);
