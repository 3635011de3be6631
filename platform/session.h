#pragma once

// Facts about the user session this process runs in: its process id, the local clock, the
// environment, and where the user's folders and preferred languages are. Windows names the
// concepts (APPDATA, USERPROFILE, USERNAME, preferred UI languages); each system maps them.
// Everything here may be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

std::int64_t processId();

// Calendar fields of a moment in the local time zone.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;   // 0-23
  int minute = 0;
  int second = 0;
};
LocalTime localTime(std::chrono::system_clock::time_point t);

// An environment variable as UTF-8 text; empty when unset.
std::string env(std::string_view name);

// Sets an environment variable of this process (removes it for nullopt), for the system's calls
// and the C runtime alike. Tests use it to set up a user session.
void setEnv(std::string_view name, const std::optional<std::string>& value);

// The user's roaming application-data folder: APPDATA; on Linux APPDATA when set, else
// XDG_DATA_HOME when it is an absolute path, else HOME/.local/share. Empty when none is known.
std::filesystem::path appDataDir();

// The user's profile folder (USERPROFILE; HOME) without a trailing separator. Empty when unknown
// or when it is the file-system root, which would match every path.
std::string profileDir();

// The user's login name (USERNAME; USER); empty when unknown.
std::string userName();

// The system's name as reports give it: "linux" or "windows".
std::string_view systemName();

// The separator the system writes between path components.
char pathSeparator();

// The user's preferred UI languages as language names ("uk-UA", "en"), most preferred first.
// Linux: the items of LANGUAGE, then the locale of LC_ALL, LC_MESSAGES or LANG (the first set),
// with codeset and modifier removed; nothing when that locale is C or POSIX, as gettext does.
std::vector<std::string> uiLanguages();

}  // namespace qv::platform
