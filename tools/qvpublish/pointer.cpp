/*
 * Reads a manifest in two steps, each stopping at its first failure with an error in the Result:
 * readEnvelope checks and binds the outer JSON, and bodyOf then unpacks the body it carries.
 */
#include "tools/qvpublish/pointer.h"

#include "core/crypto/base64.h"
#include "core/json/bind.h"
#include "core/json/reader.h"

namespace qv::publish {

namespace {

Error broken(Arg err) {
  return Error::keyed("err.manifest_broken", {"err", std::move(err)});
}

}  // namespace

Result<manifest::Envelope> readEnvelope(std::string_view data) {
  // Checked before parsing, so oversized input costs no parse.
  if (data.size() > manifest::kMaxManifest) return fail(broken("too large"));
  auto doc = json::parse(data);
  if (!doc) return fail(broken(doc.error().toError()));
  manifest::Envelope env;
  json::Binder b = json::bind(*doc, env);
  if (b.error()) return fail(broken("\"" + b.error()->field + "\" has the wrong type"));
  if (env.QvM != 1) return fail(Error::keyed("err.manifest_format", {"n", env.QvM}));
  return env;
}

Result<manifest::Body> bodyOf(const manifest::Envelope& env) {
  auto bytes = crypto::base64Decode(env.Body);
  if (!bytes) return fail(broken("body is not valid Base64"));
  auto body = manifest::DecodeBody(*bytes);
  // DecodeBody's own error goes on unchanged, not wrapped by broken.
  if (!body) return body;
  if (Error e = body->Validate()) return fail(e);
  return body;
}

}  // namespace qv::publish
