// Public-key texts of the configuration ("ed25519:" and Base64) and Base64 itself.

#include "core/crypto/base64.h"
#include "core/manifest/key.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void pubkey(std::string_view data) {
  if (auto k = manifest::ParsePublicKey(data)) {
    expect(k->size() == 32, "a public key that is not 32 bytes");
    auto again = manifest::ParsePublicKey(manifest::FormatPublicKey(*k));
    expect(again && *again == *k, "a formatted key reads back as another key");
    (void)manifest::KeyID(*k);
  } else {
    (void)k.error().message();
  }
  // The trip starts from decoded bytes, not from the input text, so another spelling of the same
  // bytes is allowed. A second decode that fails compares unequal to raw and is reported too.
  if (auto raw = crypto::base64Decode(data))
    expect(crypto::base64Decode(crypto::base64Encode(*raw)) == raw,
           "Base64 does not read back what it wrote");
}

}  // namespace qv::fuzz
