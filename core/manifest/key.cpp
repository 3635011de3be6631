/*
 * Converts a public key between raw bytes and its prefixed Base64 text and derives its short
 * identifier from a digest.
 */
#include "core/manifest/key.h"

#include "core/base/strings.h"
#include "core/crypto/base64.h"
#include "core/crypto/ed25519.h"
#include "core/crypto/sha256.h"

namespace qv::manifest {

namespace {
constexpr std::string_view kPrefix = "ed25519:";
}

Result<std::string> ParsePublicKey(std::string_view text) {
  text = trimSpace(text);
  // The prefix is compared with its case, so "ED25519:" is refused here.
  if (!text.starts_with(kPrefix)) return fail(Error::msg("ключ должен начинаться с ed25519:"));
  auto key = crypto::base64Decode(text.substr(kPrefix.size()));
  // Well-formed Base64 of 31 or 33 bytes is refused too, so a returned key has the full length.
  if (!key || key->size() != crypto::kEd25519KeySize)
    return fail(Error::msg("неверный открытый ключ"));
  return std::move(*key);
}

std::string FormatPublicKey(std::string_view key32) {
  return std::string(kPrefix) + crypto::base64Encode(key32);
}

std::string KeyID(std::string_view key32) {
  return hexLower(crypto::sha256(key32).substr(0, 8));
}

}  // namespace qv::manifest
