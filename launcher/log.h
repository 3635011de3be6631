#pragma once

// The launcher log: "launcher.log" in the data folder, one Russian record per line, written line
// by line and never held open, so a crash loses at most the line being written and the file can
// be read while the launcher runs. A line reads
//   2024-02-29 21:05:09 [1234] message\r\n
// with line feeds inside the message turned into " | ".
//
// Printf and tail may be called from any thread at any time; the logger's own lock makes each
// line's open-write-close and each whole-file read atomic with respect to each other. Logging
// never reports an error and never throws.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace qv::app {

inline constexpr std::uintmax_t kLogRotateAbove = 1 << 20;  // bytes

class Logger {
 public:
  // A logger that writes nothing (no data folder).
  Logger() = default;
  explicit Logger(std::filesystem::path path) : path_(std::move(path)) {}
  // Moving is for setting the logger up; do it before other threads use either object.
  Logger(Logger&& o) noexcept : path_(std::move(o.path_)) {}
  Logger& operator=(Logger&& o) noexcept {
    path_ = std::move(o.path_);
    return *this;
  }

  // Formats with qv::formatf ("%d", "%s", "%v") and appends one line; a failed open drops it.
  void Printf(std::string_view format, const std::vector<Arg>& args) noexcept;
  template <class... A>
  void Printf(std::string_view format, const A&... args) noexcept {
    try {
      Printf(format, std::vector<Arg>{Arg(args)...});
    } catch (...) {
    }
  }

  // The last n lines as stored, joined by line feeds, without the final line end; each kept line
  // but the last keeps its carriage return. Empty when there is no file or it cannot be read.
  std::string tail(int n) const noexcept;

  // Empty for a logger that writes nothing.
  const std::filesystem::path& path() const { return path_; }

 private:
  mutable std::mutex mu_;  // serialises writing and reading the file
  std::filesystem::path path_;
};

// Creates dir when missing and moves a "launcher.log" larger than 1 MiB to "launcher.old.log"
// (replacing it) before returning the logger; errors are ignored. Rotation happens only here,
// once per program start. An empty dir gives a logger that writes nothing.
Logger openLog(const std::filesystem::path& dir) noexcept;

// The line as Printf writes it, without the line end (date and time, " [pid] ", message, line
// feeds turned into " | ").
std::string logLine(std::string_view message);

// The natural text form of a list for "%v": items in square brackets separated by single spaces.
std::string listText(const std::vector<std::string>& items);

// The text with the user's profile folder (case-insensitively, literally) replaced by
// "%USERPROFILE%", then the user name between two path separators by "<user>" between them,
// when the name is longer than two bytes. The profile and name are USERPROFILE and USERNAME on
// Windows, HOME and USER on Linux (whose separator is "/").
std::string maskUser(std::string_view text);
// The same with the values given, for tests and callers that already have them.
std::string maskUser(std::string_view text, std::string_view profile, std::string_view user,
                     char separator);

}  // namespace qv::app
