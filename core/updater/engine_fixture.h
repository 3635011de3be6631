#pragma once

// Releases made by the real `qvpublish release` into a mirror folder served on loopback, and the
// game folders the engine installs them into: the ground the plan, apply and crash tests stand
// on.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/manifest/envelope.h"
#include "core/manifest/hash.h"
#include "core/manifest/key.h"
#include "core/manifest/list.h"
#include "core/updater/updater.h"
#include "testing/testutil.h"
#include "tools/mirror/mirror.h"

namespace qv::updater::test {

namespace fs = std::filesystem;
using testing::qvpublish;
using testing::readFile;
using testing::TempDir;

inline const std::string kServer = "ardenfall";

struct Release {
  manifest::Body body;
  manifest::List list;
  std::optional<manifest::List> patch;
};

using Files = std::map<std::string, std::string>;  // relative path -> content

inline void writeFiles(const fs::path& dir, const Files& files) {
  for (const auto& [rel, data] : files) {
    fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  }
}

// Every regular file below dir, outside the engine's own .launcher folder.
inline Files readTree(const fs::path& dir) {
  Files out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(dir).generic_string();
    if (rel == ".launcher" || rel.starts_with(".launcher/")) continue;
    if (it->is_regular_file()) out[rel] = readFile(it->path());
  }
  return out;
}

inline std::string gunzip(const std::string& data) {
  z_stream zs{};
  inflateInit2(&zs, 16 + MAX_WBITS);
  std::string out;
  char buf[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

// Content that gzip cannot shrink, so its object is stored plain.
inline std::string noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u + seed * 7919u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 11);
  }
  return s;
}

// Content that gzip shrinks, so its object is stored compressed.
inline std::string text(std::size_t n, const std::string& word) {
  std::string s;
  while (s.size() < n) s += word + " lorem ipsum dolor sit amet\n";
  s.resize(n);
  return s;
}

// A key, a mirror folder on loopback, and the releases published into it.
class Publisher {
 public:
  Publisher() {
    keyFile_ = tmp_ / "release.key";
    auto r = qvpublish({"keygen", "--out", keyFile_.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    auto at = r.out.find("public key: ");
    std::string pub;
    if (at != std::string::npos) pub = r.out.substr(at + 12, r.out.find('\n', at) - at - 12);
    auto raw = manifest::ParsePublicKey(pub);
    EXPECT_TRUE(raw.has_value()) << pub;
    if (raw) key_ = *raw;
    fs::create_directories(mirrorDir());
    server_ = std::make_unique<mirror::Server>(mirrorDir());
    EXPECT_FALSE(server_->start());
  }

  fs::path dir(const std::string& name) const { return tmp_ / name; }
  fs::path mirrorDir() const { return tmp_ / "mirror"; }
  mirror::Server& server() { return *server_; }
  const std::string& key() const { return key_; }

  // Publishes the folder `in` as release seq; extra are further release arguments (--delete,
  // --missing, --patch-in, --mass-delete).
  Release publish(const fs::path& in, int seq, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"release",
                                  "--key",
                                  keyFile_.string(),
                                  "--id",
                                  kServer,
                                  "--seq",
                                  std::to_string(seq),
                                  "--version",
                                  "1." + std::to_string(seq),
                                  "--in",
                                  in.string(),
                                  "--out",
                                  mirrorDir().string(),
                                  "--created",
                                  "2024-05-01T12:30:00Z"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = qvpublish(args);
    EXPECT_EQ(r.status, 0) << r.out;
    Release rel;
    auto body = manifest::OpenBytes(readFile(mirrorDir() / "manifest.json"), {key_});
    EXPECT_TRUE(body.has_value()) << (body ? "" : body.error().message());
    if (!body) return rel;
    rel.body = *body;
    rel.list = list(rel.body.List);
    if (rel.body.Patch) rel.patch = list(*rel.body.Patch);
    return rel;
  }

  // Publishes a folder holding exactly these files.
  Release publish(const Files& files, int seq, std::vector<std::string> extra = {}) {
    fs::path in = dir("in" + std::to_string(seq));
    fs::remove_all(in);
    writeFiles(in, files);
    return publish(in, seq, std::move(extra));
  }

  manifest::List list(const manifest::ListRef& ref) const {
    std::string data = readFile(mirrorDir() / ref.Path);
    if (ref.Enc == "gzip") data = gunzip(data);
    auto l = manifest::ParseList(data, ref);
    EXPECT_TRUE(l.has_value()) << (l ? "" : l.error().message());
    return l ? *l : manifest::List{};
  }

  Options options(const fs::path& game, const fs::path& data) {
    Options o;
    o.Root = game.string();
    o.Mirrors = {server_->url()};
    o.Keys = {key_};
    o.ServerID = kServer;
    o.MemoryDir = data.string();
    o.Threads = 2;
    o.IdleTimeout = std::chrono::seconds(20);
    // Back-off waits end at once: a failing mirror costs no wall time.
    o.Sleep = [](std::chrono::nanoseconds, std::stop_token st) { return !st.stop_requested(); };
    return o;
  }

 private:
  TempDir tmp_;
  fs::path keyFile_;
  std::string key_;
  std::unique_ptr<mirror::Server> server_;
};

// The folder holds exactly the release's files with their content (extra files allowed when
// listed in `besides`).
inline void expectInstalled(const fs::path& game, const manifest::List& list,
                            const Files& besides = {}) {
  Files have = readTree(game);
  for (const auto& f : list.Files) {
    auto it = have.find(f.Path);
    if (it == have.end()) {
      ADD_FAILURE() << "missing " << f.Path;
      continue;
    }
    EXPECT_EQ(manifest::HashBytes(it->second), f.Hash) << f.Path;
    have.erase(it);
  }
  for (const auto& [rel, data] : besides) {
    auto it = have.find(rel);
    if (it == have.end()) {
      ADD_FAILURE() << "player's file gone: " << rel;
      continue;
    }
    EXPECT_EQ(it->second, data) << rel;
    have.erase(it);
  }
  for (const auto& [rel, data] : have) ADD_FAILURE() << "unexpected file " << rel;
}

// What the plan and apply tests share: a publisher with its mirror, a game and a data folder,
// and updaters that record their progress.
class EngineTest : public ::testing::Test {
 protected:
  std::unique_ptr<Updater> make(const std::function<void(Options&)>& tweak = {}) {
    Options o = pub.options(game, data);
    o.Progress = [this](const Progress& p) {
      std::lock_guard lk(mu);
      progress.push_back(p);
    };
    if (tweak) tweak(o);
    return New(std::move(o));
  }

  state saved() const { return loadState(StateDir(data, game)); }

  Publisher pub;
  fs::path game = pub.dir("game"), data = pub.dir("data");
  std::mutex mu;
  std::vector<Progress> progress;  // under mu
};

}  // namespace qv::updater::test
