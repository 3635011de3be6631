/*
 * Tests the signature rule, the order of checks in OpenBytes and the round trip through Seal. The
 * fixture makes two configured keys and a stranger's key, and builds envelopes directly, so the
 * tests can also produce ones that Seal would refuse. Case tables pair each input with the
 * expected result or error, and both verify and OpenBytes are run over the signature cases.
 */
#include "core/manifest/envelope.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "core/manifest/key.h"
#include "core/manifest/test_support.h"

namespace qv::manifest {
namespace {

using testing::expectKeyed;
using testing::signB64;

// Members are initialised in the order of declaration, so the key pairs must stay above keys,
// which copies their public halves.
class EnvelopeTest : public ::testing::Test {
 protected:
  crypto::KeyPair a = testing::newKey(), b = testing::newKey(), stranger = testing::newKey();
  std::vector<std::string> keys{a.publicKey, b.publicKey};
  std::string body = EncodeBody(testing::validBody());

  // Signs the prefix and then the bytes, as Seal does. The bytes need not be those of the
  // envelope's body, which gives the cases with a wrong signature.
  Sig sigBy(const crypto::KeyPair& k, std::string_view bytes) {
    return {KeyID(k.publicKey), signB64(k, std::string(kSignPrefix) + std::string(bytes))};
  }
  std::string envelope(std::string_view bytes, std::vector<Sig> sigs, std::int64_t qvm = 1) {
    return json::write(Envelope{qvm, crypto::base64Encode(bytes), std::move(sigs)});
  }
};

TEST_F(EnvelopeTest, SignatureRuleTable) {
  std::string changed = body;
  // Changes one letter, enough to make a signature over the original bytes fail.
  changed[changed.find("srv")] = 'S';
  Sig upper = sigBy(a, body);
  // The key and signature stay valid; only the case of the id differs, which shows that ids are
  // compared exactly.
  for (auto& c : upper.Key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Sig noPrefix{KeyID(a.publicKey), signB64(a, body)};
  Sig wrongKeyID = sigBy(a, body);
  // The signature is good for the first key but names the second, so verify tries it with the
  // wrong key alone.
  wrongKeyID.Key = KeyID(b.publicKey);
  Sig shortSig = sigBy(a, body);
  // Valid Base64 of 63 bytes, one short, so it is dropped by the length check and not by the
  // decoder.
  shortSig.Sig = crypto::base64Encode(crypto::base64Decode(shortSig.Sig)->substr(0, 63));
  Sig notBase64 = sigBy(a, body);
  notBase64.Sig.insert(4, " ");

  struct Case {
    const char* name;
    std::vector<Sig> sigs;
    bool ok;
  } cases[] = {
      {"first key", {sigBy(a, body)}, true},
      {"second key", {sigBy(b, body)}, true},
      {"failing configured then good", {sigBy(a, changed), sigBy(b, body)}, true},
      {"malformed then good", {shortSig, notBase64, sigBy(b, body)}, true},
      {"stranger then good", {sigBy(stranger, body), sigBy(a, body)}, true},
      {"empty sigs", {}, false},
      {"stranger only", {sigBy(stranger, body)}, false},
      {"upper-case key id", {upper}, false},
      {"key id of another configured key", {wrongKeyID}, false},
      {"signed without prefix", {noPrefix}, false},
      {"signed other bytes", {sigBy(a, changed)}, false},
      {"63-byte signature", {shortSig}, false},
      {"signature not Base64", {notBase64}, false},
  };
  // An invalid case must fail in OpenBytes with exactly the bad signature error, which shows that
  // the body was otherwise readable up to that check.
  for (const auto& c : cases) {
    EXPECT_EQ(verify(body, c.sigs, keys), c.ok) << c.name;
    auto r = OpenBytes(envelope(body, c.sigs), keys);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(is(r.error(), ErrBadSignature())) << c.name << ": " << r.error().message();
      EXPECT_EQ(r.error().message(), "bad signature");
    }
  }
  // The good signature of one body does not carry over to a changed one.
  EXPECT_FALSE(verify(changed, {sigBy(a, body)}, keys));
  // With no configured keys, even a good signature is not accepted.
  EXPECT_FALSE(verify(body, {sigBy(a, body)}, {}));
}

TEST_F(EnvelopeTest, OpenReturnsTheValidatedBody) {
  auto r = OpenBytes(envelope(body, {sigBy(a, body)}), keys);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ID, "srv");
  EXPECT_EQ(r->Seq, 7);
  EXPECT_EQ(r->List.Hash, testing::validBody().List.Hash);
}

TEST_F(EnvelopeTest, FailuresInOrder) {
  Body bad = testing::validBody();
  // A sequence number of 0 makes the body invalid while it stays well-formed JSON, so the refusal
  // comes from Validate, after the signature has passed.
  bad.Seq = 0;
  const std::string badBody = EncodeBody(bad);
  const std::string notJSON = "this is not json";
  std::string unknownKeys = envelope(body, {sigBy(a, body)});
  // Goes in right after the opening brace, with nested values, so the reader must step over a
  // whole unknown subtree.
  unknownKeys.insert(1, R"("extra":[1,{"x":null}],)");

  struct Case {
    const char* name;
    std::string data;
    std::string key;  // empty: success
    std::string arg;
  } cases[] = {
      {"unknown keys ignored", unknownKeys, "", ""},
      {"qvm 2", envelope(body, {sigBy(a, body)}, 2), "err.manifest_format", "2"},
      {"qvm absent", R"({"body":")" + crypto::base64Encode(body) + R"(","sigs":[]})",
       "err.manifest_format", "0"},
      {"qvm as text", R"({"qvm":"1"})", "err.manifest_broken", ""},
      {"syntax error", R"({"qvm":1,)", "err.manifest_broken", ""},
      {"not an object", "[1]", "err.manifest_broken", ""},
      {"sigs not a list", R"({"qvm":1,"body":"","sigs":{}})", "err.manifest_broken", ""},
      {"body not Base64", R"({"qvm":1,"body":"e30","sigs":[]})", "err.manifest_broken", ""},
      {"signed non-JSON body", envelope(notJSON, {sigBy(a, notJSON)}), "err.manifest_broken", ""},
      {"signed invalid body", envelope(badBody, {sigBy(a, badBody)}), "err.manifest_broken",
       "id/seq/list"},
      {"qvm checked before signatures", envelope(body, {}, 2), "err.manifest_format", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = OpenBytes(c.data, keys);
    if (c.key.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    // None of these cases may end as a bad signature: the earlier ones stop before the signatures
    // are checked, and the signed bodies pass that check and fail later.
    EXPECT_FALSE(is(r.error(), ErrBadSignature()));
    expectKeyed(r.error(), c.key, c.arg);
  }
}

TEST_F(EnvelopeTest, SizeLimitComesBeforeParsing) {
  std::string text = envelope(body, {sigBy(a, body)});
  ASSERT_LT(text.size(), kMaxManifest);
  // Spaces after the opening brace are legal JSON and leave the content alone, so the text can be
  // filled up to exactly the limit of 262144 bytes.
  text.insert(1, kMaxManifest - text.size(), ' ');
  ASSERT_EQ(text.size(), kMaxManifest);
  auto r = OpenBytes(text, keys);
  EXPECT_TRUE(r) << r.error().message();

  // One byte over the limit is enough for a refusal.
  text.insert(1, " ");
  r = OpenBytes(text, keys);
  ASSERT_FALSE(r);
  expectKeyed(r.error(), "err.manifest_broken", "too large");

  // The text would also fail as JSON, so "too large" proves that the size is tested first.
  r = OpenBytes(std::string(kMaxManifest + 1, '{'), keys);  // not JSON either
  ASSERT_FALSE(r);
  expectKeyed(r.error(), "err.manifest_broken", "too large");
}

TEST_F(EnvelopeTest, SealWritesWhatOpenReads) {
  // The unknown signer comes first, so OpenBytes has to pass over its signature to reach the one
  // by a configured key.
  auto text = Seal(body, {stranger.privateKey, b.privateKey});
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_TRUE(text->starts_with("{\n  \"qvm\": 1,\n  \"body\": \""));
  EXPECT_TRUE(text->ends_with("}\n"));
  EXPECT_NE(text->find("\n    {\n      \"key\": \"" + KeyID(stranger.publicKey) + "\",\n"),
            std::string::npos);
  auto r = OpenBytes(*text, keys);
  ASSERT_TRUE(r) << r.error().message();
  // Encoding the opened body again gives the same bytes, so nothing was lost on the way.
  EXPECT_EQ(EncodeBody(*r), body);

  auto strangerOnly = Seal(body, {stranger.privateKey});
  ASSERT_TRUE(strangerOnly);
  EXPECT_TRUE(is(OpenBytes(*strangerOnly, keys).error(), ErrBadSignature()));
}

TEST_F(EnvelopeTest, SealRefusesWhatNoLauncherWouldOpen) {
  EXPECT_TRUE(Seal(body, {}).error());
  // The seed is too short to derive a public key from, and Seal returns that error.
  EXPECT_TRUE(Seal(body, {"short seed"}).error());
  Body bad = testing::validBody();
  bad.Mirrors = {"ftp://x/"};
  expectKeyed(Seal(EncodeBody(bad), {a.privateKey}).error(), "err.manifest_broken",
              "mirror ftp://x/");
  expectKeyed(Seal("not json", {a.privateKey}).error(), "err.manifest_broken");
  Body big = testing::validBody();
  // The notes alone are as long as the limit, and Base64 adds a third, so the finished text cannot
  // fit.
  big.Notes = std::string(kMaxManifest, 'n');
  expectKeyed(Seal(EncodeBody(big), {a.privateKey}).error(), "err.manifest_broken", "too large");
}

}  // namespace
}  // namespace qv::manifest
