/*
 * Converts between UTF-8 text and the system's native path strings. The public functions pick the
 * branch by the native character type: narrow characters are copied byte for byte, wide ones are
 * recoded between UTF-8 and UTF-16. Broken input turns into U+FFFD instead of raising an error.
 */
#include "core/base/paths.h"

#include <type_traits>

#include "core/base/strings.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Converted by hand rather than through path(u8string) and u8string(), which throw on text that
// has no form in the other encoding. Templates, so that only the system's own branch is compiled.
template <class Native>
fs::path fromUtf8(std::string_view utf8) {
  std::basic_string<Native> out;
  if constexpr (std::is_same_v<Native, char>) {
    out.assign(utf8);
  } else {
    // Enough for any input: no code point needs more UTF-16 units than it has UTF-8 bytes.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
      char32_t r = decodeRune(utf8, i);
      if (r >= 0x10000) {
        // Splits into a surrogate pair: U+1F3AE less 0x10000 is 0xF3AE, whose upper bits give
        // 0xD83C and lower ten 0xDFAE.
        r -= 0x10000;
        out.push_back(static_cast<Native>(0xD800 + (r >> 10)));
        out.push_back(static_cast<Native>(0xDC00 + (r & 0x3FF)));
      } else {
        out.push_back(static_cast<Native>(r));
      }
    }
  }
  return fs::path(std::move(out));
}

template <class Native>
std::string toUtf8(const std::basic_string<Native>& w) {
  if constexpr (std::is_same_v<Native, char>) {
    return w;
  } else {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
      char32_t c = static_cast<char32_t>(w[i]) & 0xFFFF;
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size()) {
        char32_t lo = static_cast<char32_t>(w[i + 1]) & 0xFFFF;
        if (lo >= 0xDC00 && lo < 0xE000) {
          appendRune(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
          // The low half is used up here as well; the loop's own step skips only the high one.
          ++i;
          continue;
        }
      }
      appendRune(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    }
    return out;
  }
}

}  // namespace

fs::path toPath(std::string_view utf8) {
  return fromUtf8<fs::path::value_type>(utf8);
}

std::string pathUtf8(const fs::path& p) {
  return toUtf8(p.native());
}

std::string genericUtf8(const fs::path& p) {
  std::string s = pathUtf8(p);
  // Where "/" is already the separator nothing is replaced, so a backslash within a Linux name
  // survives.
  if constexpr (fs::path::preferred_separator != '/') {
    for (char& c : s)
      if (c == static_cast<char>(fs::path::preferred_separator)) c = '/';
  }
  return s;
}

}  // namespace qv
