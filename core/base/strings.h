#pragma once

// Text helpers. Texts are UTF-8 in std::string; "lower-cased" means the simple Unicode lower case
// for Latin, Greek and Cyrillic letters (what paths, codes and keys meet in practice).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// White space as Unicode defines it (ASCII blanks, NEL, NBSP and the other space separators).
std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);  // ASCII letters only
std::string toLowerASCII(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);  // equal after toLower

bool validUTF8(std::string_view s);
// Decodes one code point at s[i], advancing i; invalid bytes give U+FFFD and advance by one.
char32_t decodeRune(std::string_view s, std::size_t& i);
void appendRune(std::string& out, char32_t r);
std::size_t runeCount(std::string_view s);

std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

std::string hexLower(std::string_view bytes);

}  // namespace qv
