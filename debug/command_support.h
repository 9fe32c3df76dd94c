// What the command families share beyond the request-reading rules
// (debug_request.h): the usual shapes of numeric keys, and how much room the
// reply has left for a listing sent piece by piece.
#pragma once

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/text_buffer.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef __cplusplus
#include <string>
#endif

// A count key: `fallback` when absent or not a number, values below 2 read
// as 1, values above `max` as `max`.
static inline int32_t debug_arg_count(const char* line, const char* key, int32_t fallback, int32_t max) {
    const int32_t value = json_get_int(line, key, fallback);
    return value < 2 ? 1 : value > max ? max : value;
}

// An integer key held to [lo, hi].
static inline int32_t debug_arg_clamped(const char* line, const char* key, int32_t fallback, int32_t lo, int32_t hi) {
    const int32_t value = json_get_int(line, key, fallback);
    return value < lo ? lo : value > hi ? hi : value;
}

// An address-rule key, `fallback` when absent.
static inline uint32_t debug_arg_addr(const char* line, const char* key, uint32_t fallback) {
    uint32_t value = fallback;
    json_get_addr(line, key, &value);
    return value;
}

// A 64-bit key: its string-key text read by strtoull in base 0 (a bare
// number arrives as hexadecimal text already); `fallback` when absent.
// `present`, when given, tells whether the key occurs.
static inline uint64_t debug_arg_u64(const char* line, const char* key, uint64_t fallback, int* present) {
    char text[32];
    const int found = json_get_str(line, key, text, sizeof text) != nullptr;
    if (present)
        *present = found;
    return found ? (uint64_t)strtoull(text, nullptr, 0) : fallback;
}

// Whether `more` bytes can still join the reply. A listing sent piece by
// piece stops its entries early with this, so its closing piece still fits
// under the reply's 64 MiB limit and the reply stays one JSON value.
static inline int debug_reply_has_room(uint64_t more) {
    uint64_t used = 0;
    debug_server_reply(&used);
    return used + more + (64u << 10) <= (64ull << 20);
}

// A frame or address bound where a negative value is no bound.
static inline int debug_within(uint32_t value, int32_t lo, int32_t hi) {
    return (lo < 0 || value >= (uint32_t)lo) && (hi < 0 || value <= (uint32_t)hi);
}

// The oldest sequence number a ring of `capacity` entries still holds
// after `total` writes.
static inline uint64_t debug_oldest_held(uint64_t total, uint64_t capacity) {
    return total > capacity ? total - capacity : 0;
}

#ifdef __cplusplus
// One reply built in a buffer sized from its clamped entry count, as the
// listing commands build theirs: a listing adds entries only while room()
// holds, so the text that closes it always fits. False when the buffer
// could not be had (the command then answers its allocation error).
class DebugReplyText {
  public:
    DebugReplyText(size_t size, size_t stop) : size_(size), stop_(stop), text_((char*)malloc(size)) {
        if (text_)
            text_[0] = '\0';
    }
    ~DebugReplyText() { free(text_); }
    DebugReplyText(const DebugReplyText&) = delete;
    DebugReplyText& operator=(const DebugReplyText&) = delete;

    explicit operator bool() const { return text_ != nullptr; }
    bool room() const { return len_ < stop_; }
    size_t length() const { return len_; }

    __attribute__((format(printf, 2, 3))) void appendf(const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        text_vappendf(text_, size_, &len_, format, ap);
        va_end(ap);
    }
    void append_words(const uint32_t* words, int count) {
        uint64_t position = len_;
        append_word_array(text_, size_, &position, words, count);
        len_ = (size_t)position;
    }
    // `reserve` bytes stay free for what follows the digits.
    void append_hex(const uint8_t* bytes, size_t count, bool upper, size_t reserve = 0) {
        text_append_hex(text_, size_ > reserve ? size_ - reserve : 0, &len_, bytes, count, upper ? 1 : 0);
    }
    void append_escaped(const char* text, size_t limit) { text_append_json_escaped(text_, size_, &len_, text, limit); }
    // Appends the text to the reply as one piece.
    void send() const { debug_server_send_line(text_); }

  private:
    size_t size_, stop_;
    char* text_;
    size_t len_ = 0;
};

// What a writer to a stream produces, captured in memory: the freeze dump's
// section writers (debug_server.h) make the very objects some commands
// answer. "" when no stream could be had.
template <class Write> std::string debug_capture(Write write) {
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (!stream)
        return std::string();
    write(stream);
    fclose(stream);
    std::string text(data ? data : "", size);
    free(data);
    return text;
}

// Answers an object ("{...}") as the reply, with the id and ok put first
// and `more` (",\"key\":value...", may be empty) before its closing brace.
static inline void debug_send_object(int id, const std::string& object, const char* more = "") {
    if (object.size() < 2 || object.front() != '{' || object.back() != '}') {
        send_error(id, "oom");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%.*s%s}", id, int(object.size() - 2), object.c_str() + 1, more);
}
#endif
