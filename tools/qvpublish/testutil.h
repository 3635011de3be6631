#pragma once

// Running qvpublish as a child process in tests, in a scratch folder of its own.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qv::publish::test {

struct Result {
  int status = -1;
  std::string out;  // stdout and stderr together
};

// Runs a program with the arguments (each passed as one argument, no shell parsing) and the
// extra environment; out collects standard output, and standard error too when asked.
Result runProgram(const std::string& exe, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {},
                  bool withStderr = true);
// Runs qvpublish.
Result qvpublish(const std::vector<std::string>& args);

// A fresh empty folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (parents created) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& data) const;

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);

}  // namespace qv::publish::test
