/*
 * Follows offsets through a font image held in memory: an optional collection header leads to the
 * font, its table directory to the 'name' table, and that table's records to strings. Numbers are
 * read through be, which yields nullopt past the end, so a cut file ends the walk early instead of
 * reading out of range. A string's range is checked before utf8 converts it.
 */
#include "shell/fontname.h"

#include <cstdint>
#include <optional>

#include "core/base/strings.h"

namespace qv::shell {

namespace {

// Big-endian fields at an offset, when the bytes reach that far.
std::optional<std::uint32_t> be(std::string_view b, std::uint64_t at, int bytes) {
  // Comparing at first keeps the unsigned subtraction from wrapping. With 10 bytes, at 8 and bytes
  // 4, only 2 remain, so the answer is nullopt.
  if (at > b.size() || b.size() - at < static_cast<std::uint64_t>(bytes)) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// UTF-16BE as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::string_view u16) {
  std::string out;
  for (std::size_t i = 0; i + 1 < u16.size(); i += 2) {
    char32_t c = static_cast<unsigned char>(u16[i]) << 8 | static_cast<unsigned char>(u16[i + 1]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < u16.size()) {
      char32_t low =
          static_cast<unsigned char>(u16[i + 2]) << 8 | static_cast<unsigned char>(u16[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D835 DC00 gives 0x10000 + (0x35 << 10) + 0 = 0x1D400.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // i is not moved past the second unit, so that unit is decoded on its own next.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendRune(out, c);
  }
  return out;
}

}  // namespace

std::string fontFamily(std::string_view font) {
  std::uint64_t base = 0;
  if (font.starts_with("ttcf")) {
    auto count = be(font, 8, 4);
    auto first = be(font, 12, 4);
    if (!count || !first || *count == 0) return {};
    base = *first;
  }
  auto version = be(font, base, 4);
  // TrueType (1.0 or 'true') or OpenType with CFF ('OTTO').
  if (!version || (*version != 0x00010000 && *version != 0x74727565 && *version != 0x4F54544F))
    return {};
  auto tables = be(font, base + 4, 2);
  if (!tables) return {};
  std::optional<std::uint32_t> at, length;
  for (std::uint32_t t = 0; t < *tables; ++t) {
    std::uint64_t rec = base + 12 + std::uint64_t(t) * 16;
    auto tag = be(font, rec, 4);
    if (!tag) return {};
    if (*tag != 0x6E616D65) continue;  // 'name'
    at = be(font, rec + 8, 4);
    length = be(font, rec + 12, 4);
    break;
  }
  // Also ends here when no 'name' table was listed. The offset counts from the start of the file,
  // so base is not added.
  if (!at || !length || *at > font.size() || font.size() - *at < *length) return {};
  std::string_view name = font.substr(*at, *length);
  auto count = be(name, 2, 2);
  auto strings = be(name, 4, 2);
  if (!count || !strings) return {};
  std::string found;
  for (std::uint32_t r = 0; r < *count; ++r) {
    std::uint64_t rec = 6 + std::uint64_t(r) * 12;
    auto platform = be(name, rec, 2), encoding = be(name, rec + 2, 2),
         language = be(name, rec + 4, 2), id = be(name, rec + 6, 2), size = be(name, rec + 8, 2),
         offset = be(name, rec + 10, 2);
    // The record's last field: if it could be read, so could the five before it, which makes the
    // dereferences below valid.
    if (!offset) return found;
    // Windows, Unicode BMP or full repertoire; the family.
    if (*platform != 3 || (*encoding != 1 && *encoding != 10) || *id != 1) continue;
    std::uint64_t from = std::uint64_t(*strings) + *offset;
    // A bad string costs only its own record; later ones can still supply the family.
    if (*size == 0 || *size % 2 || from > name.size() || name.size() - from < *size) continue;
    std::string family = utf8(name.substr(from, *size));
    if (*language == 0x0409) return family;
    // Keeps the first usable name in another language while the search for US English goes on.
    if (found.empty()) found = std::move(family);
  }
  return found;
}

}  // namespace qv::shell
