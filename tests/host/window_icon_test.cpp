// The window icon lookup, each case in a child process of its own since the
// answer is kept for the life of the process.
#include "host/host_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

namespace fs = std::filesystem;

namespace {

// A temporary tree holding one icon in assets and one in app/assets, with an empty bin beside
// them; the destructor deletes the whole tree.
struct IconTree {
    fs::path root;
    IconTree() {
        std::string pattern = (fs::temp_directory_path() / "tarnis-icon-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable string.
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "bin");
        fs::create_directories(root / "assets");
        fs::create_directories(root / "app" / "assets");
        std::ofstream(root / "assets" / "tarnis.png") << "png";
        std::ofstream(root / "app" / "assets" / "tarnis.png") << "png";
    }
    ~IconTree() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST(WindowIconDeathTest, AppImageWinsOverTheExecutable) {
    IconTree t;
    const std::string want = (t.root / "app" / "assets" / "tarnis.png").string();
    // EXPECT_EXIT runs the block in a child process, so setenv and the kept answer never reach the
    // other cases; exit code 0 means the path matched.
    EXPECT_EXIT(
        {
            setenv("APPIMAGE", (t.root / "app" / "Tarnis.AppImage").c_str(), 1);
            exit(psx_window_icon_path((t.root / "bin" / "psx-runtime").c_str()) == want ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WindowIconDeathTest, AnAssetsFolderAboveTheExecutableIsFoundThird) {
    IconTree t;
    // The expected path keeps "bin/.." as written, so the lookup's string must match exactly.
    const std::string want = (t.root / "bin" / ".." / "assets" / "tarnis.png").string();
    EXPECT_EXIT(
        {
            unsetenv("APPIMAGE");
            const std::string first = psx_window_icon_path((t.root / "bin" / "psx-runtime").c_str());
            const std::string again = psx_window_icon_path("/elsewhere/psx-runtime");
            exit(first == want && again == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The executable's parent, app/assets, has no assets folder of its own, so no icon is found and
// the returned string must begin with a zero byte.
TEST(WindowIconDeathTest, NoIconGivesAnEmptyPath) {
    IconTree t;
    EXPECT_EXIT(
        {
            unsetenv("APPIMAGE");
            exit(psx_window_icon_path((t.root / "app" / "assets" / "x" / "psx-runtime").c_str())[0] == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
