// Process-wide settings a case changes for its own scope only: the
// environment (one variable or all) and the working directory. A binary runs all its
// cases in one process, so what one case leaves behind is what the next
// one starts in; these put the old value back on every path out. And the
// variables a whole binary runs with, set before its first case.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace test_support {

// Sets (or, with null, unsets) an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Keeps the whole environment of its construction and puts it back at the
// end of the scope: for a fixture whose cases set variables of their own.
class ScopedEnvironment {
  public:
    ScopedEnvironment() {
        for (char** entry = environ; *entry; entry++)
            saved_.emplace_back(*entry);
    }
    ~ScopedEnvironment() {
        clearenv();
        for (const std::string& entry : saved_) {
            const size_t eq = entry.find('=');
            if (eq != std::string::npos)
                setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::string> saved_;
};

// Keeps the working directory of its construction and returns to it at the
// end of the scope, however the case moved in between (a case that moves
// into a temporary folder it then deletes would leave the next case in a
// directory that no longer exists).
class ScopedCwd {
  public:
    ScopedCwd() {
        std::error_code ec;
        saved_ = std::filesystem::current_path(ec);
    }
    ~ScopedCwd() {
        // When the starting folder itself is gone, anywhere that exists
        // beats a vanished one for the cases after this.
        std::error_code ec;
        if (saved_.empty() || chdir(saved_.c_str()) != 0)
            std::filesystem::current_path(std::filesystem::temp_directory_path(ec), ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::filesystem::path saved_;
};

// Variables set for the whole binary, from before its first case to after
// its last, so that the binary passes run directly as under ctest: for
// switches the code under test reads once per process (a case's own
// ScopedEnv comes too late once an earlier case has read them) and for
// libraries that read theirs when they first start (a video driver, the
// Vulkan loader). Register at namespace scope:
//   const auto* const g_env = test_support::binary_environment({{"NAME", "value"}});
class BinaryEnvironment : public ::testing::Environment {
  public:
    explicit BinaryEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables)
        : variables_(variables) {}
    void SetUp() override {
        for (const auto& [name, value] : variables_)
            set_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    // The last one set is put back first, so a name given twice ends as it began.
    void TearDown() override {
        while (!set_.empty())
            set_.pop_back();
    }

  private:
    std::vector<std::pair<const char*, const char*>> variables_;
    std::vector<std::unique_ptr<ScopedEnv>> set_;
};

inline ::testing::Environment*
binary_environment(std::initializer_list<std::pair<const char*, const char*>> variables) {
    return ::testing::AddGlobalTestEnvironment(new BinaryEnvironment(variables));
}

} // namespace test_support
