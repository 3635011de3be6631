// Parsers of outside input must survive arbitrary bytes; the sanitizer build turns any memory
// or undefined-behaviour fault here into a failure.

#include <gtest/gtest.h>

#include <random>

#include "core/manifest/envelope.h"
#include "core/manifest/key.h"
#include "core/manifest/list.h"
#include "core/manifest/test_support.h"

namespace qv::manifest {
namespace {

std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string interesting[] = {
      "{",    "}",    "[",        "]",       ",",
      ":",    "\"",   "\\",       "\\u0000", "\\ud800",
      "null", "true", "-1",       "1e999",   "99999999999999999999",
      "\xff", "\xc3", "objects/", "..",      "/",
      "0",    " ",
  };
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:  // flip a byte
        if (at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 1:  // delete a run
        if (at < s.size()) s.erase(at, 1 + rng() % 8);
        break;
      case 2:  // insert a token
        s.insert(at, interesting[rng() % std::size(interesting)]);
        break;
      case 3:  // truncate
        s.resize(at);
        break;
      case 4:  // duplicate a run
        if (at < s.size()) s.insert(at, s.substr(at, 1 + rng() % 16));
        break;
    }
  }
  return s;
}

std::string randomBytes(std::mt19937& rng) {
  std::string s(rng() % 200, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Robustness, OpenBytesSurvivesMutatedManifests) {
  std::mt19937 rng(20240501);
  auto key = testing::newKey();
  const std::vector<std::string> keys{key.publicKey};
  Body full = testing::validBody();
  full.Mirrors = {"https://m/"};
  full.Patch = testing::listRefOf("patch");
  full.Launcher.emplace();
  static_cast<Blob&>(*full.Launcher) = testing::blobOf("exe");
  full.Launcher->Name = "l.exe";
  full.Launcher->Build = 2;
  const std::string body = EncodeBody(full);
  const std::string sealed = *Seal(body, {key.privateKey});

  for (int i = 0; i < 300; ++i) {
    (void)OpenBytes(mutate(sealed, rng), keys);
    (void)OpenBytes(randomBytes(rng), keys);
    // A mutated body that is still signed reaches the body decoder and its checks.
    std::string b = mutate(body, rng);
    std::string env = R"({"qvm":1,"body":")" + crypto::base64Encode(b) + R"(","sigs":[{"key":")" +
                      KeyID(key.publicKey) + R"(","sig":")" +
                      testing::signB64(key, std::string(kSignPrefix) + b) + R"("}]})";
    auto r = OpenBytes(env, keys);
    if (!r) {
      EXPECT_FALSE(is(r.error(), ErrBadSignature())) << b;
    }
  }
}

TEST(Robustness, ParseListSurvivesMutatedLists) {
  std::mt19937 rng(7);
  File f;
  f.Path = "data/a.pak";
  f.Size = 3;
  f.Hash = HashBytes("abc");
  f.GZ = 2;
  f.GZH = "0123456789abcdef";
  File g = f;
  g.Path = "data/b.pak";
  g.GZH.clear();
  g.Mode = "missing";
  const std::string text = List{3, {f, g}, {"old/x"}}.Encode();

  for (int i = 0; i < 400; ++i) {
    std::string data = i % 4 == 0 ? randomBytes(rng) : mutate(text, rng);
    // Against its own size and hash, so the parser and the checks behind it run.
    auto r = ParseList(data, testing::blobOf(data));
    if (r) {
      EXPECT_FALSE(r->Validate());
      (void)r->Encode();
      (void)r->Objects();
      (void)r->Bytes();
    }
  }
}

}  // namespace
}  // namespace qv::manifest
