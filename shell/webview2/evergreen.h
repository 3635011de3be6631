#pragma once

// Where the installed Evergreen WebView2 runtime is, and its environment created from it. This is
// the work of Microsoft's WebView2Loader, done here because its static library is built for
// MSVC's runtime and does not link with MinGW, and a loader DLL would have to ship beside the
// executable. runtime.cpp uses it with the documented places; tests point it at their own keys.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <WebView2.h>

namespace qv::shell::webview2 {

// One registry key that Edge Update keeps for an installed runtime. A ClientState key names the
// version folder itself in "EBWebView" (what the loader reads); a Clients key gives the version
// in "pv" and the folder holding the version folders in "location", else in fallback.
struct RuntimeKey {
  HKEY root;
  DWORD view;  // RRF_SUBKEY_WOW6432KEY, RRF_SUBKEY_WOW6464KEY or 0
  std::wstring path;
  std::filesystem::path fallback;
  bool clientState = false;
};

// The places in the order they are tried: the loader's ClientState key per machine then per
// user (the 32-bit view, where Edge Update writes), then the Clients keys (per machine in the
// 32-bit and the 64-bit view, then per user).
std::vector<RuntimeKey> evergreenKeys();

struct InstalledRuntime {
  std::wstring version;          // "120.0.2210.91"
  std::filesystem::path client;  // ...\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll
};

// The first runtime for a usable key (a version of digits and dots, not "0.0.0.0", whose client
// DLL is there) that can register the page's scheme; else the first too old to (which the caller
// refuses); nothing when there is none.
std::optional<InstalledRuntime> findRuntime(const std::vector<RuntimeKey>& keys);

// Loads the client DLL (kept loaded for the life of the process: the environment lives in it)
// and starts creating the environment through it, as the loader does for an installed runtime.
HRESULT createEnvironmentFrom(const std::filesystem::path& client,
                              const std::wstring& userDataFolder,
                              ICoreWebView2EnvironmentOptions* options,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace qv::shell::webview2
