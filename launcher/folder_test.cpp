#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/app.h"
#include "testing/testutil.h"

namespace qv::app {
namespace {

using testing::TempDir;

TEST(Folder, BadFolderReasonsInOrder) {
  TempDir t;
  setenv("TMPDIR", (t / "tmp").c_str(), 1);
  setenv("HOME", (t / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (t / "nowhere").c_str(), 1);
  setenv("OneDrive", (t / "cloud").c_str(), 1);
  struct Case {
    std::string folder, reason;
  } cases[] = {
      {"/", "folder.root"},
      {"/usr/..", "folder.root"},
      {(t / "tmp").string(), "folder.temp"},
      {(t / "tmp/game").string(), "folder.temp"},
      {(t / "tmpfiles/game").string(), ""},
      {(t / "cloud/Игры").string(), "folder.onedrive"},
      {(t / "home/Downloads/game").string(), "folder.downloads"},
      {(t / "home/Desktop").string(), "folder.desktop"},
      {"/opt/Игра", "folder.protected"},
      {(t / "home/Игры").string(), "folder.nonascii"},
      {(t / "home/Games/Ardenfall").string(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(badFolder(c.folder), c.reason) << c.folder;
  unsetenv("OneDrive");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Folder, SuggestionUnderGames) {
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(suggestFolder("Arden: Fall?"), "/home/player/Games/Arden Fall");
  EXPECT_EQ(suggestFolder("Арденфолл"), "/home/player/Games/Ardenfall");
  EXPECT_EQ(suggestFolder(" ..x.. "), "/home/player/Games/x");
}

}  // namespace
}  // namespace qv::app
