// A child program for the Windows tests.
//   testchild args OUT [ARG...]   writes its process id, working folder and arguments (UTF-8, one
//                                 per line) to OUT, then waits to be ended
//   testchild hold PATH READY [none]
//                                 opens PATH for writing without delete sharing (with no
//                                 sharing at all for "none"), creates READY, then waits to be ended
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/windows/win.h"

namespace win = qv::platform::win;

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  std::wstring mode = argv[1];
  if (mode == L"args") {
    std::string text = std::to_string(::GetCurrentProcessId()) + "\n";
    wchar_t cwd[MAX_PATH * 4] = {};
    ::GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    text += win::utf8(cwd) + "\n";
    for (int i = 3; i < argc; ++i) text += win::utf8(argv[i]) + "\n";
    std::wstring tmp = std::wstring(argv[2]) + L".tmp";
    HANDLE f = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 3;
    DWORD n = 0;
    ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    ::CloseHandle(f);
    ::MoveFileExW(tmp.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
    // Wine hands a child its parent's standard handles even when none are inherited; a test
    // that reads a launcher's output to its end would otherwise wait for this program too.
    for (DWORD h : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
      ::CloseHandle(::GetStdHandle(h));
  } else if (mode == L"hold" && argc >= 4) {
    HANDLE f = ::CreateFileW(
        argv[2], GENERIC_READ | GENERIC_WRITE,
        argc >= 5 && std::wstring(argv[4]) == L"none" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 3;
    HANDLE r = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ::CloseHandle(r);
  } else {
    return 2;
  }
  ::Sleep(120 * 1000);
  return 0;
}
