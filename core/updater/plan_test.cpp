// The scan and plan against real game folders and releases made by qvpublish.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/base/strings.h"
#include "core/http/transport.h"
#include "core/updater/engine_fixture.h"
#include "core/updater/plan.h"
#include "core/updater/state.h"
#include "testing/testutil.h"

namespace qv::updater::test {
namespace {

std::vector<std::string> paths(const std::vector<manifest::File>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Path);
  return out;
}

std::int64_t modNs(const fs::path& p) {
  auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

void setModNs(const fs::path& p, std::int64_t ns) {
  fs::last_write_time(
      p, std::chrono::file_clock::from_sys(
             std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(ns))));
}

class PlanTest : public EngineTest {
 protected:
  Result<Plan> plan(const Release& r, bool verify = false,
                    const std::function<void(Options&)>& tweak = {}) {
    return make(tweak)->Plan({}, r.body, r.list, verify);
  }

  void install(const Release& r) {
    auto u = make();
    auto p = u->Plan({}, r.body, r.list, false);
    ASSERT_TRUE(p) << p.error().message();
    Error e = u->Apply({}, *p);
    ASSERT_FALSE(e) << e.message();
  }

  // Files hashed by the last scans, as the "check" stage reported them.
  int hashedFiles() {
    std::lock_guard lk(mu);
    int n = 0;
    for (const auto& p : progress)
      if (p.Stage == "check") n = std::max(n, p.FilesTotal);
    progress.clear();
    return n;
  }

  void saveFake(const state& s) const {
    ASSERT_FALSE(saveStateFile(StateDir(data, game), encodeState(s)));
  }
};

TEST_F(PlanTest, EmptyFolderDownloadsEverythingAndIsNotForeign) {
  Release r = pub.publish(
      Files{{"b/z.bin", noise(3000, 1)}, {"a.txt", text(9000, "a")}, {"B/y.bin", noise(10, 2)}}, 1);
  auto p = plan(r);
  ASSERT_TRUE(p) << p.error().message();
#ifdef _WIN32
  // The publisher's folder holds one folder for "b" and "B" on Windows, named as first created.
  EXPECT_EQ(paths(p->Download), (std::vector<std::string>{"B/y.bin", "B/z.bin", "a.txt"}));
#else
  EXPECT_EQ(paths(p->Download), (std::vector<std::string>{"B/y.bin", "a.txt", "b/z.bin"}));
#endif
  EXPECT_FALSE(p->Foreign);
  EXPECT_EQ(p->Replace, 0);
  EXPECT_TRUE(p->Delete.empty());
  std::int64_t bytes = 0, disk = 0, largest = 0;
  for (const auto& f : r.list.Files) {
    bytes += f.Blob().Transfer();
    disk += f.Size;
    largest = std::max(largest, f.Blob().Transfer() + f.Size);
  }
  EXPECT_EQ(p->Bytes, bytes);
  EXPECT_LT(p->Bytes, p->DiskBytes);  // a.txt travels compressed
  EXPECT_EQ(p->DiskBytes, disk);
  EXPECT_EQ(p->NeedBytes, disk + largest + kNeedMargin);
  EXPECT_FALSE(saved().Complete);
}

TEST_F(PlanTest, NeedBytesOfOneCompressedFile) {
  // Whole objects only: a file rebuilt from chunks needs other room (ChunkTest).
  Release r = pub.publish(Files{{"big.txt", text(10 << 20, "big")}}, 1, {"--no-chunks"});
  auto p = plan(r);
  ASSERT_TRUE(p);
  const auto& f = r.list.Files.at(0);
  ASSERT_FALSE(f.GZH.empty());
  EXPECT_EQ(p->Bytes, f.GZ);
  EXPECT_EQ(p->NeedBytes, (10 << 20) + (f.GZ + (10 << 20)) + (256 << 20));

  // A shorter file in its place needs only the difference, plus the same room.
  writeFiles(game, {{"big.txt", std::string(4 << 20, 'x')}});
  p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Replace, 1);
  EXPECT_EQ(p->NeedBytes, (6 << 20) + (f.GZ + (10 << 20)) + (256 << 20));
}

TEST_F(PlanTest, ClientFilesWithoutStateAreForeignAndComplete) {
  Files files{{"a.txt", "alpha"}, {"dir/b.bin", noise(5000, 3)}};
  Release r = pub.publish(files, 7);
  writeFiles(game, files);
  auto p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Foreign);
  EXPECT_TRUE(p->Empty());
  EXPECT_EQ(hashedFiles(), 2);

  // Nothing to do completes the folder for this release, and the hashes are trusted next time.
  state s = saved();
  EXPECT_TRUE(s.Complete);
  EXPECT_EQ(s.ID, kServer);
  EXPECT_EQ(s.Seq, 7);
  EXPECT_EQ(s.Version, "1.7");
  // Found, not installed: nothing is owned, so nothing will be deleted on its account.
  EXPECT_TRUE(s.Managed.empty());
  p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->Foreign);
  EXPECT_EQ(hashedFiles(), 0);
}

TEST_F(PlanTest, AnotherServersFolderIsForeignAndItsEntriesAreNotTrusted) {
  Files files{{"a.txt", "alpha"}, {"b.txt", "beta"}};
  Release r = pub.publish(files, 1);
  writeFiles(game, files);
  writeFiles(game, {{"theirs.dat", "x"}});
  state other;
  other.ID = "elsewhere";
  other.Managed = {"a.txt", "theirs.dat"};
  for (const auto& f : r.list.Files) other.Files[f.Path] = {f.Size, modNs(game / f.Path), f.Hash};
  saveFake(other);

  auto p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Foreign);
  EXPECT_EQ(hashedFiles(), 2);
  // The other launcher's files are not this one's to delete, now or later.
  EXPECT_TRUE(p->Delete.empty());
  EXPECT_TRUE(p->Empty());
  EXPECT_EQ(saved().Managed, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(saved().ID, kServer);
}

TEST_F(PlanTest, LegacyStateOfAnotherServerMakesTheFolderForeign) {
  Files files{{"a.txt", "alpha"}};
  Release r = pub.publish(files, 1);
  writeFiles(game, files);
  state mine;
  mine.ID = kServer;
  mine.Files["a.txt"] = {5, modNs(game / "a.txt"), r.list.Files[0].Hash};
  saveFake(mine);
  state legacy;
  legacy.ID = "elsewhere";
  ASSERT_FALSE(saveStateFile(game / ".launcher", encodeState(legacy)));
  auto p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Foreign);
  EXPECT_EQ(hashedFiles(), 1);
}

TEST_F(PlanTest, TrustsRecordedEntriesOnlyToTheNanosecond) {
  Release r = pub.publish(Files{{"a.txt", "alpha"}, {"b.bin", noise(70000, 4)}}, 1);
  install(r);
  hashedFiles();
  auto p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Empty());
  EXPECT_EQ(hashedFiles(), 0);

  // Same content, a time one nanosecond off: hashed, found right, and the entry refreshed.
  const fs::path b = game / "b.bin";
  setModNs(b, modNs(b) + 1);
  p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Empty());
  EXPECT_EQ(hashedFiles(), 1);
  EXPECT_EQ(saved().Files.at("b.bin").Mod, modNs(b));
  p = plan(r);
  EXPECT_EQ(hashedFiles(), 0);

  // Same size, other content, the time put back: only a hash tells, and verify asks for it.
  std::int64_t t = modNs(b);
  std::string changed = readFile(b);
  changed[100] ^= 1;
  writeFiles(game, {{"b.bin", changed}});
  setModNs(b, t);
  p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Empty());
  p = plan(r, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(hashedFiles(), 2);
  EXPECT_EQ(paths(p->Download), std::vector<std::string>{"b.bin"});
  EXPECT_EQ(p->Replace, 1);
  EXPECT_EQ(p->NeedBytes, 0 + 2 * 70000 + kNeedMargin);
}

// The recorded entry vouches for the version installed before just as it does for an unchanged
// file: a release that replaces it with content of the same size needs no read of it to know.
TEST_F(PlanTest, ARecordedOlderVersionIsReplacedWithoutAHash) {
  Release r1 = pub.publish(Files{{"b.bin", noise(70000, 4)}}, 1);
  install(r1);
  hashedFiles();
  Release r2 = pub.publish(Files{{"b.bin", noise(70000, 5)}}, 2);
  auto p = plan(r2);
  ASSERT_TRUE(p);
  EXPECT_EQ(hashedFiles(), 0);
  EXPECT_EQ(paths(p->Download), std::vector<std::string>{"b.bin"});
  EXPECT_EQ(p->Replace, 1);
  EXPECT_FALSE(p->Foreign);
  // Touched since: the entry says nothing, the file is hashed.
  setModNs(game / "b.bin", modNs(game / "b.bin") + 1);
  p = plan(r2);
  ASSERT_TRUE(p);
  EXPECT_EQ(hashedFiles(), 1);
  EXPECT_EQ(paths(p->Download), std::vector<std::string>{"b.bin"});
}

TEST_F(PlanTest, CancelledHashingKeepsWhatItVerified) {
  // Small files are verified at once; a large sparse file keeps the check running until the
  // first progress report cancels it. The list is made here: nothing is downloaded.
  manifest::List list{manifest::kListFormat, {}, {}};
  Files small;
  for (int i = 0; i < 6; ++i) small["f" + std::to_string(i)] = noise(1000, 20 + i);
  writeFiles(game, small);
  auto add = [&](const std::string& rel, std::int64_t size, const std::string& hash) {
    manifest::File f;
    f.Path = rel;
    f.Size = size;
    f.Hash = hash;
    list.Files.push_back(f);
  };
  for (const auto& [rel, data] : small)
    add(rel, static_cast<std::int64_t>(data.size()), manifest::HashBytes(data));
  const std::int64_t big = std::int64_t{1} << 30;
  std::ofstream(game / "big.bin").close();
  fs::resize_file(game / "big.bin", big);
  add("big.bin", big, std::string(64, 'a'));
  manifest::Body body;
  body.ID = kServer;

  std::stop_source stop;
  auto u = make([&](Options& o) {
    o.Progress = [&](const Progress& p) {
      if (p.Stage == "check" && p.Files >= 6) stop.request_stop();
    };
  });
  auto p = u->Plan(stop.get_token(), body, list, false);
  ASSERT_FALSE(p);
  EXPECT_TRUE(is(p.error(), http::errCanceled));
  state s = saved();
  EXPECT_EQ(s.Files.size(), 6u);
  EXPECT_FALSE(s.Files.contains("big.bin"));

  // The next scan hashes only what was left, and finds the big file wrong.
  p = make()->Plan({}, body, list, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(hashedFiles(), 1);
  EXPECT_EQ(paths(p->Download), std::vector<std::string>{"big.bin"});
}

TEST_F(PlanTest, MissingModeFilesAreInstalledOnlyWhenAbsent) {
  Release r =
      pub.publish(Files{{"cfg.ini", "default"}, {"a.txt", "alpha"}}, 1, {"--missing", "cfg.ini"});
  auto p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_EQ(paths(p->Download), (std::vector<std::string>{"a.txt", "cfg.ini"}));

  writeFiles(game, {{"cfg.ini", "the player's own settings"}});
  p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_EQ(paths(p->Download), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(hashedFiles(), 0);
  install(r);
  EXPECT_EQ(readFile(game / "cfg.ini"), "the player's own settings");
  EXPECT_EQ(saved().Managed, std::vector<std::string>{"a.txt"});

  // Never owned, so a release without it leaves it alone.
  Release r2 = pub.publish(Files{{"a.txt", "alpha"}}, 2);
  p = plan(r2);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Empty());
}

TEST_F(PlanTest, FolderInPlaceOfAFileStopsThePlan) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing);
    fs::remove_all(game);
    Release r = pub.publish(
        Files{{"data/x.pak", "x"}, {"a.txt", "alpha"}}, missing ? 2 : 1,
        missing ? std::vector<std::string>{"--missing", "data/x.pak"} : std::vector<std::string>{});
    fs::create_directories(game / "data" / "x.pak");
    auto p = plan(r);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().key(), "err.dir_in_place");
    ASSERT_EQ(p.error().args().size(), 2u);
    EXPECT_EQ(p.error().args()[1].str(), "data/x.pak");
  }
}

TEST_F(PlanTest, FileInPlaceOfAFolderIsDownloadedBelowIt) {
  Release r = pub.publish(Files{{"data/x.pak", "x"}}, 1);
  writeFiles(game, {{"data", "a file where the folder goes"}});
  auto p = plan(r);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(paths(p->Download), std::vector<std::string>{"data/x.pak"});
}

TEST_F(PlanTest, ProtectedPathsAndTheOverrideFileAreNeverTouched) {
  Release r = pub.publish(Files{{"launcher.bin", "new launcher"},
                                {"LAUNCHER.JSON", "{}"},
                                {"sub/launcher.json", "{}"},
                                {"game.dat", "g"}},
                          1, {"--delete", "launcher.bin.old", "--delete", "Launcher.bin.NEW"});
  writeFiles(game, {{"launcher.bin", "running launcher"},
                    {"launcher.json", "{\"mirrors\":[]}"},
                    {"launcher.bin.old", "previous"},
                    {"launcher.bin.new", "next"}});
  auto p = plan(r, false,
                [&](Options& o) { o.Protect = {(game / "sub" / ".." / "Launcher.bin").string()}; });
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(paths(p->Download), (std::vector<std::string>{"game.dat", "sub/launcher.json"}));
  EXPECT_TRUE(p->Delete.empty());
  auto u = make([&](Options& o) { o.Protect = {(game / "launcher.bin").string()}; });
  EXPECT_EQ(u->managedOf(r.list), (std::vector<std::string>{"game.dat", "sub/launcher.json"}));
}

TEST_F(PlanTest, SkippedFoldersAreNeitherCheckedNorDownloaded) {
  Release r = pub.publish(Files{{"Mods/x.dat", "x"}, {"modsx/y.dat", "y"}, {"a.txt", "a"}}, 1);
  auto p = plan(r, false, [](Options& o) { o.SkipDirs = {"/mods/", "", "/"}; });
  ASSERT_TRUE(p);
  EXPECT_EQ(paths(p->Download), (std::vector<std::string>{"a.txt", "modsx/y.dat"}));
}

TEST(SkipPath, MatchesWholeFoldersInAnyCase) {
  struct Case {
    std::string rel;
    std::vector<std::string> skip;
    bool want;
  } cases[] = {
      {"mods/a.dat", {"mods"}, true},
      {"MODS/A.DAT", {"/Mods/"}, true},
      {"mods/sub/a", {"mods/sub"}, true},
      {"modsx/a.dat", {"mods"}, false},
      {"mods", {"mods"}, false},
      {"a/mods/b", {"mods"}, false},
      {"any/file", {"", "/", "//"}, false},
      {"Дані/файл", {"дані"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(SkipPath(c.rel, c.skip), c.want) << c.rel;
}

// Folders that come and go while a verifying plan walks the game folder for empty ones (the
// game writing its caches) neither stop the plan nor throw out of it.
TEST_F(PlanTest, FoldersVanishingDuringThePruneWalk) {
  Release r = pub.publish(Files{{"data/a.txt", "a"}}, 1);
  install(r);
  std::atomic<bool> stop{false};
  std::jthread churn([&] {
    for (int i = 0; !stop; ++i) {
      fs::path d = game / "data" / "cache" / std::to_string(i % 7);
      std::error_code ec;
      fs::create_directories(d / "x" / "y", ec);
      fs::remove_all(d, ec);
    }
  });
  for (int i = 0; i < 10; ++i) {
    auto p = plan(r, true);
    ASSERT_TRUE(p) << p.error().message();
  }
  stop = true;
  churn.join();
  ASSERT_TRUE(plan(r, true));
  EXPECT_FALSE(fs::exists(game / "data" / "cache"));  // emptied folders still go
}

TEST_F(PlanTest, MassDeleteGuard) {
  struct Case {
    int managed, deleted;
    bool consent, refused;
  } cases[] = {
      {150, 100, false, false}, {150, 101, false, true}, {300, 150, false, false},
      {300, 151, false, true},  {300, 151, true, false},
  };
  int seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.managed << " managed, " << c.deleted << " deleted");
    fs::remove_all(game);
    fs::remove_all(data);
    state s;
    s.ID = kServer;
    Files kept;
    for (int i = 0; i < c.managed; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d", i);
      s.Managed.push_back(name);
      writeFiles(game, {{name, "1"}});
      if (i >= c.deleted) kept[name] = "1";
    }
    saveFake(s);
    Release r = pub.publish(
        kept, ++seq,
        c.consent ? std::vector<std::string>{"--mass-delete"} : std::vector<std::string>{});
    auto p = plan(r);
    if (c.refused) {
      ASSERT_FALSE(p);
      EXPECT_TRUE(is(p.error(), ErrMassDelete()));
    } else {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(static_cast<int>(p->Delete.size()), c.deleted);
    }
  }
}

TEST_F(PlanTest, DeletesOnlyOwnedAndListedFiles) {
  state s;
  s.ID = kServer;
  s.Managed = {"old/owned.txt", "Kept.txt", "gone.txt", "../outside.txt", "dir"};
  saveFake(s);
  writeFiles(game, {{"old/owned.txt", "o"},
                    {"kept.txt", "k"},
                    {"players.txt", "p"},
                    {"listed.txt", "l"},
                    {"dir/inner.txt", "i"}});
  writeFiles(pub.dir("x"), {{"outside.txt", "never"}});
  Release r = pub.publish(Files{{"KEPT.txt", "k"}}, 1,
                          {"--delete", "listed.txt", "--delete", "OLD/owned.txt"});
  auto p = plan(r);
  ASSERT_TRUE(p) << p.error().message();
  // Owned first, then listed; each once; absent files, folders and unsafe paths skipped.
  EXPECT_EQ(p->Delete, (std::vector<std::string>{"old/owned.txt", "listed.txt"}));
}

TEST_F(PlanTest, BusyLooksForTheGameOnlyWhenThereIsWork) {
  Release r = pub.publish(Files{{"bin/game.bin", "not really"}, {"a.txt", "a"}}, 1);
  fs::create_directories(game / "bin");
  // A program that runs until it is killed stands in for the game.
#ifdef _WIN32
  fs::copy_file(QVPUBLISH, game / "bin" / "game.bin");
  const std::vector<std::string> args = {"serve", game.string()};
#else
  fs::copy_file("/bin/sleep", game / "bin" / "game.bin");
  const std::vector<std::string> args = {"30"};
#endif
  fs::permissions(game / "bin" / "game.bin", fs::perms::owner_all);
  testing::Child running((game / "bin" / "game.bin").string(), args);
  ASSERT_TRUE(running.running());

  auto u = make([](Options& o) { o.GameExe = "bin/game.bin"; });
  // The program needs a moment to be seen as running under Wine.
  for (int i = 0; i < 100 && !GameRunning(game, "bin/game.bin"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(GameRunning(game, "bin/game.bin"));
  EXPECT_FALSE(GameRunning(game, ""));
  auto p = u->Plan({}, r.body, r.list, false);
  ASSERT_TRUE(p);
#ifdef _WIN32
  EXPECT_EQ(u->Busy(*p), 2);  // the running program's file is locked as well
#else
  EXPECT_EQ(u->Busy(*p), 1);
#endif
  Plan empty;
  EXPECT_EQ(u->Busy(empty), 0);
  running.kill();
  running.wait();
  EXPECT_EQ(u->Busy(*p), 0);
}

TEST_F(PlanTest, SuspiciousAfterThreeFetches) {
  Release r = pub.publish(Files{{"x.dll", "x"}, {"y.dll", "y"}}, 1);
  state s;
  s.ID = kServer;
  s.Fetches = {{"x.dll", 3}, {"y.dll", 2}};
  saveFake(s);
  auto p = plan(r);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Suspicious, std::vector<std::string>{"x.dll"});
}

// Patch mode: the list is the patch, and files of the full client are never the patch's to
// delete; when the full list cannot be had, previously managed files stay owed.
class PatchTest : public PlanTest {
 protected:
  void SetUp() override {
    Files full{{"client/a.dat", "client a"},
               {"patch/p1.txt", "one"},
               {"patch/p2.txt", "two"},
               {"patch/p4.txt", "four"}};
    Files patch{{"patch/p1.txt", "one"}, {"patch/p2.txt", "two"}, {"patch/p4.txt", "four"}};
    writeFiles(pub.dir("full1"), full);
    writeFiles(pub.dir("patch1"), patch);
    r1 = pub.publish(pub.dir("full1"), 1, {"--patch-in", pub.dir("patch1").string()});
    // Release 2 changes p1, moves p2 to the full client only, and drops p4 altogether.
    writeFiles(
        pub.dir("full2"),
        {{"client/a.dat", "client a"}, {"patch/p1.txt", "one, changed"}, {"patch/p2.txt", "two"}});
    writeFiles(pub.dir("patch2"), {{"patch/p1.txt", "one, changed"}});
    r2 = pub.publish(pub.dir("full2"), 2, {"--patch-in", pub.dir("patch2").string()});
    ASSERT_TRUE(r1.patch && r2.patch);

    auto u = make([](Options& o) { o.Patch = true; });
    auto p = u->Plan({}, r1.body, *r1.patch, false);
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_FALSE(u->Apply({}, *p));
    EXPECT_EQ(saved().Mode, "patch");
  }

  Result<Plan> planPatch(std::unique_ptr<Updater>& u) {
    u = make([](Options& o) { o.Patch = true; });
    return u->Plan({}, r2.body, *r2.patch, false);
  }

  Release r1, r2;
};

TEST_F(PatchTest, KeepsTheFullClientsFiles) {
  std::unique_ptr<Updater> u;
  auto p = planPatch(u);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(paths(p->Download), std::vector<std::string>{"patch/p1.txt"});
  EXPECT_EQ(p->Delete, std::vector<std::string>{"patch/p4.txt"});
  EXPECT_TRUE(p->owed.empty());
  ASSERT_FALSE(u->Apply({}, *p));
  EXPECT_TRUE(fs::exists(game / "patch" / "p2.txt"));
  EXPECT_FALSE(fs::exists(game / "patch" / "p4.txt"));
  EXPECT_EQ(saved().Managed, std::vector<std::string>{"patch/p1.txt"});
}

TEST_F(PatchTest, FullListUnavailableLeavesManagedFilesOwed) {
  pub.server().setFaults({*mirror::parseFault(r2.body.List.Path + ":status=404")});
  std::unique_ptr<Updater> u;
  auto p = planPatch(u);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE(p->Delete.empty());
  EXPECT_EQ(p->owed, (std::vector<std::string>{"patch/p2.txt", "patch/p4.txt"}));
  ASSERT_FALSE(u->Apply({}, *p));
  EXPECT_TRUE(fs::exists(game / "patch" / "p4.txt"));
  EXPECT_EQ(saved().Managed,
            (std::vector<std::string>{"patch/p1.txt", "patch/p2.txt", "patch/p4.txt"}));
  EXPECT_TRUE(saved().Complete);
}

}  // namespace
}  // namespace qv::updater::test
