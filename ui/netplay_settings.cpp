// The network-settings file of the netplay views: three "key=value" lines
// (lobby server, preferred address, preferred port) in
// "saves/netplay/network settings". The file is outside input: anything
// may be in it, so every value is cut to its field and every unknown line
// skipped. Values are written as they are, unquoted, which is why one that
// holds a line break is refused rather than written: it would add keys. No
// value holds a control byte either way: the reader skips such a line, the
// writer refuses it, and a file that is not text (a folder, a device, NUL
// bytes) is no settings file at all.
#include "ui/netplay.h"

#include "platform/regular_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

const char* const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {

// The file holds three short lines; a larger one is not ours.
constexpr size_t kFileLimit = 16384;

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool has_control(const char* begin, const char* end) {
    for (const char* p = begin; p < end; p++)
        if (is_control((unsigned char)*p))
            return true;
    return false;
}

// Copies [begin, end), which holds no NUL, into `out`, cut to its size.
void take(char* out, size_t size, const char* begin, const char* end) {
    size_t n = size_t(end - begin);
    if (n > size - 1)
        n = size - 1;
    memcpy(out, begin, n);
    out[n] = '\0';
}

bool key_is(const char* begin, const char* end, const char* key) {
    const size_t n = strlen(key);
    return size_t(end - begin) == n && memcmp(begin, key, n) == 0;
}


} // namespace

int np_parse_network_settings(const char* data, size_t size, NpNetworkSettings* out) {
    if (!out)
        return 0;
    memset(out, 0, sizeof *out);
    if (!data)
        return 0;
    int read = 0;
    const char* end = data + size;
    for (const char* line = data; line < end;) {
        const char* stop = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
        const char* next = stop ? stop + 1 : end;
        if (!stop)
            stop = end;
        while (stop > line && (stop[-1] == '\r' || stop[-1] == '\n'))
            stop--;
        const char* equals = static_cast<const char*>(memchr(line, '=', size_t(stop - line)));
        if (equals && !has_control(equals + 1, stop)) {
            if (key_is(line, equals, "lobby_url")) {
                take(out->lobby_url, sizeof out->lobby_url, equals + 1, stop);
                out->has_lobby_url = true;
                read++;
            } else if (key_is(line, equals, "preferred_ip")) {
                take(out->preferred_ip, sizeof out->preferred_ip, equals + 1, stop);
                out->has_preferred_ip = true;
                read++;
            } else if (key_is(line, equals, "preferred_port")) {
                take(out->preferred_port, sizeof out->preferred_port, equals + 1, stop);
                out->has_preferred_port = true;
                read++;
            }
        }
        line = next;
    }
    return read;
}

bool np_format_network_settings(const char* lobby_url, const char* preferred_ip, const char* preferred_port,
                                std::string* out, const char** bad_key) {
    const char* keys[3] = {"lobby_url", "preferred_ip", "preferred_port"};
    const char* values[3] = {lobby_url ? lobby_url : "", preferred_ip ? preferred_ip : "",
                             preferred_port ? preferred_port : ""};
    for (int i = 0; i < 3; i++)
        if (has_control(values[i], values[i] + strlen(values[i]))) {
            if (bad_key)
                *bad_key = keys[i];
            return false;
        }
    if (out) {
        out->clear();
        for (int i = 0; i < 3; i++)
            *out += std::string(keys[i]) + "=" + values[i] + "\n";
    }
    return true;
}

bool np_load_network_settings(LauncherModel* m, const char* path) {
    if (!m || !path)
        return false;
    std::string text, error;
    if (!regular_file_read(path, kFileLimit, &text, &error)) {
        if (errno != ENOENT)
            fprintf(stderr, "launcher: %s; the network settings are not loaded\n", error.c_str());
        return false;
    }
    if (memchr(text.data(), '\0', text.size())) {
        fprintf(stderr, "launcher: %s: not a text file; the network settings are not loaded\n", path);
        return false;
    }
    NpNetworkSettings s;
    np_parse_network_settings(text.data(), text.size(), &s);
    if (s.has_lobby_url)
        snprintf(m->lobby_url, sizeof m->lobby_url, "%s", s.lobby_url);
    if (s.has_preferred_ip) {
        snprintf(m->preferred_ip, sizeof m->preferred_ip, "%s", s.preferred_ip);
        snprintf(m->host_ip, sizeof m->host_ip, "%s", s.preferred_ip);
    }
    if (s.has_preferred_port)
        snprintf(m->lobby.host_port, sizeof m->lobby.host_port, "%s", s.preferred_port);
    return true;
}
