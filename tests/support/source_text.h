// Text like the files mod packages carry: this repository's own C and C++
// sources, concatenated in path order (build trees and hidden folders left
// out) and cut or repeated to the size asked for. Compression tests and
// benchmarks use it as their typical input.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

inline std::vector<unsigned char> source_text(const std::filesystem::path& root, size_t size) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.starts_with("build") || name.starts_with("."))) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        if (it->is_regular_file() && (extension == ".cpp" || extension == ".h" || extension == ".c"))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::vector<unsigned char> text;
    while (text.size() < size && !files.empty()) {
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            text.insert(text.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (text.size() >= size)
                break;
        }
    }
    text.resize(size);
    return text;
}

} // namespace test_support
