/*
 * Checks the updater's error chain and the helpers that depend on it: wrapping and classifying
 * errors, placing a finished file, writing progress as JSON, ticking and jitter. The error tests
 * build a failure by hand and query it by kind, identity and number, the same questions the fetch
 * loop asks when it decides whether to retry. The placing tests work on real files in a scratch
 * folder, but hand place() a sleep that only records the pauses, so its back-off can be compared
 * as a list instead of waited for.
 */
#include "core/updater/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/paths.h"
#include "core/i18n/catalog.h"
#include "core/json/writer.h"
#include "core/updater/updater.h"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Errors, WrappersKeepKindsAndValues) {
  Error base = Error::text("connection reset");
  Error net = network(base, 120s);
  EXPECT_EQ(net.message(), "connection reset");
  EXPECT_TRUE(hasKind(net, Kind::Network));
  EXPECT_TRUE(is(net, base));
  // The wait sits in the network wrapper beneath the label, so the lookup has to walk the chain,
  // not just inspect the outermost error.
  EXPECT_EQ(retryAfterOf(labelled("a.pak", net)), 120s);
  EXPECT_EQ(retryAfterOf(base), 0s);

  Error disk = diskErr(base);
  EXPECT_TRUE(hasKind(disk, Kind::Disk));
  EXPECT_TRUE(disk.isKeyed());
  EXPECT_EQ(disk.key(), "err.disk_write");
  EXPECT_TRUE(diskErr(disk).same(disk));  // already of the disk kind: not wrapped twice

  Error off = kindErr(ErrNotFound(), Kind::Offline);
  EXPECT_TRUE(hasKind(off, Kind::Offline));
  EXPECT_TRUE(is(off, ErrNotFound()));

  Error l = labelled("data/a.pak", network(ErrNotFound()));
  EXPECT_EQ(l.message().rfind("data/a.pak: ", 0), 0u);
  EXPECT_TRUE(hasKind(l, Kind::Network));
  EXPECT_TRUE(is(l, ErrNotFound()));
}

TEST(Errors, ClassifiesLocalFailures) {
  // An empty Error means success and has to stay empty, not turn into a disk error.
  EXPECT_FALSE(classifyLocal({}));

  // The portable code is translated to Windows error 5, which is why isAccessDenied holds on other
  // systems too.
  Error denied = fileErr("rename", "/g/a.pak", std::make_error_code(std::errc::permission_denied));
  EXPECT_TRUE(isAccessDenied(denied));
  Error c = classifyLocal(denied);
  EXPECT_TRUE(is(c, ErrAccessDenied()));
  EXPECT_FALSE(hasKind(c, Kind::Disk));
  EXPECT_EQ(c.message(), ErrAccessDenied().message() + " (" + denied.message() + ")");

  Error perm =
      fileErr("rename", "/g/a.pak", std::make_error_code(std::errc::operation_not_permitted));
  EXPECT_TRUE(is(classifyLocal(perm), ErrAccessDenied()));

  // Linux has no mandatory locks nor quarantining scanners: nothing else maps to them.
  Error full = fileErr("write", "/g/a.pak", std::make_error_code(std::errc::no_space_on_device));
  // No Windows number stands for a full disk here, so classifyLocal matches none of its special
  // cases and falls through to diskErr.
  EXPECT_EQ(errNumber(full), 0);
  Error d = classifyLocal(full);
  EXPECT_TRUE(hasKind(d, Kind::Disk));
  EXPECT_FALSE(is(d, ErrBusy()) || is(d, ErrAntivirus()) || is(d, ErrAccessDenied()));

#ifdef _WIN32
  // Held by another program past the waits: the key names the file and is still busy.
  i18n::Set("en");
  for (int n : {32, 33}) {
    Error held = classifyLocal(fileErr("rename", toPath("C:\\Игры\\data\\a.pak"),
                                       std::error_code(n, std::system_category())));
    EXPECT_TRUE(held.isKeyed());
    EXPECT_EQ(held.key(), "err.file_held");
    EXPECT_TRUE(is(held, ErrBusy()));
    EXPECT_EQ(errNumber(held), n);
    EXPECT_EQ(held.message(),
              "C:\\Игры\\data\\a.pak is held by another program (the game or an antivirus) - "
              "close it and try again");
  }
#endif
}

// Gives each test a scratch folder and a log of the pauses place() asked for, in milliseconds.
class PlaceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("qv-place-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // Only tmp is made here; a test that does not create game itself relies on place() to make the
    // destination's parents.
    fs::create_directories(dir / "tmp");
  }
  void TearDown() override { fs::remove_all(dir); }
  // The returned function captures this, so it must not outlive the fixture. True reports a pause
  // that ran its full length; false would mean canceled.
  SleepFunc recorder() {
    return [this](std::chrono::nanoseconds d, std::stop_token) {
      sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
      return true;
    };
  }
  fs::path dir;
  std::vector<std::int64_t> sleeps;
};

TEST_F(PlaceTest, ReplacesAndCreatesFolders) {
  std::ofstream(dir / "tmp" / "v") << "new";
  fs::create_directories(dir / "game");
  std::ofstream(dir / "game" / "old.txt") << "old";
  fs::permissions(dir / "game" / "old.txt", fs::perms::owner_read);  // read-only is cleared
  ASSERT_FALSE(
      place((dir / "tmp" / "v").string(), (dir / "game" / "old.txt").string(), recorder()));
  std::ifstream in(dir / "game" / "old.txt");
  std::string got;
  in >> got;
  EXPECT_EQ(got, "new");

  std::ofstream(dir / "tmp" / "w") << "x";
  ASSERT_FALSE(
      place((dir / "tmp" / "w").string(), (dir / "game" / "a" / "b" / "c").string(), recorder()));
  EXPECT_TRUE(fs::exists(dir / "game" / "a" / "b" / "c"));
  // Covers both placements above: place() pauses only after a failed rename.
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(PlaceTest, VanishedSourceIsAntivirusAtOnce) {
  // The source was never created. The rename fails, place() finds the source gone and returns
  // before its first pause.
  Error e = place((dir / "tmp" / "gone").string(), (dir / "game" / "x").string(), recorder());
  EXPECT_TRUE(is(e, ErrAntivirus()));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(PlaceTest, GivesUpAfterTwentyTries) {
  std::ofstream(dir / "tmp" / "v") << "new";
  fs::create_directories(dir / "game" / "x" / "inside");  // a folder holds the place
  Error e = place((dir / "tmp" / "v").string(), (dir / "game" / "x").string(), recorder());
  ASSERT_TRUE(e);
#ifdef _WIN32
  // Windows refuses to put a file in a folder's place as access denied (error 5).
  EXPECT_TRUE(is(e, ErrAccessDenied())) << e.message();
#else
  EXPECT_TRUE(hasKind(e, Kind::Disk));
#endif
  // The pause after try k, counted from 0, is min(200 * (k + 1), 1000) ms: 200, 400, 600, 800,
  // then 1000 from the fifth on. The last failure is followed by a pause too, hence 20 entries, 18
  // seconds in all.
  std::vector<std::int64_t> want = {200, 400, 600, 800};
  want.resize(20, 1000);
  EXPECT_EQ(sleeps, want);
  EXPECT_TRUE(fs::exists(dir / "tmp" / "v"));  // kept for the next attempt
}

TEST(Progress, WritesTheUIKeys) {
  Progress p{"download", 10, 20, 1, 2, 1.5, "data/a.pak"};
  EXPECT_EQ(json::write(p),
            R"({"stage":"download","done":10,"total":20,"files":1,"filesTotal":2,"speed":1.5,)"
            R"("current":"data/a.pak"})");
}

TEST(Progress, TickerReportsOnceMoreWhenStopped) {
  // Atomic because the ticker calls back from another thread while this one waits.
  std::atomic<int> calls{0};
  auto stop = ticker([&] { ++calls; });
  while (calls < 2) std::this_thread::sleep_for(10ms);
  stop();
  int after = calls;
  EXPECT_GE(after, 3);  // two ticks and the last report
  // A report arriving during this wait would reveal a ticker still running after stop returned.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls, after);

  // Stopped at once: the last report still comes, and only after it does stop return.
  std::atomic<int> quick{0};
  ticker([&] { ++quick; })();
  EXPECT_EQ(quick, 1);
}

TEST(Progress, JitterStaysWithinHalfToOneAndAHalf) {
  // The result is random, hence many draws. The upper bound is exclusive: 60s gives 30s up to just
  // under 90s. The fetch loop caps its delay at 60s before the jitter, so its real wait can exceed
  // the cap.
  for (int i = 0; i < 1000; ++i) {
    auto j = jitter(60s);
    EXPECT_GE(j, 30s);
    EXPECT_LT(j, 90s);
  }
  EXPECT_EQ(jitter(0s), 0s);
}

}  // namespace
}  // namespace qv::updater
