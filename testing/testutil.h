#pragma once

// Running qvpublish as a child process in tests, in a scratch folder of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

struct Result {
  int status = -1;
  std::string out;  // stdout and stderr together
};

// Runs a program with the arguments (each passed as one argument, no shell parsing) and the
// extra environment; out collects standard output, and standard error too when asked. With a
// limit (POSIX only), a program whose output has not ended by then is killed and the status is
// -1, so a hang fails the test with what it printed rather than at the test's time-out.
Result runProgram(const std::string& exe, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {},
                  bool withStderr = true, std::chrono::seconds limit = {});
#ifndef _WIN32
// How a test starts a program: posix_spawn, never fork. A test has threads (loopback mirrors),
// and under AddressSanitizer a forked child that allocates before exec can hang for good on a
// lock another thread held at the fork.
struct Spawn {
  std::string exe;
  std::vector<std::string> args;                         // after argument 0, which is exe
  std::vector<std::pair<std::string, std::string>> env;  // over the test's own
  bool emptyRemoves = false;  // an empty value in env removes the variable
  int out = -1;               // standard output goes here when set
  bool withStderr = false;    // and standard error too
  bool ownGroup = false;      // a process group of its own
};
// The child's pid, or -1.
int spawn(const Spawn& s);
#endif

// A child process that runs on its own until it ends or is killed.
class Child {
 public:
  static constexpr int kKilled = -9;  // what wait() gives for a child ended by kill()

  // Starts exe with the arguments (argument 0 is exe itself); running() is false on failure.
  // With a file named in out, the child's standard output goes there (made anew).
  Child(const std::string& exe, const std::vector<std::string>& args,
        const std::filesystem::path& out = {});
  ~Child();  // kills and waits when still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() const;
  // Ends it at once: SIGKILL, or TerminateProcess on Windows.
  void kill();
  // Waits for the end: its exit status, or kKilled.
  int wait();

 private:
  std::intptr_t handle_ = 0;  // the pid, or the process handle on Windows
  bool waited_ = false;
  bool killed_ = false;
  int status_ = -1;
};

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

// The program of that name on the PATH; empty when there is none.
std::filesystem::path findProgram(const std::string& name);

#ifdef _WIN32
// A shell link made through the system's own IShellLinkW, the way an installer leaves one.
bool makeShellLink(const std::filesystem::path& file, const std::filesystem::path& target,
                   const std::filesystem::path& icon);
#endif

}  // namespace qv::testing
