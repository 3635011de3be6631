// Applying plans in real game folders from a loopback mirror serving releases made by qvpublish.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/base/paths.h"
#include "core/base/strings.h"
#include "core/http/transport.h"
#include "core/i18n/catalog.h"
#include "core/updater/engine_fixture.h"
#include "core/updater/plan.h"
#include "core/updater/state.h"

namespace qv::updater::test {
namespace {

class ApplyTest : public EngineTest {
 protected:
  // Plans and applies; the plan is returned for inspection.
  Plan update(const Release& r, Error* err = nullptr) {
    auto u = make();
    auto p = u->Plan({}, r.body, r.list, false);
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return {};
    Error e = u->Apply({}, *p);
    if (err)
      *err = e;
    else
      EXPECT_FALSE(e) << e.message();
    return *p;
  }

  std::vector<Progress> taken() {
    std::lock_guard lk(mu);
    return std::exchange(progress, {});
  }
};

TEST_F(ApplyTest, InstallsThenUpdatesDeletingOnlyOwnedFiles) {
  Files v1{{"a.txt", text(20000, "a")},       {"bin/game.bin", noise(700000, 1)},
           {"data/keep.dat", noise(3000, 2)}, {"data/old.dat", "old"},
           {"old/sub/gone.txt", "gone"},      {"empty.txt", ""}};
  Release r1 = pub.publish(v1, 1);
  Plan p1 = update(r1);
  EXPECT_EQ(p1.Download.size(), v1.size());
  expectInstalled(game, r1.list);
  state s = saved();
  EXPECT_TRUE(s.Complete);
  EXPECT_EQ(s.Version, "1.1");
  EXPECT_EQ(s.Seq, 1);
  EXPECT_EQ(s.Managed.size(), v1.size());
  EXPECT_EQ(s.Files.size(), v1.size());
  EXPECT_FALSE(fs::exists(game / ".launcher" / "tmp"));

  auto reports = taken();
  ASSERT_FALSE(reports.empty());
  const Progress& last = reports.back();
  EXPECT_EQ(last.Stage, "download");
  EXPECT_EQ(last.Done, p1.Bytes);
  EXPECT_EQ(last.Total, p1.Bytes);
  EXPECT_EQ(last.Files, static_cast<int>(v1.size()));
  EXPECT_EQ(last.FilesTotal, static_cast<int>(v1.size()));

  // The player's own files, beside and among the release's.
  Files mine{{"notes.txt", "mine"}, {"data/mine.cfg", "mine too"}, {"old/keep-me.txt", "x"}};
  writeFiles(game, mine);

  Files v2 = v1;
  v2["a.txt"] = text(20000, "A");         // changed, same size
  v2["bin/game.bin"] = noise(650000, 9);  // changed size
  v2["data/new.dat"] = "new";
  v2.erase("data/old.dat");
  v2.erase("old/sub/gone.txt");
  Release r2 = pub.publish(v2, 2);
  Plan p2 = update(r2);
  std::vector<std::string> down;
  for (const auto& f : p2.Download) down.push_back(f.Path);
  EXPECT_EQ(down, (std::vector<std::string>{"a.txt", "bin/game.bin", "data/new.dat"}));
  EXPECT_EQ(p2.Replace, 2);
  EXPECT_EQ(p2.Delete, (std::vector<std::string>{"data/old.dat", "old/sub/gone.txt"}));
  // Every file was judged by its entry: unchanged ones are trusted, and a.txt (same size) is
  // known by its entry to be release 1's, so nothing was hashed.
  int hashed = 0;
  for (const auto& p : taken())
    if (p.Stage == "check") hashed = std::max(hashed, p.FilesTotal);
  EXPECT_EQ(hashed, 0);

  expectInstalled(game, r2.list, mine);
  EXPECT_FALSE(fs::exists(game / "old" / "sub"));  // emptied, so removed
  s = saved();
  EXPECT_TRUE(s.Complete);
  EXPECT_EQ(s.Seq, 2);
  EXPECT_EQ(s.Managed.size(), v2.size());
  EXPECT_FALSE(s.Files.contains("data/old.dat"));
  EXPECT_EQ(s.Fetches.at("a.txt"), 2);
  EXPECT_EQ(s.Fetches.at("data/keep.dat"), 1);

  // Nothing left to do.
  auto u = make();
  auto p3 = u->Plan({}, r2.body, r2.list, false);
  ASSERT_TRUE(p3);
  EXPECT_TRUE(p3->Empty());
}

TEST_F(ApplyTest, CancelledApplyResumesFromPartialFiles) {
  Files files{{"big.bin", noise(3000000, 5)}};
  for (int i = 0; i < 8; ++i) files["small/" + std::to_string(i)] = noise(2000, 40 + i);
  Release r = pub.publish(files, 1);
  const manifest::File* big = nullptr;
  for (const auto& f : r.list.Files)
    if (f.Path == "big.bin") big = &f;
  ASSERT_TRUE(big && big->GZH.empty());
  // The big object stops after 1,000,000 bytes until the server ends; once all small files are
  // placed and that much arrived, the player pauses.
  const std::int64_t cut = 1000000;
  pub.server().setFaults(
      {*mirror::parseFault(big->Blob().Path + ":stall=" + std::to_string(cut) + ",times=1")});
  std::stop_source pause;
  auto u = make([&](Options& o) {
    o.Progress = [&](const Progress& p) {
      if (p.Stage == "download" && p.Files == 8 && p.Done >= 8 * 2000 + cut) pause.request_stop();
    };
  });
  auto p = u->Plan({}, r.body, r.list, false);
  ASSERT_TRUE(p);
  Error e = u->Apply(pause.get_token(), *p);
  ASSERT_TRUE(e);
  EXPECT_TRUE(is(e, http::errCanceled)) << e.message();
  state s = saved();
  EXPECT_FALSE(s.Complete);
  EXPECT_EQ(s.Files.size(), 8u);              // placed files recorded on the way out
  EXPECT_EQ(s.Managed.size(), files.size());  // owned before anything changed

  // The placed files are trusted without hashing; the big one continues where it stopped.
  pub.server().clearHits();
  taken();
  auto u2 = make();
  auto p2 = u2->Plan({}, r.body, r.list, false);
  ASSERT_TRUE(p2);
  for (const auto& rep : taken()) EXPECT_NE(rep.Stage, "check");
  ASSERT_EQ(p2->Download.size(), 1u);
  EXPECT_EQ(p2->Download[0].Path, "big.bin");
  ASSERT_FALSE(u2->Apply({}, *p2));
  expectInstalled(game, r.list);
  auto hits = pub.server().hits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].range, "bytes=" + std::to_string(cut) + "-");
}

TEST_F(ApplyTest, StalledLargeFilesDoNotHoldUpSmallOnes) {
  // One large-file worker, two small-file ones; both large objects stall at once. The small
  // files, sorted after them, must still all be placed.
  Files files{{"a1.pak", noise(400000, 1)}, {"a2.pak", noise(400000, 2)}};
  for (int i = 0; i < 6; ++i) files["b/" + std::to_string(i)] = noise(1000, 10 + i);
  Release r = pub.publish(files, 1);
  std::vector<mirror::Fault> stall;
  for (const auto& f : r.list.Files)
    if (f.Path.ends_with(".pak")) stall.push_back(*mirror::parseFault(f.Blob().Path + ":stall=0"));
  pub.server().setFaults(stall);
  std::stop_source pause;
  auto u = make([&](Options& o) {
    o.Threads = 1;
    o.IdleTimeout = std::chrono::seconds(3);  // bounds the run should the small files wait
    o.Progress = [&](const Progress& p) {
      if (p.Files == 6) pause.request_stop();
    };
  });
  auto p = u->Plan({}, r.body, r.list, false);
  ASSERT_TRUE(p);
  Error e = u->Apply(pause.get_token(), *p);
  EXPECT_TRUE(is(e, http::errCanceled)) << e.message();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(game / "b" / std::to_string(i)));
  EXPECT_FALSE(fs::exists(game / "a1.pak"));
}

TEST_F(ApplyTest, FirstFailureStopsTheApplyAndNamesTheFile) {
  Files files{{"ok.txt", "fine"}, {"lost.bin", noise(5000, 3)}};
  Release r = pub.publish(files, 1);
  std::string lost;
  for (const auto& f : r.list.Files)
    if (f.Path == "lost.bin") lost = f.Blob().Path;
  pub.server().setFaults({*mirror::parseFault(lost + ":status=404")});
  Error e;
  update(r, &e);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("lost.bin: ")) << e.message();
  EXPECT_FALSE(saved().Complete);
  // Fixed on the mirror, the next run finishes.
  pub.server().setFaults({});
  update(r);
  expectInstalled(game, r.list);
}

TEST_F(ApplyTest, DeletionsOnlyPlanStartsNoDownload) {
  writeFiles(game, {{"a/b/one.txt", "1"}, {"a/b/two.txt", "2"}, {"a/c/keep.txt", "k"}});
  Plan p;
  p.Body.ID = kServer;
  p.Delete = {"a/b/one.txt", "a/b/two.txt", "a/b/already-gone.txt"};
  auto u = make();
  ASSERT_FALSE(u->Apply({}, p));
  EXPECT_FALSE(fs::exists(game / ".launcher" / "tmp"));
  EXPECT_FALSE(fs::exists(game / "a" / "b"));
  EXPECT_TRUE(fs::exists(game / "a" / "c" / "keep.txt"));
  EXPECT_TRUE(saved().Complete);

  // Emptied up to the top: b, then a.
  fs::remove(game / "a" / "c" / "keep.txt");
  fs::remove(game / "a" / "c");
  writeFiles(game, {{"a/b/x", "x"}});
  p.Delete = {"a/b/x"};
  ASSERT_FALSE(u->Apply({}, p));
  EXPECT_FALSE(fs::exists(game / "a"));
  EXPECT_TRUE(fs::exists(game));
}

TEST_F(ApplyTest, ReadOnlyFileIsDeleted) {
  writeFiles(game, {{"ro.txt", "r"}});
  fs::permissions(game / "ro.txt", fs::perms::owner_read);
  EXPECT_FALSE(removeFile(game / "ro.txt"));
  EXPECT_FALSE(fs::exists(game / "ro.txt"));
  EXPECT_FALSE(removeFile(game / "ro.txt"));
}

TEST_F(ApplyTest, QuarantinedProgramIsFetchedAgainAndBecomesSuspicious) {
  Release r = pub.publish(Files{{"lib/x.dll", "program"}, {"a.txt", "a"}}, 1);
  // An antivirus that takes the library away once it has landed (by the last report every
  // file is placed and recorded).
  auto quarantine = [&](Options& o) {
    o.Progress = [&](const Progress& p) {
      std::error_code ec;
      if (p.Files == p.FilesTotal) fs::remove(game / "lib" / "x.dll", ec);
    };
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    auto u = make(quarantine);
    auto p = u->Plan({}, r.body, r.list, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Download.size(), round == 1 ? 2u : 1u);
    EXPECT_TRUE(p->Suspicious.empty());
    Error e = u->Apply({}, *p);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.key(), "err.delete");
    EXPECT_EQ(e.args().at(1).str(), "lib/x.dll");
    ASSERT_NE(e.args().at(3).error(), nullptr);
    EXPECT_TRUE(is(*e.args().at(3).error(), ErrAntivirus()));
    EXPECT_FALSE(saved().Files.contains("lib/x.dll"));
    EXPECT_EQ(saved().Fetches.at("lib/x.dll"), round);
  }
  auto p = make()->Plan({}, r.body, r.list, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Suspicious, std::vector<std::string>{"lib/x.dll"});
}

TEST_F(ApplyTest, UnusedEmptyFoldersArePrunedInFullModeOnly) {
  Release r = pub.publish(Files{{"data/a.txt", "a"}, {"data/used/b.txt", "b"}}, 1);
  for (bool patch : {true, false}) {
    SCOPED_TRACE(patch);
    fs::remove_all(game);
    fs::remove_all(data);
    fs::create_directories(game / "data" / "unused" / "deeper");
    fs::create_directories(game / "data" / "players");
    writeFiles(game, {{"data/players/save.dat", "s"}});
    fs::create_directories(game / "toplevel-unlisted");
    auto u = make([&](Options& o) { o.Patch = patch; });
    auto p = u->Plan({}, r.body, r.list, false);
    ASSERT_TRUE(p);
    ASSERT_FALSE(u->Apply({}, *p));
    EXPECT_EQ(fs::exists(game / "data" / "unused"), patch);
    EXPECT_TRUE(fs::exists(game / "data" / "players" / "save.dat"));
    EXPECT_TRUE(fs::exists(game / "toplevel-unlisted"));
  }
}

TEST_F(ApplyTest, FileTurnedIntoFolder) {
  Release r1 = pub.publish(Files{{"data", "a file"}, {"a.txt", "a"}}, 1);
  update(r1);
  Release r2 = pub.publish(Files{{"data/inside.txt", "now a folder"}, {"a.txt", "a"}}, 2);
  Plan p = update(r2);
  EXPECT_EQ(p.Delete, std::vector<std::string>{"data"});
  expectInstalled(game, r2.list);
}

TEST_F(ApplyTest, UnwritableFolderIsRefusedBeforeAnythingChanges) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder's read-only attribute does not stop writes into it on Windows";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
#endif
  Release r = pub.publish(Files{{"a.txt", "a"}}, 1);
  fs::create_directories(game);
  auto u = make();
  auto p = u->Plan({}, r.body, r.list, false);
  ASSERT_TRUE(p);
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_exec);
  Error e = u->Apply({}, *p);
  fs::permissions(game, fs::perms::owner_all);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "err.no_write");
}

#ifdef _WIN32
// A game file that another program holds open without sharing (an antivirus scanning it, the
// game): the update waits for it a while; held for good, it stops with the file named, every
// file is the old or the new one, and the next run completes once the file is let go.
TEST_F(ApplyTest, FileHeldByAnotherProgramIsWaitedForThenNamed) {
  i18n::Set("en");
  Files v1{{"data/held.pak", noise(3000, 1)},
           {"data/other.pak", noise(2000, 2)},
           {"data/gone.pak", "gone"}};
  Files v2{{"data/held.pak", noise(3500, 3)}, {"data/other.pak", noise(2500, 4)}};
  Release r1 = pub.publish(v1, 1);
  Release r2 = pub.publish(v2, 2);
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto hold = [&](const std::string& tag) {
    fs::path ready = data / ("held-" + tag);
    auto holder = std::make_unique<testing::Child>(
        QV_TESTCHILD, std::vector<std::string>{"hold", pathUtf8(game / "data" / "held.pak"),
                                               pathUtf8(ready), "none"});
    for (int i = 0; i < 200 && !fs::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(ready));
    return holder;
  };

  // Let go after 2 s: the update completes.
  update(r1);
  {
    auto holder = hold("brief");
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      holder->kill();
    });
    Error e;
    update(r2, &e);
    release.join();
    EXPECT_FALSE(e) << e.message();
    expectInstalled(game, r2.list);
    EXPECT_TRUE(saved().Complete);
  }

  // Held for good: the error names the file; nothing is half-written.
  Release r3 = pub.publish(v1, 3);
  Release r4 = pub.publish(v2, 4);
  update(r3);
  auto holder = hold("long");
  Error e;
  update(r4, &e);
  ASSERT_TRUE(e);
  Error held = findKey(e, "err.file_held");
  ASSERT_TRUE(held) << e.message();
  EXPECT_TRUE(is(e, ErrBusy()));
  EXPECT_NE(held.message().find("held.pak"), std::string::npos) << held.message();
  EXPECT_FALSE(saved().Complete);
  holder->kill();
  holder->wait();
  EXPECT_EQ(read(game / "data" / "held.pak"), v1["data/held.pak"]);
  std::string other = read(game / "data" / "other.pak");
  EXPECT_TRUE(other == v1["data/other.pak"] || other == v2["data/other.pak"]);
  for (const auto& f : fs::directory_iterator(game / "data")) {
    std::string n = pathUtf8(f.path().filename());
    EXPECT_TRUE(n == "held.pak" || n == "other.pak" || n == "gone.pak") << n;
  }

  update(r4);
  expectInstalled(game, r4.list);
  EXPECT_TRUE(saved().Complete);
}
#endif

}  // namespace
}  // namespace qv::updater::test
