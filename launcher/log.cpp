/*
 * Appends time-stamped records to the log file, reads its end back and prepares text for logging
 * or showing. openLog creates the folder and rotates; after that Printf and tail each open the
 * file anew under the same lock. Masking is a separate step on finished text: Printf does not
 * apply it, so the file holds real paths and a caller masks what it takes out.
 */
#include "launcher/log.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/strings.h"
#include "platform/session.h"

namespace qv::app {

namespace fs = std::filesystem;

// Only line feeds are replaced, so a carriage return before one stays: "a\r\nb" becomes "a\r | b".
std::string logLine(std::string_view message) {
  auto t = platform::localTime(std::chrono::system_clock::now());
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d [%lld] ", t.year, t.month, t.day,
                t.hour, t.minute, t.second, static_cast<long long>(platform::processId()));
  return replaceAll(std::string(head) + std::string(message), "\n", " | ");
}

void Logger::Printf(std::string_view format, const std::vector<Arg>& args) noexcept {
  if (path_.empty()) return;
  try {
    // Formatting happens before the lock is taken, and the line end is added after logLine, which
    // would otherwise fold it.
    std::string line = logLine(formatf(format, args)) + "\r\n";
    std::lock_guard lock(mu_);
    std::ofstream out;
    // Unbuffered, so the line reaches the file in one write.
    out.rdbuf()->pubsetbuf(nullptr, 0);
    // Opened only after pubsetbuf, because libstdc++ ignores that call on a file already open.
    out.open(path_, std::ios::binary | std::ios::app);
    if (!out) return;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    // A log line is never worth failing the caller.
  }
}

std::string Logger::tail(int n) const noexcept {
  if (path_.empty() || n <= 0) return {};
  try {
    std::string data;
    {
      std::lock_guard lock(mu_);
      std::ifstream in(path_, std::ios::binary);
      if (!in) return {};
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) return {};
    }
    // Cuts the whole run of line ends, so blank lines at the end do not count towards n; a file of
    // nothing but line ends gives an empty result.
    std::size_t end = data.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    data.resize(end + 1);
    std::vector<std::string> lines = split(data, "\n");
    if (lines.size() > static_cast<std::size_t>(n)) lines.erase(lines.begin(), lines.end() - n);
    return join(lines, "\n");
  } catch (...) {
    return {};
  }
}

Logger openLog(const fs::path& dir) noexcept {
  if (dir.empty()) return Logger();
  try {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path path = dir / "launcher.log";
    auto size = fs::file_size(path, ec);
    // A missing file sets ec and skips the move; exactly 1 MiB stays in place.
    if (!ec && size > kLogRotateAbove) fs::rename(path, dir / "launcher.old.log", ec);
    return Logger(std::move(path));
  } catch (...) {
    return Logger();
  }
}

std::string listText(const std::vector<std::string>& items) {
  return "[" + join(items, " ") + "]";
}

namespace {

struct Rune {
  std::string folded;
  // Kept because folding can change a character's length in bytes, so offsets in folded text would
  // not fit the original.
  std::size_t begin = 0;  // byte offset in the original text
};

std::vector<Rune> foldRunes(std::string_view s) {
  std::vector<Rune> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t begin = i;
    char32_t r = decodeRune(s, i);
    std::string one;
    appendRune(one, r);
    out.push_back({toLower(one), begin});
  }
  return out;
}

// Every occurrence of needle, compared without regard to case and taken literally, replaced.
std::string replaceFold(std::string_view text, std::string_view needle, std::string_view with) {
  // An empty needle would match without moving i forward, and the loop below would not end.
  if (needle.empty()) return std::string(text);
  std::vector<Rune> t = foldRunes(text);
  std::vector<Rune> n = foldRunes(needle);
  std::string out;
  std::size_t copied = 0;  // bytes of text already in out
  std::size_t i = 0;
  while (i + n.size() <= t.size()) {
    std::size_t k = 0;
    while (k < n.size() && t[i + k].folded == n[k].folded) ++k;
    if (k < n.size()) {
      ++i;
      continue;
    }
    // With text "x/AB/y" and needle "/ab/" the match is at i = 1: "x" and the replacement go out,
    // i and copied become 5, and the "y" follows after the loop.
    out.append(text.substr(copied, t[i].begin - copied));
    out.append(with);
    i += n.size();
    copied = i < t.size() ? t[i].begin : text.size();
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string maskUser(std::string_view text, std::string_view profile, std::string_view user,
                     char separator) {
  std::string out(text);
  // Must precede the name: otherwise "/home/alice/x" would turn into "/home/<user>/x" and the
  // profile would no longer be found.
  if (!profile.empty()) out = replaceFold(out, profile, "%USERPROFILE%");
  // Counts bytes, so a two-letter Cyrillic name, four bytes in UTF-8, is still masked.
  if (user.size() > 2) {
    std::string sep(1, separator);
    out = replaceFold(out, sep + std::string(user) + sep, sep + "<user>" + sep);
  }
  return out;
}

std::string maskUser(std::string_view text) {
  return maskUser(text, platform::profileDir(), platform::userName(), platform::pathSeparator());
}

}  // namespace qv::app
