#pragma once

// The signed manifest: the body's exact bytes in Base64 with Ed25519 signatures over them.
// A mirror serves it as "manifest.json"; the launcher trusts a release only through OpenBytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/manifest/body.h"

namespace qv::manifest {

// A larger manifest is refused before it is parsed.
constexpr std::size_t kMaxManifest = 262144;

// What every signature signs: this prefix, then the body bytes.
constexpr std::string_view kSignPrefix = "qvlauncher/manifest/v1\n";

// The plain error for a manifest that no trusted key signed; callers test it with is().
const Error& ErrBadSignature();

struct Sig {
  std::string Key;  // KeyID of the signing key
  std::string Sig;  // Base64 of the 64-byte signature

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("key", s.Key);
    f("sig", s.Sig);
  }
};

struct Envelope {
  std::int64_t QvM = 0;  // format; only 1 is read
  std::string Body;      // Base64 of the body bytes
  std::vector<manifest::Sig> Sigs;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("qvm", s.QvM);
    f("body", s.Body);
    f("sigs", s.Sigs);
  }
};

// The validated body of a manifest signed by one of keys (raw 32-byte public keys, in
// configuration order). Errors: "err.manifest_broken", "err.manifest_format", ErrBadSignature(),
// or those of Body::Validate.
Result<Body> OpenBytes(std::string_view data, const std::vector<std::string>& keys);

// True when some signature, made by a key of keys under its exact KeyID, verifies over the
// prefixed body. Malformed signatures and unknown keys are skipped.
bool verify(std::string_view body, const std::vector<Sig>& sigs,
            const std::vector<std::string>& keys);

// The publisher's side: the manifest file text (indented JSON ending in a line feed) for
// bodyBytes (see EncodeBody), signed with each 32-byte private seed. Refuses bodies that
// OpenBytes would refuse and a text above kMaxManifest.
Result<std::string> Seal(std::string_view bodyBytes, const std::vector<std::string>& privateSeeds);

}  // namespace qv::manifest
