/*
 * Signs, verifies and makes Ed25519 keys through OpenSSL's EVP interface. Signing and deriving a
 * public key both start in privateKey, which checks the seed's size and loads it; generation draws
 * a random seed and derives the public half from it. Verification answers with a plain bool, while
 * the other operations return a Result that carries the error.
 */
#include "core/crypto/ed25519.h"

#include <openssl/crypto.h>

#include "core/crypto/ossl.h"
#include "core/crypto/random.h"

namespace qv::crypto {

using detail::bytes;
using detail::lastError;

namespace {

Result<detail::PkeyPtr> privateKey(std::string_view seed) {
  if (seed.size() != kEd25519KeySize)
    return fail(Error::text("ed25519: the private key must be 32 bytes"));
  detail::PkeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  if (!key) return fail(lastError("ed25519: private key"));
  return key;
}

}  // namespace

bool ed25519Verify(std::string_view publicKey32, std::string_view message,
                   std::string_view signature64) {
  // Wrong sizes are answered before OpenSSL is called, so this exit leaves no queued error to
  // clear.
  if (publicKey32.size() != kEd25519KeySize || signature64.size() != kEd25519SignatureSize)
    return false;
  detail::PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey32),
                                                  publicKey32.size()));
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  // The order matters: a failed key or context stops the chain before its pointer is used. No
  // digest is named because Ed25519 does its own hashing, and the message is passed whole in a
  // single call.
  bool ok = key && ctx &&
            EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), bytes(signature64), signature64.size(), bytes(message),
                             message.size()) == 1;
  // A bad signature queues an error; it is an answer here, not a fault to report later.
  ERR_clear_error();
  return ok;
}

Result<std::string> ed25519Sign(std::string_view privateSeed32, std::string_view message) {
  auto key = privateKey(privateSeed32);
  if (!key) return fail(key.error());
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return fail(lastError("ed25519: context"));
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1)
    return fail(lastError("ed25519: sign init"));
  std::string sig(kEd25519SignatureSize, '\0');
  // Goes in as the room in the buffer and comes back as the length written, which is why it is
  // compared again after the call.
  std::size_t n = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, bytes(message),
                     message.size()) != 1 ||
      n != kEd25519SignatureSize)
    return fail(lastError("ed25519: sign"));
  return sig;
}

Result<std::string> ed25519PublicFromPrivate(std::string_view privateSeed32) {
  auto key = privateKey(privateSeed32);
  if (!key) return fail(key.error());
  std::string pub(kEd25519KeySize, '\0');
  std::size_t n = pub.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), reinterpret_cast<unsigned char*>(pub.data()), &n) !=
          1 ||
      n != kEd25519KeySize)
    return fail(lastError("ed25519: public key"));
  return pub;
}

Result<KeyPair> ed25519Generate() {
  auto seed = randomBytes(kEd25519KeySize);
  if (!seed) return fail(seed.error());
  auto pub = ed25519PublicFromPrivate(*seed);
  if (!pub) {
    // The seed is the private key; with no pair to hand out, it is wiped before its memory is
    // released.
    OPENSSL_cleanse(seed->data(), seed->size());
    return fail(pub.error());
  }
  // The seed itself becomes privateKey, so the pair's owner now holds the secret and can pass it
  // straight to ed25519Sign.
  return KeyPair{std::move(*pub), std::move(*seed)};
}

}  // namespace qv::crypto
