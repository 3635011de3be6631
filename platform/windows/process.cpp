#include "platform/process.h"

#include <cctype>
#include <memory>
#include <utility>

#include "core/base/paths.h"
#include "platform/fs.h"
#include "platform/windows/elevate.h"
#include "platform/windows/win.h"

#include <shellapi.h>

namespace qv::platform {

std::vector<std::string> arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!w)
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(win::utf8(w[i]));
  ::LocalFree(w);
  return out;
}

std::filesystem::path executablePath(const char* argv0) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      if (buf.starts_with(L"\\\\?\\") && !buf.starts_with(L"\\\\?\\UNC\\")) buf.erase(0, 4);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
  if (!argv0) return {};
  std::error_code ec;
  std::filesystem::path given = std::filesystem::absolute(argv0, ec);
  return ec ? std::filesystem::path(argv0) : given;
}

namespace win {

std::wstring commandArgs(const std::vector<std::string>& args) {
  std::wstring out;
  for (const auto& a : args) {
    if (!out.empty()) out += L' ';
    out += quoteArg(wide(a));
  }
  return out;
}

namespace {
std::wstring plainPath(const std::filesystem::path& p) {
  std::wstring s = p.native();
  for (auto& c : s)
    if (c == L'/') c = L'\\';
  return s;
}

Error startError(const std::filesystem::path& program, DWORD code) {
  return Error::text("start " + pathUtf8(program) + ": " + errorText(code));
}
}  // namespace

Error runElevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workDir) {
  // Only a program file itself goes through the shell: any other kind of file would be opened by
  // whatever its type is associated with, with administrator rights.
  std::error_code ec;
  std::string ext = pathUtf8(program.extension());
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!program.is_absolute() || !std::filesystem::is_regular_file(program, ec) || ext != ".exe")
    return startError(program, kErrorElevationRequired);
  std::wstring file = plainPath(program), params = commandArgs(args), dir = plainPath(workDir);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.lpDirectory = dir.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_CANCELLED) return Error::keyed("err.game_uac");
    return startError(program, code);
  }
  if (info.hProcess) ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace win

Error startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workDir, bool) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::absolute(program, ec);
  if (ec) exe = program;
  std::wstring app = win::plainPath(exe);
  // The application name is given, so no search path picks another program; the command line
  // repeats it as argument 0, quoted by the rules the C runtime reads back.
  std::wstring cmd = win::quoteArg(app);
  if (!args.empty()) cmd += L' ' + win::commandArgs(args);
  std::wstring dir = win::plainPath(workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    DWORD code = ::GetLastError();
    if (code == win::kErrorElevationRequired) return win::runElevated(exe, args, workDir);
    return win::startError(exe, code);
  }
  // The game lives on its own: nothing keeps its handles or waits for it.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

std::function<void()> inhibitSleep(const std::string& why) {
  auto nothing = [] {};
  using Create = HANDLE(WINAPI*)(PREASON_CONTEXT);
  using Set = BOOL(WINAPI*)(HANDLE, POWER_REQUEST_TYPE);
  HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
  if (!k) return nothing;
  auto create =
      reinterpret_cast<Create>(reinterpret_cast<void*>(::GetProcAddress(k, "PowerCreateRequest")));
  auto set = reinterpret_cast<Set>(reinterpret_cast<void*>(::GetProcAddress(k, "PowerSetRequest")));
  auto clear =
      reinterpret_cast<Set>(reinterpret_cast<void*>(::GetProcAddress(k, "PowerClearRequest")));
  if (!create || !set || !clear) return nothing;
  std::wstring text = win::wide(why);
  REASON_CONTEXT reason{};
  reason.Version = POWER_REQUEST_CONTEXT_VERSION;
  reason.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
  reason.Reason.SimpleReasonString = text.data();
  HANDLE h = create(&reason);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nothing;
  if (!set(h, PowerRequestSystemRequired)) {
    ::CloseHandle(h);
    return nothing;
  }
  // Called once by its owner; a second call must not clear a handle that is gone.
  auto held = std::make_shared<HANDLE>(h);
  return [held, clear] {
    if (HANDLE v = std::exchange(*held, nullptr)) {
      clear(v, PowerRequestSystemRequired);
      ::CloseHandle(v);
    }
  };
}

// The system keeps the file of a running program from deletion by itself.
std::string desktopServicesMissing() {
  return {};
}

void holdOwnProgram() {}

// Once: the refusal of a running program's file is no passing hold.
Error removeUnlessRunning(const std::filesystem::path& file) {
  if (std::error_code ec = removeFileOnce(file)) return fileError("remove", file, ec);
  return {};
}

const Error& errNoLocks() {
  static const Error e = Error::text("the file system cannot lock the file");
  return e;
}

bool locksUnsupported(int) {
  return false;
}

}  // namespace qv::platform
