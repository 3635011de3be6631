// Launcher files as qvpublish attach and inspect take them: the resource section is read, the
// icon group taken out, and the payload and icon added. A result that comes back is a PE image
// in which the launcher finds exactly that payload, and which shows exactly that icon.

#include "core/payload/source.h"
#include "testing/fuzz/fuzz.h"
#include "tools/qvpublish/peres.h"

namespace qv::fuzz {

void pe_resources(std::string_view data) {
  const std::string image(data);
  if (!publish::isPeImage(image)) return;
  std::vector<publish::IconImage> icon = publish::iconGroup(image);
  std::size_t iconBytes = 0;
  for (const auto& i : icon) iconBytes += i.data.size();
  expect(iconBytes <= image.size(), "an icon larger than the image it came from");
  if (icon.empty()) icon.push_back({16, 16, 0, 1, 32, std::string("\x89PNG\r\n\x1a\n", 8)});

  const std::string payload = "PK payload";
  publish::PeResult r = publish::addPayloadResource(image, payload, icon);
  if (!r.error.empty()) return;
  expect(publish::isPeImage(r.image), "a result that is no PE image");
  auto again = publish::iconGroup(r.image);
  expect(again.size() == icon.size(), "a result whose icon group is not the one given");
  for (std::size_t i = 0; i < again.size() && i < icon.size(); ++i)
    expect(again[i].data == icon[i].data, "a result whose icon images are not the ones given");
  if (r.image.size() < 1024) return;  // below the launcher's smallest image
  auto at = payload::detail::findResource(payload::detail::BytesSource(r.image));
  expect(at.has_value(), "a result in which the launcher finds no payload");
  if (at)
    expect(at->length == payload.size() && r.image.compare(at->offset, at->length, payload) == 0,
           "a result in which the launcher finds other bytes than the payload");
}

}  // namespace qv::fuzz
