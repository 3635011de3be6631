/*
 * Answers questions about the process and its user from system calls and environment variables.
 * Nothing is cached: the folder, user and language functions read through env() on each call, so a
 * change made with setEnv() shows in the next answer. An unset variable and an empty one look the
 * same to them, and both fall through to the next source or an empty result.
 */
#include "platform/session.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::platform {

std::int64_t processId() {
  return static_cast<std::int64_t>(::getpid());
}

LocalTime localTime(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  if (!::localtime_r(&secs, &tm)) ::gmtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

// No value removes the variable; an empty string keeps it set but empty.
void setEnv(std::string_view name, const std::optional<std::string>& value) {
  std::string n(name);
  if (value)
    ::setenv(n.c_str(), value->c_str(), 1);
  else
    ::unsetenv(n.c_str());
}

std::string_view systemName() {
  return "linux";
}

std::filesystem::path appDataDir() {
  if (auto v = env("APPDATA"); !v.empty()) return v;
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (auto v = env("XDG_DATA_HOME"); !v.empty() && v.front() == '/') return v;
  if (auto home = env("HOME"); !home.empty()) return std::filesystem::path(home) / ".local/share";
  return {};
}

std::string profileDir() {
  std::string home = env("HOME");
  while (!home.empty() && home.back() == '/') home.pop_back();
  // A home of "/" comes out empty.
  return home;
}

std::string userName() {
  return env("USER");
}

char pathSeparator() {
  return '/';
}

namespace {

// "uk_UA.UTF-8@euro" -> "uk-UA".
std::string languageName(std::string_view locale) {
  std::string out(locale.substr(0, locale.find_first_of(".@")));
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

}  // namespace

// Preferred first, duplicates kept: LANG=uk_UA.UTF-8 with LANGUAGE=uk:en gives uk, en, uk-UA. A C
// or POSIX locale gives an empty list whatever LANGUAGE holds.
std::vector<std::string> uiLanguages() {
  std::string locale = env("LC_ALL");
  if (locale.empty()) locale = env("LC_MESSAGES");
  if (locale.empty()) locale = env("LANG");
  std::string name = languageName(locale);
  if (name == "C" || name == "POSIX") return {};

  std::vector<std::string> out;
  std::string languages = env("LANGUAGE");
  std::string_view rest = languages;
  while (!rest.empty()) {
    auto cut = rest.find(':');
    std::string item = languageName(rest.substr(0, cut));
    if (!item.empty() && item != "C" && item != "POSIX") out.push_back(item);
    // Without this stop npos + 1 would wrap to 0, remove nothing and loop forever.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (!name.empty()) out.push_back(name);
  return out;
}

}  // namespace qv::platform
