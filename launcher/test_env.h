/*
 * Gives a test its own environment values and folder, both undone by destructors, so an assertion
 * that ends the test early leaves nothing behind. EnvGuard notes what a variable held before
 * changing it, and TempDir starts from an empty folder. readFile and writeFile work in binary
 * mode, so line ends compare byte for byte.
 */
#pragma once

// Test helpers: environment variables set for one test, and a fresh temporary folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/session.h"

namespace qv::app::test {

// Sets variables for one test and puts the previous values back.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void set(const std::string& name, std::optional<std::string> value) {
    // Only the first change saves the old value; a second set of the same name would otherwise
    // save the test's own. A saved nullopt means the variable was unset.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    apply(name, value);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    platform::setEnv(name, value);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A folder of its own for the running test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // Null outside a running test, so a TempDir has to be made inside one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("qv-app-") + info->test_suite_name() + "-" + info->name() + "-" +
                       std::to_string(std::random_device{}());
    // Names of parameterized tests contain slashes, which would turn into nested folders.
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error code keeps the destructor from throwing.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << p;
  out << data;
}

}  // namespace qv::app::test
