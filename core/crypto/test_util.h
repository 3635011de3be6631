/*
 * Turns hex text into raw bytes for tests; digits must be lower-case, and an odd last one is
 * dropped.
 */
#pragma once

#include <string>
#include <string_view>

namespace qv::crypto::testing {

inline std::string unhex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  return out;
}

}  // namespace qv::crypto::testing
