/*
 * Checks the bytes of the log file, rotation, silent failure, reading the end, writing from
 * several threads and masking. The file tests use a real file in a temporary folder and compare
 * records with kStamp, which pins the process id but lets the time vary. Masking is covered with
 * values passed in, and once more with values from the environment, where the platform decides
 * which of the last two tests is built.
 */
#include "launcher/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/strings.h"
#include "launcher/test_env.h"
#include "platform/session.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A regular expression for the prefix logLine puts before the message, including the space after
// the bracket.
const std::string kStamp =
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[)" + std::to_string(platform::processId()) + R"(\] )";

TEST(Log, WritesFormattedLinesWithCrLfAndFoldedLineFeeds) {
  TempDir tmp;
  // Neither "data" nor the folder in it exists yet, so openLog has to create both levels.
  fs::path dir = tmp.path() / "data" / "QvLauncher-x";
  Logger log = openLog(dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(dir / "launcher.log"));  // created by the first write

  log.Printf("запуск: сборка %d, %s %v", 42, "/opt/игра", listText({"--after-update", "x"}));
  // The "\r" before the second line feed survives the folding, hence "вторая\r | третья" in the
  // pattern below.
  log.Printf("настройки: %v", Error::text("первая\nвторая\r\nтретья"));
  log.Printf("закрыт");
  log.Printf("пусто %v", listText({}));

  std::string data = readFile(dir / "launcher.log");
  std::regex want(kStamp + R"(запуск: сборка 42, /opt/игра \[--after-update x\]\r\n)" + kStamp +
                  R"(настройки: первая \| вторая\r \| третья\r\n)" + kStamp + R"(закрыт\r\n)" +
                  kStamp + R"(пусто \[\]\r\n)");
  // regex_match has to cover the whole text, so a stray byte or an additional line fails too.
  EXPECT_TRUE(std::regex_match(data, want)) << data;
}

TEST(Log, RotatesOnlyAtOpenAndOnlyAboveOneMebibyte) {
  TempDir tmp;
  fs::path dir = tmp.path();
  fs::path cur = dir / "launcher.log", old = dir / "launcher.old.log";
  writeFile(old, "previous generation");

  // Exactly at the limit, which is not above it: both files must stay as they are.
  writeFile(cur, std::string(kLogRotateAbove, 'a'));
  Logger log = openLog(dir);
  EXPECT_EQ(fs::file_size(cur), kLogRotateAbove);
  EXPECT_EQ(readFile(old), "previous generation");

  // Growing past the limit while open does not rotate.
  log.Printf("строка");
  EXPECT_GT(fs::file_size(cur), kLogRotateAbove);
  EXPECT_EQ(readFile(old), "previous generation");

  // The next start moves it, replacing the previous old log.
  std::uintmax_t grown = fs::file_size(cur);
  // The first logger still exists, but it keeps no file open between lines, so nothing of its own
  // stands in the way of the rename.
  Logger next = openLog(dir);
  EXPECT_FALSE(fs::exists(cur));
  EXPECT_EQ(fs::file_size(old), grown);
  next.Printf("после");
  // Small enough to show that the new file holds just the one line and nothing of the moved
  // megabyte.
  EXPECT_LT(fs::file_size(cur), 100u);
}

TEST(Log, FailuresAreSilent) {
  Logger none = openLog({});
  EXPECT_TRUE(none.path().empty());
  none.Printf("никуда %d", 1);
  EXPECT_EQ(none.tail(200), "");

  // "launcher.log" is a folder: the open fails, the line is dropped, rotation does not happen.
  TempDir tmp;
  // openLog still returns a logger with a path here, so it is Printf and tail that meet the
  // failure, unlike the logger without a path above.
  fs::create_directories(tmp.path() / "launcher.log" / "x");
  Logger log = openLog(tmp.path());
  log.Printf("строка");
  EXPECT_EQ(log.tail(5), "");
  EXPECT_FALSE(fs::exists(tmp.path() / "launcher.old.log"));
}

TEST(Log, TailKeepsTheLastLinesAsStored) {
  TempDir tmp;
  Logger log(tmp.path() / "launcher.log");
  EXPECT_EQ(log.tail(200), "");  // no file yet

  // Three lines followed by a mixed run of line ends; tail drops the run whole, so n = 1 gives
  // "l3" and not a blank line.
  writeFile(log.path(), "l1\r\nl2\r\nl3\r\n\r\n\n");
  // 200 asks for more lines than there are and 3 for exactly all, and both return everything. The
  // inner lines keep "\r" because tail splits at "\n" alone.
  struct Case {
    int n;
    const char* want;
  } cases[] = {{200, "l1\r\nl2\r\nl3"}, {3, "l1\r\nl2\r\nl3"}, {2, "l2\r\nl3"}, {1, "l3"}, {0, ""}};
  for (const auto& c : cases) EXPECT_EQ(log.tail(c.n), c.want) << c.n;

  // Ten written lines come back whole from tail(200).
  fs::remove(log.path());
  for (int i = 0; i < 10; ++i) log.Printf("строка %d", i);
  // The last line comes back without its line end, so splitting at "\r\n" gives ten parts and no
  // empty eleventh.
  auto lines = split(log.tail(200), "\r\n");
  ASSERT_EQ(lines.size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(kStamp + "строка " + std::to_string(i))))
        << lines[i];
}

// Eight threads append while a ninth reads the end over and over. The reader looks for torn lines
// during the writing; the checks after it look for lost, doubled or mixed ones.
TEST(Log, ConcurrentWritersProduceWholeLines) {
  TempDir tmp;
  Logger log = openLog(tmp.path());
  constexpr int kThreads = 8, kLines = 200;
  // Long enough that a torn write would show.
  const std::string pad(100, 'x');
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // t is captured by value, since the loop changes it while the threads are already running.
      for (int i = 0; i < kLines; ++i) log.Printf("поток %d строка %d %s", t, i, pad);
    });
  std::jthread reader([&] {
    for (int i = 0; i < 50; ++i) {
      // Empty text is allowed because the reader may come before the first write. Lines before the
      // last still carry "\r", the last does not, so both endings count as whole.
      for (const auto& line : split(log.tail(20), "\n"))
        EXPECT_TRUE(line.empty() || line.ends_with(pad) || line.ends_with(pad + "\r"));
    }
  });
  // Destroying the jthreads joins them, so all lines are in the file before it is read below.
  threads.clear();
  reader.join();

  std::string data = readFile(log.path());
  ASSERT_TRUE(data.ends_with("\r\n"));
  // The final line end is cut off first, or the split would yield an empty element and spoil the
  // count.
  auto lines = split(data.substr(0, data.size() - 2), "\r\n");
  ASSERT_EQ(lines.size(), std::size_t(kThreads * kLines));
  std::regex want(kStamp + "поток (\\d+) строка (\\d+) " + pad);
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, want)) << line;
    seen.emplace(std::stoi(m[1]), std::stoi(m[2]));
  }
  // The count above gives 8 * 200 = 1600 lines; as many different pairs mean that none was written
  // twice in place of another.
  EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));
}

// In the first case "/HOME/alice" matches the profile despite its case and is replaced first;
// "/ALICE/" in the second path then matches the name between separators. Cases with an empty
// profile or name show that step being skipped.
TEST(Log, MaskUserHidesProfileAndName) {
  struct Case {
    const char* text;
    const char* profile;
    const char* user;
    char sep;
    const char* want;
  } cases[] = {
      // The profile first, without regard to case; then the name in other paths.
      {"/HOME/alice/Games/x и /media/ALICE/usb", "/home/Alice", "alice", '/',
       "%USERPROFILE%/Games/x и /media/<user>/usb"},
      // A name of two bytes is left alone.
      {"/home/ab/g /media/ab/x", "/home/ab", "ab", '/', "%USERPROFILE%/g /media/ab/x"},
      // Pattern characters are taken literally.
      {"/home/a+b (x)/g /home/aab (x)/g", "/home/a+b (x)", "", '/',
       "%USERPROFILE%/g /home/aab (x)/g"},
      // Letter case of Cyrillic names too.
      {"/HOME/ПЁТР/g /mnt/пётр/x", "/home/Пётр", "Пётр", '/', "%USERPROFILE%/g /mnt/<user>/x"},
      // The name alone, not between separators, stays.
      {"alice said /alice", "", "alice", '/', "alice said /alice"},
      {"c:\\users\\bob\\AppData D:\\Games\\BOB\\x", "C:\\Users\\Bob", "Bob", '\\',
       "%USERPROFILE%\\AppData D:\\Games\\<user>\\x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(maskUser(c.text, c.profile, c.user, c.sep), c.want) << c.text;
}

#ifdef _WIN32
TEST(Log, MaskUserReadsProfileAndUserFromTheEnvironment) {
  EnvGuard env;
  // The value ends in a separator, yet the expected text keeps the one after %USERPROFILE%, so the
  // trailing one must not be part of what is matched.
  env.set("USERPROFILE", "C:\\Users\\Пётр\\");
  env.set("USERNAME", "Пётр");
  TempDir tmp;
  Logger log = openLog(tmp.path());
  log.Printf("папка %s", "c:\\users\\пётр\\games\\x");
  log.Printf("папка %s", "D:\\ПЁТР\\disk");
  std::string masked = maskUser(log.tail(200));
  // The line end is part of the search because tail keeps "\r\n" after a line that is not the
  // last; the second record, checked next, ends without one.
  EXPECT_NE(masked.find("папка %USERPROFILE%\\games\\x\r\n"), std::string::npos) << masked;
  EXPECT_TRUE(masked.ends_with("папка D:\\<user>\\disk")) << masked;

  // A bare drive would match every path on it: nothing is masked for it.
  env.set("USERPROFILE", "C:\\");
  EXPECT_EQ(maskUser("C:\\Games"), "C:\\Games");
}
#else
TEST(Log, MaskUserReadsHomeAndUserFromTheEnvironment) {
  EnvGuard env;
  // Differs from the logged path in letter case and by a trailing slash; neither may prevent the
  // match, and the slash before "games" has to remain.
  env.set("HOME", "/home/Carol/");
  env.set("USER", "carol");
  TempDir tmp;
  Logger log = openLog(tmp.path());
  log.Printf("папка %s", "/home/carol/games/x");
  log.Printf("папка %s", "/media/CAROL/disk");
  std::string masked = maskUser(log.tail(200));
  EXPECT_NE(masked.find("папка %USERPROFILE%/games/x\r\n"), std::string::npos) << masked;
  // This path is outside the profile, so the name step alone masks it, again despite the letter
  // case.
  EXPECT_TRUE(masked.ends_with("папка /media/<user>/disk")) << masked;

  // HOME at the root would match every path: nothing is masked for it.
  env.set("HOME", "/");
  EXPECT_EQ(maskUser("/usr/bin"), "/usr/bin");
}
#endif

}  // namespace
}  // namespace qv::app
