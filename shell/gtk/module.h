#pragma once

// The web view's module (web_view.h) travels inside the executable, which players get as one
// file: its bytes are assembled in at build time and loaded from memory at run time, never from
// a file on disk that another program could replace. Loading it (WebKit's libraries and their
// start-up, a tenth of a second and more) starts on a thread of its own as the window's run
// begins, beside the configuration, GTK's start and the splash.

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

// Starts loading the module on a thread of its own; later calls do nothing. Any thread.
void preloadWebView();

// The module, once loaded: waits for the load preloadWebView started, or loads it here when
// nothing did. Main thread (the module's code runs there only).
Result<WebViewModule*> webViewModule();

}  // namespace qv::shell::gtk
