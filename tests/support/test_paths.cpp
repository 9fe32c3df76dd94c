/*
 * Finds a file of `name=value` lines, either the one TARNIS_TEST_PATHS names or the first
 * tarnis_test_paths.txt in a folder above the running executable. It reads that file once into a
 * static map, which tarnis_test_path then searches. paths() fills the map under std::call_once, so
 * the first caller from any thread does the read and later callers only look up. Because the map
 * is never changed after that, the returned c_str() pointers stay valid for the rest of the
 * process.
 */
#include "tests/support/test_paths.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

namespace {

constexpr const char* kFileName = "tarnis_test_paths.txt";

std::string find_file() {
    if (const char* named = getenv("TARNIS_TEST_PATHS"); named && *named)
        return named;
    char exe[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length `n`.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::string();
    std::string dir(exe, size_t(n));
    // Each pass drops the last path component: for /b/tests/run it tries
    // /b/tests/tarnis_test_paths.txt, then /b/tarnis_test_paths.txt, and it stops before the root
    // folder.
    for (size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0; slash = dir.rfind('/')) {
        dir.resize(slash);
        const std::string candidate = dir + "/" + kFileName;
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    return std::string();
}

const std::map<std::string, std::string>& paths(std::string* file) {
    static std::map<std::string, std::string> table;
    static std::string where;
    static std::once_flag once;
    std::call_once(once, [] {
        where = find_file();
        FILE* f = where.empty() ? nullptr : fopen(where.c_str(), "r");
        if (!f)
            return;
        char line[8192];
        // fgets splits a line longer than 8191 bytes, so its remainder is read as a line of its
        // own.
        while (fgets(line, sizeof line, f)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            // The split is at the first '=', so a value may itself hold '='; a line with no '=' is
            // skipped, and a repeated name keeps its last value.
            const size_t eq = text.find('=');
            if (eq != std::string::npos)
                table[text.substr(0, eq)] = text.substr(eq + 1);
        }
        fclose(f);
    });
    *file = where;
    return table;
}

} // namespace

extern "C" const char* tarnis_test_path(const char* name) {
    std::string file;
    const auto& table = paths(&file);
    const auto it = table.find(name);
    if (it != table.end())
        return it->second.c_str();
    fprintf(stderr, "test paths: no %s in %s\n", name,
            file.empty() ? "(no tarnis_test_paths.txt found: TARNIS_TEST_PATHS is unset and none lies above the "
                           "executable)"
                         : file.c_str());
    // The exit status 2 ends the whole test run, whatever test asked.
    exit(2);
}
