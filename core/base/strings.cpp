/*
 * Implements the UTF-8 text helpers. decodeRune is the base: trimming, lower-casing, counting and
 * validation walk the text with it, and it moves the index forward on every call, so their loops
 * end even on broken bytes. A bad byte is told from a genuine U+FFFD by the distance moved: one
 * byte against three. The remaining helpers work on plain bytes.
 */
#include "core/base/strings.h"

namespace qv {

namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Maps one code point to one code point by range; whatever falls outside the listed ranges comes
// back unchanged.
char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  // 0xD7 is the multiplication sign, which sits among the capital letters but has no lower case.
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r >= 0x100 && r <= 0x17F) {
    if (r == 0x130) return 'i';
    if (r == 0x178) return 0xFF;
    // Capitals and small letters alternate here, but the parity of the capitals changes between
    // runs: U+0100 goes to U+0101, while U+0141 goes to U+0142.
    bool evenUpper = (r <= 0x137) || (r >= 0x14A && r <= 0x177);
    bool oddUpper = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
    if (evenUpper && r % 2 == 0) return r + 1;
    if (oddUpper && r % 2 == 1) return r + 1;
    return r;
  }
  // U+03A2 is an unassigned gap in the row of capitals.
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
  // Accented Greek capitals have no common offset to their small forms, hence the table.
  if (r >= 0x386 && r <= 0x38F) {
    switch (r) {
      case 0x386:
        return 0x3AC;
      case 0x388:
        return 0x3AD;
      case 0x389:
        return 0x3AE;
      case 0x38A:
        return 0x3AF;
      case 0x38C:
        return 0x3CC;
      case 0x38E:
        return 0x3CD;
      case 0x38F:
        return 0x3CE;
      default:
        return r;
    }
  }
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  // This row lies 80 below its small letters, not 32: U+0401 becomes U+0451.
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F))
    return r % 2 == 0 ? r + 1 : r;
  if (r >= 0x4C1 && r <= 0x4CE) return r % 2 == 1 ? r + 1 : r;
  if (r == 0x4C0) return 0x4CF;
  return r;
}

}  // namespace

// The caller must make sure that i is below s.size(), since the first byte is read unchecked. For
// D0 B0 the lead byte gives n = 1 and r = 0x10; adding the six low bits of B0 makes 0x430, and i
// moves by two.
char32_t decodeRune(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int n = 0;
  char32_t r = 0, min = 0;
  // C0 and C1 could only start overlong forms, and bytes above F4 only values past U+10FFFF, so
  // they are refused as lead bytes.
  if (c >= 0xC2 && c <= 0xDF)
    n = 1, r = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 2, r = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 3, r = c & 0x07, min = 0x10000;
  else {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    // Only the lead byte is skipped on failure, so a valid character right after a cut sequence is
    // still read.
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Catches what the lead byte alone can't show: E0 80 80 decodes to 0, below the 0x800 that three
  // bytes must reach, and ED A0 80 decodes to the surrogate U+D800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n + 1;
  return r;
}

// Does not check r: callers replace surrogates beforehand, as toUtf8 in paths.cpp does.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t at = i;
    char32_t r = decodeRune(s, i);
    // U+FFFD itself is valid when it was spelled out as three bytes.
    if (r == 0xFFFD && i - at != 3) return false;
  }
  return true;
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) decodeRune(s, i);
  return n;
}

// The result is a view into s, so it lives only as long as the caller's text.
std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!isSpaceRune(decodeRune(s, i))) break;
    start = i;
  }
  std::size_t end = s.size();
  while (end > start) {
    // step back to the start of the last code point
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    std::size_t i = b;
    char32_t r = decodeRune(s, i);
    // If decoding doesn't stop exactly at end, the tail is a broken sequence; it is kept and
    // trimming stops.
    if (i != end || !isSpaceRune(r)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t at = i;
    char32_t r = decodeRune(s, i);
    if (r == 0xFFFD && i - at != 3) {
      out.append(s.substr(at, i - at));  // keep invalid bytes as they are
      continue;
    }
    // Appended rather than written in place because the length may change: U+0130 takes two bytes,
    // its lower case one.
    appendRune(out, lowerRune(r));
  }
  return out;
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  // Working by byte can't damage other letters: all bytes of a multi-byte UTF-8 character are 0x80
  // or above.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  return toLower(a) == toLower(b);
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at every position without moving forward, and the loop would
  // never end.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      // The rest is added even when empty, so n separators give n + 1 parts and an empty text
      // gives one empty part.
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    out.append(to);
    // Continues after the match in the source, so inserted text is never searched again and "a" to
    // "aa" still ends.
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string hexLower(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps both digit indexes within 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace qv
