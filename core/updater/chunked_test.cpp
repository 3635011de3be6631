// Updates of large files through chunks, against releases made by qvpublish on a loopback mirror
// that counts the bytes it sends and injects faults.

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "core/manifest/chunk.h"
#include "core/updater/engine_fixture.h"

namespace qv::updater::test {
namespace {

using manifest::kChunkMax;

// Pieces that zstd shrinks and pieces it cannot, so chunks of both kinds are stored.
std::string mixed(std::size_t n, unsigned seed) {
  std::string s;
  for (unsigned k = 0; s.size() < n; ++k)
    s += k % 3 == 0 ? text(48 << 10, "w" + std::to_string(seed * 100 + k))
                    : noise(80 << 10, seed * 1000 + k);
  s.resize(n);
  return s;
}

const std::string kBig = "data/big.pak";

class ChunkTest : public EngineTest {
 protected:
  // Installs files into a fresh game folder named name, whole (nothing there to take chunks from).
  Release install(const Files& files, int seq, const std::string& name) {
    game = pub.dir(name);
    data = pub.dir(name + "-data");
    Release r = pub.publish(files, seq);
    auto u = make();
    auto plan = u->Plan({}, r.body, r.list, false);
    EXPECT_TRUE(plan) << plan.error().message();
    EXPECT_TRUE(plan->Chunked.empty());
    EXPECT_FALSE(u->Apply({}, *plan));
    // A chunked file that came whole keeps its index: the next update need not read it to learn
    // its chunks.
    for (const auto& f : r.list.Files)
      if (!f.CI.empty()) EXPECT_TRUE(fs::exists(game / ".launcher" / "index" / f.Hash)) << f.Path;
    return r;
  }

  struct Outcome {
    updater::Plan plan;
    std::int64_t served = 0;  // body bytes the mirror sent for the plan and the apply
    std::vector<mirror::Hit> hits;
  };
  Outcome update(const Release& r, bool verify = false) {
    pub.server().clearHits();
    auto u = make();
    auto plan = u->Plan({}, r.body, r.list, verify);
    EXPECT_TRUE(plan) << plan.error().message();
    Error e = u->Apply({}, *plan);
    std::string why = e ? e.message() : "";
    for (Error c = e; c && !c.unwrap().empty();) {
      c = c.unwrap().front();
      why += " / " + c.message();
    }
    EXPECT_FALSE(e) << why;
    expectInstalled(game, r.list);
    return {std::move(*plan), pub.server().bytesSent(), pub.server().hits()};
  }

  const manifest::File& file(const Release& r, const std::string& path) {
    for (const auto& f : r.list.Files)
      if (f.Path == path) return f;
    static manifest::File none;
    ADD_FAILURE() << "no " << path;
    return none;
  }

  static bool asked(const std::vector<mirror::Hit>& hits, const std::string& path) {
    for (const auto& h : hits)
      if (h.path == path) return true;
    return false;
  }
};

TEST_F(ChunkTest, AnUpdateFetchesOnlyTheChangedChunks) {
  const std::string old = mixed(12 << 20, 1);
  std::string inPlace = old;
  for (std::size_t i = 0; i < 4000; ++i) inPlace[(5 << 20) + i] ^= 0x5a;
  struct Case {
    const char* name;
    std::string next;
    std::int64_t changed;  // bytes that are really new
  };
  const std::vector<Case> cases = {
      {"changed in place", inPlace, 4000},
      {"bytes inserted early", old.substr(0, 3000) + noise(20000, 9) + old.substr(3000), 20000},
      {"appended", old + noise(1 << 20, 10), 1 << 20},
  };
  int seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++seq;
    install({{kBig, old}, {"readme.txt", "v1"}}, seq, "game-" + std::to_string(seq));
    Release next = pub.publish({{kBig, c.next}, {"readme.txt", "v2"}}, ++seq);
    const manifest::File& big = file(next, kBig);
    ASSERT_FALSE(big.CI.empty());
    Outcome o = update(next);
    ASSERT_TRUE(o.plan.Chunked.contains(kBig));
    const std::int64_t chunkBytes = o.plan.Chunked.at(kBig).bytes;
    // Only chunks near the change travel, and the offer says what really travels.
    EXPECT_LE(chunkBytes, c.changed + 3 * kChunkMax);
    EXPECT_LT(chunkBytes, big.Blob().Transfer() / 3);
    EXPECT_EQ(o.plan.Bytes, chunkBytes + file(next, "readme.txt").Blob().Transfer());
    EXPECT_LE(o.served, o.plan.Bytes + big.CS);
    EXPECT_FALSE(asked(o.hits, big.Object()));
    {
      std::lock_guard lk(mu);
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back().Total, o.plan.Bytes);
      EXPECT_EQ(progress.back().Done, o.plan.Bytes);
    }
    // The state trusts the new file; its kept index spares the next update from reading it.
    EXPECT_EQ(saved().Files.at(kBig).Hash, big.Hash);
    EXPECT_TRUE(fs::exists(game / ".launcher" / "index" / big.Hash));
    EXPECT_FALSE(fs::exists(game / ".launcher" / "tmp"));
  }
}

TEST_F(ChunkTest, RepairOfOneBadByteFetchesAboutOneChunk) {
  Release r = install({{kBig, mixed(10 << 20, 2)}}, 1, "game-repair");
  {
    std::fstream f(game / kBig, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(7 << 20);
    f.put('\x7f');
  }
  Outcome o = update(r, /*verify=*/true);
  ASSERT_TRUE(o.plan.Chunked.contains(kBig));
  const chunkWork& w = o.plan.Chunked.at(kBig);
  EXPECT_LE(w.bytes, kChunkMax);
  // Room for the rebuilt file beside the damaged one; the fetched chunks go straight into it.
  EXPECT_EQ(o.plan.NeedBytes, file(r, kBig).Size + kNeedMargin);
  EXPECT_LE(o.served, kChunkMax + file(r, kBig).CS);
}

// Whatever goes wrong with chunks, the file comes whole and right, and never costs more than
// the whole object, the index and the chunks in flight when the fault showed.
TEST_F(ChunkTest, FaultsFallBackToTheWholeObject) {
  const std::string old = mixed(9 << 20, 3);
  std::string next = old;
  for (std::size_t i = 0; i < 300000; ++i) next[(2 << 20) + i] = static_cast<char>(i * 7);

  // A list whose index is replaced by a hostile one, put on the mirror under its own hash.
  auto hostile = [&](const std::function<void(manifest::ChunkIndex&, std::string&)>& spoil) {
    return [spoil, this](Release& r) {
      for (auto& f : r.list.Files) {
        if (f.CI.empty()) continue;
        manifest::ChunkIndex idx =
            *manifest::ParseChunkIndex(readFile(pub.mirrorDir() / f.IndexBlob().Path), f.Size);
        std::string bytes;
        spoil(idx, bytes);
        if (bytes.empty()) bytes = idx.Encode();
        f.CI = manifest::HashBytes(bytes);
        f.CS = static_cast<std::int64_t>(bytes.size());
        fs::create_directories((pub.mirrorDir() / f.IndexBlob().Path).parent_path());
        std::ofstream(pub.mirrorDir() / f.IndexBlob().Path, std::ios::binary) << bytes;
      }
    };
  };
  struct Case {
    const char* name;
    std::function<void(Release&)> change;  // of the release as the launcher gets it
    std::vector<mirror::Fault> faults;
    bool planned;  // the plan still counts on chunks
  };
  const std::vector<Case> cases = {
      {"sizes not summing",
       hostile([](manifest::ChunkIndex& i, std::string&) { i.Chunks[1].Size -= 1; }),
       {},
       false},
      {"too many chunks",
       hostile([](manifest::ChunkIndex& i, std::string& b) {
         b = i.Encode();
         b[28] = '\xff';
         b[29] = '\xff';
       }),
       {},
       false},
      {"a chunk larger than the maximum",
       hostile([](manifest::ChunkIndex& i, std::string&) {
         i.Chunks[0].Size += i.Chunks[1].Size;
         i.Chunks.erase(i.Chunks.begin() + 1);
         i.Chunks[0].Size = std::max(i.Chunks[0].Size, kChunkMax + 1);
       }),
       {},
       false},
      {"a lie about stored sizes",
       hostile([](manifest::ChunkIndex& i, std::string&) {
         for (auto& c : i.Chunks)
           if (c.Compressed()) c.Stored = std::max<std::uint32_t>(1, c.Stored / 2);
       }),
       {},
       true},
      {"a chunk that does not verify", {}, {{.pattern = "chunks/*", .flipAt = 100}}, true},
      {"a mirror without chunks", {}, {{.pattern = "chunks/*", .status = 404}}, true},
      {"a mirror without the index",
       [this](Release& r) {
         for (const auto& f : r.list.Files)
           if (!f.CI.empty()) fs::remove(pub.mirrorDir() / f.IndexBlob().Path);
       },
       {},
       false},
  };
  int seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++seq;
    install({{kBig, old}}, seq, "game-fault-" + std::to_string(seq));
    Release r = pub.publish({{kBig, next}}, ++seq);
    if (c.change) c.change(r);
    const manifest::File& big = file(r, kBig);
    pub.server().setFaults(c.faults);
    pub.server().clearHits();
    auto u = make();
    auto plan = u->Plan({}, r.body, r.list, false);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->Chunked.contains(kBig), c.planned);
    EXPECT_FALSE(u->Apply({}, *plan));
    pub.server().setFaults({});
    expectInstalled(game, r.list);
    EXPECT_TRUE(asked(pub.server().hits(), big.Object()));
    EXPECT_LE(pub.server().bytesSent(),
              big.Blob().Transfer() + big.CS + manifest::kChunkMax * (kChunkStreams + 1));
  }
}

// Two large files that become the same content are rebuilt at the same time, from the same
// chunks: neither's temporaries are the other's, so both land whole from their chunks.
TEST_F(ChunkTest, FilesOfTheSameContentAreBuiltApart) {
  const std::string old = mixed(12 << 20, 5);
  int seq = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string next = old;
    for (std::size_t i = 0; i < 200000; ++i) next[(3 << 20) + 5000 * round + i] ^= 0x33;
    install({{"data/a.pak", old}, {"data/b.pak", old}}, ++seq,
            "game-twins-" + std::to_string(round));
    Release r = pub.publish({{"data/a.pak", next}, {"data/b.pak", next}}, ++seq);
    Outcome o = update(r);
    for (const char* p : {"data/a.pak", "data/b.pak"}) {
      EXPECT_TRUE(o.plan.Chunked.contains(p)) << p;
      EXPECT_FALSE(asked(o.hits, file(r, p).Object())) << p << " came whole";
      EXPECT_EQ(readFile(game / p), next) << p;
    }
  }
}

// The present file changes between the plan and the apply (the player, a scanner, a bad disk):
// the whole check of the built file finds the chunk that no longer matches, and only that chunk
// comes from the mirror.
TEST_F(ChunkTest, APresentFileChangedAfterThePlanIsMendedByTheChunk) {
  const std::string old = mixed(10 << 20, 7);
  std::string next = old;
  for (std::size_t i = 0; i < 100000; ++i) next[(2 << 20) + i] ^= 0x21;
  install({{kBig, old}}, 1, "game-changed");
  Release r = pub.publish({{kBig, next}}, 2);
  auto u = make();
  auto plan = u->Plan({}, r.body, r.list, false);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_TRUE(plan->Chunked.contains(kBig));
  {
    std::fstream f(game / kBig, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(7 << 20);
    f.put(static_cast<char>(old[7 << 20] ^ 1));
  }
  pub.server().clearHits();
  ASSERT_FALSE(u->Apply({}, *plan));
  expectInstalled(game, r.list);
  EXPECT_FALSE(asked(pub.server().hits(), file(r, kBig).Object()));
  EXPECT_LE(pub.server().bytesSent(), plan->Bytes + kChunkMax);
  EXPECT_EQ(saved().Files.at(kBig).Hash, file(r, kBig).Hash);
}

// A stop while chunks come in leaves the present file in place and the state vouching for it
// alone: the half-built file stays in the temporary folder, where the next run finds the chunks
// already in it.
TEST_F(ChunkTest, AStopWhileChunksComeLeavesThePresentFile) {
  const std::string old = mixed(12 << 20, 8);
  std::string next = old;
  for (std::size_t at : {1u << 20, 6u << 20, 10u << 20})
    for (std::size_t i = 0; i < 500000; ++i) next[at + i] = static_cast<char>(i * 11);
  Release r1 = install({{kBig, old}}, 1, "game-stop");
  Release r2 = pub.publish({{kBig, next}}, 2);
  // One chunk request hangs until the server stops.
  pub.server().setFaults({{.pattern = "chunks/*", .stallAfter = 0, .times = 1}});
  pub.server().clearHits();
  auto u = make();
  auto plan = u->Plan({}, r2.body, r2.list, false);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_TRUE(plan->Chunked.contains(kBig));
  const std::size_t wanted = plan->Chunked.at(kBig).fetch.size();
  ASSERT_GE(wanted, 3u);
  std::stop_source stop;
  Error result;
  std::jthread applying([&] { result = u->Apply(stop.get_token(), *plan); });
  // Every chunk asked for: the others are in, or on their way, while one hangs.
  for (;;) {
    std::size_t chunkHits = 0;
    for (const auto& h : pub.server().hits()) chunkHits += h.path.starts_with("chunks/");
    if (chunkHits >= wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.request_stop();
  applying.join();
  EXPECT_TRUE(is(result, http::errCanceled)) << (result ? result.message() : "no error");
  EXPECT_EQ(readFile(game / kBig), old);
  const state s = saved();
  ASSERT_TRUE(s.Files.contains(kBig));
  EXPECT_EQ(s.Files.at(kBig).Hash, file(r1, kBig).Hash);
  EXPECT_EQ(s.Files.at(kBig).Size, static_cast<std::int64_t>(old.size()));

  pub.server().setFaults({});
  Outcome o = update(r2);
  ASSERT_TRUE(o.plan.Chunked.contains(kBig));
  EXPECT_LT(o.plan.Chunked.at(kBig).fetch.size(), wanted);
  EXPECT_FALSE(asked(o.hits, file(r2, kBig).Object()));
}

TEST_F(ChunkTest, AMirrorWithoutChunksUpdatesAsBefore) {
  const std::string old = mixed(6 << 20, 4);
  game = pub.dir("game-plain");
  data = pub.dir("game-plain-data");
  Release r1 = pub.publish({{kBig, old}}, 1, {"--no-chunks"});
  EXPECT_TRUE(file(r1, kBig).CI.empty());
  EXPECT_FALSE(fs::exists(pub.mirrorDir() / "chunks"));
  auto u = make();
  auto p1 = u->Plan({}, r1.body, r1.list, false);
  ASSERT_TRUE(p1);
  ASSERT_FALSE(u->Apply({}, *p1));
  Release r2 = pub.publish({{kBig, old + "more"}}, 2, {"--no-chunks"});
  Outcome o = update(r2);
  EXPECT_TRUE(o.plan.Chunked.empty());
  EXPECT_EQ(o.plan.Bytes, file(r2, kBig).Blob().Transfer());
  EXPECT_TRUE(asked(o.hits, file(r2, kBig).Object()));
  // Below the threshold nothing is chunked either.
  Release r3 = pub.publish({{kBig, old}}, 3, {"--chunk-threshold", std::to_string(7 << 20)});
  EXPECT_TRUE(file(r3, kBig).CI.empty());
}

}  // namespace
}  // namespace qv::updater::test
