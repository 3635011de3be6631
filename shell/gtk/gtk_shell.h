#pragma once

// The desktop window: GTK 3 and WebKitGTK 4.1. One frameless window shows the page from the
// qv://app/ scheme (scheme.h); the page reaches the application only through window.qv
// (bridge.js), whose requests arrive through an isolated script world of the top frame, so
// frames of other origins never reach an operation. The web view lives in a module of its own
// (web_view.h, module.h): programs linking this shell link GTK, not WebKit.
//
// Threads: run() is called on the main thread and owns GTK; every bound operation, onStartup
// and onShutdown run on worker threads of the shell; emit, minimise, restore, show, quit,
// setClipboard, pickFolder and openURL may be called from any thread (the work is posted to the
// GTK main loop; the ones that answer wait for it).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/base/embed.h"
#include "shell/shell.h"

namespace qv::shell::gtk {

// run(): neither DISPLAY nor WAYLAND_DISPLAY names a display that can be opened.
inline const Error errNoDisplay = Error::text("no display to open the window on");
// run(): the web view's module could not be loaded; the window closed (the log says why).
inline const Error errNoWebView = Error::text("the web view could not be made");

struct GtkOptions {
  const EmbeddedFile* bundle = nullptr;  // the page, served behind WindowOptions::assets
  // Loads the page from this address (a page developer's server) instead of the bundle; the
  // shell then reports a development run (dev tools, full context menu).
  std::string devURL;
  // Folder for the web view's storage (local storage, cache); empty keeps nothing on disk.
  std::string dataDir;
  // One log line (Russian, as the launcher log is).
  std::function<void(const std::string&)> log;
  // Opens an http/https address in the user's browser; the default asks GIO.
  std::function<Error(const std::string& url)> openExternal;
  // How long the window's own splash waits for the page to report its first frame before the
  // page is shown anyway.
  std::chrono::milliseconds splashTimeout{20000};
};

class GtkShell : public Shell {
 public:
  explicit GtkShell(GtkOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void bind(std::string name, Operation op) override;
  // Opens the window and runs until it closes and onShutdown has returned. When the same
  // server's launcher already runs, raises its window instead and returns at once
  // (handedOver()). errNoDisplay without a usable display.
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

// The GApplication id for a single-instance identifier: a valid D-Bus name that differs for
// different identifiers.
std::string applicationID(std::string_view singleInstanceID);

// Call before any thread starts. WebKit's DMA-BUF renderer paints a blank window where there is
// no GPU render node (plain X servers, virtual machines); the shared-memory path works there.
void prepareEnvironment();

}  // namespace qv::shell::gtk
