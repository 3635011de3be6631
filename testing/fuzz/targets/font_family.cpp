// A design's font file, from the payload: the family read from it is text the window asks the
// system for, so it must be valid UTF-8 and come from within the file.

#include "core/base/strings.h"
#include "shell/fontname.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void font_family(std::string_view data) {
  std::string family = shell::fontFamily(data);
  expect(validUTF8(family), "a family that is not UTF-8");
  expect(family.size() <= data.size() * 3 / 2, "a family longer than the file could hold");
}

}  // namespace qv::fuzz
