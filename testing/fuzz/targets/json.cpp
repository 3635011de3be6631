// The JSON reader under every document the launcher reads, its first-value scanner for answers
// that arrive in pieces, and the writer: what is read and written reads back the same.

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "testing/fuzz/fuzz.h"
#include "testing/fuzz/same.h"

namespace qv::fuzz {

void json(std::string_view data) {
  auto v = json::parse(data);
  auto first = json::parseFirst(data);
  if (v) {
    expect(first.has_value(), "parseFirst refuses what parse reads");
    if (first) expect(same(*v, *first), "parseFirst reads another value than parse");
    std::string w = json::write(*v);
    auto again = json::parse(w);
    expect(again.has_value(), "the writer's text does not read back");
    if (again) {
      expect(same(*v, *again), "the writer's text reads back as another value");
      expect(json::write(*again) == w, "writing twice gives other text");
    }
  }

  // Where the first value ends must not depend on how the bytes arrive.
  json::FirstValueEnd whole;
  auto endWhole = whole.feed(data);
  json::FirstValueEnd split;
  std::size_t cut = data.empty() ? 0 : static_cast<unsigned char>(data[0]) % (data.size() + 1);
  auto endSplit = split.feed(data.substr(0, cut));
  if (!endSplit) endSplit = split.feed(data.substr(cut));
  expect(endWhole == endSplit, "the first value's end depends on the pieces");
  if (endWhole) expect(*endWhole <= data.size(), "the first value ends past the input");
}

}  // namespace qv::fuzz
