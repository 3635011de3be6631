#pragma once

// A test double of the WebView2 runtime, reached only through the window's CreateEnvironment
// seam: an environment, a controller and a web view that record what the window asks of them
// and raise the runtime's events on the window's thread, as the runtime does. It renders
// nothing and runs no script: it tests the window's calls and their order, not a browser.
//
// Threads: seam() is called by the window on its thread; everything else from the test's
// thread. Each event waits until the window's handlers have returned.

#include <windows.h>

#include <WebView2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/webview2/runtime.h"

namespace qv::shell::webview2::fake {

// What the window set and called, in order.
struct Seen {
  std::vector<std::string> calls;  // "environment", "controller", "Navigate qv://app/", ...
  std::wstring userDataFolder;
  std::vector<std::wstring> schemes;  // custom schemes registered in the environment options
  BOOL schemeSecure = FALSE, schemeAuthority = FALSE;
  HWND parent = nullptr;
  std::vector<std::wstring> scripts;  // added to run on document creation
  std::vector<std::wstring> filters;  // web resource filters
  COREWEBVIEW2_COLOR background{};
  bool backgroundSet = false;
  RECT bounds{};
  bool visible = false, closed = false;
  std::map<std::string, BOOL> settings;  // "AreDevToolsEnabled" -> FALSE, ...
  std::vector<std::string> posted;       // PostWebMessageAsString, in order
  std::wstring source;                   // the top document's address
};

// A served file as the runtime receives it.
struct Served {
  int status = 0;
  std::string reason, headers, body;
  std::string header(std::string_view name) const;
};

class Runtime {
 public:
  Runtime();
  ~Runtime();

  CreateEnvironment seam();

  Seen seen();
  // Waits until pred holds for what was seen (or a generous limit passes: false).
  bool waitFor(const std::function<bool(const Seen&)>& pred);

  // The runtime's events. Navigations return whether the window cancelled them; the new window
  // request whether it was handled.
  bool navigationStarting(const std::wstring& uri);
  bool frameNavigationStarting(const std::wstring& uri);
  bool newWindowRequested(const std::wstring& uri);
  Served request(const std::wstring& uri, const std::wstring& method = L"GET",
                 const std::wstring& range = L"");
  void message(const std::wstring& source, const std::wstring& text);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::shell::webview2::fake
