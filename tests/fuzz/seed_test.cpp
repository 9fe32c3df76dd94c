// The committed seeds are real: each harness's corpus holds inputs its
// reader takes (a parsed file, a mounted image, an accepted section), and
// each snapshot harness's corpus holds a refused section too, so that a brief
// fuzzing run starts from both sides of every check.
#include "tests/fuzz/fuzz_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> seeds_of(const std::string& name) {
    std::vector<fs::path> out;
    std::error_code ec;
    // Minimised findings sit in a findings/ folder beside the seeds.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(FUZZ_CORPUS_DIR) / name, ec))
        if (entry.is_regular_file())
            out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FuzzSeeds, EveryHarnessHasACorpusAndEveryCorpusAHarness) {
    std::set<std::string> names;
    for (const fuzz::Harness& h : fuzz::harnesses()) {
        names.insert(h.name);
        EXPECT_FALSE(seeds_of(h.name).empty()) << h.name;
    }
    for (const auto& entry : fs::directory_iterator(FUZZ_CORPUS_DIR)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(names.count(name) || name == "canary") << "corpus without a harness: " << name;
    }
    // The fuzz stage runs the harnesses its list names: every registered one
    // must be on it, and nothing else.
    std::set<std::string> listed;
    const std::string list = FUZZ_HARNESS_NAMES;
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        if (end > at)
            listed.insert(list.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(names, listed);
}

TEST(FuzzSeeds, CorpusStaysSmall) {
    uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(FUZZ_CORPUS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_LE(entry.file_size(), 64u * 1024) << entry.path();
        total += entry.file_size();
    }
    EXPECT_LE(total, 4u * 1024 * 1024);
}

class Seeds : public ::testing::TestWithParam<std::string> {};

TEST_P(Seeds, SomeAcceptedAndSnapshotsSomeRefused) {
    const fuzz::Harness* harness = fuzz::find_harness(GetParam());
    ASSERT_NE(harness, nullptr);
    int accepted = 0, refused = 0;
    for (const fs::path& seed : seeds_of(harness->name)) {
        const std::vector<uint8_t> bytes = fuzz::read_file(seed.string());
        if (harness->run(bytes.data(), bytes.size()) == fuzz::kAccepted)
            accepted++;
        else
            refused++;
    }
    EXPECT_GE(accepted, 1) << harness->name;
    if (harness->kind == fuzz::Kind::Snapshot) {
        EXPECT_GE(refused, 1) << harness->name;
    }
}

std::vector<std::string> harness_names() {
    std::vector<std::string> names;
    for (const fuzz::Harness& h : fuzz::harnesses())
        names.push_back(h.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Seeds, ::testing::ValuesIn(harness_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
