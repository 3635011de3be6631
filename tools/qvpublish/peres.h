#pragma once

// Placing the payload (and the operator's icon) in a PE image's resource section, without the
// Windows resource-update functions, so that the publishing tool does it on any system.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::publish {

// One image of an icon: its entry in the icon group, as an .ico file's directory gives it, and
// its data (a PNG, or a DIB without the file header).
struct IconImage {
  std::uint8_t width = 0, height = 0;  // 0 stands for 256 pixels
  std::uint8_t colors = 0;
  std::uint16_t planes = 1, bitCount = 32;
  std::string data;
};

// Whether the bytes begin like a PE image (the DOS header and the PE signature it points to).
bool isPeImage(const std::string& image);

// The image with data added as the resource RT_RCDATA "QVDATA" (language neutral), replacing one
// that is there already. With icon images, the image's icon group (RT_GROUP_ICON, the one
// Explorer shows) and all its RT_ICON images are replaced by them in the same rewrite. The
// image's other resources stay as they are: the new resource directory lies in a section
// appended to the image and points at their data where it was.
// An error text when the image is not a PE image, is signed, or has no room for a section header.
struct PeResult {
  std::string image;
  std::string error;
};
PeResult addPayloadResource(const std::string& image, const std::string& data,
                            const std::vector<IconImage>& icon = {});

// The images of the image's first icon group, in the group's order; none when it has no icon or
// its resources cannot be read.
std::vector<IconImage> iconGroup(const std::string& image);

}  // namespace qv::publish
