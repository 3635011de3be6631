#pragma once

// The family a font file names itself by, read from the file's own bytes: a design's font file
// comes under the design's name for it (the page's alias), and a window that draws with it
// natively has to ask for it by the name inside.

#include <string>
#include <string_view>

namespace qv::shell {

// The family of a TrueType or OpenType font for Windows: name 1 of its 'name' table on the
// Windows platform (Unicode), US English when there, as UTF-8; the face name GDI knows the font
// by once it is added. A collection (ttcf) gives its first font's. Empty when the bytes are no
// such font (WOFF and WOFF2 included) or name no such family.
std::string fontFamily(std::string_view font);

}  // namespace qv::shell
