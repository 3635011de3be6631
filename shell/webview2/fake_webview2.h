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
  std::map<std::string, BOOL> settings;        // "AreDevToolsEnabled" -> FALSE, ...
  std::vector<std::string> posted;             // PostWebMessageAsString delivered, in order
  std::vector<std::string> dropped;            // posted while no document or before a navigation
  std::wstring source;                         // the top document's address
  std::vector<std::wstring> allowedOrigins;    // of the scheme's registration
  std::vector<std::string> refused;            // requests the runtime refused before the event
  bool navigatedBeforeScript = false;          // Navigate before the bridge script was ready
  std::vector<std::string> openedInEvent;      // the browser opened inside an event handler
  std::vector<std::wstring> runtimeVariables;  // WEBVIEW2_* set when the environment was made
  int environments = 0;                        // environment creations asked for
  int reloads = 0;
};

// A served file as the runtime receives it. The runtime splits the headers on "\n"; a custom
// scheme's answer is read whole, its ranges not understood (partial stays false).
struct Served {
  bool raised = false;  // the window's handler was asked (false: refused by the runtime)
  int status = 0;
  std::string reason, headers, body;
  bool partial = false;  // a 206 the runtime takes as a byte range (http and https only)
  std::string header(std::string_view name) const;
};

// A request as the runtime raises it.
struct Request {
  std::wstring uri;
  std::wstring method = L"GET";
  std::map<std::wstring, std::wstring> headers;  // "Range", "Origin", "Referer"
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
};

class Runtime {
 public:
  Runtime();
  ~Runtime();

  CreateEnvironment seam();

  // The next n environment creations complete with hr (as after a kill on the same folder).
  void failCreations(int n, HRESULT hr);
  // The bridge script's registration completes with hr, after the given delay.
  void scriptCompletion(HRESULT hr, std::chrono::milliseconds delay);
  // Whether the browser is opened while one of the runtime's event handlers runs: the test's
  // opener calls this.
  bool inEvent() const;

  Seen seen();
  // Waits until pred holds for what was seen (or a generous limit passes: false).
  bool waitFor(const std::function<bool(const Seen&)>& pred);

  // The runtime's events. Navigations return whether the window cancelled them; the new window
  // request whether it was handled.
  bool navigationStarting(const std::wstring& uri);
  bool frameNavigationStarting(const std::wstring& uri);
  bool newWindowRequested(const std::wstring& uri, bool userInitiated = true);
  Served request(const std::wstring& uri, const std::wstring& method = L"GET",
                 const std::wstring& range = L"");
  Served request(const Request& r);
  void message(const std::wstring& source, const std::wstring& text);
  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::shell::webview2::fake
