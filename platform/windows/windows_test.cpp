// Windows file, process and system semantics of the platform layer, with real child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/base/paths.h"
#include "platform/disk.h"
#include "platform/file.h"
#include "platform/fileinfo.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/oserror.h"
#include "platform/process.h"
#include "platform/programs.h"
#include "platform/proxy.h"
#include "platform/session.h"
#include "platform/volume.h"
#include "platform/windows/elevate.h"
#include "platform/windows/win.h"

#include <shellapi.h>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child program is built beside this test.
const fs::path kChild = executablePath(nullptr).parent_path() / "qv_testchild.exe";

// Wine's ntdll exports its version; Windows' does not.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qv-win-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (DWORD pid : pids_) kill(pid);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool waitFor(const fs::path& p) {
    for (int i = 0; i < 300; ++i) {
      if (fs::exists(p)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  static void kill(DWORD pid) {
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
      ::TerminateProcess(h, 1);
      ::WaitForSingleObject(h, 10000);
      ::CloseHandle(h);
    }
  }
  // Starts the test child with the arguments; returns its process id.
  DWORD spawn(const fs::path& exe, const std::vector<std::string>& args) {
    std::wstring cmd = win::quoteArg(exe.native());
    for (const auto& a : args) cmd += L" " + win::quoteArg(win::wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi))
      return 0;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    pids_.push_back(pi.dwProcessId);
    return pi.dwProcessId;
  }
  // The lines that the child's "args" mode wrote: pid, working folder, arguments.
  static std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read(p));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  fs::path dir_;
  std::vector<DWORD> pids_;
};

// The deletion rule: a file that another process holds open without delete sharing cannot be
// deleted or replaced, and the failure reads as a sharing violation (busy), not access denied.
// While reading and writing stay shared it is not locked in the plan's sense (only its deletion
// fails); held with no sharing at all, it is.
TEST_F(WindowsTest, FileHeldWithoutDeleteSharingIsLocked) {
  struct Case {
    const char* share;  // what the holder shares: "rw" (no delete) or "none"
    bool locked;
  } cases[] = {{"rw", false}, {"none", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    fs::path f = dir_ / (std::string(c.share) + ".pak"),
             ready = dir_ / (std::string(c.share) + ".ready");
    std::ofstream(f) << "x";
    ASSERT_FALSE(fileLocked(f));
    ASSERT_NE(spawn(kChild, {"hold", pathUtf8(f), pathUtf8(ready), c.share}), 0u);
    ASSERT_TRUE(waitFor(ready));

    EXPECT_EQ(fileLocked(f), c.locked);
    std::error_code ec = removeFile(f);
    EXPECT_EQ(windowsErrorNumber(ec), 32) << ec.message();
    std::ofstream(dir_ / "new.pak") << "y";
    ec = renameReplace(dir_ / "new.pak", f);
    if (underWine())  // Wine refuses the replacement as access denied
      EXPECT_TRUE(windowsErrorNumber(ec) == 32 || windowsErrorNumber(ec) == 5) << ec.message();
    else
      EXPECT_EQ(windowsErrorNumber(ec), 32) << ec.message();
    if (!c.locked) EXPECT_EQ(read(f), "x");

    kill(pids_.back());
    EXPECT_FALSE(fileLocked(f));
    ec = removeFile(f);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(f));
  }
  EXPECT_FALSE(fileLocked(dir_ / "missing"));
  EXPECT_FALSE(removeFile(dir_ / "missing"));  // already gone counts as deleted
}

// Our own reader shares delete, so the running launcher's executable can be renamed under it.
TEST_F(WindowsTest, OpenForReadingLetsOthersRenameAndDelete) {
  fs::path f = dir_ / "launcher.exe";
  std::ofstream(f, std::ios::binary) << "MZ payload";
  auto file = File::openRead(f);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_FALSE(fileLocked(f));
  std::error_code ec;
  fs::rename(f, dir_ / "launcher.exe.old", ec);
  EXPECT_FALSE(ec) << ec.message();
  char buf[2] = {};
  auto n = file->readAt(buf, 2, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "MZ");
  EXPECT_TRUE(is(File::openRead(dir_ / "launcher.exe").error(), errNotExist()));
  EXPECT_FALSE(File::openRead(dir_).has_value());
}

TEST_F(WindowsTest, RunningLauncherCanBeRenamedAndReplaced) {
  fs::path exe = dir_ / "launcher.exe";
  fs::copy_file(kChild, exe);
  ASSERT_NE(spawn(exe, {"args", (dir_ / "out").string()}), 0u);
  ASSERT_TRUE(waitFor(dir_ / "out"));
  std::error_code ec;
  EXPECT_FALSE(fs::remove(exe, ec));  // a running image cannot be deleted
  fs::rename(exe, dir_ / "launcher.exe.old", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(writeFileSynced(exe, "new build").message().empty());
  EXPECT_EQ(read(exe), "new build");
  // Still found running in its folder, under the name the system kept for it (Wine keeps the
  // name it started with).
  EXPECT_TRUE(programRunningIn(dir_, {".old", ".exe"}));
}

// A game in a folder with Cyrillic letters starts with its arguments intact, in its folder, and
// is found running there whatever the letter case of the folder's spelling.
TEST_F(WindowsTest, GameStartsFromNonAsciiFolderWithArgumentsIntact) {
  fs::path game = dir_ / fs::path(win::wide("Игры Ёж ü")) / "bin";
  fs::create_directories(game);
  fs::path exe = game / "Game.exe";
  fs::copy_file(kChild, exe);
  fs::path out = dir_ / "args.txt";
  const std::vector<std::string> args = {
      "two words", "quote\"inside",           "trailing\\", "tab\there",
      "",          "-connect=127.0.0.1:7777", "Привет"};
  std::vector<std::string> all = {"args", out.string()};
  all.insert(all.end(), args.begin(), args.end());
  Error e = startDetached(exe, all, game);
  ASSERT_FALSE(e) << e.message();
  ASSERT_TRUE(waitFor(out));
  auto got = lines(out);
  ASSERT_EQ(got.size(), 2 + args.size());
  pids_.push_back(static_cast<DWORD>(std::stoul(got[0])));
  EXPECT_TRUE(samePath(got[1], win::utf8(game.native()))) << got[1];
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), args);

  EXPECT_TRUE(programRunningIn(game, {".exe"}));
  std::wstring upper = game.native();
  ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  EXPECT_TRUE(programRunningIn(fs::path(upper), {".exe"}));
  EXPECT_TRUE(programRunningIn(game.generic_wstring(), {".exe"}));
  EXPECT_FALSE(programRunningIn(game, {".bin"}));
  EXPECT_FALSE(programRunningIn(game.parent_path(), {".exe"}));
  kill(pids_.back());
  EXPECT_FALSE(programRunningIn(game, {".exe"}));
}

TEST_F(WindowsTest, StartFailureNamesTheProgram) {
  Error e = startDetached(dir_ / "missing.exe", {}, dir_);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("missing.exe"), std::string::npos) << e.message();
}

// The elevation path: the shell's "runas" verb with the arguments quoted by the same rules.
TEST_F(WindowsTest, ElevatedStartKeepsArguments) {
  fs::path exe = dir_ / "game.exe";
  fs::copy_file(kChild, exe);
  fs::path out = dir_ / "elevated.txt";
  const std::vector<std::string> args = {"args", out.string(), "a b", "c\"d", "e\\\\\"f\\", ""};
  Error e = win::runElevated(exe, args, dir_);
  if (e && e.message().find("1155") != std::string::npos)
    GTEST_SKIP() << "this Wine has no handler for the runas verb: " << e.message();
  ASSERT_FALSE(e) << e.message();
  ASSERT_TRUE(waitFor(out));
  auto got = lines(out);
  ASSERT_EQ(got.size(), 2 + args.size() - 2);
  pids_.push_back(static_cast<DWORD>(std::stoul(got[0])));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
            std::vector<std::string>(args.begin() + 2, args.end()));
}

// Only a program itself is elevated: a script or document would be run by whatever its type is
// associated with.
TEST_F(WindowsTest, ElevationRefusesAnythingButAProgram) {
  std::ofstream(dir_ / "run.bat") << "echo hi > \"" << (dir_ / "ran").string() << "\"\n";
  for (const fs::path& p : {dir_ / "run.bat", fs::path("game.exe"), dir_ / "absent.exe"}) {
    Error e = win::runElevated(p, {}, dir_);
    EXPECT_TRUE(e) << p.string();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST(WindowsQuoting, ArgumentsRoundTripThroughTheSystemParser) {
  const std::vector<std::string> cases = {
      "plain",  "two words", "",         "a\"b",  "\\\\server\\share\\",
      "ends\\", "\\\"",      "x\\\\\"y", "tab\tx"};
  for (const auto& c : cases) {
    std::wstring line = L"prog " + win::quoteArg(win::wide(c));
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_EQ(argc, 2) << c;
    EXPECT_EQ(win::utf8(argv[1]), c);
    ::LocalFree(argv);
  }
}

// Paths past MAX_PATH work through the platform's file calls.
TEST_F(WindowsTest, PathLongerThan260Characters) {
  fs::path deep = dir_;
  while (deep.native().size() < 300) deep /= std::wstring(40, L'd');
  ASSERT_TRUE(::CreateDirectoryW(win::longPath(dir_).c_str(), nullptr) ||
              ::GetLastError() == ERROR_ALREADY_EXISTS);
  // Create each level through the long form, as the system requires past MAX_PATH.
  fs::path at = dir_;
  for (const auto& part : fs::relative(deep, dir_)) {
    at /= part;
    ASSERT_TRUE(::CreateDirectoryW(win::longPath(at).c_str(), nullptr) ||
                ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  fs::path f = deep / "file.bin";
  ASSERT_GT(f.native().size(), 260u);
  Error e = writeFileSynced(f, "long path data");
  ASSERT_FALSE(e) << e.message();
  std::error_code ec;
  FileInfo fi = fileInfo(f, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(fi.regular);
  EXPECT_EQ(fi.size, 14);
  auto file = File::openRead(f);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->size().value_or(0), 14u);
  file->close();
  EXPECT_GT(diskFree(f), 0);
  EXPECT_FALSE(volumeOf(f).empty());
  EXPECT_FALSE(fileLocked(f));
  hide(f);
  EXPECT_TRUE(::GetFileAttributesW(win::longPath(f).c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(::DeleteFileW(win::longPath(f).c_str()));
}

// NTFS names ignore letter case: another spelling is the same file and the same folder.
TEST_F(WindowsTest, CaseInsensitiveNames) {
  std::ofstream(dir_ / "Data.PAK") << "abc";
  std::error_code ec;
  FileInfo fi = fileInfo(dir_ / "data.pak", ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(fi.size, 3);
  EXPECT_TRUE(samePath("C:\\Games\\Ardenfall", "c:/games/ARDENFALL"));
  EXPECT_TRUE(samePath("C:\\Игры", "c:\\игры"));
  EXPECT_FALSE(samePath("C:\\Games\\A", "C:\\Games\\B"));
  // A second file of another spelling is the first one.
  std::ofstream(dir_ / "DATA.pak") << "defg";
  EXPECT_EQ(read(dir_ / "Data.PAK"), "defg");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(WindowsTest, FileInfoOfMissingPaths) {
  std::ofstream(dir_ / "file") << "x";
  for (const fs::path& p : {dir_ / "none", dir_ / "none" / "x", dir_ / "file" / "x"}) {
    std::error_code ec;
    fileInfo(p, ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << p.string() << ": " << ec.message();
  }
  std::error_code ec;
  FileInfo fi = fileInfo(dir_, ec);
  EXPECT_TRUE(fi.dir);
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  fi = fileInfo(dir_ / "file", ec);
  EXPECT_LT(std::llabs(fi.modNs - now), 600'000'000'000LL);
}

class ProxyKey : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  void SetUp() override {
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    for (const wchar_t* v : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"})
      ::RegDeleteValueW(key_, v);
    ::RegCloseKey(key_);
  }
  void set(const wchar_t* name, const std::wstring& v) {
    ::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                     static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  void enable(DWORD on) {
    ::RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                     sizeof on);
  }
  HKEY key_ = nullptr;
};

TEST_F(ProxyKey, ReadsTheCurrentUsersInternetSettings) {
  for (const wchar_t* v : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"})
    ::RegDeleteValueW(key_, v);
  EXPECT_FALSE(systemProxySettings().Enable);

  enable(1);
  set(L"ProxyServer", L"http=127.0.0.1:3128;https=127.0.0.1:3129");
  set(L"ProxyOverride", L"*.local;<local>;intranet");
  ProxySettings s = systemProxySettings();
  EXPECT_TRUE(s.Enable);
  EXPECT_EQ(s.Server, "http=127.0.0.1:3128;https=127.0.0.1:3129");
  EXPECT_EQ(s.Override, "*.local;<local>;intranet");

  enable(0);
  EXPECT_FALSE(systemProxySettings().Enable);
  EXPECT_EQ(systemProxySettings().Server, "http=127.0.0.1:3128;https=127.0.0.1:3129");
}

TEST(WindowsSession, NamesAndFolders) {
  EXPECT_EQ(processId(), static_cast<std::int64_t>(::GetCurrentProcessId()));
  EXPECT_EQ(pathSeparator(), '\\');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QV_TEST_VALUE", L"Привет"));
  EXPECT_EQ(env("QV_TEST_VALUE"), "Привет");
  ::SetEnvironmentVariableW(L"QV_TEST_VALUE", nullptr);
  EXPECT_EQ(env("QV_TEST_VALUE"), "");

  wchar_t old[MAX_PATH] = {};
  DWORD had = ::GetEnvironmentVariableW(L"USERPROFILE", old, MAX_PATH);
  for (auto [value, want] :
       {std::pair{L"C:\\Users\\Игорь\\", "C:\\Users\\Игорь"}, std::pair{L"C:\\", ""}}) {
    ::SetEnvironmentVariableW(L"USERPROFILE", value);
    EXPECT_EQ(profileDir(), want);
  }
  ::SetEnvironmentVariableW(L"USERPROFILE", had ? old : nullptr);

  for (const auto& l : uiLanguages()) EXPECT_FALSE(l.empty());
  EXPECT_FALSE(appDataDir().empty());
  auto localNow = localTime(std::chrono::system_clock::now());
  EXPECT_GE(localNow.year, 2024);
}

TEST(WindowsFolders, DrivesAndKnownFolders) {
  EXPECT_TRUE(isVolumeRoot("C:\\"));
  EXPECT_TRUE(isVolumeRoot("C:/"));
  EXPECT_FALSE(isVolumeRoot(fs::temp_directory_path()));
  EXPECT_FALSE(volumeMissing(fs::temp_directory_path()));
  EXPECT_FALSE(volumeMissing("relative\\folder"));
  // A drive letter that no volume uses.
  DWORD drives = ::GetLogicalDrives();
  for (int i = 25; i >= 3; --i) {
    if (drives & (1u << i)) continue;
    std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\Games\\Ardenfall";
    EXPECT_TRUE(volumeMissing(root)) << root;
    break;
  }
  wchar_t old[64] = {};
  DWORD had = ::GetEnvironmentVariableW(L"SystemDrive", old, 64);
  ::SetEnvironmentVariableW(L"SystemDrive", L"D:");
  EXPECT_EQ(gamesFolder(), fs::path(L"D:\\Games"));
  ::SetEnvironmentVariableW(L"SystemDrive", had ? old : nullptr);
  for (const auto& f : systemFolders()) EXPECT_TRUE(f.is_absolute()) << f.string();
  EXPECT_TRUE(knownFolder(KnownFolder::Desktop).is_absolute());
}

TEST(WindowsVolume, DriveLettersAndSeekPenalty) {
  std::string v = volumeOf(fs::temp_directory_path() / "not" / "yet");
  ASSERT_EQ(v.size(), 2u) << v;
  EXPECT_EQ(v[1], ':');
  EXPECT_EQ(volumeOf(fs::temp_directory_path()), v);
  for (const char* other : {"", "\\\\server\\share", "Volume{1234}", "CC:"})
    EXPECT_TRUE(seekPenalty(other)) << other;
  (void)seekPenalty(v);  // either answer: the device decides
}

TEST(WindowsPower, KeepAwakeReleasesOnce) {
  auto release = inhibitSleep("Game update download");
  ASSERT_TRUE(release);
  release();
  release();
}

}  // namespace
}  // namespace qv::platform
