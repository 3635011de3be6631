// Loading the web view's module: WebKitGTK 4.1's first, then 4.0's (module.h).

#include <dlfcn.h>

#include "shell/gtk/module.h"
#include "shell/gtk/web_view.h"

namespace qv::shell::gtk {

Result<WebViewModule*> webViewModule() {
  // The static runs the search once and keeps a failure as well as a success, so a later call
  // doesn't try again.
  static const Result<WebViewEntry> entry = []() -> Result<WebViewEntry> {
    std::string why;
    for (const ModuleImage& image : webViewModules()) {
      if (!why.empty()) why += "; ";
      // The reasons build up as "first: reason; second: reason", and are used only when no image
      // yields an entry.
      why += image.name;
      why += ": ";
      auto handle = openModule(image.bytes, image.name);
      if (!handle) {
        why += handle.error().message();
        continue;
      }
      if (void* entry = dlsym(*handle, kWebViewEntry)) return reinterpret_cast<WebViewEntry>(entry);
      why += std::string("no ") + kWebViewEntry;
    }
    return std::unexpected(Error::text(why));
  }();
  if (!entry) return std::unexpected(entry.error());
  return (*entry)();
}

}  // namespace qv::shell::gtk
