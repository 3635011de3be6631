#pragma once

// The operator's icon for the Windows launcher: an .ico file split into its images, or one PNG
// picture that becomes a PNG-compressed icon image (the form Windows Vista and later read).

#include <expected>
#include <string>
#include <vector>

#include "tools/qvpublish/peres.h"

namespace qv::publish {

// Icon files larger than this are refused: a full set of sizes up to 256 pixels is far smaller.
constexpr std::size_t kIconFileLimit = 4 * 1024 * 1024;

// The images of the icon in the file's bytes, or an error text that says what is wrong.
std::expected<std::vector<IconImage>, std::string> readIcon(const std::string& bytes);

}  // namespace qv::publish
