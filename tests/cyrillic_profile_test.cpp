// A player whose user name, profile and game folder are Cyrillic: the launcher, named in
// Cyrillic in a Cyrillic folder, installs, updates, starts the game, replaces itself and writes
// its log, every path intact. On Windows the profile is what the launcher reads from the
// environment (APPDATA, LOCALAPPDATA, USERPROFILE, TEMP, USERNAME).

#include <gtest/gtest.h>

#include <thread>

#include "core/base/paths.h"
#include "core/json/writer.h"
#include "core/manifest/hash.h"
#include "tests/selfupdate_fixture.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::selfupdate_test {
namespace {

// Strict UTF-8: no stray byte, no overlong form, no surrogate.
bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (more < 0 || i + static_cast<std::size_t>(more) >= s.size() + (more == 0 ? 1 : 0))
      return false;
    std::uint32_t cp = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = cp << 6 | (n & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
    pos = nl + 1;
  }
  return out;
}

class CyrillicProfile : public SelfUpdateFixture {
 protected:
  CyrillicProfile() {
    profile = t.path() / toPath("Пользователи") / toPath("Пётр Иванов");
    data = profile / "AppData" / "Roaming";
    home = profile;
    bin = profile / toPath("Рабочий стол") / toPath("Арденфолл Ёж");
    game = profile / toPath("Игры") / toPath("Арденфолл");
    played = profile / toPath("запуск игры.txt");
    for (const auto& d :
         {data, profile / "AppData" / "Local", profile / "AppData" / "Local" / "Temp"})
      fs::create_directories(d);
  }

  std::vector<std::pair<std::string, std::string>> profileEnv() const {
    auto e = env();
    e.insert(e.end(), {{"LOCALAPPDATA", pathUtf8(profile / "AppData" / "Local")},
                       {"USERPROFILE", pathUtf8(profile)},
                       {"TEMP", pathUtf8(profile / "AppData" / "Local" / "Temp")},
                       {"TMP", pathUtf8(profile / "AppData" / "Local" / "Temp")},
                       {"USERNAME", "Пётр"}});
    return e;
  }

  // The launcher of that build, whose game gets the Cyrillic file name to write to.
  fs::path launcher(int n, const fs::path& out) {
    std::string args;
    json::appendQuoted(args, pathUtf8(played));
    write(t / "config.json", config(n).substr(0, config(n).size() - 1) +
                                 R"(, "gameArgs": ["args", )" + args +
                                 R"(, "--name", "Пётр Иванов"]})");
    fs::create_directories(out.parent_path());
    auto r = qvpublish({"attach", "--exe", QVLAUNCHER, "--config", pathUtf8(t / "config.json"),
                        "--out", pathUtf8(out)});
    EXPECT_EQ(r.status, 0) << r.out;
    fs::permissions(out, fs::perms::owner_all);
    return out;
  }

  testing::Result run(const fs::path& exe, const std::vector<std::string>& args) {
    auto r =
        testing::runProgram(pathUtf8(exe), args, profileEnv(), false, std::chrono::seconds(100));
    EXPECT_NE(r.status, -1) << r.out << "\nlauncher.log:\n" << log();
    return r;
  }

  // The game program: it writes its process id, working folder and arguments, one a line.
  std::string gameProgram() const {
#ifdef _WIN32
    return readFile(QV_TESTCHILD);
#else
    return "#!/bin/sh\nout=\"$2\"\nshift 2\n{ echo $$; pwd; for a; do echo \"$a\"; done; } > "
           "\"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n";
#endif
  }

  fs::path profile, game, played;
};

TEST_F(CyrillicProfile, InstallUpdatePlaySelfUpdateAndLog) {
  const std::string map1(300000, 'a'), map2(300000, 'b');
  write(t / "client/system/qv.exe", gameProgram());
  fs::permissions(t / "client/system/qv.exe", fs::perms::owner_all);
  write(t / "client" / toPath("данные") / toPath("карта.pak"), map1);
  release({});
  fs::path exe = launcher(1, bin / toPath("Арденфолл.exe"));

  auto inst = run(exe, {"--headless", "install", "--dir", pathUtf8(game), "--lang", "ru"});
  ASSERT_EQ(inst.status, 0) << inst.out << "\nlauncher.log:\n" << log();
  EXPECT_EQ(readFile(game / toPath("данные") / toPath("карта.pak")), map1);
  EXPECT_NE(inst.out.find("Игра установлена"), std::string::npos) << inst.out;

  write(t / "client" / toPath("данные") / toPath("карта.pak"), map2);
  write(t / "client" / toPath("данные") / toPath("озвучка") / toPath("речь.pak"), "речь");
  release({});
  auto upd = run(exe, {"--headless", "check", "--lang", "en"});
  ASSERT_EQ(upd.status, 0) << upd.out << "\nlauncher.log:\n" << log();
  EXPECT_EQ(readFile(game / toPath("данные") / toPath("карта.pak")), map2);
  EXPECT_EQ(readFile(game / toPath("данные") / toPath("озвучка") / toPath("речь.pak")), "речь");

  // The game starts in its own folder with the Cyrillic argument as given.
  auto play = run(exe, {"--headless", "play", "--lang", "en"});
  ASSERT_EQ(play.status, 0) << play.out << "\nlauncher.log:\n" << log();
  // The game runs on its own; the launcher does not wait for it.
  for (int i = 0; i < 600 && !fs::exists(played); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(played)) << log();
  auto got = lines(readFile(played));
#ifdef _WIN32
  // The game waits to be ended; it is, before anything is checked.
  if (!got.empty())
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 static_cast<DWORD>(std::stoul(got[0])))) {
      ::TerminateProcess(h, 0);
      ::WaitForSingleObject(h, 10000);
      ::CloseHandle(h);
    }
#endif
  ASSERT_EQ(got.size(), 4u) << readFile(played);
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(toPath(got[1]), game / "system", ec)) << got[1];
  EXPECT_EQ(got[2], "--name");
  EXPECT_EQ(got[3], "Пётр Иванов");

  // A newer launcher build replaces the Cyrillic-named file in the Cyrillic folder.
  fs::path two = launcher(2, t / "published/launcher-2");
  const std::string twoHash = manifest::HashFile(two).hash;
  offer(two, 2);
  auto self = run(exe, {"--headless", "check", "--lang", "en"});
  EXPECT_EQ(self.status, 7) << self.out << "\nlauncher.log:\n" << log();
  EXPECT_EQ(manifest::HashFile(exe).hash, twoHash) << log();
  auto after = run(exe, {"--headless", "check", "--lang", "en"});
  EXPECT_EQ(after.status, 0) << after.out;

  // The log is UTF-8 throughout and names the Cyrillic paths as they are.
  std::string l = log();
  EXPECT_TRUE(validUtf8(l)) << l;
  for (const std::string& text :
       {pathUtf8(exe), pathUtf8(game), std::string("самообновление: сборка 1 > 2"),
        std::string("сторож: новая версия работает"),
        std::string("после самообновления: сборка 2 работает")})
    EXPECT_NE(l.find(text), std::string::npos) << text << "\n" << l;
}

}  // namespace
}  // namespace qv::selfupdate_test
