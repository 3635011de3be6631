#pragma once

// The private key file of an operator: one line of text,
//   ed25519-private:<standard Base64 of the 32-byte RFC 8032 seed>
// ending in a line feed, readable by its owner only. The public key is derived from the seed.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace qv::publish {

constexpr std::string_view kPrivateKeyPrefix = "ed25519-private:";

// The file text for a seed.
std::string formatPrivateKey(std::string_view seed32);

// The seed in a key file's text; white space around it is ignored.
Result<std::string> parsePrivateKey(std::string_view text);

// Reads a key file. A file that others may read is still used, and warned about on stderr.
Result<std::string> readPrivateKey(const std::filesystem::path& path);

// Writes text to path as a new file created with owner-only access (0600). An existing file is
// refused unless replace is set; then it is replaced whole, never rewritten in place.
Error writePrivateFile(const std::filesystem::path& path, std::string_view text, bool replace);

}  // namespace qv::publish
