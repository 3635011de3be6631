/*
 * Exercises the install state from encoding to migration, mostly on real files below a temporary
 * root that the fixture creates and removes. The storage tests put a state or a damaged file on
 * disk, call the public functions and check both the record returned and what is left in the
 * folders. The decoder test needs no files and compares two readers on the same texts. Error is
 * true on failure, so ASSERT_FALSE around a saving call expects success.
 */
#include "core/updater/state.h"

#include "core/base/strings.h"
#include "core/crypto/sha256.h"
#include "platform/fileinfo.h"
#include "platform/fs.h"
#include "platform/session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/reader.h"

namespace qv::updater {
namespace {

// Holds the paths the storage tests share. data_ and game_ are just names below root_ after SetUp;
// a test that needs either folder creates it, directly or through the function it calls.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs in parallel from sharing a folder, and the removal
    // below clears what an interrupted run with the same name left.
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
    // PrepareProbesTheFolder can leave game_ without write permission, so the owner's rights come
    // back before the removal. The error code is ignored because many tests never create game_.
    fs::permissions(game_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps the bytes as given on every platform. The stream is a temporary, closed at
    // the end of this statement, so the code under test sees the full content.
    std::ofstream(p, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so comparing with a non-empty text also proves that
  // the file exists.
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
  // Files is keyed by the lower-cased path while Managed keeps the spelling on disk. The time has
  // more digits than a double can hold exactly, so a detour through floating point would show up
  // in the comparisons.
  s.Files["system/qv.exe"] = {10, 1700000000123456789, std::string(64, 'a')};
  s.Managed = {"System/qv.exe"};
  s.Version = "1.2";
  s.Complete = true;
  s.Fetches["system/qv.exe"] = 2;
  return s;
}

TEST_F(StateTest, EncodesCompactWithOmissions) {
  state empty;
  // files, managed and complete are written even when empty or false; the other fields carry
  // OmitEmpty and vanish. The sample below lacks "mode" for the same reason.
  EXPECT_EQ(encodeState(empty), R"({"files":{},"managed":[],"complete":false})");
  EXPECT_EQ(encodeState(sample()),
            R"({"id":"ardenfall","seq":7,"files":{"system/qv.exe":{"s":10,"m":1700000000123456789,)"
            R"("h":")" +
                std::string(64, 'a') +
                R"("}},"managed":["System/qv.exe"],"version":"1.2","complete":true,)"
                R"("fetches":{"system/qv.exe":2}})");
}

TEST_F(StateTest, StateDirTellsCaseApartWhereTheFileSystemDoes) {
  fs::create_directories(root_ / "Games" / "QV");
  bool folded = platform::ignoresCase(root_ / "Games" / "QV");
  fs::path a = StateDir(data_, root_ / "Games" / "QV");
  // This spelling is not created. Where case is ignored both paths lower-case to one hash input;
  // elsewhere each is hashed as spelled after the "exact:" prefix, giving two names.
  fs::path b = StateDir(data_, root_ / "games" / "qv");
  EXPECT_EQ(a == b, folded);
  // cleanPath strips trailing separators before hashing, so a path typed with a slash at the end
  // finds the same state.
  EXPECT_EQ(StateDir(data_, fs::path((root_ / "Games" / "QV").string() + "/")), a);
  EXPECT_EQ(a.parent_path(), data_ / "games");
  EXPECT_EQ(a.filename().string().size(), 16u);
  EXPECT_EQ(StateDir("", game_), game_ / ".launcher");
}

// Earlier builds kept one state for every spelling of a folder, under its lower-cased path.
TEST_F(StateTest, TakesOverTheSharedStateOnlyForItsOwnFolder) {
  // The cases need "Game" and "game" to exist side by side, which is impossible where both name
  // one folder.
  if (platform::ignoresCase(root_)) GTEST_SKIP() << "this file system ignores letter case";
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // existing, each with its own Data/a.txt
    std::string describes;             // the folder whose files the state recorded; "" none
    std::string asks;
    bool adopted;
  };
  // With one file recorded, describes needs that file to match. In the second case the state holds
  // the time of game/Data/a.txt, so Game gets 0 matches out of 1, and the other spelling exists:
  // no takeover. With nothing recorded there is no match either, so the result depends on whether
  // a second spelling exists.
  const Case cases[] = {
      {"its own state", {"Game"}, "Game", "Game", true},
      {"the other spelling's state", {"Game", "game"}, "game", "Game", false},
      {"lower case, the other spelling's state", {"Game", "game"}, "Game", "game", false},
      {"lower case, its own state", {"Game", "game"}, "game", "game", true},
      {"nothing recorded, one spelling", {"Game"}, "", "Game", true},
      {"nothing recorded, two spellings", {"Game", "game"}, "", "Game", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    std::int64_t t = 1'700'000'000;
    for (const auto& f : c.folders) {
      fs::path file = root_ / f / "Data" / "a.txt";
      put(file, "content of " + f);
      // Both contents are 15 bytes long, so size cannot tell the files apart. The times can: the
      // first folder gets t + 100, the second t + 200.
      fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(t += 100)));
    }
    state s;
    s.ID = "ardenfall";
    s.Version = "1.0";
    if (!c.describes.empty()) {
      fs::path file = root_ / c.describes / "Data" / "a.txt";
      std::error_code ec;
      auto info = platform::fileInfo(file, ec);
      ASSERT_FALSE(ec);
      s.Files["data/a.txt"] = {info.size, info.modNs, std::string(64, 'a')};
      s.Managed = {"Data/a.txt"};
    }
    // Rebuilds the shared name by hand: the whole path lower-cased, without the "exact:" prefix
    // that StateDir adds on such a file system.
    fs::path shared =
        data_ / "games" / crypto::sha256Hex(toLower((root_ / "game").string())).substr(0, 16);
    ASSERT_FALSE(saveStateFile(shared, encodeState(s)));

    state got = loadStateFor(data_, root_ / c.asks, "ardenfall");
    EXPECT_EQ(got.Version, c.adopted ? "1.0" : "");
    // Takeover renames the whole folder, so the shared one disappears; a refusal leaves it in
    // place for the spelling it belongs to.
    EXPECT_EQ(fs::exists(shared), !c.adopted);
    if (c.adopted) {
      EXPECT_TRUE(fs::exists(StateDir(data_, root_ / c.asks) / "state.json"));
    }
  }
}

TEST_F(StateTest, SaveKeepsGenerationAndTornFileFallsBack) {
  fs::path dir = StateDir(data_, game_);
  state s = sample();
  ASSERT_FALSE(saveStateFile(dir, encodeState(s)));
  s.Seq = 8;
  // The second save first copies the existing state.json to .bak, so the backup holds Seq 7 and
  // the new file Seq 8.
  ASSERT_FALSE(saveStateFile(dir, encodeState(s)));
  EXPECT_EQ(loadState(dir).Seq, 8);
  // a torn write: the newest file cut in the middle
  std::string full = get(dir / "state.json");
  // Half of the text is an unclosed JSON object, so decoding fails and loadState turns to the
  // backup.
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
  // A null list is cleared rather than rejected, and the unknown array is skipped whole without
  // failing the decode.
  put(dir / "state.json", R"({"id":"x","managed":null,"extra":[1],"complete":true})");
  state s = loadState(dir);
  EXPECT_EQ(s.ID, "x");
  EXPECT_TRUE(s.Managed.empty());
  EXPECT_TRUE(s.Complete);
}

// The state is read from the reader's events; for any text it must give what the general
// value tree and binder give: the same record, and the same verdict.
TEST(StateDecode, AgreesWithTheGeneralBinder) {
  const std::string h(64, 'c');
  // The texts cover name case, duplicates, nulls, wrong kinds, trailing text, broken UTF-8, NUL
  // bytes, lone surrogates and nesting. For example, the repeated "a" under "files" ends with Size
  // 0 and Mod 2, because a duplicate replaces the entry whole, while the second "files" adds "b"
  // beside it. The explicit lengths 11 and 12 keep the NUL bytes in the strings. The last three
  // nest 600, 512 and 511 levels, counting the outer object.
  const std::vector<std::string> docs = {
      encodeState(sample()),
      encodeState(state{}),
      R"({"files":{"b":{"s":1,"m":2,"h":"x"},"a":{"s":3,"m":4,"h":"y"},"c":{"s":5}}})",
      R"({"ID":"up","Files":{"k":{"S":9,"M":8,"H":"z"}},"MANAGED":["A"],"Complete":true})",
      R"({"id":"one","id":"two","seq":1,"seq":2})",
      R"({"files":{"a":{"s":1},"a":{"m":2}},"files":{"b":{"h":"q"}}})",
      R"({"managed":["a"],"managed":["b","c"]})",
      R"({"fetches":{"a":1,"a":2,"b":null},"fetches":{"c":3}})",
      R"({"files":null,"managed":null,"fetches":null,"id":null,"seq":null,"complete":null})",
      R"({"files":{"a":null,"b":{"s":null,"m":null,"h":null}}})",
      R"({"extra":{"x":[1,{"y":[]}],"z":null},"other":[[],{}],"id":"kept"})",
      R"({"files":{"a":{"s":1,"unknown":{"deep":[1,2]},"h":"v"}}})",
      R"({"complete":"yes","id":"after"})",
      R"({"seq":1.5,"files":{"a":{"s":"big","m":2,"h":"w"}},"version":"v"})",
      R"({"seq":1e3})",
      R"({"seq":99999999999999999999})",
      R"({"seq":-4})",
      R"({"files":{"a":5,"b":[1],"c":{"s":7}}})",
      R"({"files":[1,2],"managed":{"a":1},"fetches":"x","id":7})",
      R"({"managed":["a",null,3,{"b":1},["c"],"d"]})",
      R"({"fetches":{"a":"x","b":true,"c":4}})",
      R"({"id":"x","version":false,"mode":[]})",
      R"(["not","a","record"])",
      R"("text")",
      R"(42)",
      "null",
      "  {\"id\":\"spaced\"}\n\t ",
      R"({"id":"x"} trailing)",
      R"({"id":"x"}{"id":"y"})",
      R"({"id":"x")",
      R"({"files":{"a":{"s":1,"m":2,"h":")" + h + R"("}}},)",
      "",
      "   ",
      "garbage",
      "{\"id\":\"bad \xff utf-8\"}",
      "{\"id\":\"overlong \xc0\xaf\"}",
      "{\"id\":\"surrogate \xed\xa0\x80\"}",
      "{\"id\":\"past the last \xf4\x90\x80\x80\"}",
      "{\"id\":\"ok \xe2\x82\xac \xf0\x9f\x98\x80 \xed\x9f\xbf \xf4\x8f\xbf\xbf\"}",
      "{\"id\":\"cut \xe2\x82",
      "{\"extra\xe2\x82\":1}",
      "{\"id\":\"x\"}\xc3",
      std::string("{\"id\":\"x\"}\0", 11),
      std::string("{\"id\":\"a\0b\"}", 12),
      R"({"id":"\u00e9\ud83d\ude00","files":{"Caf\u00c9/x":{"s":1}}})",
      R"({"id":"\udf4a","version":"a\udc00b","mode":"\udc00\udc00","managed":["\udfff"],)"
      R"("files":{"x":{"h":"\udc00"}}})",
      R"({"id":"\ud800 alone"})",
      R"({"files":{"a\udc00b":{"s":1},"a\udc01b":{"s":2}},"fetches":{"\udfff":3}})",
      std::string(600, '[') + std::string(600, ']'),
      R"({"extra":)" + std::string(511, '[') + std::string(511, ']') + "}",
      R"({"extra":)" + std::string(510, '[') + std::string(510, ']') + "}",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 200));
    state got, want;
    // decodeState takes its text by value and unescapes inside that copy, so doc reaches
    // json::parse unchanged.
    bool gotOk = decodeState(doc, got);
    auto tree = json::parse(doc);
    // When parsing fails, want stays at its defaults, which requires decodeState to leave got
    // untouched as well.
    bool wantOk = tree && !json::bind(*tree, want).failed();
    EXPECT_EQ(gotOk, wantOk);
    // The fields are compared even when both verdicts are false: {"complete":"yes","id":"after"}
    // fails on its first member, yet ID must still read "after".
    EXPECT_EQ(got.ID, want.ID);
    EXPECT_EQ(got.Seq, want.Seq);
    EXPECT_EQ(got.Files, want.Files);
    EXPECT_EQ(got.Managed, want.Managed);
    EXPECT_EQ(got.Version, want.Version);
    EXPECT_EQ(got.Complete, want.Complete);
    EXPECT_EQ(got.Fetches, want.Fetches);
    EXPECT_EQ(got.Mode, want.Mode);
  }
}

TEST_F(StateTest, MigratesLegacyStateOfThisServer) {
  state legacy = sample();
  put(game_ / ".launcher" / "state.json", encodeState(legacy));
  put(game_ / ".launcher" / "state.json.bak", "{}");
  put(game_ / ".launcher" / "lists" / "abc.json", "{}");
  fs::create_directories(game_ / ".launcher" / "tmp");
  // The server id matches and the data folder has no state yet, so the legacy one is written there
  // first. The old files, the lists and the empty tmp folder go next, which leaves .launcher empty
  // and removable.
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
  // The recorded ID is neither empty nor "other", so nothing is moved and the result is the empty
  // state of the data folder.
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
  // A state without an ID counts as ready for whichever server asks, as long as Complete is set.
  EXPECT_EQ(Ready(data_, game_, "ardenfall"), std::make_pair(std::string("3"), true));
  // HasState looks at ID, Files and Managed; Version, Complete and Mode alone do not count.
  EXPECT_FALSE(HasState(data_, game_, "ardenfall"));
  EXPECT_EQ(StateMode(data_, game_, "ardenfall"), "patch");
  s.ID = "other";
  ASSERT_FALSE(saveStateFile(StateDir(data_, game_), encodeState(s)));
  EXPECT_FALSE(Ready(data_, game_, "ardenfall").second);
  // HasState does not compare the ID of a state already in the data folder, so another server's
  // state counts here although Ready refuses it.
  EXPECT_TRUE(HasState(data_, game_, "ardenfall"));
}

TEST_F(StateTest, WriteAtomicLeavesNoTmpOnFailure) {
  fs::path p = root_ / "x.json";
  ASSERT_FALSE(writeAtomic(p, "one"));
  EXPECT_EQ(get(p), "one");
  // The folder inside makes the tmp path non-empty, so the cleanup after the failed write cannot
  // remove it and clear the way.
  fs::create_directories(root_ / "dir.json.tmp" / "blocker");  // tmp path is a folder
  EXPECT_TRUE(writeAtomic(root_ / "dir.json", "x"));
  EXPECT_FALSE(fs::exists(root_ / "dir.json"));
}

TEST_F(StateTest, PrepareProbesTheFolder) {
  ASSERT_FALSE(prepareFolder(game_ / "sub"));
  EXPECT_FALSE(fs::exists(game_ / "sub" / ".qvwrite-probe"));

  // A probe name taken by a link to another file, or by a probe a crash left: the folder is
  // still writable, the link goes and its target keeps every byte.
#ifndef _WIN32  // making a symbolic link takes a privilege on Windows (no MinGW call either)
  put(root_ / "elsewhere.txt", "the player's file");
  fs::create_symlink(root_ / "elsewhere.txt", game_ / "sub" / ".qvwrite-probe");
  ASSERT_FALSE(prepareFolder(game_ / "sub"));
  EXPECT_EQ(get(root_ / "elsewhere.txt"), "the player's file");
  // symlink_status examines the link itself instead of following it to elsewhere.txt, which still
  // exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "sub" / ".qvwrite-probe")));
#endif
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
  // Without the write bit the existing folder still passes create_directories, so the error has to
  // come from creating the probe.
  fs::permissions(game_, fs::perms::owner_read | fs::perms::owner_exec);
  Error e = prepareFolder(game_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.key(), "err.no_write");
  // The arguments alternate name and value, so index 1 is the path that follows "dir".
  EXPECT_EQ(e.args()[1].str(), game_.string());
}

TEST_F(StateTest, DropTmpKeepsOtherLauncherFiles) {
  put(tmpDirOf(game_) / "a.part", "x");
  dropTmpOf(game_);
  EXPECT_FALSE(fs::exists(game_ / ".launcher"));
  put(tmpDirOf(game_) / "a.part", "x");
  put(game_ / ".launcher" / "lists" / "l.json", "x");
  // tmp goes with its content, but .launcher is removed without recursion, so the remaining lists
  // folder keeps it.
  dropTmpOf(game_);
  EXPECT_FALSE(fs::exists(tmpDirOf(game_)));
  EXPECT_TRUE(fs::exists(game_ / ".launcher" / "lists" / "l.json"));
}

}  // namespace
}  // namespace qv::updater
