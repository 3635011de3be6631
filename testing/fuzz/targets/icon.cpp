// The operator's icon file for qvpublish attach --icon: an .ico file or a PNG picture. What is
// taken is a few images, each lying inside the file, each a PNG of at most 256 pixels a side or
// a bitmap.

#include "tools/qvpublish/icon.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void icon(std::string_view data) {
  auto images = publish::readIcon(std::string(data));
  if (!images) {
    expect(!images.error().empty(), "a refusal without a reason");
    return;
  }
  expect(!images->empty() && images->size() <= 64, "an icon of no or too many images");
  for (const auto& i : *images)
    expect(!i.data.empty() && i.data.size() <= data.size(), "an image not inside the file");
}

}  // namespace qv::fuzz
