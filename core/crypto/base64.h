#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding).

#include <optional>
#include <string>
#include <string_view>

namespace qv::crypto {

std::string base64Encode(std::string_view data);

// Strict decoding: the length is a multiple of 4, only the standard alphabet (no white space,
// no line breaks, no URL-safe letters), "=" only as the last one or two characters, and the
// unused low bits of the last data character are zero. So every byte string has exactly one
// accepted text. Anything else gives nothing.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace qv::crypto
