#pragma once

// Ed25519 (RFC 8032, pure Ed25519, no pre-hash and no context) on OpenSSL.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace qv::crypto {

constexpr std::size_t kEd25519KeySize = 32;
constexpr std::size_t kEd25519SignatureSize = 64;

// True only for a 32-byte key, a 64-byte signature and a signature that verifies.
bool ed25519Verify(std::string_view publicKey32, std::string_view message,
                   std::string_view signature64);

// Raw 32-byte keys; the private key is the RFC 8032 seed.
struct KeyPair {
  std::string publicKey;
  std::string privateKey;
};

Result<KeyPair> ed25519Generate();
Result<std::string> ed25519Sign(std::string_view privateSeed32, std::string_view message);
Result<std::string> ed25519PublicFromPrivate(std::string_view privateSeed32);

}  // namespace qv::crypto
