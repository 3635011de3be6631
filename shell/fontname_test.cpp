// The family inside a font file: the name GDI knows a design's font by once it is added.

#include "shell/fontname.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::shell {
namespace {

struct Name {
  std::uint16_t platform, encoding, language, id;
  std::u16string text;
};

void be(std::string& out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xff);
}

// A font file of two tables: a stand-in 'head' and a 'name' table with these records; at is
// where the font starts in its file (a collection's tables are found from the file's start).
std::string font(const std::vector<Name>& names, std::uint32_t version = 0x00010000,
                 std::uint32_t at = 0) {
  std::string records, strings;
  for (const Name& n : names) {
    for (std::uint16_t v : {n.platform, n.encoding, n.language, n.id}) be(records, v, 2);
    be(records, static_cast<std::uint32_t>(n.text.size() * 2), 2);
    be(records, static_cast<std::uint32_t>(strings.size()), 2);
    for (char16_t c : n.text) be(strings, c, 2);
  }
  std::string name;
  be(name, 0, 2);
  be(name, static_cast<std::uint32_t>(names.size()), 2);
  be(name, static_cast<std::uint32_t>(6 + 12 * names.size()), 2);
  name += records + strings;
  std::string out;
  be(out, version, 4);
  be(out, 2, 2);
  out += std::string(6, '\0');  // search range, entry selector, range shift
  const std::uint32_t head = at + 12 + 2 * 16;
  out += "head";
  be(out, 0, 4);
  be(out, head, 4);
  be(out, 8, 4);
  out += "name";
  be(out, 0, 4);
  be(out, head + 8, 4);
  be(out, static_cast<std::uint32_t>(name.size()), 4);
  return out + std::string(8, '\0') + name;
}

TEST(FontFamily, TheWindowsFamilyNameUSEnglishFirst) {
  const Name mac{1, 0, 0, 1, u"Mac Name"};
  const Name german{3, 1, 0x0407, 1, u"Betreiber"};
  const Name english{3, 1, 0x0409, 1, u"Operator Title"};
  const Name style{3, 1, 0x0409, 2, u"Regular"};
  struct Case {
    const char* name;
    std::string bytes;
    std::string family;
  } cases[] = {
      {"English among others", font({mac, german, english, style}), "Operator Title"},
      {"another language only", font({mac, german, style}), "Betreiber"},
      {"no Windows family", font({mac, style}), ""},
      {"OpenType with CFF", font({english}, 0x4F54544F), "Operator Title"},
      {"beyond the BMP, and an unpaired surrogate",
       font({{3, 10, 0x0409, 1, u"\U0001D400 Face \xD800"}}), "\xF0\x9D\x90\x80 Face \xEF\xBF\xBD"},
      {"not a font", "wOF2" + font({english}).substr(4), ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fontFamily(c.bytes), c.family) << c.name;

  // A collection gives its first font's family.
  std::string ttc = "ttcf";
  be(ttc, 0x00010000, 4);
  be(ttc, 1, 4);
  be(ttc, 16, 4);
  EXPECT_EQ(fontFamily(ttc + font({english}, 0x00010000, 16)), "Operator Title");
  std::string none = "ttcf";
  be(none, 0x00010000, 4);
  be(none, 0, 4);
  EXPECT_EQ(fontFamily(none), "");
}

// Every cut of the file short of the family's last byte reads no family and nothing past the end
// (the sanitizer build would say); a record pointing out of its table is passed over.
TEST(FontFamily, CutOrLyingFilesNameNothing) {
  const std::string whole = font({{3, 1, 0x0409, 1, u"Operator Title"}});
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_EQ(fontFamily(whole.substr(0, n)), "") << n << " bytes";
  // The first name record: after the table directory, the stand-in table and the name table's
  // own three fields.
  constexpr std::size_t kRecord = 12 + 2 * 16 + 8 + 6;
  std::string lying = whole;
  lying[kRecord + 10] = 0x7f;  // its string's offset, far out of the table
  EXPECT_EQ(fontFamily(lying), "");
  std::string odd = font({{3, 1, 0x0409, 1, u"Operator Title"}, {3, 1, 0x0407, 1, u"Zweiter"}});
  odd[kRecord + 9] = 27;  // its length made odd
  EXPECT_EQ(fontFamily(odd), "Zweiter");
}

TEST(FontFamily, ARealFont) {
  const std::filesystem::path file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not installed";
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(fontFamily(bytes.str()), "DejaVu Sans");
}

}  // namespace
}  // namespace qv::shell
