// mod-tool: the mod package code from the command line, for tests and for
// package authors checking their work.
//   mod-tool read-manifest PATH   "ok <id> <version>", or the error on stderr
// Exit status 0 on success, 1 when the package is refused, 2 for usage.
#include "mods/package_manager.h"

#include <cstdio>
#include <cstring>
#include <string>

static int usage() {
    std::fprintf(stderr, "usage: mod-tool read-manifest PATH\n");
    return 2;
}

static int read_manifest(const char* path) {
    TarnisV4::ModPackage package;
    std::string error;
    if (!TarnisV4::ModPackageManager::read_manifest(path, package, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("ok %s %s\n", package.id.c_str(), package.version.c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "read-manifest") == 0)
        return read_manifest(argv[2]);
    return usage();
}
