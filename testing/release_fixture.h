#pragma once

// A key made by `qvpublish keygen` and a small game folder, for the release and inspect tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testutil.h"

namespace qv::testing {

struct KeyFiles {
  std::filesystem::path file;
  std::string publicKey;  // "ed25519:..."
  std::string id;
};

// The value after "label: " on its line of out.
inline std::string lineValue(const std::string& out, const std::string& label) {
  auto at = out.find(label + ": ");
  if (at == std::string::npos) return {};
  at += label.size() + 2;
  return out.substr(at, out.find('\n', at) - at);
}

inline KeyFiles makeKey(const TempDir& d, const std::string& name) {
  KeyFiles k;
  k.file = d / name;
  Result r = qvpublish({"keygen", "--out", k.file.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  k.publicKey = lineValue(r.out, "public key");
  k.id = lineValue(r.out, "key id");
  return k;
}

// Content that gzip shrinks a lot, and content it cannot shrink.
inline std::string compressible(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "the quick brown fox jumps over the lazy dog\n";
  s.resize(n);
  return s;
}

inline std::string incompressible(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A game folder with plain, compressible, empty and nested files.
inline std::filesystem::path writeGame(const TempDir& d, const std::string& name = "game") {
  d.write(name + "/bin/game.bin", incompressible(20000));
  d.write(name + "/data/text.txt", compressible(50000));
  d.write(name + "/readme.txt", "hello\n");
  d.write(name + "/empty.dat", "");
  return d / name;
}

inline std::vector<std::string> releaseArgs(const KeyFiles& k, const std::filesystem::path& in,
                                            const std::filesystem::path& out,
                                            const std::string& seq = "1") {
  return {"release",   "--key", k.file.string(), "--id",       "ardenfall",
          "--seq",     seq,     "--version",     "1.0." + seq, "--in",
          in.string(), "--out", out.string(),    "--created",  "2024-05-01T12:30:00Z"};
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace qv::testing
