#pragma once

// The window's modules travel inside the executable, which players get as one file: their bytes
// are assembled in at build time and loaded from memory at run time, never from a file on disk
// that another program could replace. The GTK window's module (window.h) is loaded when a window
// is wanted; the web view's (web_view.h) once the window's splash is on screen: loading WebKit's
// libraries and their start-up takes a tenth of a second and more. That happens on the main
// thread, not on a thread beside GTK's start: WebKit's library constructors take GLib's locks
// while the dynamic loader's lock is held, and GTK's start holds those locks while it loads its
// own modules, so the two threads deadlocked. Nothing here needs GTK.

#include <span>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace qv::shell::gtk {

struct ModuleImage {
  const char* name;  // shows in the process's maps
  std::span<const unsigned char> bytes;
};

// The web view's module built against each WebKitGTK, in the order they are tried: 4.1
// (libsoup 3), then 4.0 (libsoup 2; what SteamOS carries). Never both in one process: the two
// libsoups refuse to share one.
std::vector<ModuleImage> webViewModules();

// Loads a shared object from its bytes: an anonymous memory file (memfd, close-on-exec, sealed
// once written) handed to the dynamic loader through /proc/self/fd. name shows in the process's
// maps. The handle and, after a load, the descriptor are never closed. Any thread.
Result<void*> openModule(std::span<const unsigned char> bytes, const std::string& name);

}  // namespace qv::shell::gtk
