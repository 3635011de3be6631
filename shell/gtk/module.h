#pragma once

// The web view's module (web_view.h) travels inside the executable, which players get as one
// file: its bytes are assembled in at build time and loaded from memory at run time, never from
// a file on disk that another program could replace. Loading it (WebKit's libraries and their
// start-up, a tenth of a second and more) happens on the main thread once the window's splash
// is on screen. Not on a thread beside GTK's start: WebKit's library constructors take GLib's
// locks while the dynamic loader's lock is held, and GTK's start holds those locks while it
// loads its own modules, so the two threads deadlocked.

#include <span>
#include <string>

#include "core/base/error.h"
#include "shell/gtk/web_view.h"

namespace qv::shell::gtk {

// The module as built.
std::span<const unsigned char> webViewModuleBytes();

// Loads a shared object from its bytes: an anonymous memory file (memfd, close-on-exec, sealed
// once written) handed to the dynamic loader through /proc/self/fd. name shows in the process's
// maps. The handle and, after a load, the descriptor are never closed. Any thread.
Result<void*> openModule(std::span<const unsigned char> bytes, const std::string& name);

// The module: loaded by the first call, the same answer afterwards. Main thread (the module's
// code runs there only).
Result<WebViewModule*> webViewModule();

}  // namespace qv::shell::gtk
