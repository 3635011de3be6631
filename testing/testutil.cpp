/*
 * Starts programs for the tests and keeps their scratch files, with a Windows half on
 * CreateProcessW and a POSIX half on posix_spawn behind the same functions. runProgram reads a
 * pipe until the output ends and then collects the exit, so it blocks; Child returns at once and
 * leaves the end to kill() and wait(). Both POSIX paths start through spawn(), while the two
 * Windows ones build their command lines themselves. Child's state turns on handle_, 0 when the
 * start failed, and waited_, set once the exit has been collected.
 */
#include "testing/testutil.h"

#ifdef _WIN32
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <map>
#include <random>

#include "platform/windows/win.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace qv::testing {

#ifdef _WIN32
namespace win = qv::platform::win;

// The new environment is built in a map keyed by upper-case name, so a variable from env replaces
// the inherited one whatever its case, and the block comes out sorted by name.
Result runProgram(const std::string& exe, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, bool withStderr,
                  std::chrono::seconds /*limit*/) {
  Result r;
  // This environment with the extra variables, names compared without regard to case.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> vars;
  auto key = [](std::wstring n) {
    if (!n.empty()) ::CharUpperBuffW(n.data(), static_cast<DWORD>(n.size()));
    return n;
  };
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring e = p;
      // The search starts at 1 because Windows keeps entries whose name itself begins with an
      // equals sign: "=C:=C:\dir" splits at index 3 into "=C:" and "C:\dir".
      std::size_t eq = e.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      vars[key(e.substr(0, eq))] = {e.substr(0, eq), e.substr(eq + 1)};
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : env) vars[key(win::wide(k))] = {win::wide(k), win::wide(v)};
  std::wstring block;
  for (const auto& [k, nv] : vars) block += nv.first + L"=" + nv.second + L'\0';
  // Each entry ends in a zero; this extra one ends the whole block.
  block += L'\0';

  // The handles are made inheritable for the child. The read end is taken back out of inheritance
  // below, as only this process reads.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = withStderr ? writeEnd : nul;
  std::wstring app = std::filesystem::path(win::wide(exe)).make_preferred().native();
  // Argument 0 is the program itself, quoted like the others so that a path with spaces stays one
  // argument.
  std::wstring cmd = win::quoteArg(app);
  for (const auto& a : args) cmd += L" " + win::quoteArg(win::wide(a));
  PROCESS_INFORMATION pi{};
  // Wine, busy with other tests' processes, now and then fails a start that works a moment
  // later; a program that is not there fails at once.
  BOOL ok = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    if (attempt) ::Sleep(500);
    // CreateProcessW may write into the command line, hence data() on a string of our own. The
    // Unicode flag must go with the wide environment block.
    ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
    error = ok ? 0 : ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
  }
  ::CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!ok) {
    ::CloseHandle(readEnd);
    // 127 is what a shell gives for a command it cannot find; the POSIX half gives the same.
    r.status = 127;
    r.out = "CreateProcess failed with error " + std::to_string(error);
    return r;
  }
  // ReadFile fails once the last write handle is gone. That is why this process closed its own
  // before the loop; with it open the loop would never end. Reading before waiting also keeps a
  // child with much output from blocking on a full pipe.
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) r.out.append(buf, n);
  ::CloseHandle(readEnd);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  r.status = static_cast<int>(code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // The C runtime writes "\r\n" on Windows; the tests compare lines.
  std::string out;
  // Only a "\r" right before "\n" is dropped: "a\r\nb\rc" becomes "a\nb\rc".
  for (std::size_t i = 0; i < r.out.size(); ++i)
    if (!(r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n')) out += r.out[i];
  r.out = std::move(out);
  return r;
}

namespace {
// The exit code kill() gives the process, by which wait() recognises that end.
constexpr UINT kKillStatus = 0xDEAD;
}

// Each early return leaves handle_ at 0, which the other methods take as no child.
Child::Child(const std::string& exe, const std::vector<std::string>& args,
             const std::filesystem::path& out) {
  std::wstring app = std::filesystem::path(win::wide(exe)).make_preferred().native();
  std::wstring cmd = win::quoteArg(app);
  for (const auto& a : args) cmd += L" " + win::quoteArg(win::wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!out.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Sharing for reading lets a test look at the output while the child still writes it.
    file = ::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &sa,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = file;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  // Handles are inherited only when there is an output file to pass on. The child then has its own
  // copy, so ours is closed whether or not the start worked.
  BOOL ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr,
                             file != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &si, &pi);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (!ok) return;
  ::CloseHandle(pi.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
}

Child::~Child() {
  if (!handle_) return;
  // A child already waited for has ended, so only its handle is left to close.
  if (!waited_) {
    kill();
    wait();
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// True until wait() has collected the exit, even if the child has meanwhile ended by itself; the
// system is not asked.
bool Child::running() const {
  return handle_ && !waited_;
}

void Child::kill() {
  if (running() && ::TerminateProcess(reinterpret_cast<HANDLE>(handle_), kKillStatus))
    killed_ = true;
}

int Child::wait() {
  if (!handle_) return -1;
  if (!waited_) {
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code);
    // Both conditions count: a child that exited by itself with 3 just before the kill still gives
    // 3, not kKilled.
    status_ = killed_ && code == kKillStatus ? kKilled : static_cast<int>(code);
    waited_ = true;
  }
  return status_;
}
#else

// Returns without waiting; the caller must collect the pid with waitpid. s.out stays the caller's
// to close.
int spawn(const Spawn& s) {
  // Everything is built here, in the parent: the child only execs.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    std::string_view key = kv.substr(0, kv.find('='));
    // An inherited variable named in env is left out here, so the child never sees two entries of
    // one name.
    bool replaced = std::ranges::any_of(s.env, [&](const auto& p) { return p.first == key; });
    if (!replaced) vars.emplace_back(kv);
  }
  for (const auto& [k, v] : s.env)
    if (!(s.emptyRemoves && v.empty())) vars.push_back(k + "=" + v);
  // Pointers are taken only after vars is complete: a later push_back could move the strings and
  // leave them dangling. The same holds for all and argv below.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{s.exe};
  all.insert(all.end(), s.args.begin(), s.args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (s.out >= 0) {
    // The copy made by dup2 has no close-on-exec flag, so descriptors 1 and 2 survive the exec
    // while a close-on-exec s.out itself does not.
    posix_spawn_file_actions_adddup2(&fa, s.out, 1);
    if (s.withStderr) posix_spawn_file_actions_adddup2(&fa, s.out, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (s.ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose number is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno, and takes the path as given,
  // without a search of PATH.
  if (::posix_spawn(&pid, s.exe.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

Result runProgram(const std::string& exe, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, bool withStderr,
                  std::chrono::seconds limit) {
  Result r;
  int fds[2];
  // Close-on-exec, so no other child started meanwhile holds the write end open.
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  pid_t pid =
      spawn({.exe = exe, .args = args, .env = env, .out = fds[1], .withStderr = withStderr});
  // With this copy open, read would never report the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    r.status = 127;
    return r;
  }
  // One fixed deadline for the whole output, so a program that keeps printing cannot push it back.
  // A limit of 0 skips poll and blocks in read.
  auto until = std::chrono::steady_clock::now() + limit;
  bool late = false;
  char buf[4096];
  for (;;) {
    if (limit.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      // A negative time-out would make poll wait for ever, so a deadline already past counts as
      // not ready. Less than a full millisecond left is cut to 0 and ends the wait too.
      int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        late = true;
        break;
      }
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (late) {
    ::kill(pid, SIGKILL);
    r.out += "\n[no end after " + std::to_string(limit.count()) + " s: killed]\n";
  }
  int st = 0;
  // The killed child is collected as well, so no zombie stays. Exit code 3 gives 3; an end by
  // signal, or being late, gives -1.
  waitpid(pid, &st, 0);
  r.status = !late && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

Child::Child(const std::string& exe, const std::vector<std::string>& args,
             const std::filesystem::path& out) {
  int fd = -1;
  if (!out.empty()) fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // withStderr stays false, so the child's errors go where the test's own go.
  pid_t pid = spawn({.exe = exe, .args = args, .out = fd});
  if (fd >= 0) ::close(fd);
  if (pid > 0) handle_ = pid;
}

Child::~Child() {
  if (handle_ && !waited_) {
    kill();
    wait();
  }
}

bool Child::running() const {
  return handle_ && !waited_;
}

void Child::kill() {
  // Until wait() collects it, an ended child keeps its pid as a zombie, so the signal cannot reach
  // another process that was given the same number.
  if (running()) ::kill(static_cast<pid_t>(handle_), SIGKILL);
}

int Child::wait() {
  if (!handle_) return -1;
  if (!waited_) {
    int st = 0;
    ::waitpid(static_cast<pid_t>(handle_), &st, 0);
    // Exit code 3 gives 3, SIGKILL gives kKilled and another signal its negative number, such as
    // -15 for SIGTERM. The result is stored because a pid can be collected only once.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st) == SIGKILL ? kKilled : -WTERMSIG(st);
    waited_ = true;
  }
  return status_;
}
#endif

Result qvpublish(const std::vector<std::string>& args) {
  return runProgram(QVPUBLISH, args);
}

TempDir::TempDir() {
#ifdef _WIN32
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    path_ = std::filesystem::temp_directory_path() / ("qvpublish-test-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory gives false for a folder that already exists, so a name in use leads to
    // another try.
    if (std::filesystem::create_directory(path_, ec)) return;
  }
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvpublish-test-XXXXXX").string();
  // mkdtemp makes the folder and fills in the X's inside tmpl, so p points into that string.
  char* p = mkdtemp(tmpl.data());
  path_ = p ? p : tmpl;
#endif
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw on a file it cannot remove, which in a destructor
  // would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& data) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  // The unnamed stream closes at the end of this statement, so the data has left its buffer before
  // the path is returned. Binary mode keeps "\n" as it is on Windows.
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

std::filesystem::path findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
#ifdef _WIN32
  const char sep = ';';
#else
  const char sep = ':';
#endif
  while (!rest.empty()) {
    auto end = rest.find(sep);
    std::string_view dir = rest.substr(0, end);
    // "/a::/b" gives "/a", an empty part that is skipped, and "/b"; after the last part rest is
    // empty and the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (dir.empty()) continue;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::path(std::string(dir)) / name;
    // The first match in PATH order wins. The name is used as given: no extension is added, and
    // the execute permission is not looked at.
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#ifdef _WIN32
bool makeShellLink(const std::filesystem::path& file, const std::filesystem::path& target,
                   const std::filesystem::path& icon) {
  // S_FALSE, for a thread already initialised in this mode, passes FAILED and needs its
  // CoUninitialize like S_OK.
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return false;
  bool ok = false;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
    link->SetPath(target.c_str());
    link->SetIconLocation(icon.c_str(), 0);
    IPersistFile* pf = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf)))) {
      ok = SUCCEEDED(pf->Save(file.c_str(), TRUE));
      // Both interfaces must be released before CoUninitialize, which may unload the code behind
      // them.
      pf->Release();
    }
    link->Release();
  }
  ::CoUninitialize();
  return ok;
}
#endif

}  // namespace qv::testing
