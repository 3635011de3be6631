// qvpublish keygen: a new Ed25519 signing key for releases.

#include <iostream>

#include "core/base/paths.h"
#include "core/crypto/ed25519.h"
#include "core/manifest/key.h"
#include "tools/qvpublish/command.h"
#include "tools/qvpublish/keyfile.h"

namespace qv::publish {

namespace {

int keygen(const Args& args) {
  Flags f;
  if (!parseFlags(args, {"--out"}, {"--force"}, f)) return 2;
  if (!f.positional.empty() || f.get("--out").empty())
    return usageError("usage: qvpublish keygen --out FILE [--force]");

  auto pair = crypto::ed25519Generate();
  if (!pair) {
    std::cerr << "qvpublish: " << pair.error().message() << "\n";
    return 1;
  }
  // The private key is stored before anything is printed, so a public key shown to the operator
  // belongs to a key that is on disk. An existing file without --force ends here with status 1 and
  // the new pair is dropped.
  if (Error e = writePrivateFile(toPath(f.get("--out")), formatPrivateKey(pair->privateKey),
                                 f.has("--force"))) {
    std::cerr << "qvpublish: " << e.message() << "\n";
    return 1;
  }
  std::cout << "public key: " << manifest::FormatPublicKey(pair->publicKey) << "\n"
            << "key id: " << manifest::KeyID(pair->publicKey) << "\n";
  return 0;
}

}  // namespace

QV_COMMAND("keygen", "keygen --out FILE [--force]", keygen);

}  // namespace qv::publish
