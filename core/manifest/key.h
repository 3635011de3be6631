#pragma once

// Public keys as the configuration writes them ("ed25519:" + Base64 of 32 bytes) and the short
// identifiers by which signatures name their key.

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace qv::manifest {

// The 32 key bytes of a public key text; white space around it is ignored.
Result<std::string> ParsePublicKey(std::string_view text);

// "ed25519:" followed by the standard Base64 of the key.
std::string FormatPublicKey(std::string_view key32);

// First 8 bytes of the key's SHA-256, as 16 lower-case hex digits.
std::string KeyID(std::string_view key32);

}  // namespace qv::manifest
