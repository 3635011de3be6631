/*
 * Checks the data folder name, the reading and writing of settings.json, the language choice and
 * SettingsStore, using real files in temporary folders. Table tests run a list of cases through
 * one function and name the case on failure. Environment variables and the current i18n language
 * belong to the whole process, so tests that set them need nothing else to change them meanwhile.
 * An Error that converts to true means failure, hence ASSERT_FALSE around saves that should
 * succeed.
 */
#include "launcher/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/base/paths.h"
#include "core/i18n/catalog.h"
#include "core/json/writer.h"
#include "launcher/test_env.h"
#include "platform/session.h"

namespace qv::app {
namespace {

// Where an absolute folder starts on this system.
#ifdef _WIN32
#define ROOT "C:"
#else
// Empty, so ROOT "/g" joins to "/g" here and to "C:/g" on Windows, where a path without a drive is
// not absolute.
#define ROOT ""
#endif

namespace fs = std::filesystem;
using test::EnvGuard;
using test::readFile;
using test::TempDir;
using test::writeFile;

launchercfg::Config configWith(std::vector<std::string> codes, std::string def = "") {
  launchercfg::Config cfg;
  cfg.Languages.Codes = std::move(codes);
  cfg.DefaultLanguage = std::move(def);
  return cfg;
}

class SettingsTest : public ::testing::Test {
 protected:
  // i18n::Set changes a value shared by the process; without the reset a language set in one test
  // would carry over into the next.
  void TearDown() override { i18n::resetForTest(); }
};

// Lengths 40 and 41 sit on either side of the limit. In "../up" the dots and the slash are
// refused, so such an id adds no path step of its own.
TEST(DataDir, NamesTheFolderAfterAValidServerId) {
  struct Case {
    std::string id, want;
  } cases[] = {
      {"myserver", "QvLauncher-myserver"},
      {"a_B-9", "QvLauncher-a_B-9"},
      {std::string(40, 'z'), "QvLauncher-" + std::string(40, 'z')},
      {std::string(41, 'z'), "QvLauncher-qvlauncher"},
      {"with space", "QvLauncher-qvlauncher"},
      {"", "QvLauncher-qvlauncher"},
      {"сервер", "QvLauncher-qvlauncher"},
      {"a.b", "QvLauncher-qvlauncher"},
      {"../up", "QvLauncher-qvlauncher"},
  };
  for (const auto& c : cases) EXPECT_EQ(dataDirName(c.id), c.want) << c.id;
}

#ifdef _WIN32
TEST(DataDir, LivesInAppDataElseTheRoamingKnownFolder) {
  EnvGuard env;
  // A profile name outside the ANSI code page must reach the folder name unchanged.
  env.set("APPDATA", "C:\\Users\\Пётр\\AppData\\Roaming");
  EXPECT_EQ(pathUtf8(dataDir("srv")), "C:\\Users\\Пётр\\AppData\\Roaming\\QvLauncher-srv");
  env.set("APPDATA", std::nullopt);
  // The known folder's place differs between machines, so only its being absolute and the last
  // name are checked; the id with a space also takes the fixed name.
  fs::path dir = dataDir("bad id");
  EXPECT_TRUE(dir.is_absolute()) << pathUtf8(dir);
  EXPECT_EQ(pathUtf8(dir.filename()), "QvLauncher-qvlauncher");
}
#else
// Each step removes the source used before it: APPDATA, then XDG_DATA_HOME. HOME goes as well,
// because by the XDG rules it supplies the default when XDG_DATA_HOME is unset.
TEST(DataDir, LivesInAppDataElseTheXdgDataFolderElseNowhere) {
  EnvGuard env;
  env.set("APPDATA", "/tmp/roaming");
  EXPECT_EQ(dataDir("srv"), fs::path("/tmp/roaming/QvLauncher-srv"));
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", "/tmp/xdg");
  EXPECT_EQ(dataDir("bad id"), fs::path("/tmp/xdg/QvLauncher-qvlauncher"));
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(dataDir("srv"), fs::path());
}
#endif

// Each case gives a file and the whole record expected. In "wrong types skipped" the number, the
// string and the array leave installDir, noStats and mode at their defaults while "uk" is kept. In
// "not json" the cut-off text gives nothing, although language stands before the break.
TEST(LoadSettings, DecodesLeniently) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    Settings want;
  } cases[] = {
      {"missing", std::nullopt, {}},
      {"not json", "{\"language\": \"uk\",", {}},
      {"empty", "", {}},
      {"not an object", "[\"uk\"]", {}},
      {"null", "null", {}},
      {"full",
       R"({"installDir": ")" ROOT R"(/g", "language": "uk", "noStats": true, "mode": "patch"})",
       {ROOT "/g", "uk", true, "patch"}},
      {"any case, unknown members",
       R"({"INSTALLDIR": ")" ROOT R"(/g", "Language": "ru", "extra": {"x": [1]}, "mode": "full"})",
       {ROOT "/g", "ru", false, "full"}},
      {"wrong types skipped",
       R"({"installDir": 5, "language": "uk", "noStats": "yes", "mode": ["full"]})",
       {"", "uk", false, ""}},
      {"later duplicate wins", R"({"language": "ru", "language": "uk"})", {"", "uk", false, ""}},
      // A folder that is not absolute would move with the working folder: dropped as unset.
      {"relative folder", R"({"installDir": "relgame", "language": "uk"})", {"", "uk", false, ""}},
      {"dotted folder", R"({"installDir": "../up/game", "mode": "full"})", {"", "", false, "full"}},
      {"home shorthand", R"({"installDir": "~/game"})", {}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    if (c.file) writeFile(tmp.path() / "settings.json", *c.file);
    EXPECT_EQ(loadSettings(tmp.path()), c.want) << c.name;
  }
  // An empty path must not be taken as the working folder, whose own settings.json would otherwise
  // be read.
  EXPECT_EQ(loadSettings({}), Settings{});
}

TEST(LoadSettings, SaysWhyItDropsARelativeFolder) {
  TempDir tmp;
  writeFile(tmp.path() / "settings.json", R"({"installDir": "relgame"})");
  Logger log = openLog(tmp.path() / "log");
  EXPECT_EQ(loadSettings(tmp.path(), &log).InstallDir, "");
  EXPECT_NE(log.tail(1).find("«relgame» не абсолютная"), std::string::npos) << log.tail(1);

  // An absolute folder must be kept and leave no line. The log still holds the earlier message, so
  // the search is for the new path, not for an empty log.
  writeFile(tmp.path() / "settings.json", R"({"installDir": ")" ROOT R"(/games/one"})");
  EXPECT_EQ(loadSettings(tmp.path(), &log).InstallDir, ROOT "/games/one");
  EXPECT_EQ(log.tail(5).find("/games/one"), std::string::npos);
}

TEST(SaveSettings, WritesTheWholeRecordInOrder) {
  TempDir tmp;
  fs::path dir = tmp.path() / "a" / "QvLauncher-x";  // parents are created
  Settings s{ROOT "/games/<one> & two", "uk", true, "patch"};
  ASSERT_FALSE(saveSettings(dir, s));
  EXPECT_EQ(readFile(dir / "settings.json"),
            "{\n  \"installDir\": \"" ROOT
            "/games/\\u003cone\\u003e \\u0026 two\",\n  \"language\": "
            "\"uk\",\n  \"noStats\": true,\n  \"mode\": \"patch\"\n}");
  EXPECT_EQ(loadSettings(dir), s);

  // An empty mode is left out; the file is replaced, no temporary file stays.
  ASSERT_FALSE(saveSettings(dir, Settings{"", "ru", false, ""}));
  EXPECT_EQ(readFile(dir / "settings.json"),
            "{\n  \"installDir\": \"\",\n  \"language\": \"ru\",\n  \"noStats\": false\n}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(SaveSettings, ReportsFailures) {
  Error none = saveSettings({}, Settings{});
  ASSERT_TRUE(none);
  EXPECT_EQ(none.message(), "no %APPDATA%");

  TempDir tmp;
  writeFile(tmp.path() / "file", "x");
  // A regular file stands where a parent folder is needed, so create_directories fails and
  // saveSettings returns before writing.
  EXPECT_TRUE(saveSettings(tmp.path() / "file" / "sub", Settings{}));
}

// In "then English" the stored "de", the default "fr" and the system's "de-DE" all miss the codes
// ru and en, so the fixed "en" wins. In "first configured with a table" nothing matches, not even
// "en"; xx is passed over for lack of a table, which leaves ru first.
TEST(PickLanguage, FallsThroughTheCandidates) {
  struct Case {
    const char* name;
    std::string stored;
    std::vector<std::string> codes;
    std::string def, system, want;
  } cases[] = {
      {"stored", "uk", {"ru", "uk"}, "ru", "ru-RU", "uk"},
      {"stored no longer offered", "en", {"ru", "uk"}, "uk", "ru-RU", "uk"},
      {"then the system", "en", {"ru", "uk"}, "", "uk-UA", "uk"},
      {"system with codeset", "", {"ru", "uk"}, "", "uk_UA.UTF-8", "uk"},
      {"then English", "de", {"ru", "en"}, "fr", "de-DE", "en"},
      {"then the first configured", "de", {"uk", "ru"}, "", "fr", "uk"},
      {"first configured with a table", "", {"xx", "ru", "uk"}, "", "", "ru"},
      {"stored with region", "RU-ru", {"ru", "uk"}, "uk", "", "ru"},
      {"no codes: anything the catalogue has", "uk", {}, "", "", "uk"},
      {"no codes, nothing known", "xx", {}, "yy", "zz", "en"},
      {"no configured code has a table", "", {"xx"}, "", "", "en"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.Language = c.stored;
    EXPECT_EQ(pickLanguage(s, configWith(c.codes, c.def), c.system), c.want) << c.name;
  }
}

#ifdef _WIN32
// Windows names the user's languages itself (GetUserPreferredUILanguages), not the environment.
TEST(PickLanguage, AsksTheSystem) {
  auto langs = platform::uiLanguages();
  ASSERT_FALSE(langs.empty());
  EXPECT_EQ(systemLanguage(), langs.front());
}
#else
TEST(PickLanguage, AsksTheSystem) {
  EnvGuard env;
  env.set("LANGUAGE", std::nullopt);
  env.set("LC_ALL", "uk_UA.UTF-8");
  EXPECT_EQ(systemLanguage(), "uk-UA");
  EXPECT_EQ(pickLanguage(Settings{}, configWith({"ru", "uk"})), "uk");
  // The C locale names no language and "en" is not among the codes, so the choice falls to ru, the
  // first configured.
  env.set("LC_ALL", "C");
  EXPECT_EQ(systemLanguage(), "");
  EXPECT_EQ(pickLanguage(Settings{}, configWith({"ru", "uk"})), "ru");
}
#endif

// Stats false with StatsOn true is a valid pair: the first comes from the caller's argument, the
// second from the record's NoStats, and neither affects the other.
TEST_F(SettingsTest, InfoShowsTheRecordAndTheApplicationsFacts) {
  i18n::Set("uk");
  auto cfg = configWith({"uk", "ru"});
  SettingsInfo def = settingsInfo(Settings{}, cfg, "/opt/game", false, "full", true);
  EXPECT_EQ(def.InstallDir, "/opt/game");
  EXPECT_EQ(def.DefaultDir, "/opt/game");
  EXPECT_TRUE(def.IsDefault);
  EXPECT_EQ(def.Language, "uk");
  ASSERT_EQ(def.Languages.size(), 2u);
  EXPECT_EQ(def.Languages[0].Code, "uk");
  EXPECT_FALSE(def.Stats);
  EXPECT_TRUE(def.StatsOn);
  EXPECT_EQ(def.Mode, "full");
  EXPECT_TRUE(def.CanChoose);

  SettingsInfo chosen = settingsInfo(Settings{"/home/p/g", "uk", true, "patch"}, cfg, "/opt/game",
                                     true, "patch", false);
  EXPECT_EQ(chosen.InstallDir, "/home/p/g");
  EXPECT_EQ(chosen.DefaultDir, "/opt/game");
  EXPECT_FALSE(chosen.IsDefault);
  EXPECT_FALSE(chosen.StatsOn);
  EXPECT_NE(json::write(chosen).find("\"canChoose\":false"), std::string::npos);
}

TEST_F(SettingsTest, ChooseLanguageStoresOfferedLanguagesAndSaves) {
  TempDir tmp;
  writeFile(tmp.path() / "settings.json", R"({"installDir": ")" ROOT R"(/g", "mode": "full"})");
  SettingsStore store(tmp.path());
  auto cfg = configWith({"ru", "uk"});

  // The argument has a region, but what is stored and made current is the code Match returns,
  // "uk". Folder and mode must survive, since the save rewrites the whole file.
  ASSERT_FALSE(store.chooseLanguage("uk-UA", cfg));
  EXPECT_EQ(i18n::Current(), "uk");
  EXPECT_EQ(store.get(), (Settings{ROOT "/g", "uk", false, "full"}));
  EXPECT_EQ(loadSettings(tmp.path()), store.get());

  // Not offered: ignored without an error; the record is still saved whole.
  fs::remove(tmp.path() / "settings.json");
  // The file was just removed, so finding it again below proves that the save ran even though the
  // language stayed the same.
  ASSERT_FALSE(store.chooseLanguage("en", cfg));
  EXPECT_EQ(i18n::Current(), "uk");
  EXPECT_EQ(loadSettings(tmp.path()), (Settings{ROOT "/g", "uk", false, "full"}));
}

TEST_F(SettingsTest, WithoutADataFolderNothingIsReadOrWritten) {
  EnvGuard env;
  fs::path dir;
#ifndef _WIN32
  // Windows always has its roaming known folder; elsewhere a session may have no such folder.
  env.set("APPDATA", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  dir = dataDir("srv");
#endif
  ASSERT_TRUE(dir.empty());
  SettingsStore store(dir);
  EXPECT_EQ(store.get(), Settings{});

  i18n::Set("en");
  Error err = store.chooseLanguage("ru", configWith({"ru", "en"}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(findKey(err, "err.save_settings"));
  EXPECT_NE(err.message().find("no %APPDATA%"), std::string::npos) << err.message();
  // The choice holds in memory until the launcher closes.
  EXPECT_EQ(store.get().Language, "ru");
  EXPECT_EQ(i18n::Current(), "ru");
}

// Each thread changes and saves on its own, so saves can overlap in varying orders. A save that
// wrote a copy taken too early could leave the file behind memory.
TEST(SettingsStore, OverlappingChangesLeaveTheLatestRecordInTheFile) {
  TempDir tmp;
  SettingsStore store(tmp.path());
  constexpr int kThreads = 8, kRounds = 40;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Error err = store.update([&](Settings& s) {
          s.InstallDir = ROOT "/g/" + std::to_string(t) + "/" + std::to_string(i);
          s.NoStats = !s.NoStats;
        });
        EXPECT_FALSE(err) << err.message();
      }
    });
  // Destroying a jthread joins it, so the file and the record are compared only after the last
  // save is done.
  threads.clear();
  EXPECT_EQ(loadSettings(tmp.path()), store.get());
  // 8 * 40 = 320 toggles is even, so NoStats ends false; one lost toggle would make 319 and leave
  // it true.
  EXPECT_EQ(store.get().NoStats, (kThreads * kRounds) % 2 == 1);
}

}  // namespace
}  // namespace qv::app
