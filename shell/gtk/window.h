#pragma once

// The GTK window as the launcher sees it. Nothing here needs GTK: the window itself lives in a
// shared module built into the executable as bytes (qv_gtk.so, made from gtk_shell.cpp and
// splash_view.cpp) and loaded from memory only when a window is wanted, so a headless start, the
// watchdog and --version run without any library of the GTK stack. The module resolves the
// project's functions and globals from the executable, which exports exactly the ones it uses:
// one copy of the log, the catalogue and every fixed error. Only plain and standard types cross,
// and no exception does.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/embed.h"
#include "core/base/error.h"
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

class Window : public Shell {
 public:
  // run() found the first instance and handed over to it.
  virtual bool handedOver() const = 0;
};

// The GApplication id for a single-instance identifier: a valid D-Bus name that differs for
// different identifiers.
std::string applicationID(std::string_view singleInstanceID);

// Call before any thread starts. WebKit's DMA-BUF renderer paints a blank window where there is
// no GPU render node (plain X servers, virtual machines); the shared-memory path works there.
void prepareEnvironment();

// What the module exports: extern "C" WindowModule* qv_window_module().
class WindowModule {
 public:
  virtual std::unique_ptr<Window> open(GtkOptions options) = 0;

 protected:
  ~WindowModule() = default;
};
inline constexpr const char* kWindowEntry = "qv_window_module";
using WindowEntry = WindowModule* (*)();

// Loads the window's module from the executable's bytes: once, the same answer afterwards. An
// error (the dynamic loader's words) where GTK's libraries are missing. Defined by the
// launcher's loader (load_window.cpp); programs linking the shell itself use GtkShell.
Result<WindowModule*> windowModule();

}  // namespace qv::shell::gtk
