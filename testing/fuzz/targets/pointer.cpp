// The signed pointer (manifest.json) and the release body it carries: opened against a known
// key, and the body's own decoding with the publisher's encoder and sealing as the round trip.

#include "core/crypto/ed25519.h"
#include "core/manifest/body.h"
#include "core/manifest/envelope.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

namespace {

struct Key {
  std::string seed, pub;
};

const Key& key() {
  static const Key k = [] {
    Key k;
    k.seed = std::string(32, 'q');
    k.pub = crypto::ed25519PublicFromPrivate(k.seed).value_or(std::string());
    return k;
  }();
  return k;
}

void checkOpened(const manifest::Body& b) {
  expect(!b.Validate(), "an opened body that fails validation");
  if (b.Launcher)
    expect(b.Launcher->Name.find_first_of("/\\") == std::string::npos,
           "a launcher build named with a folder");
}

}  // namespace

void pointer(std::string_view data) {
  const std::vector<std::string> keys{key().pub};
  if (auto opened = manifest::OpenBytes(data, keys))
    checkOpened(*opened);
  else
    (void)opened.error().message();

  auto body = manifest::DecodeBody(data);
  if (!body) {
    (void)body.error().message();
    return;
  }
  (void)body->NeedsNewerLauncher(1);
  if (Error e = body->Validate()) {
    (void)e.message();
    return;
  }
  std::string enc = manifest::EncodeBody(*body);
  auto again = manifest::DecodeBody(enc);
  expect(again.has_value(), "an encoded body does not decode");
  if (!again) return;
  expect(manifest::EncodeBody(*again) == enc, "an encoded body decodes to another body");
  auto sealed = manifest::Seal(enc, {key().seed});
  if (!sealed) return;  // too large for a manifest
  auto opened = manifest::OpenBytes(*sealed, keys);
  expect(opened.has_value(), "a sealed valid body does not open");
  if (!opened) return;
  checkOpened(*opened);
  expect(manifest::EncodeBody(*opened) == enc, "a sealed body opens as another body");
}

}  // namespace qv::fuzz
