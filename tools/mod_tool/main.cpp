// mod-tool: the mod package code from the command line, for tests and for
// package authors checking their work.
//   mod-tool read-manifest PATH      "ok <id> <version>", or the error on stderr
//   mod-tool install ARCHIVE ROOT    installs a ZIP archive into the mods
//                                    folder ROOT: "installed <id> <version>"
// Exit status 0 on success, 1 when the package is refused, 2 for usage.
#include "mods/package_manager.h"

#include <cstdio>
#include <cstring>
#include <string>

static int usage() {
    std::fprintf(stderr, "usage: mod-tool read-manifest PATH\n"
                         "       mod-tool install ARCHIVE ROOT\n");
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

static int install(const char* archive, const char* root) {
    TarnisV4::ModPackageManager store(root);
    std::string id, version, error;
    if (!store.install_archive(archive, &id, &version, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("installed %s %s\n", id.c_str(), version.c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "read-manifest") == 0)
        return read_manifest(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "install") == 0)
        return install(argv[2], argv[3]);
    return usage();
}
