// Shortcut retargeting over a real folder tree of desktop entries.

#include "launcher/shortcuts.h"

#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "launcher/test_env.h"
#include "platform/shortcut.h"

#ifdef _WIN32
#include "testing/testutil.h"
#else
#include <unistd.h>
#endif

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The second group carries an Exec of its own. Because tests compare whole files, a rewrite that
// reached past [Desktop Entry] would show there.
std::string entry(const std::string& exec, const std::string& more = "") {
  return "[Desktop Entry]\nType=Application\nName=Ardenfall\nExec=" + exec + "\n" + more +
         "\n[Desktop Action new]\nExec=other\n";
}

TEST(Shortcuts, ExpandPercent) {
  EnvGuard env;
  env.set("QV_A", "alpha");
  env.set("QV_LOOP", "%QV_A%");
  // Removes the variable, so a value inherited from the shell cannot reach the case that expects
  // an unset name to expand to nothing.
  env.set("QV_UNSET", std::nullopt);
  struct Case {
    std::string in, out;
  };
  // Signs are taken in pairs from the left: in "%QV_A%%" the first two enclose a name and give
  // "alpha", and the third has no partner, so it is copied as it is.
  const Case cases[] = {
      {"%QV_A%/x", "alpha/x"},
      {"a%QV_A%b%QV_A%c", "aalphabalphac"},
      {"%QV_UNSET%/x", "/x"},
      {"%QV_LOOP%", "%QV_A%"},  // a value is inserted once, not expanded again
      {"50% off", "50% off"},   // a lone sign ends the scan
      {"%QV_A%%", "alpha%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expandPercent(c.in), c.out) << c.in;
}

TEST(Shortcuts, SamePath) {
  EnvGuard env;
  env.set("QV_ROOT", "/opt/games");
  struct Case {
    std::string a, b;
    bool same;
  };
#ifdef _WIN32
  const bool foldsCase = true;
#else
  const bool foldsCase = false;  // two names that differ in case are two files on Linux
#endif
  // None of these paths is created by the test, so the answers cannot depend on files being there.
  // The "ardenfall2" row rules out a match by prefix. Two empty paths count as different, so a
  // shortcut without a target never passes for a link to the old program.
  const Case cases[] = {
      {"/opt/games/ardenfall", "/opt/games/ardenfall", true},
      {"/OPT/Games/ARDENFALL", "/opt/games/ardenfall", foldsCase},
      {"/opt/games/Ardenfall", "/opt/games/ardenfall", foldsCase},
      {"%QV_ROOT%/ardenfall", "/opt/games/ardenfall", true},
      {"/opt//games/./x/../ardenfall", "/opt/games/ardenfall", true},
      {"/opt/games/ardenfall2", "/opt/games/ardenfall", false},
      {"", "", false},
      {"", "/opt/games/ardenfall", false},
  };
  for (const auto& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " " << c.b;
}

#ifdef _WIN32
void makeLink(const fs::path& file, const fs::path& target, const fs::path& icon) {
  // ASSERT_TRUE returns from this helper only; the test that called it goes on with the failure
  // recorded.
  ASSERT_TRUE(qv::testing::makeShellLink(file, target, icon)) << pathUtf8(file);
}

// Reads a link through the same editLink call that can change one; the callback returns false
// since it has altered nothing. If the callback is not run, both strings stay empty, and samePath
// then fails the check instead of passing by accident.
std::pair<std::string, std::string> linkOf(const fs::path& file) {
  std::pair<std::string, std::string> out;
  platform::editLink(file, [&](platform::Link& l) {
    out = {l.target(), l.icon().first};
    return false;
  });
  return out;
}

// Links to the old program, in a folder with Cyrillic letters, follow the rename; a link to
// another program, one below the search depth and a file that is no link stay as they are.
TEST(Shortcuts, RetargetsShellLinks) {
  TempDir t;
  fs::path games = t.path() / toPath("Мои игры");
  fs::path oldExe = games / "qvlauncher.exe", newExe = games / toPath("Арденфолл.exe");
  fs::path other = games / "other.exe";
  fs::create_directories(games);
  for (const auto& f : {oldExe, newExe, other}) writeFile(f, "MZ");
  fs::path desk = t.path() / "Desktop", deep = desk / "a" / "b" / "c" / "d";
  // Makes the levels a, b and c on the way, so the folder used by "icon elsewhere.lnk" exists too.
  fs::create_directories(deep);
  const std::string o = pathUtf8(oldExe), n = pathUtf8(newExe), x = pathUtf8(other);
  // The target decides whether a link is touched at all. "other.lnk" keeps its icon from the old
  // program because its target is another one, while "icon elsewhere.lnk" gets a new target and
  // keeps its foreign icon.
  struct Case {
    fs::path file;
    std::string target, icon;          // before
    std::string wantTarget, wantIcon;  // after
  } cases[] = {
      {desk / "game.lnk", o, o, n, n},
      {desk / "a" / "icon elsewhere.lnk", o, x, n, x},
      {desk / "other.lnk", x, o, x, o},
      {deep / "too deep.lnk", o, o, o, o},
  };
  for (const auto& c : cases) makeLink(c.file, toPath(c.target), toPath(c.icon));
  writeFile(desk / "notes.txt", o);
  // A Windows file name cannot contain '?', so finding one means the path was damaged when the
  // link was saved. This has to be asked before retargeting, which could not match such a path
  // with oldExe.
  if (linkOf(desk / "game.lnk").first.find('?') != std::string::npos)
    GTEST_SKIP() << "this Wine saves a shell link's target path in the ANSI code page only, so "
                    "the Cyrillic folder comes back as '?'";

  // The result counts links, not fields: "game.lnk" has both target and icon changed and adds one,
  // "icon elsewhere.lnk" adds the other.
  EXPECT_EQ(retargetShortcuts(oldExe, newExe, [&] { return std::vector<fs::path>{desk}; }), 2);
  for (const auto& c : cases) {
    auto [target, icon] = linkOf(c.file);
    // Compared with samePath so that another spelling of the same file, such as different letter
    // case, is accepted.
    EXPECT_TRUE(samePath(target, c.wantTarget)) << pathUtf8(c.file) << ": " << target;
    EXPECT_TRUE(samePath(icon, c.wantIcon)) << pathUtf8(c.file) << ": " << icon;
  }
  // The text file holds the old program's path as its contents, so a search that ignored the file
  // type would have changed it.
  EXPECT_EQ(readFile(desk / "notes.txt"), o);
}

TEST(Shortcuts, FoldersOfTheUser) {
  auto folders = platform::shortcutFolders();
  ASSERT_FALSE(folders.empty());  // the desktop at least
  for (const auto& f : folders) EXPECT_TRUE(f.is_absolute()) << pathUtf8(f);
  platform::notifyIconsChanged();  // nothing to see under Wine; it must not fail or block
}
#else
TEST(Shortcuts, RetargetsEntriesThatNameTheOldProgram) {
  TempDir t;
  EnvGuard env;
  fs::path games = t.path() / "My Games";
  fs::path oldExe = games / "qvlauncher", newExe = games / "Ardenfall";
  // Lets "variable.desktop" name the old program as %QV_GAMES%/qvlauncher. The match is made on
  // the expanded path, and the entry is then rewritten with the full new path, without the
  // variable.
  env.set("QV_GAMES", games.string());
  std::string o = oldExe.string(), n = newExe.string();
  std::string upper = o;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold for bytes above 127.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fs::path desk = t.path() / "Desktop", apps = t.path() / "applications";

  struct Case {
    fs::path file;
    std::string before;
    std::string after;  // equal to before: untouched
  };
  // TryExec and Icon follow only when Exec names the old program: "quoted.desktop" changes in all
  // three, while "other.desktop" starts firefox and keeps its old Icon. Folders are searched three
  // levels down, so a/b/c is reached and a/b/c/d is not. The extension matches in any letter case,
  // as "UPPER.DESKTOP" shows.
  const std::vector<Case> cases = {
      {desk / "quoted.desktop", entry("\"" + o + "\" --lang en %U", "TryExec=" + o + "\nIcon=" + o),
       entry("\"" + n + "\" --lang en %U", "TryExec=" + n + "\nIcon=" + n)},
      // Another file on Linux, where letter case tells names apart.
      {desk / "case.desktop", entry("\"" + upper + "\" %f", "Icon=/usr/share/icons/a.png"),
       entry("\"" + upper + "\" %f", "Icon=/usr/share/icons/a.png")},
      {desk / "variable.desktop", entry("\"%QV_GAMES%/qvlauncher\""), entry("\"" + n + "\"")},
      {desk / "other.desktop", entry("/usr/bin/firefox %u", "Icon=" + o),
       entry("/usr/bin/firefox %u", "Icon=" + o)},
      {apps / "a/b/c/three-deep.desktop", entry("\"" + o + "\""), entry("\"" + n + "\"")},
      {apps / "a/b/c/d/four-deep.desktop", entry("\"" + o + "\""), entry("\"" + o + "\"")},
      {apps / "UPPER.DESKTOP", entry("\"" + o + "\""), entry("\"" + n + "\"")},
      {apps / "not-a-shortcut.txt", entry("\"" + o + "\""), entry("\"" + o + "\"")},
  };
  for (const auto& c : cases) {
    // writeFile does not make folders, so each parent has to exist first; repeating the call for a
    // folder already there does no harm.
    fs::create_directories(c.file.parent_path());
    writeFile(c.file, c.before);
  }
  // Adds the execute bit, which a newly created file would lack, so the later check shows whether
  // saving keeps the mode.
  fs::permissions(desk / "quoted.desktop", fs::perms::owner_all);
  // Equal contents alone would not reveal a file that was saved again with the same bytes, so the
  // time is noted before the run.
  auto untouchedTime = fs::last_write_time(desk / "other.desktop");

  // The folder "missing" does not exist and stands between the other two: it has to be passed over
  // without ending the search, or the entries in apps would stay old.
  int changed = retargetShortcuts(oldExe, newExe, [&] {
    return std::vector<fs::path>{desk, t.path() / "missing", apps};
  });
  // The four are quoted, variable, three-deep and UPPER.DESKTOP.
  EXPECT_EQ(changed, 4);
  for (const auto& c : cases) EXPECT_EQ(readFile(c.file), c.after) << c.file;
  EXPECT_EQ(fs::last_write_time(desk / "other.desktop"), untouchedTime);  // never saved
  EXPECT_EQ(fs::status(desk / "quoted.desktop").permissions(), fs::perms::owner_all);
  // A second run finds entries that already name the new program, so repeating the retargeting
  // changes nothing.
  EXPECT_EQ(retargetShortcuts(oldExe, newExe,
                              [&] {
                                return std::vector<fs::path>{desk, apps};
                              }),
            0);
}

// Desktop entries that are symbolic links (a menu entry linked onto the desktop) are changed
// where they point and stay links; an entry whose target cannot be written is left as it is.
TEST(Shortcuts, WritesThroughLinkedEntries) {
  TempDir t;
  fs::path oldExe = t.path() / "qvlauncher", newExe = t.path() / "Ardenfall";
  const std::string before = entry("\"" + oldExe.string() + "\""),
                    after = entry("\"" + newExe.string() + "\"");
  fs::path desk = t.path() / "Desktop", shared = t.path() / "shared", locked = t.path() / "locked";
  // The three folders are siblings, which is what makes "../shared/relative.desktop" resolve from
  // inside desk. Only desk is searched later, so files in the other two can be reached only
  // through links.
  for (const auto& dir : {desk, shared, locked}) fs::create_directories(dir);
  writeFile(shared / "ardenfall.desktop", before);
  fs::permissions(shared / "ardenfall.desktop", fs::perms::owner_all);
  fs::create_symlink(shared / "ardenfall.desktop", desk / "absolute.desktop");
  writeFile(shared / "relative.desktop", before);
  // A relative link counts from the folder that holds it, not from the working directory of the
  // process.
  fs::create_symlink("../shared/relative.desktop", desk / "relative.desktop");
  // A chain of two links.
  writeFile(shared / "chained.desktop", before);
  fs::create_symlink(shared / "chained.desktop", shared / "middle.desktop");
  fs::create_symlink(shared / "middle.desktop", desk / "chained.desktop");
  writeFile(locked / "system.desktop", before);
  fs::create_symlink(locked / "system.desktop", desk / "system.desktop");
  fs::create_symlink(t.path() / "gone.desktop", desk / "dangling.desktop");
  // Done after all files and links are made, since the folder refuses new names from here on.
  // Folder and file are both closed: the first stops a replacement file being put in place, the
  // second stops writing into the existing one.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(locked / "system.desktop", fs::perms::owner_read);
  // Asked while the folder is still closed; after the permissions come back the answer would be
  // true for everyone.
  const bool root = access(locked.c_str(), W_OK) == 0;  // root writes anywhere

  int changed = retargetShortcutsIn(desk, oldExe, newExe);
  // Restored before the checks so that TempDir can delete the folder's contents at the end.
  fs::permissions(locked, fs::perms::owner_all);

  // Absolute, relative and chained make three; root can also write system.desktop, which makes
  // four. The dangling link is not counted.
  EXPECT_EQ(changed, root ? 4 : 3);
  for (const char* name : {"absolute", "relative", "chained", "system", "dangling"})
    EXPECT_TRUE(fs::is_symlink(desk / (std::string(name) + ".desktop"))) << name;
  // Writing goes to the end of the chain, so the link in the middle has to survive as well.
  EXPECT_TRUE(fs::is_symlink(shared / "middle.desktop"));
  std::error_code ec;
  // The link keeps its relative text. With an error code a failed read gives an empty path, which
  // fails the comparison rather than throwing.
  EXPECT_EQ(fs::read_symlink(desk / "relative.desktop", ec), "../shared/relative.desktop");
  for (const char* name : {"ardenfall", "relative", "chained"})
    EXPECT_EQ(readFile(shared / (std::string(name) + ".desktop")), after) << name;
  EXPECT_EQ(fs::status(shared / "ardenfall.desktop").permissions(), fs::perms::owner_all);
  if (!root) {
    EXPECT_EQ(readFile(locked / "system.desktop"), before);
  }
  // Opening a dangling link for writing would create the file it points to.
  EXPECT_FALSE(fs::exists(t.path() / "gone.desktop"));
  // No temporary file left beside a link or its target.
  for (const auto& dir : {desk, shared, locked})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().extension(), ".desktop") << e.path();
}

TEST(Shortcuts, UnquotedProgramsAndLineEnds) {
  TempDir t;
  fs::path oldExe = t.path() / "qvlauncher", newExe = t.path() / "new name";
  struct Case {
    std::string before, after;
  };
  // The name "new name" has a space, so a rewritten program always gains quotes here. Everything
  // around it has to stay: CRLF line ends, the spaces around '=', the %F argument and a missing
  // final line break.
  const Case cases[] = {
      // Unquoted stays unquoted while the new path needs no quotes; spaces ask for them.
      {"[Desktop Entry]\r\nExec=" + oldExe.string() + " %F\r\n",
       "[Desktop Entry]\r\nExec=\"" + newExe.string() + "\" %F\r\n"},
      {"[Desktop Entry]\nExec = " + oldExe.string(),
       "[Desktop Entry]\nExec = \"" + newExe.string() + "\""},
      // Another group's Exec is not the shortcut's target.
      {"[Desktop Action x]\nExec=" + oldExe.string() + "\n[Desktop Entry]\nExec=firefox\n",
       "[Desktop Action x]\nExec=" + oldExe.string() + "\n[Desktop Entry]\nExec=firefox\n"},
  };
  fs::path dir = t.path() / "apps";
  fs::create_directories(dir);
  // The same file is truncated and written again for each case, so no text from the case before is
  // left.
  for (const auto& c : cases) {
    writeFile(dir / "x.desktop", c.before);
    retargetShortcutsIn(dir, oldExe, newExe);
    EXPECT_EQ(readFile(dir / "x.desktop"), c.after);
  }
}

TEST(Shortcuts, FoldersOfTheUser) {
  TempDir t;
  EnvGuard env;
  env.set("HOME", t.path().string());
  // Without this the configuration folder of the user running the tests could decide where the
  // desktop is.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("APPDATA", std::nullopt);  // names no shortcut folder on this system
  env.set("XDG_DATA_HOME", (t.path() / "data").string());
  // Neither folder exists yet, so the list holds expected places rather than folders found on
  // disk. XDG_DATA_HOME takes precedence over the default below HOME, which the next check covers.
  EXPECT_EQ(platform::shortcutFolders(),
            (std::vector<fs::path>{t.path() / "Desktop", t.path() / "data/applications"}));
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(platform::shortcutFolders(),
            (std::vector<fs::path>{t.path() / "Desktop", t.path() / ".local/share/applications"}));

  // The icon refresh touches the applications folder so that menus reload.
  fs::create_directories(t.path() / ".local/share/applications");
  // An hour is far more than the resolution of file times, so a touch cannot be mistaken for the
  // old value.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(t.path() / ".local/share/applications", old);
  platform::notifyIconsChanged();
  EXPECT_GT(fs::last_write_time(t.path() / ".local/share/applications"), old);
}

#endif

}  // namespace
}  // namespace qv::app
