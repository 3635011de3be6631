#pragma once

// Windows tests' side of a native dialog on the desktop (Wine's on Xvfb): found by its title in
// any process, its texts read through the window tree, its buttons pressed as a player would.

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

// A visible top-level dialog (class "#32770") with this title, waiting up to timeout; null when
// none came.
inline HWND findDialog(const std::wstring& title, std::chrono::milliseconds timeout) {
  struct Find {
    const std::wstring* title;
    HWND found = nullptr;
  } f{&title};
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    ::EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Find*>(p);
          wchar_t cls[64] = {}, text[512] = {};
          ::GetClassNameW(w, cls, 64);
          ::GetWindowTextW(w, text, 512);
          if (std::wstring(cls) == L"#32770" && ::IsWindowVisible(w) && *f->title == text) {
            f->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    if (f.found) return f.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return nullptr;
}

// The texts of every window inside the dialog, in the order of the window tree.
inline std::vector<std::wstring> childTexts(HWND dialog) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        int n = ::GetWindowTextLengthW(w);
        std::wstring t(static_cast<std::size_t>(n) + 1, L'\0');
        t.resize(static_cast<std::size_t>(::GetWindowTextW(w, t.data(), n + 1)));
        if (!t.empty()) reinterpret_cast<std::vector<std::wstring>*>(p)->push_back(t);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// The button inside the dialog that reads text; null when there is none.
inline HWND findButton(HWND dialog, const std::wstring& text) {
  struct Find {
    const std::wstring* text;
    HWND found = nullptr;
  } f{&text};
  ::EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        wchar_t cls[64] = {}, t[512] = {};
        ::GetClassNameW(w, cls, 64);
        ::GetWindowTextW(w, t, 512);
        if (_wcsicmp(cls, L"Button") == 0 && *f->text == t) {
          f->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// Presses a button the way a click does (the dialog's thread handles it).
inline void press(HWND button) {
  ::PostMessageW(button, BM_CLICK, 0, 0);
}

}  // namespace qv::testing
