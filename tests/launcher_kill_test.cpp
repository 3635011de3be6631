// The built launcher killed hard in the middle of an update, as a power cut or the task manager
// ends it (TerminateProcess on Windows, which Wine carries out without running any of the
// program's code; SIGKILL elsewhere), at random moments: after each kill every game file is
// the old or the new release's and the saved state vouches for nothing it does not describe;
// the next run completes and leaves exactly the new release.
//
// QV_KILLS sets the number of kills (default 15); QV_KILL_SEED repeats a run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "core/base/paths.h"
#include "core/manifest/key.h"
#include "core/updater/engine_fixture.h"
#include "core/updater/state.h"
#include "platform/session.h"

namespace qv::updater::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two releases that differ as updates do: changed files of the same and another size, added
// and removed files and folders, a few large enough to span many progress reports.
Files releaseFiles(bool second) {
  Files f;
  for (int i = 0; i < 30; ++i) {
    if (second && i % 5 == 0) continue;
    const bool changed = second && i % 3 == 0;
    f["data/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin"] =
        noise(10000 + 997 * i + (changed ? 11 : 0), changed ? 500 + i : i);
  }
  for (int i = 0; i < 3; ++i)
    f["big/b" + std::to_string(i) + ".pak"] = noise((1 << 20) + 4096 * i, second ? 50 + i : i);
  f[second ? "new/only-in-second.txt" : "old/only-in-first/x.txt"] = text(9000, "only");
  f["system/qv.exe"] = noise(second ? 600000 : 500000, second ? 7 : 8);
  return f;
}

class LauncherKill : public ::testing::Test {
 protected:
  void SetUp() override {
    files[0] = releaseFiles(false);
    files[1] = releaseFiles(true);
    t.write("config.json", R"({"qvlauncher": 3, "id": ")" + kServer + R"(", "build": 1, )" +
                               R"("selfUpdate": false, "keys": [")" +
                               manifest::FormatPublicKey(pub.key()) + R"("], "mirrors": [")" +
                               pub.server().url() + R"("]})");
    exe = t / "bin" / ("ardenfall" + std::string(exeSuffix));
    fs::create_directories(exe.parent_path());
    auto att = qvpublish({"attach", "--exe", QVLAUNCHER, "--config", pathUtf8(t / "config.json"),
                          "--out", pathUtf8(exe)});
    ASSERT_EQ(att.status, 0) << att.out;
    fs::permissions(exe, fs::perms::owner_all);
    // The launchers the test starts inherit it.
    platform::setEnv("APPDATA", pathUtf8(appdata));
  }
  void TearDown() override { platform::setEnv("APPDATA", std::nullopt); }

  std::unique_ptr<testing::Child> start(const std::string& action, const fs::path& out) {
    std::vector<std::string> args{"--headless", action, "--lang", "en"};
    if (action == "install") args.insert(args.end(), {"--dir", pathUtf8(game)});
    auto c = std::make_unique<testing::Child>(pathUtf8(exe), args, out);
    EXPECT_TRUE(c->running());
    return c;
  }

  // Whatever moment the launcher died at: every file is one release's, and no state entry
  // describes a file it would then trust unread.
  void checkConsistent() {
    for (const auto& [rel, content] : readTree(game)) {
      if (rel == ".qvwrite-probe") continue;  // the write probe, killed before it was deleted
      auto a = files[0].find(rel), b = files[1].find(rel);
      const bool known = (a != files[0].end() && a->second == content) ||
                         (b != files[1].end() && b->second == content);
      EXPECT_TRUE(known) << "foreign or half-written file " << rel << " (" << content.size()
                         << " bytes)";
    }
    state s = loadState(StateDir(dataDir(), game));
    for (const auto& [key, entry] : s.Files) {
      const fs::path p = game / toPath(key);
      std::error_code ec;
      auto size = fs::file_size(p, ec);
      if (ec || static_cast<std::int64_t>(size) != entry.Size) continue;
      auto mod = std::chrono::file_clock::to_sys(fs::last_write_time(p, ec));
      if (ec ||
          std::chrono::duration_cast<std::chrono::nanoseconds>(mod.time_since_epoch()).count() !=
              entry.Mod)
        continue;
      EXPECT_EQ(manifest::HashBytes(readFile(p)), entry.Hash)
          << "state vouches wrongly for " << key;
    }
  }

  fs::path dataDir() const { return appdata / ("QvLauncher-" + kServer); }

#ifdef _WIN32
  static constexpr const char* exeSuffix = ".exe";
#else
  static constexpr const char* exeSuffix = "";
#endif
  Publisher pub;
  TempDir t;
  Files files[2];
  fs::path exe, game = t / "game", appdata = t / "appdata";
};

TEST_F(LauncherKill, KilledUpdatesAlwaysComplete) {
  int kills = 15;
  if (const char* k = std::getenv("QV_KILLS")) kills = std::max(1, std::atoi(k));
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("QV_KILL_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("QV_KILL_SEED=%llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const auto began = Clock::now();

  // One uninterrupted install says how long applying a release takes once its first progress
  // report is out; the kills fall in that span.
  int seq = 1;
  Release rel = pub.publish(files[0], seq);
  const fs::path out = t / "out.txt";
  auto hasProgress = [&] {
    return readFile(out).find("\"event\":\"progress\"") != std::string::npos;
  };
  auto first = start("install", out);
  while (first->running() && !hasProgress()) std::this_thread::sleep_for(5ms);
  auto t0 = Clock::now();
  ASSERT_EQ(first->wait(), 0) << readFile(out);
  auto span = std::max<Clock::duration>(Clock::now() - t0, 100ms);
  expectInstalled(game, rel.list);
  ASSERT_FALSE(loadState(StateDir(dataDir(), game)).Files.empty());  // the check below reads it

  int killed = 0, round = 0;
  for (; killed < kills && round < 4 * kills; ++round) {
    const int target = (round + 1) % 2;
    SCOPED_TRACE(::testing::Message() << "round " << round << ", seed " << seed);
    rel = pub.publish(files[target], ++seq);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    const auto wait = std::uniform_int_distribution<std::int64_t>(0, us)(rng);
    auto child = start("check", out);
    // The moment is counted from the update's first progress report, so no kill is spent on
    // the start-up.
    while (child->running() && !hasProgress()) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(std::chrono::microseconds(wait));
    child->kill();
    const bool cut = child->wait() == testing::Child::kKilled;
    std::printf("round %d: kill %lld ms into the update, %s\n", round,
                static_cast<long long>(wait / 1000), cut ? "killed" : "had finished");
    if (cut)
      ++killed;
    else
      span = span * 3 / 4;
    checkConsistent();
    if (HasFailure()) break;

    // The next run finishes the update and leaves nothing of its own in the game folder.
    auto next = testing::runProgram(pathUtf8(exe), {"--headless", "check", "--lang", "en"}, {},
                                    false, std::chrono::seconds(120));
    ASSERT_EQ(next.status, 0) << next.out;
    expectInstalled(game, rel.list);
    EXPECT_FALSE(fs::exists(game / ".launcher")) << "temporary downloads left behind";
    EXPECT_TRUE(Ready(dataDir(), game, kServer).second);
    if (HasFailure()) break;
  }
  std::printf("%d runs killed midway in %d rounds, %lld s in all\n", killed, round,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count()));
  EXPECT_EQ(killed, kills);
}

}  // namespace
}  // namespace qv::updater::test
