// A watched child process: CreateProcessW, a wait on its handle, TerminateProcess; waitPID opens
// another process with SYNCHRONIZE only.

#include "platform/child.h"
#include "core/base/paths.h"
#include "platform/windows/win.h"

#include <windows.h>

#include <mutex>

namespace qv::platform {

namespace {

// One argument quoted the way CommandLineToArgvW reads it back.
void appendArg(std::wstring& cmd, const std::wstring& a) {
  if (!cmd.empty()) cmd += L' ';
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += a;
    return;
  }
  cmd += L'"';
  // Backslashes are special only in front of a quote, so each run is counted first and written
  // once the character after it is known.
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < a.size() && a[i] == L'\\') {
      ++slashes;
      ++i;
    }
    if (i == a.size()) {
      cmd.append(slashes * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      // Doubled backslashes stand for themselves and the extra one escapes the quote: \" becomes
      // \\\".
      cmd.append(slashes * 2 + 1, L'\\');
      cmd += L'"';
    } else {
      cmd.append(slashes, L'\\');
      cmd += a[i];
    }
  }
  cmd += L'"';
}

// Owns both handles. The wake event lets a stop request interrupt the wait on the process.
class Process final : public Child {
 public:
  Process(HANDLE process, DWORD pid, HANDLE wake) : process_(process), pid_(pid), wake_(wake) {}
  ~Process() override {
    CloseHandle(process_);
    CloseHandle(wake_);
  }
  std::int64_t pid() const override { return pid_; }
  std::optional<int> wait(std::stop_token st) override {
    // The event is manual-reset and may still be set from an earlier stopped wait. Reset it before
    // registering the callback, which runs at once if stop was already requested; the other order
    // would lose that signal.
    ResetEvent(wake_);
    std::stop_callback wakeUp(st, [this] { SetEvent(wake_); });
    HANDLE both[2] = {process_, wake_};
    for (;;) {
      // Exit is tested before stop, so a child that has already ended reports its code even when a
      // stop is requested too.
      if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (!GetExitCodeProcess(process_, &code)) return -1;
        return static_cast<int>(code);
      }
      if (st.stop_requested()) return std::nullopt;
      DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (r == WAIT_FAILED) return -1;
    }
  }
  // Returns without waiting for the process to end; a killed child's exit code is 1.
  void kill() override {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
  }

 private:
  HANDLE process_;
  DWORD pid_;
  HANDLE wake_;
};

}  // namespace

Result<std::unique_ptr<Child>> Child::start(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            const std::filesystem::path& workDir) {
  std::wstring cmd;
  appendArg(cmd, program.wstring());
  for (const auto& a : args) appendArg(cmd, win::wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring dir = workDir.wstring();
  // CreateProcessW may write to the command line, hence the mutable buffer. An empty workDir
  // passes null, which gives the child this process's current directory.
  if (!CreateProcessW(program.wstring().c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return fail(
        Error::text("start " + pathUtf8(program) + ": error " + std::to_string(GetLastError())));
  CloseHandle(pi.hThread);
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake) {
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    return fail(Error::text("CreateEvent: error " + std::to_string(GetLastError())));
  }
  return std::unique_ptr<Child>(new Process(pi.hProcess, pi.dwProcessId, wake));
}

void waitPID(std::int64_t pid, std::chrono::milliseconds limit) {
  // Process ids are 32-bit here; a larger value would be cut by the cast and could name another
  // process.
  if (pid <= 0 || pid > 0xFFFFFFFFll) return;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return;
  WaitForSingleObject(h, static_cast<DWORD>(limit.count()));
  CloseHandle(h);
}

std::string_view executableSuffix() {
  return ".exe";
}

}  // namespace qv::platform
