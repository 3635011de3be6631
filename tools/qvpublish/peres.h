#pragma once

// Placing the payload in a PE image's resource section as RT_RCDATA "QVDATA", without the
// Windows resource-update functions, so that the publishing tool does it on any system.

#include <optional>
#include <string>

namespace qv::publish {

// The image with data added as the resource RT_RCDATA "QVDATA" (language neutral), replacing one
// that is there already. The image's other resources stay as they are: the new resource
// directory lies in a section appended to the image and points at their data where it was.
// An error text when the image is not a PE image, is signed, or has no room for a section header.
struct PeResult {
  std::string image;
  std::string error;
};
PeResult addPayloadResource(const std::string& image, const std::string& data);

}  // namespace qv::publish
