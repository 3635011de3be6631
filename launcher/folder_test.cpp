#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/paths.h"
#include "launcher/app.h"
#include "platform/folders.h"
#include "platform/session.h"
#include "testing/testutil.h"

namespace qv::app {
namespace {

using platform::setEnv;
using testing::TempDir;

std::string text(const fs::path& p) {
  return pathUtf8(p);
}

struct Case {
  std::string folder, reason;
};

#ifdef _WIN32
// The Windows places: drive roots, TEMP and TMP, OneDrive, the known Downloads and Desktop
// folders, Program Files and the Windows folder.
// Puts the variables back at the end of a test: later tests of this program need the real
// TEMP folder.
struct Restore {
  std::vector<std::pair<std::string, std::string>> saved;
  explicit Restore(std::initializer_list<const char*> names) {
    for (const char* n : names) saved.emplace_back(n, platform::env(n));
  }
  ~Restore() {
    for (const auto& [n, v] : saved)
      setEnv(n, v.empty() ? std::nullopt : std::optional<std::string>(v));
  }
};

TEST(Folder, BadFolderReasonsInOrder) {
  TempDir t;
  Restore restore{"TEMP", "TMP", "OneDrive", "ProgramFiles"};
  setEnv("TEMP", text(t / "tmp"));
  setEnv("TMP", text(t / "tmp"));
  setEnv("OneDrive", text(t / "cloud"));
  setEnv("ProgramFiles", text(t / "pf"));
  const fs::path downloads = platform::knownFolder(platform::KnownFolder::Downloads);
  const fs::path desktop = platform::knownFolder(platform::KnownFolder::Desktop);
  ASSERT_FALSE(downloads.empty());
  ASSERT_FALSE(desktop.empty());
  const Case cases[] = {
      {"C:\\", "folder.root"},
      {"C:/", "folder.root"},
      {"C:\\Windows\\..", "folder.root"},
      {text(t / "tmp"), "folder.temp"},
      {text(t / "TMP" / "game"), "folder.temp"},  // letter case does not matter here
      {text(t / "tmpfiles" / "game"), ""},
      {text(t / "cloud" / toPath("Игры")), "folder.onedrive"},
      {text(downloads / "game"), "folder.downloads"},
      {text(desktop), "folder.desktop"},
      {text(t / "pf" / toPath("Игра")), "folder.protected"},
      {text(t / "home" / toPath("Игры")), "folder.nonascii"},
      {text(t / "home" / "Games" / "Ardenfall"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(badFolder(toPath(c.folder)), c.reason) << c.folder;
}

TEST(Folder, SuggestionUnderGames) {
  Restore restore{"SystemDrive"};
  setEnv("SystemDrive", "D:");
  EXPECT_EQ(suggestFolder("Arden: Fall?"), "D:\\Games\\Arden Fall");
  EXPECT_EQ(suggestFolder("Арденфолл"), "D:\\Games\\Ardenfall");
  EXPECT_EQ(suggestFolder(" ..x.. "), "D:\\Games\\x");
}
#else
TEST(Folder, BadFolderReasonsInOrder) {
  // Paths outside the system's temporary folders; the rules need no real folders.
  const fs::path t = "/srv/qv-test";
  setEnv("TMPDIR", text(t / "tmp"));
  setEnv("HOME", text(t / "home"));
  setEnv("XDG_CONFIG_HOME", text(t / "nowhere"));
  setEnv("OneDrive", text(t / "cloud"));
  const Case cases[] = {
      {"/", "folder.root"},
      {"/usr/..", "folder.root"},
      {text(t / "tmp"), "folder.temp"},
      {text(t / "tmp/game"), "folder.temp"},
      {text(t / "tmpfiles/game"), ""},
      {text(t / "cloud/Игры"), "folder.onedrive"},
      {text(t / "home/Downloads/game"), "folder.downloads"},
      {text(t / "home/Desktop"), "folder.desktop"},
      {"/opt/Игра", "folder.protected"},
      {text(t / "home/Игры"), "folder.nonascii"},
      {text(t / "home/Games/Ardenfall"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(badFolder(c.folder), c.reason) << c.folder;
  setEnv("OneDrive", std::nullopt);
  setEnv("XDG_CONFIG_HOME", std::nullopt);
}

// The system's temporary places count as much as the ones the environment names; the folders
// need not exist for the rule.
TEST(Folder, SystemTemporaryFoldersAreTemporary) {
  setEnv("TMPDIR", "/home/player/scratch");
  setEnv("TEMP", std::nullopt);
  setEnv("TMP", std::nullopt);
  setEnv("XDG_RUNTIME_DIR", "/run/user/1000");
  setEnv("HOME", "/home/player");
  setEnv("XDG_CONFIG_HOME", "/nowhere");
  const Case cases[] = {
      {"/tmp", "folder.temp"},
      {"/tmp/Ardenfall", "folder.temp"},
      {"/tmp/../tmp/game", "folder.temp"},
      {"/var/tmp/game", "folder.temp"},  // before the rule for /var
      {"/run/user/1000/game", "folder.temp"},
      {"/home/player/scratch/game", "folder.temp"},
      {"/tmpfiles/game", ""},
      {"/var/tmpl/game", "folder.protected"},
      {"/run/user/10000/game", ""},
      {"/home/player/Games/Ardenfall", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(badFolder(c.folder), c.reason) << c.folder;
  setEnv("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(badFolder("/run/user/1000/game"), "") << "without the variable it is no rule";
  setEnv("XDG_CONFIG_HOME", std::nullopt);
}

TEST(Folder, SuggestionUnderGames) {
  setEnv("HOME", "/home/player");
  EXPECT_EQ(suggestFolder("Arden: Fall?"), "/home/player/Games/Arden Fall");
  EXPECT_EQ(suggestFolder("Арденфолл"), "/home/player/Games/Ardenfall");
  EXPECT_EQ(suggestFolder(" ..x.. "), "/home/player/Games/x");
}
#endif

}  // namespace
}  // namespace qv::app
