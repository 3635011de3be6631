/*
 * Opens and seals signed manifests. OpenBytes goes from the cheapest check to the body: size,
 * JSON, format number, Base64, signature, and only then the body's own decoding and validation.
 * Seal runs the same body checks before it signs. Both sides build the signed bytes with
 * signedMessage, so a signature made without the prefix does not verify.
 */
#include "core/manifest/envelope.h"

#include "core/crypto/base64.h"
#include "core/crypto/ed25519.h"
#include "core/json/writer.h"
#include "core/manifest/decode.h"
#include "core/manifest/key.h"

namespace qv::manifest {

namespace {

std::string signedMessage(std::string_view body) {
  std::string msg;
  msg.reserve(kSignPrefix.size() + body.size());
  msg += kSignPrefix;
  msg += body;
  return msg;
}

}  // namespace

const Error& ErrBadSignature() {
  static const Error e = Error::text("bad signature");
  return e;
}

bool verify(std::string_view body, const std::vector<Sig>& sigs,
            const std::vector<std::string>& keys) {
  std::vector<std::string> ids;
  ids.reserve(keys.size());
  // ids runs parallel to keys, so that ids[i] belongs to keys[i] in the loop below.
  for (const auto& k : keys) ids.push_back(KeyID(k));
  const std::string msg = signedMessage(body);
  for (const auto& s : sigs) {
    auto raw = crypto::base64Decode(s.Sig);
    if (!raw || raw->size() != crypto::kEd25519SignatureSize) continue;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The id must match exactly before the key is tried. A failed match moves on, so one bad
      // signature does not spoil a later good one.
      if (ids[i] == s.Key && crypto::ed25519Verify(keys[i], msg, *raw)) return true;
    }
  }
  return false;
}

Result<Body> OpenBytes(std::string_view data, const std::vector<std::string>& keys) {
  if (data.size() > kMaxManifest) return fail(detail::broken("too large"));
  auto env = detail::decodeJSON<Envelope>(data);
  if (!env) return fail(env.error());
  if (env->QvM != 1) return fail(Error::keyed("err.manifest_format", {"n", env->QvM}));
  auto body = crypto::base64Decode(env->Body);
  if (!body) return fail(detail::broken("body is not valid Base64"));
  // Comes before DecodeBody, so an unsigned body is not parsed.
  if (!verify(*body, env->Sigs, keys)) return fail(ErrBadSignature());
  auto decoded = DecodeBody(*body);
  if (!decoded) return decoded;
  if (Error e = decoded->Validate()) return fail(e);
  return decoded;
}

Result<std::string> Seal(std::string_view bodyBytes, const std::vector<std::string>& privateSeeds) {
  if (privateSeeds.empty()) return fail(Error::text("no signing key"));
  auto body = DecodeBody(bodyBytes);
  if (!body) return fail(body.error());
  if (Error e = body->Validate()) return fail(e);

  Envelope env;
  env.QvM = 1;
  env.Body = crypto::base64Encode(bodyBytes);
  const std::string msg = signedMessage(bodyBytes);
  for (const auto& seed : privateSeeds) {
    auto pub = crypto::ed25519PublicFromPrivate(seed);
    if (!pub) return fail(pub.error());
    auto sig = crypto::ed25519Sign(seed, msg);
    if (!sig) return fail(sig.error());
    env.Sigs.push_back({KeyID(*pub), crypto::base64Encode(*sig)});
  }
  std::string out = json::write(env, 2);
  out += '\n';
  // Base64 and the signatures add to the body, so the limit is tested on the finished text.
  if (out.size() > kMaxManifest) return fail(detail::broken("too large"));
  return out;
}

}  // namespace qv::manifest
