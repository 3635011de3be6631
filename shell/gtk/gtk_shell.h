#pragma once

// The desktop window: GTK 3 and WebKitGTK 4.1 or 4.0. One frameless window shows the page from the
// qv://app/ scheme (scheme.h); the page reaches the application only through window.qv
// (bridge.js), whose requests arrive through an isolated script world of the top frame, so
// frames of other origins never reach an operation. The web view lives in a module of its own
// (web_view.h, module.h): programs linking this shell link GTK, not WebKit; the launcher links
// neither and loads this shell as a module (window.h).
//
// Threads: run() is called on the main thread and owns GTK; every bound operation, onStartup
// and onShutdown run on worker threads of the shell; emit, minimise, restore, show, quit,
// setClipboard, pickFolder and openURL may be called from any thread (the work is posted to the
// GTK main loop; the ones that answer wait for it).

#include <memory>
#include <string>

#include "shell/gtk/window.h"

namespace qv::shell::gtk {

class GtkShell : public Window {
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

  bool handedOver() const override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace qv::shell::gtk
