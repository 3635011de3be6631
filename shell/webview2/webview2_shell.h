#pragma once

// The desktop window on Windows: Win32 and WebView2. One frameless window shows the page from
// the qv://app/ scheme (registered with the runtime as a custom scheme, served through
// WebResourceRequested by scheme.h, so the page's origin is the same as on Linux); window.qv
// (shell/bridge.js) talks over chrome.webview.postMessage, and only a message whose source is
// the top document of one of the app's pages is answered. The runtime is reached only through
// the CreateEnvironment seam (runtime.h).
//
// Threads: run() owns the window and its message loop on the calling thread (a COM
// single-threaded apartment); every bound operation, onStartup and onShutdown run on worker
// threads of the shell; emit, minimise, restore, show, quit, setClipboard, pickFolder and
// openURL may be called from any thread (the work is posted to the window's thread; the ones
// that answer wait for it).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/base/embed.h"
#include "shell/shell.h"
#include "shell/webview2/runtime.h"

namespace qv::shell::webview2 {

struct WebView2Options {
  const EmbeddedFile* bundle = nullptr;  // the page, served behind WindowOptions::assets
  // Loads the page from this address (a page developer's server) instead of the bundle; the
  // shell then reports a development run (dev tools, full context menu).
  std::string devURL;
  // WebView2's user data (cache, local storage): the launcher's per-user data folder. Empty: a
  // folder in the user's temporary folder; never beside the executable, where the runtime would
  // put it by default.
  std::string dataDir;
  // One log line (Russian, as the launcher log is).
  std::function<void(const std::string&)> log;
  // Opens an http/https address in the user's browser; the default is ShellExecute.
  std::function<Error(const std::string& url)> openExternal;
  // The runtime; the default is the installed one.
  CreateEnvironment createEnvironment = createInstalledEnvironment;
  // How long the window's own splash waits for the page to report its first frame before the
  // page is shown anyway.
  std::chrono::milliseconds splashTimeout{20000};
};

class WebView2Shell : public Shell {
 public:
  explicit WebView2Shell(WebView2Options options);
  ~WebView2Shell() override;
  WebView2Shell(const WebView2Shell&) = delete;
  WebView2Shell& operator=(const WebView2Shell&) = delete;

  void bind(std::string name, Operation op) override;
  // Opens the window and runs until it closes and onShutdown has returned. When the same
  // server's launcher already runs, brings its window forward instead and returns at once
  // (handedOver()). An error when the runtime could not make the web view.
  Error run(const WindowOptions& options) override;
  void emit(std::string_view name, std::string json) override;

  void minimise() override;
  void restore() override;
  void show() override;
  bool isMinimised() override;
  void quit() override;

  Error setClipboard(std::string text) override;
  Result<std::string> pickFolder(std::string start, std::string title) override;
  void openURL(std::string url) override;
  bool dev() override;

  // run() found the first instance and handed over to it.
  bool handedOver() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The window class and the single-instance mutex of an identifier: names that differ for
// different identifiers and are valid kernel object and class names.
std::wstring windowClassName(std::string_view singleInstanceID);
std::wstring instanceMutexName(std::string_view singleInstanceID);

}  // namespace qv::shell::webview2
