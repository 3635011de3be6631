#pragma once

// Texts and paths. Our texts are UTF-8, while std::filesystem turns a narrow string into a path
// (and back) in the system's narrow encoding, which on Windows is the ANSI code page: a
// Cyrillic folder name would not survive. Every place that makes a path from text, or text from
// a path, goes through these. On Linux they are the identity.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// The path named by UTF-8 text; invalid bytes become U+FFFD.
std::filesystem::path toPath(std::string_view utf8);

// The path as UTF-8 text, with the system's separators; unpaired UTF-16 halves become U+FFFD.
std::string pathUtf8(const std::filesystem::path& p);

// The same with "/" separators.
std::string genericUtf8(const std::filesystem::path& p);

}  // namespace qv
