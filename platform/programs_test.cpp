#include "platform/programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// A child process started from a copy of a system program, killed at the end.
class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // A process group of its own, so that the end kills what the child started too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawn(&pid_, program.c_str(), nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // Under the sanitizers posix_spawn may return before the child has executed the program:
    // wait until the process shows it.
    fs::path exe = "/proc/" + std::to_string(pid_) + "/exe";
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (fs::read_symlink(exe, ec) == fs::canonical(program, ec)) break;
      ::usleep(2000);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The process table is read while other processes come and go: look again for a while
// before deciding that the program does not run.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 200; ++i) {
    if (f()) return true;
    ::usleep(10000);
  }
  return false;
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-programs-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "Game" / "bin");
    fs::create_directories(dir_ / "other");
    fs::create_directories(dir_ / "tools");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A copy of a system program under a new name, so the process's executable lies there.
  fs::path copy(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
    return to;
  }

  fs::path dir_;
  const std::vector<std::string> exts_{".exe", ".bin"};
};

TEST_F(Programs, NativeProgramInTheFolder) {
  fs::path game = copy("/bin/sleep", dir_ / "Game" / "bin" / "game.BIN");
  EXPECT_FALSE(programRunningIn(dir_ / "Game" / "bin", exts_));
  Child c(game, {"game.BIN", "30"});
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(eventually([&] { return programRunningIn(dir_ / "Game" / "bin", exts_); }));
  EXPECT_TRUE(programRunningIn(dir_ / "Game" / "bin" / ".", exts_));
  EXPECT_FALSE(programRunningIn(dir_ / "Game", exts_));  // only directly inside
  EXPECT_FALSE(programRunningIn(dir_ / "other", exts_));
  EXPECT_FALSE(programRunningIn(dir_ / "Game" / "bin", {".exe"}));
}

TEST_F(Programs, WindowsProgramUnderWine) {
  // Wine shows the Windows path of the program as the process's first argument.
  fs::path wine = copy("/bin/sleep", dir_ / "tools" / "wine64-preloader");
  std::string winPath = "Z:" + (dir_ / "GAME" / "BIN").string() + "/Game.exe";
  std::replace(winPath.begin(), winPath.end(), '/', '\\');
  Child c(wine, {winPath, "30"});
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(eventually([&] { return programRunningIn(dir_ / "Game" / "bin", exts_); }));
  EXPECT_FALSE(programRunningIn(dir_ / "other", exts_));
}

TEST_F(Programs, WindowsProgramAsWinesArgument) {
  // "wine /path/game.exe" while Wine starts: the program is the second item of the command line.
  fs::path wine = copy("/bin/sh", dir_ / "tools" / "wine");
  {
    std::ofstream script(dir_ / "Game" / "bin" / "game.exe");
    script << "sleep 30\ntrue\n";
  }
  Child c(wine, {"wine", (dir_ / "Game" / "bin" / "game.exe").string()});
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(eventually([&] { return programRunningIn(dir_ / "Game" / "bin", exts_); }));
  EXPECT_FALSE(programRunningIn(dir_ / "other", exts_));
}

}  // namespace
}  // namespace qv::platform
