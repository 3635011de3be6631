#include "platform/fs.h"
#include "platform/session.h"

#include <gtest/gtest.h>

#include <fstream>
#ifndef _WIN32
#include <fcntl.h>
#endif
#include <sstream>
#include <vector>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(Fs, WriteFileSyncedReplacesContent) {
  fs::path dir =
      fs::temp_directory_path() / ("qv-platform-" + std::to_string(qv::platform::processId()));
  fs::remove_all(dir);  // process ids come again (Wine hands out the same few)
  fs::create_directories(dir);
  fs::path p = dir / "a.txt";
  ASSERT_FALSE(writeFileSynced(p, "first, longer"));
  ASSERT_FALSE(writeFileSynced(p, "second"));
  {
    std::ifstream in(p);  // closed before the folder goes: Windows keeps open files
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "second");
  }

  Error e = writeFileSynced(dir / "missing" / "b.txt", "x");
  ASSERT_TRUE(e);
  EXPECT_TRUE(hasKind(e, Kind::Disk));
  EXPECT_NE(e.message().find("open "), std::string::npos);
  EXPECT_TRUE(createEmpty(dir / "missing" / "c", 0644));
  EXPECT_FALSE(createEmpty(dir / "c", 0644));
  fs::remove_all(dir);
}

// The probe agrees with what the file system does with a name in other case, for a folder that
// exists and for one yet to be made below it.
TEST(Fs, IgnoresCaseAnswersAsTheFileSystemLooksUp) {
  fs::path dir = fs::temp_directory_path() /
                 ("qv-platform-case-" + std::to_string(qv::platform::processId())) / "Probe";
  fs::create_directories(dir);
  std::ofstream(dir / "name.txt") << "x";
  bool folds = fs::exists(dir / "NAME.TXT");
  EXPECT_EQ(ignoresCase(dir), folds);
  EXPECT_EQ(ignoresCase(dir / "not" / "yet"), folds);
  fs::remove_all(dir.parent_path());
}

// What already has the name is refused and left as it was: a link is not followed, a file not
// emptied.
TEST(Fs, CreateEmptyNeverTouchesWhatExists) {
  fs::path dir = fs::temp_directory_path() / ("qv-platform-excl-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  auto put = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  auto get = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  put(dir / "target", "precious");
  put(dir / "file", "kept");
  std::vector<const char*> names = {"file", "folder"};
#ifndef _WIN32
  // MinGW's library makes no symbolic links (Windows reserves them to a privilege).
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  names.insert(names.end(), {"link", "dangling"});
#endif
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Error e = createEmpty(dir / name, 0644);
    EXPECT_TRUE(e);
    EXPECT_TRUE(hasKind(e, Kind::Disk));
  }
  EXPECT_EQ(get(dir / "target"), "precious");
  EXPECT_EQ(get(dir / "file"), "kept");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));  // a dangling link creates nothing at its target
  fs::remove_all(dir);
}

TEST(Fs, PrivateFileIsTheOwnersAlone) {
  fs::path dir = fs::temp_directory_path() / ("qv-platform-priv-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path p = dir / "id";
  { std::ofstream(p) << "readable by all, and longer"; }
  fs::permissions(p, fs::perms::all);
  ASSERT_FALSE(writePrivateFile(p, "secret\n"));
  {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "secret\n");
  }
#ifndef _WIN32
  // Windows files have no mode bits; the profile folder's access rules apply.
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(fs::exists(dir / "id.tmp"));
  EXPECT_TRUE(writePrivateFile(dir / "missing" / "id", "x"));
  fs::remove_all(dir);
}

#ifndef _WIN32
// A stream the engine writes (a download, a new launcher build) must not leak into a child started
// meanwhile (WebKit's processes, the game): a child holding the write handle of a new build makes
// starting that build fail with "Text file busy".
TEST(Fs, StreamsAreNotInheritedByChildren) {
  fs::path p = fs::temp_directory_path() / ("qv-platform-cloexec-" + std::to_string(::getpid()));
  for (const char* mode : {"ab", "w+b", "rb"}) {
    SCOPED_TRACE(mode);
    std::error_code ec;
    std::FILE* f = openStream(p, mode, ec);
    ASSERT_TRUE(f) << ec.message();
    EXPECT_TRUE(::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC);
    std::fclose(f);
  }
  fs::remove(p);
}
#endif

}  // namespace
}  // namespace qv::platform
