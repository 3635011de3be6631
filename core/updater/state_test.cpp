#include "core/updater/state.h"
#include "platform/session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qv::updater {
namespace {

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qv-state-" + std::to_string(qv::platform::processId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    data_ = root_ / "data";
    game_ = root_ / "Game";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(game_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_, data_, game_;
};

state sample() {
  state s;
  s.ID = "ardenfall";
  s.Seq = 7;
  s.Files["system/qv.exe"] = {10, 1700000000123456789, std::string(64, 'a')};
  s.Managed = {"System/qv.exe"};
  s.Version = "1.2";
  s.Complete = true;
  s.Fetches["system/qv.exe"] = 2;
  return s;
}

TEST_F(StateTest, EncodesCompactWithOmissions) {
  state empty;
  EXPECT_EQ(encodeState(empty), R"({"files":{},"managed":[],"complete":false})");
  EXPECT_EQ(encodeState(sample()),
            R"({"id":"ardenfall","seq":7,"files":{"system/qv.exe":{"s":10,"m":1700000000123456789,)"
            R"("h":")" +
                std::string(64, 'a') +
                R"("}},"managed":["System/qv.exe"],"version":"1.2","complete":true,)"
                R"("fetches":{"system/qv.exe":2}})");
}

TEST_F(StateTest, StateDirIgnoresCaseAndTrailingSeparator) {
  fs::path a = StateDir(data_, root_ / "Games" / "QV");
  fs::path b = StateDir(data_, fs::path((root_ / "games" / "qv").string() + "/"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.parent_path(), data_ / "games");
  EXPECT_EQ(a.filename().string().size(), 16u);
  EXPECT_EQ(StateDir("", game_), game_ / ".launcher");
}

TEST_F(StateTest, SaveKeepsGenerationAndTornFileFallsBack) {
  fs::path dir = StateDir(data_, game_);
  state s = sample();
  ASSERT_FALSE(saveStateFile(dir, encodeState(s)));
  s.Seq = 8;
  ASSERT_FALSE(saveStateFile(dir, encodeState(s)));
  EXPECT_EQ(loadState(dir).Seq, 8);
  // a torn write: the newest file cut in the middle
  std::string full = get(dir / "state.json");
  put(dir / "state.json", full.substr(0, full.size() / 2));
  state back = loadState(dir);
  EXPECT_EQ(back.Seq, 7);
  EXPECT_EQ(back.Files.at("system/qv.exe").Mod, 1700000000123456789);
  // both unusable: empty state, files never absent
  put(dir / "state.json.bak", "garbage");
  state none = loadState(dir);
  EXPECT_EQ(none.ID, "");
  EXPECT_TRUE(none.Files.empty());
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

TEST_F(StateTest, ReadsNullManagedAndIgnoresUnknownKeys) {
  fs::path dir = StateDir(data_, game_);
  put(dir / "state.json", R"({"id":"x","managed":null,"extra":[1],"complete":true})");
  state s = loadState(dir);
  EXPECT_EQ(s.ID, "x");
  EXPECT_TRUE(s.Managed.empty());
  EXPECT_TRUE(s.Complete);
}

TEST_F(StateTest, MigratesLegacyStateOfThisServer) {
  state legacy = sample();
  put(game_ / ".launcher" / "state.json", encodeState(legacy));
  put(game_ / ".launcher" / "state.json.bak", "{}");
  put(game_ / ".launcher" / "lists" / "abc.json", "{}");
  fs::create_directories(game_ / ".launcher" / "tmp");
  state s = loadStateFor(data_, game_, "ardenfall");
  EXPECT_EQ(s.Seq, 7);
  EXPECT_TRUE(fs::exists(StateDir(data_, game_) / "state.json"));
  EXPECT_FALSE(fs::exists(game_ / ".launcher"));

  // something else left in .launcher keeps the folder
  fs::path game2 = root_ / "Game2";
  put(game2 / ".launcher" / "state.json", encodeState(legacy));
  put(game2 / ".launcher" / "tmp" / "part", "x");
  loadStateFor(data_, game2, "ardenfall");
  EXPECT_FALSE(fs::exists(game2 / ".launcher" / "state.json"));
  EXPECT_TRUE(fs::exists(game2 / ".launcher" / "tmp" / "part"));
}

TEST_F(StateTest, LegacyStateOfAnotherServerStays) {
  put(game_ / ".launcher" / "state.json", encodeState(sample()));
  state s = loadStateFor(data_, game_, "other");
  EXPECT_EQ(s.ID, "");
  EXPECT_TRUE(s.Files.empty());
  EXPECT_TRUE(fs::exists(game_ / ".launcher" / "state.json"));
  EXPECT_FALSE(fs::exists(StateDir(data_, game_) / "state.json"));
}

TEST_F(StateTest, ReadyHasStateAndMode) {
  EXPECT_FALSE(HasState(data_, game_, "ardenfall"));
  state s;
  s.Complete = true;
  s.Version = "3";
  s.Mode = "patch";
  ASSERT_FALSE(saveStateFile(StateDir(data_, game_), encodeState(s)));
  EXPECT_EQ(Ready(data_, game_, "ardenfall"), std::make_pair(std::string("3"), true));
  EXPECT_FALSE(HasState(data_, game_, "ardenfall"));
  EXPECT_EQ(StateMode(data_, game_, "ardenfall"), "patch");
  s.ID = "other";
  ASSERT_FALSE(saveStateFile(StateDir(data_, game_), encodeState(s)));
  EXPECT_FALSE(Ready(data_, game_, "ardenfall").second);
  EXPECT_TRUE(HasState(data_, game_, "ardenfall"));
}

TEST_F(StateTest, WriteAtomicLeavesNoTmpOnFailure) {
  fs::path p = root_ / "x.json";
  ASSERT_FALSE(writeAtomic(p, "one"));
  EXPECT_EQ(get(p), "one");
  fs::create_directories(root_ / "dir.json.tmp" / "blocker");  // tmp path is a folder
  EXPECT_TRUE(writeAtomic(root_ / "dir.json", "x"));
  EXPECT_FALSE(fs::exists(root_ / "dir.json"));
}

TEST_F(StateTest, PrepareProbesTheFolder) {
  ASSERT_FALSE(prepareFolder(game_ / "sub"));
  EXPECT_FALSE(fs::exists(game_ / "sub" / ".qvwrite-probe"));

  // A probe name taken by a link to another file, or by a probe a crash left: the folder is
  // still writable, the link goes and its target keeps every byte.
  put(root_ / "elsewhere.txt", "the player's file");
  fs::create_symlink(root_ / "elsewhere.txt", game_ / "sub" / ".qvwrite-probe");
  ASSERT_FALSE(prepareFolder(game_ / "sub"));
  EXPECT_EQ(get(root_ / "elsewhere.txt"), "the player's file");
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "sub" / ".qvwrite-probe")));
  put(game_ / "sub" / ".qvwrite-probe", "");
  ASSERT_FALSE(prepareFolder(game_ / "sub"));
  EXPECT_FALSE(fs::exists(game_ / "sub" / ".qvwrite-probe"));

  put(root_ / "file", "x");  // a file where the folder should be
  EXPECT_EQ(prepareFolder(root_ / "file" / "game").key(), "err.no_write");
#ifdef _WIN32
  GTEST_SKIP() << "a folder's read-only attribute does not stop writes into it on Windows";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
#endif
  fs::create_directories(game_);
  fs::permissions(game_, fs::perms::owner_read | fs::perms::owner_exec);
  Error e = prepareFolder(game_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "err.no_write");
  EXPECT_EQ(e.args()[1].str(), game_.string());
}

TEST_F(StateTest, DropTmpKeepsOtherLauncherFiles) {
  put(tmpDirOf(game_) / "a.part", "x");
  dropTmpOf(game_);
  EXPECT_FALSE(fs::exists(game_ / ".launcher"));
  put(tmpDirOf(game_) / "a.part", "x");
  put(game_ / ".launcher" / "lists" / "l.json", "x");
  dropTmpOf(game_);
  EXPECT_FALSE(fs::exists(tmpDirOf(game_)));
  EXPECT_TRUE(fs::exists(game_ / ".launcher" / "lists" / "l.json"));
}

}  // namespace
}  // namespace qv::updater
