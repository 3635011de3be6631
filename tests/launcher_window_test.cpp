// The built launcher opening its window under Xvfb, as separate processes: one window per
// server on the session bus the test runs on, running without a bus, and no display at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tools/qvpublish/testutil.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using publish::test::readFile;
using publish::test::TempDir;

// The launcher's server name and data folder when no payload is attached (the template).
constexpr const char* kTitle = "Шаблон лаунчера";
constexpr const char* kDataName = "QvLauncher-template";

// A launcher process with its output in a file.
class Launcher {
 public:
  Launcher(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const fs::path& out) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      setpgid(0, 0);
      for (const auto& [k, v] : env) {
        if (v.empty())
          unsetenv(k.c_str());
        else
          setenv(k.c_str(), v.c_str(), 1);
      }
      std::vector<char*> argv{const_cast<char*>(QVLAUNCHER)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QVLAUNCHER, argv.data());
      _exit(127);
    }
  }
  ~Launcher() {
    if (pid_ > 0 && status_ < 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when still running after the time-out.
  int wait(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (status_ < 0) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(50ms);
    }
    return status_;
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Waits until the file holds the text.
bool waitFor(const fs::path& file, const std::string& text, std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (fs::exists(file, ec) && readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    if (nl > pos) out.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

TEST(LauncherWindow, SecondStartRaisesTheFirstWindow) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run on a private session bus";
  TempDir t;
  fs::path log = t / "appdata" / kDataName / "launcher.log";
  std::map<std::string, std::string> env{{"APPDATA", (t / "appdata").string()}};
  Launcher first({}, env, t / "first.out");
  ASSERT_TRUE(waitFor(log, "лаунчер: сборка", 90s)) << readFile(t / "first.out");

  Launcher second({}, env, t / "second.out");
  EXPECT_EQ(second.wait(60s), 0) << readFile(t / "second.out");
  EXPECT_TRUE(waitFor(log, "второй запуск", 5s));
  EXPECT_EQ(first.wait(0ms), -1) << "the first launcher ended";

  // One window, frameless, of the configured size, showing the page.
  std::string ids = shell(std::string("xdotool search --name '^") + kTitle + "$'");
  ASSERT_EQ(lines(ids).size(), 1u) << ids;
  std::string geometry = shell("xdotool getwindowgeometry " + lines(ids)[0]);
  EXPECT_NE(geometry.find("Geometry: 1200x700"), std::string::npos) << geometry;

  // The placeholder page has drawn the server name by now; the screenshot is kept beside the
  // test for a person to look at.
  fs::path shot = fs::current_path() / "launcher-window.png";
  std::string colours;
  for (int i = 0; i < 40; ++i) {
    shell("import -window root " + shot.string() + " 2>/dev/null");
    colours = shell("convert " + shot.string() + " -format %k info:");
    if (!colours.empty() && std::stoi(colours) > 200) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_FALSE(colours.empty());
  EXPECT_GT(std::stoi(colours), 200) << "the window looks blank: " << shot;

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(30s), 0) << readFile(t / "first.out");
  EXPECT_NE(readFile(log).find("закрыт"), std::string::npos);
}

TEST(LauncherWindow, RunsWithoutASessionBus) {
  TempDir t;
  fs::path log = t / "appdata" / kDataName / "launcher.log";
  Launcher a({},
             {{"APPDATA", (t / "appdata").string()},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "no-bus").string()}},
             t / "a.out");
  ASSERT_TRUE(waitFor(log, "лаунчер: сборка", 90s)) << readFile(t / "a.out");
  EXPECT_TRUE(waitFor(log, "без защиты от второй копии", 5s)) << readFile(log);
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait(30s), 0) << readFile(t / "a.out");
  EXPECT_NE(readFile(log).find("закрыт"), std::string::npos);
}

TEST(LauncherWindow, NoDisplayNamesHeadlessAndEndsWithStatus1) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"neither variable", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
      {"a display nobody serves", {{"DISPLAY", ":4719"}, {"WAYLAND_DISPLAY", ""}}},
      {"a Wayland socket that is not there",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "qv-no-such-socket"}, {"GDK_BACKEND", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    auto env = c.env;
    env["APPDATA"] = (t / "appdata").string();
    Launcher a({}, env, t / "a.out");
    EXPECT_EQ(a.wait(60s), 1);
    std::string out = readFile(t / "a.out");
    auto said = lines(out);
    ASSERT_EQ(said.size(), 1u) << out;
    EXPECT_NE(said[0].find("--headless"), std::string::npos) << out;
    EXPECT_NE(readFile(t / "appdata" / kDataName / "launcher.log").find("окно не открылось"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace qv
