// mod-tool: the mod package code from the command line, for tests and for
// package authors checking their work.
//   mod-tool read-manifest PATH      "ok <id> <version>", or the error on stderr
//   mod-tool install ARCHIVE ROOT    installs a ZIP archive into the mods
//                                    folder ROOT: "installed <id> <version>"
//   mod-tool resolve ROOT GAME_ID [DISC]
//                                    the plan of ROOT's selection for the game
//                                    (and the disc image): its canonical text,
//                                    then "fingerprint <hex>"; or its errors
//   mod-tool commit ROOT GAME_ID DISC
//                                    commits as the runtime does before a
//                                    launch (derived discs are built) and
//                                    prints the disc image to mount
// Exit status 0 on success, 1 when the package or plan is refused, 2 for usage.
#include "mods/image_fingerprint.h"
#include "mods/mod_runtime.h"
#include "mods/package_manager.h"

#include <cstdio>
#include <cstring>
#include <string>

static int usage() {
    std::fprintf(stderr, "usage: mod-tool read-manifest PATH\n"
                         "       mod-tool install ARCHIVE ROOT\n"
                         "       mod-tool resolve ROOT GAME_ID [DISC]\n"
                         "       mod-tool commit ROOT GAME_ID DISC\n");
    return 2;
}

static int refuse(const std::string& error) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
}

static int read_manifest(const char* path) {
    TarnisV4::ModPackage package;
    std::string error;
    if (!TarnisV4::ModPackageManager::read_manifest(path, package, &error))
        return refuse(error);
    std::printf("ok %s %s\n", package.id.c_str(), package.version.c_str());
    return 0;
}

static int install(const char* archive, const char* root) {
    TarnisV4::ModPackageManager store(root);
    std::string id, version, error;
    if (!store.install_archive(archive, &id, &version, &error))
        return refuse(error);
    std::printf("installed %s %s\n", id.c_str(), version.c_str());
    return 0;
}

static int resolve(const char* root, const char* game_id, const char* disc) {
    TarnisV4::ModPackageManager store(root);
    std::string error, disc_sha256;
    if (!store.scan(&error) || !store.load_state(&error) || !TarnisV4::sha256_file(disc, disc_sha256, &error))
        return refuse(error);
    const TarnisV4::ModResolution plan = store.resolve(game_id, "", disc_sha256);
    if (!plan.ok) {
        for (const std::string& line : plan.errors)
            std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    if (!TarnisV4::stock_overlays_match(disc, plan, &error))
        return refuse(error);
    std::printf("%sfingerprint %s\n", TarnisV4::mod_plan_canonical_text(plan, store.selections(), disc_sha256).c_str(),
                plan.fingerprint.c_str());
    return 0;
}

static int commit(const char* root, const char* game_id, const char* disc) {
    std::string error;
    if (!TarnisV4::mod_runtime_initialize(root, game_id, 0, "", &error) || !TarnisV4::mod_runtime_commit(disc, &error))
        return refuse(error);
    const std::string& cache = TarnisV4::mod_runtime_effective_disc_path();
    std::printf("%s\n", cache.empty() ? disc : cache.c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "read-manifest") == 0)
        return read_manifest(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "install") == 0)
        return install(argv[2], argv[3]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "resolve") == 0)
        return resolve(argv[2], argv[3], argc == 5 ? argv[4] : "");
    if (argc == 5 && std::strcmp(argv[1], "commit") == 0)
        return commit(argv[2], argv[3], argv[4]);
    return usage();
}
