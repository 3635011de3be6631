// The launcher's desktop entry and icon, written into a scratch XDG_DATA_HOME: what the desktop's
// own validator says of it, when it is written again, links, and the icon following the design.

#include "platform/menuentry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/session.h"
#include "platform/shortcut.h"
#include "testing/testutil.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

constexpr const char* kId = "app.qvlauncher.i617264656e66616c6c";

struct Home {
  TempDir t;
  fs::path data = t / "share";
  fs::path entry = data / "applications" / (std::string(kId) + ".desktop");
  Home() { setEnv("XDG_DATA_HOME", data.string()); }
  ~Home() { setEnv("XDG_DATA_HOME", std::nullopt); }
  fs::path icon(const std::string& size, const std::string& ext) const {
    return data / "icons/hicolor" / size / "apps" / (std::string(kId) + "." + ext);
  }
};

MenuEntry entryFor(const fs::path& exe, const std::string& name = "Ardenfall") {
  return MenuEntry{kId, name, exe, "png bytes", "48x48", "png"};
}

std::string ino(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return std::to_string(st.st_ino) + "/" + std::to_string(st.st_mtim.tv_nsec);
}

// What desktop-file-validate says, or nothing when it passes or is not installed.
std::string validate(const fs::path& file) {
  fs::path tool = testing::findProgram("desktop-file-validate");
  if (tool.empty()) {
    std::cout << "desktop-file-validate is not installed (desktop-file-utils): not validated\n";
    return {};
  }
  auto r = testing::runProgram(tool.string(), {file.string()});
  return r.status == 0 ? std::string() : "status " + std::to_string(r.status) + ": " + r.out;
}

TEST(MenuEntry, WritesAnEntryTheDesktopAccepts) {
  struct Case {
    const char* what;
    fs::path exe;
    std::string name;
    std::string exec;  // the Exec line as written
  } cases[] = {
      {"plain", "/home/p/Games/ardenfall", "Ardenfall", "Exec=/home/p/Games/ardenfall"},
      {"spaces and quotes", "/home/p/My Games/\"a\" $x", "  Арденфолл",
       R"(Exec="/home/p/My Games/\\"a\\" \\$x")"},
      {"a per cent sign", "/home/p/100%/ardenfall", "Ardenfall 100%",
       "Exec=/home/p/100%%/ardenfall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    auto wrote = installMenuEntry(entryFor(c.exe, c.name));
    ASSERT_TRUE(wrote) << wrote.error().message();
    EXPECT_TRUE(*wrote);
    EXPECT_EQ(menuEntryFile(kId), h.entry);
    std::string text = readFile(h.entry);
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" + std::string(kId) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nStartupWMClass=" + std::string(kId) + "\n"), std::string::npos);
    EXPECT_EQ(validate(h.entry), "") << text;
    EXPECT_EQ(readFile(h.icon("48x48", "png")), "png bytes");
    // Self-update's retargeting reads the program back and rewrites it.
    std::string target;
    editLink(h.entry, [&](Link& l) {
      target = l.target();
      return l.setTarget("/home/p/Games/Ardenfall 2");
    });
    EXPECT_EQ(target, c.exe.string());
    EXPECT_NE(readFile(h.entry).find("\nExec=\"/home/p/Games/Ardenfall 2\"\n"), std::string::npos);
    EXPECT_EQ(validate(h.entry), "");
  }
}

TEST(MenuEntry, WritesOnlyWhatChanged) {
  Home h;
  ASSERT_TRUE(installMenuEntry(entryFor("/opt/a")));
  std::string before = ino(h.entry), icon = ino(h.icon("48x48", "png"));
  auto again = installMenuEntry(entryFor("/opt/a"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(ino(h.entry), before);
  auto moved = installMenuEntry(entryFor("/opt/b"));
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved);
  EXPECT_NE(readFile(h.entry).find("Exec=/opt/b\n"), std::string::npos);
  EXPECT_EQ(ino(h.icon("48x48", "png")), icon) << "the same icon was written again";
  EXPECT_EQ(fs::status(h.entry).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST(MenuEntry, IconFollowsTheDesign) {
  Home h;
  ASSERT_TRUE(installMenuEntry(entryFor("/opt/a")));
  MenuEntry drawn{kId, "Ardenfall", "/opt/a", "<svg/>", "scalable", "svg"};
  ASSERT_TRUE(installMenuEntry(drawn));
  EXPECT_EQ(readFile(h.icon("scalable", "svg")), "<svg/>");
  EXPECT_FALSE(fs::exists(h.icon("48x48", "png")));
  MenuEntry none{kId, "Ardenfall", "/opt/a", "", "", ""};
  auto wrote = installMenuEntry(none);
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  EXPECT_FALSE(fs::exists(h.icon("scalable", "svg")));
  EXPECT_EQ(readFile(h.entry).find("Icon="), std::string::npos);
  EXPECT_EQ(validate(h.entry), "");
}

TEST(MenuEntry, LinkedEntriesStayLinks) {
  Home h;
  fs::create_directories(h.entry.parent_path());
  fs::path mine = h.t / "mine.desktop";
  std::ofstream(mine) << "[Desktop Entry]\nType=Application\nName=x\nExec=/old\n";
  fs::create_symlink(mine, h.entry);
  ASSERT_TRUE(installMenuEntry(entryFor("/opt/a")));
  EXPECT_TRUE(fs::is_symlink(h.entry));
  EXPECT_NE(readFile(mine).find("Exec=/opt/a\n"), std::string::npos);

  fs::remove(h.entry);
  fs::create_symlink(h.t / "gone.desktop", h.entry);
  auto wrote = installMenuEntry(entryFor("/opt/b"));
  ASSERT_TRUE(wrote) << wrote.error().message();
  EXPECT_TRUE(fs::is_symlink(h.entry));
  EXPECT_FALSE(fs::exists(h.t / "gone.desktop"));
}

// Once a launcher in a folder others may write to is gone, another user can put a program at
// its path, and the player's menu would start it: no entry for such a launcher, and an entry
// that points at one goes.
TEST(MenuEntry, NoEntryForALauncherOthersCouldReplace) {
  // A world-writable folder outside the temporary ones: beside the test's working folder.
  fs::path shared = fs::current_path() / ("qv-menu-shared-" + std::to_string(::getpid()));
  fs::create_directories(shared / "inner");
  fs::permissions(shared, fs::perms::all);
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{shared};
  const fs::path unsafe[] = {"/tmp/ardenfall",       "/tmp/x/y/ardenfall",
                             "/var/tmp/ardenfall",   "/dev/shm/ardenfall",
                             shared / "ardenfall",   shared / "inner" / "ardenfall",
                             "/tmp/../tmp/ardenfall"};
  for (const auto& exe : unsafe) {
    SCOPED_TRACE(exe.string());
    Home h;
    // Nothing is written, and an earlier entry that points at such a place is removed.
    auto wrote = installMenuEntry(entryFor(exe));
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(fs::exists(h.entry));
    EXPECT_FALSE(fs::exists(h.icon("48x48", "png")));
    fs::create_directories(h.entry.parent_path());
    std::ofstream(h.entry) << "[Desktop Entry]\nType=Application\nName=x\nExec=" << exe.string()
                           << "\n";
    EXPECT_FALSE(installMenuEntry(entryFor(exe)));
    EXPECT_FALSE(fs::exists(h.entry)) << "the entry that starts it stayed";
    // An entry of a proper install is the player's way in and stays.
    ASSERT_TRUE(installMenuEntry(entryFor("/opt/ardenfall")));
    EXPECT_FALSE(installMenuEntry(entryFor(exe)));
    EXPECT_NE(readFile(h.entry).find("Exec=/opt/ardenfall\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::platform
