/*
 * Checks the session functions against the real process environment, with expectations written for
 * Linux. A test that changes variables does so through an EnvGuard, whose destructor restores
 * them, so the outcome does not depend on the user's settings or on test order. The precedence
 * tests change one variable at a time or walk a table of cases.
 */
#include "platform/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <time.h>
#include <unistd.h>

namespace qv::platform {
namespace {

// Sets variables for one test and puts the previous values back.
class EnvGuard {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    // Only the first change of a name records its old value; a later one in the same test would
    // otherwise save the test's own value as the original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // nullopt marks a variable that was unset, so the destructor removes it instead of leaving
      // it set but empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Session, ProcessIdIsOurs) {
  EXPECT_EQ(processId(), static_cast<std::int64_t>(::getpid()));
}

TEST(Session, LocalTimeFollowsTheZone) {
  EnvGuard env;
  // 2024-02-29 21:05:09 UTC, a leap day near midnight in zones east of UTC.
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1709240709));
  env.set("TZ", "UTC0");
  ::tzset();
  LocalTime utc = localTime(t);
  EXPECT_EQ(utc.year, 2024);
  EXPECT_EQ(utc.month, 2);
  EXPECT_EQ(utc.day, 29);
  EXPECT_EQ(utc.hour, 21);
  EXPECT_EQ(utc.minute, 5);
  EXPECT_EQ(utc.second, 9);

  // POSIX zone strings count hours west of UTC as positive, so "MSK-3" is three hours ahead: 21:05
  // on 29 February becomes 00:05 on 1 March.
  env.set("TZ", "MSK-3");
  ::tzset();
  LocalTime msk = localTime(t);
  EXPECT_EQ(msk.month, 3);
  EXPECT_EQ(msk.day, 1);
  EXPECT_EQ(msk.hour, 0);
  env.set("TZ", std::nullopt);
  ::tzset();
}

TEST(Session, AppDataDirFallsBackToXdgThenHome) {
  EnvGuard env;
  env.set("APPDATA", "/tmp/appdata");
  env.set("XDG_DATA_HOME", "/tmp/xdg");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(appDataDir(), "/tmp/appdata");
  // An empty APPDATA counts as unset, so the search moves on to XDG_DATA_HOME.
  env.set("APPDATA", "");
  EXPECT_EQ(appDataDir(), "/tmp/xdg");
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(appDataDir(), "/home/someone/.local/share");
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(appDataDir(), "");
}

TEST(Session, ProfileDirDropsTrailingSlashesAndTheRoot) {
  EnvGuard env;
  struct Case {
    const char* home;
    const char* want;
  } cases[] = {
      {"/home/alice", "/home/alice"}, {"/home/alice//", "/home/alice"}, {"/", ""}, {"", ""}};
  for (const auto& c : cases) {
    env.set("HOME", c.home);
    EXPECT_EQ(profileDir(), c.want) << c.home;
  }
  env.set("USER", "alice");
  EXPECT_EQ(userName(), "alice");
}

TEST(Session, UiLanguagesFromTheLocaleVariables) {
  // In the row "uk:en_GB::ru" the empty item is skipped, en_GB becomes en-GB, and LANG's en-US
  // follows the LANGUAGE items. LANGUAGE alone still yields "uk" when no locale is set.
  struct Case {
    std::optional<std::string> language, lcAll, lcMessages, lang;
    std::vector<std::string> want;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "uk_UA.UTF-8", {"uk-UA"}},
      {std::nullopt, std::nullopt, "ru_RU.UTF-8@cyrillic", "en_US.UTF-8", {"ru-RU"}},
      {std::nullopt, "de_DE", "ru_RU", "en_US", {"de-DE"}},
      {"uk:en_GB::ru", std::nullopt, std::nullopt, "en_US.UTF-8", {"uk", "en-GB", "ru", "en-US"}},
      {"uk", std::nullopt, std::nullopt, std::nullopt, {"uk"}},
      // gettext ignores LANGUAGE under the C locale.
      {"uk", "C", std::nullopt, std::nullopt, {}},
      {std::nullopt, std::nullopt, std::nullopt, "C.UTF-8", {}},
      {std::nullopt, std::nullopt, std::nullopt, "POSIX", {}},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Each row sets all four variables, unset ones included, so neither the previous row nor the
    // caller's locale shows through.
    EnvGuard env;
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lcAll);
    env.set("LC_MESSAGES", c.lcMessages);
    env.set("LANG", c.lang);
    EXPECT_EQ(uiLanguages(), c.want) << c.language.value_or("-") << " " << c.lang.value_or("-");
  }
}

}  // namespace
}  // namespace qv::platform
