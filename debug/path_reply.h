// Commands that write a file under a request path: the path read and the
// file begun inside the debug folder, and the reply, in which the path goes
// back as the request spelled it, escaped for JSON.
#pragma once

#include "debug/debug_paths.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/text_buffer.h"

#include <stdio.h>

// The request's `key` (or `fallback` when absent) into path[path_size] and
// its file begun in the debug folder as `out`; false after the error reply.
static inline bool request_file_output(int id, const char* line, const char* key, const char* fallback, char* path,
                                       size_t path_size, DebugOutput* out) {
    if (!json_get_str(line, key, path, path_size))
        snprintf(path, path_size, "%s", fallback);
    char error[64];
    if (!debug_output_open(path, out, error, sizeof error)) {
        send_error(id, error);
        return false;
    }
    return true;
}

// Appends {"id":ID,"ok":true,LEAD"KEY":"PATH"TAIL as one piece. `lead` is
// empty or ends with a comma; `tail` closes the object (and may add the
// newline of a reply that ends with an empty line).
static inline void send_path_reply(int id, const char* lead, const char* key, const char* path, const char* tail) {
    char text[2048];
    size_t len = 0;
    text[0] = '\0';
    text_appendf(text, sizeof text, &len, "{\"id\":%d,\"ok\":true,%s\"%s\":\"", id, lead, key);
    text_append_json_escaped(text, sizeof text, &len, path, 1024);
    text_appendf(text, sizeof text, &len, "\"%s", tail);
    debug_server_send_line(text);
}
