// Crash safety of plan and apply: a child process updating a game folder is killed hard
// (SIGKILL; TerminateProcess on Windows) at random moments; each time the folder must hold only
// verified content, the saved state must never vouch for a file it does not describe, and the
// next run must finish the update.
//
// QV_CRASH_ROUNDS sets the number of kills (default 24); QV_CRASH_SEED repeats a run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "core/base/strings.h"
#include "core/crypto/sha256.h"
#include "core/manifest/chunk.h"
#include "core/updater/engine_fixture.h"
#include "core/updater/state.h"
#include "testing/testutil.h"

namespace qv::updater::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two releases that differ in every way an update can: changed files (same and other size,
// plain and compressed), added and removed files, removed folders, files large enough to span
// several progress reports.
Files releaseFiles(bool second) {
  Files f;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "data/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    if (second && i % 5 == 0) continue;  // removed in the second
    const bool changed = second && i % 3 == 0;
    f[name + (i % 2 ? ".bin" : ".txt")] =
        i % 2 ? noise(3000 + 97 * i, changed ? 1000 + i : i)
              : text(5000 + 13 * i, changed ? "second" + std::to_string(i) : "first");
  }
  for (int i = 0; i < 4; ++i)
    f["big/b" + std::to_string(i) + ".pak"] = noise((2 << 20) + 4096 * i, second ? 50 + i : i);
  f[second ? "new/only-in-second.txt" : "old/only-in-first/x.txt"] = text(9000, "only");
  f["game.bin"] = noise(second ? 600000 : 500000, second ? 7 : 8);
  return f;
}

std::string hexOf(const std::string& raw) {
  return hexLower(raw);
}

class Crash : public ::testing::Test {
 protected:
  struct Target {
    Publisher* pub;
    Files files;
    Release rel;
  };

  void SetUp() override {
    targets[0] = {&pubA, releaseFiles(false), {}};
    targets[1] = {&pubB, releaseFiles(true), {}};
    targets[0].rel = pubA.publish(targets[0].files, 1);
    targets[1].rel = pubB.publish(targets[1].files, 2);
  }

  // Starts the child applying target t.
  std::unique_ptr<testing::Child> start(const Target& t) {
    auto c = std::make_unique<testing::Child>(
        CRASH_CHILD,
        std::vector<std::string>{game.string(), data.string(), t.pub->mirrorDir().string(),
                                 t.pub->server().url(), hexOf(t.pub->key())});
    EXPECT_TRUE(c->running());
    return c;
  }

  // Whatever moment the child died at, every file of either release holds one release's
  // content, the player's file is untouched, and no state entry describes a file wrongly.
  void checkConsistent() {
    Files have = readTree(game);
    for (const auto& [rel, content] : have) {
      if (rel == "player/notes.txt") {
        EXPECT_EQ(content, kPlayer);
        continue;
      }
      if (rel == ".qvwrite-probe") continue;  // the write probe, killed before it was deleted
      auto a = targets[0].files.find(rel), b = targets[1].files.find(rel);
      const bool known = (a != targets[0].files.end() && a->second == content) ||
                         (b != targets[1].files.end() && b->second == content);
      EXPECT_TRUE(known) << "unverified content at " << rel << " (" << content.size() << " bytes)";
    }
    state s = loadState(StateDir(data, game));
    for (const auto& [key, entry] : s.Files) {
      const fs::path p = game / key;
      std::error_code ec;
      auto size = fs::file_size(p, ec);
      if (ec || static_cast<std::int64_t>(size) != entry.Size) continue;
      auto mod = std::chrono::file_clock::to_sys(fs::last_write_time(p, ec));
      if (ec ||
          std::chrono::duration_cast<std::chrono::nanoseconds>(mod.time_since_epoch()).count() !=
              entry.Mod)
        continue;
      // A later plan would trust this file without reading it.
      EXPECT_EQ(manifest::HashBytes(readFile(p)), entry.Hash)
          << "state vouches wrongly for " << key;
    }
  }

  Publisher pubA, pubB;
  Target targets[2];
  fs::path game = pubA.dir("game"), data = pubA.dir("data");
  const std::string kPlayer = "the player's own notes";
};

TEST_F(Crash, KilledApplyAlwaysRecovers) {
  int rounds = 24;
  if (const char* r = std::getenv("QV_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(r));
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("QV_CRASH_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("QV_CRASH_SEED=%llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);

  // One uninterrupted install tells how long a run takes; kills are spread over that span.
  writeFiles(game, {{"player/notes.txt", kPlayer}});
  auto t0 = Clock::now();
  ASSERT_EQ(start(targets[0])->wait(), 0);
  auto span = std::max<Clock::duration>(Clock::now() - t0, 200ms);
  expectInstalled(game, targets[0].rel.list, {{"player/notes.txt", kPlayer}});

  // Until `rounds` runs were cut short; a run that finished before its kill does not count and
  // makes the kills come sooner.
  int killed = 0, round = 0;
  for (; killed < rounds && round < 4 * rounds; ++round) {
    const Target& t = targets[(round + 1) % 2];
    SCOPED_TRACE(::testing::Message() << "round " << round << ", seed " << seed);
    // Now and then the engine starts from scratch, or from files without a state (hashing).
    // Without a state nothing is owned, so the other release's own files stay.
    const bool unowned = round % 6 == 5;
    if (unowned) {
      fs::remove_all(data);
    } else if (round % 6 == 2) {
      fs::remove_all(game);
      fs::remove_all(data);
      writeFiles(game, {{"player/notes.txt", kPlayer}});
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    std::uniform_int_distribution<std::int64_t> at(0, us);
    auto child = start(t);
    std::this_thread::sleep_for(std::chrono::microseconds(at(rng)));
    child->kill();
    if (child->wait() == testing::Child::kKilled)
      ++killed;
    else
      span = span * 3 / 4;
    checkConsistent();
    if (HasFailure()) break;

    // The next start finishes the job.
    ASSERT_EQ(start(t)->wait(), 0);
    Files besides{{"player/notes.txt", kPlayer}};
    if (unowned) {
      const Files& other = targets[round % 2].files;
      for (const auto& [rel, content] : readTree(game))
        if (!t.files.contains(rel) && other.contains(rel) && other.at(rel) == content)
          besides[rel] = content;
    }
    expectInstalled(game, t.rel.list, besides);
    EXPECT_TRUE(Ready(data, game, kServer).second);
    if (HasFailure()) break;
  }
  std::printf("%d runs killed midway in %d rounds\n", killed, round);
}

}  // namespace
}  // namespace qv::updater::test

namespace qv::updater::test {
namespace {

// A chunked update killed while its chunks come in: the chunks that were finished stay in their
// places in the file being built, and the next run takes them from there instead of the mirror.
TEST(CrashChunks, KilledChunkedUpdateKeepsFinishedChunks) {
  Publisher pub;
  const fs::path game = pub.dir("game"), data = pub.dir("data");
  auto run = [&] {
    return std::make_unique<testing::Child>(
        CRASH_CHILD,
        std::vector<std::string>{game.string(), data.string(), pub.mirrorDir().string(),
                                 pub.server().url(), hexLower(pub.key())});
  };
  const std::string old = noise(12 << 20, 1);
  std::string next = old;
  for (std::size_t at : {1u << 20, 5u << 20, 9u << 20})
    for (std::size_t i = 0; i < 600000; ++i) next[at + i] = static_cast<char>(i * 13);
  auto indexOf = [&](const Release& r) {
    const manifest::File& f = r.list.Files.at(0);
    return *manifest::ParseChunkIndex(readFile(pub.mirrorDir() / f.IndexBlob().Path), f.Size);
  };
  const manifest::ChunkIndex oldIdx = indexOf(pub.publish({{"data/big.pak", old}}, 1));
  ASSERT_EQ(run()->wait(), 0);
  const manifest::ChunkIndex newIdx = indexOf(pub.publish({{"data/big.pak", next}}, 2));
  std::set<std::string> oldChunks;
  for (const auto& c : oldIdx.Chunks) oldChunks.insert(c.HashHex());

  // The new chunks that the file being built already holds in their places.
  const fs::path tmp = game / ".launcher" / "tmp";
  auto finishedChunks = [&] {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".build") continue;
      const std::string built = readFile(it->path());
      if (built.size() != next.size()) continue;
      std::size_t at = 0;
      for (const auto& c : newIdx.Chunks) {
        const std::string hex = c.HashHex();
        if (!oldChunks.contains(hex) && hexLower(crypto::sha256(built.substr(at, c.Size))) == hex)
          out.push_back(hex);
        at += c.Size;
      }
    }
    return out;
  };

  // The first two chunk requests hang, so the kill finds some chunks done and some not.
  pub.server().setFaults({{.pattern = "chunks/*", .stallAfter = 0, .stallMs = 3000, .times = 2}});
  auto child = run();
  std::vector<std::string> finished;
  for (auto until = Clock::now() + 60s; Clock::now() < until && finished.empty();) {
    std::this_thread::sleep_for(20ms);
    finished = finishedChunks();
  }
  child->kill();
  ASSERT_EQ(child->wait(), testing::Child::kKilled);
  ASSERT_FALSE(finished.empty());
  const std::string now = readFile(game / "data/big.pak");
  EXPECT_TRUE(now == old || now == next);

  pub.server().setFaults({});
  pub.server().clearHits();
  ASSERT_EQ(run()->wait(), 0);
  EXPECT_EQ(readFile(game / "data/big.pak"), next);
  for (const auto& h : pub.server().hits())
    for (const auto& hex : finished)
      EXPECT_EQ(h.path.find(hex), std::string::npos) << "fetched again: " << h.path;
  EXPECT_FALSE(fs::exists(game / ".launcher" / "tmp"));
}

}  // namespace
}  // namespace qv::updater::test
