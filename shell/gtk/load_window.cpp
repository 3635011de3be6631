// The launcher's loader of the GTK window's module (window.h): its bytes are assembled in by
// CMake (qv_gtk_module.S) and loaded like the web view's (module.h).

#include <dlfcn.h>

#include "shell/gtk/module.h"
#include "shell/gtk/window.h"

extern "C" const unsigned char qv_gtk_start[], qv_gtk_end[];

namespace qv::shell::gtk {

Result<WindowModule*> windowModule() {
  static const Result<WindowModule*> module = []() -> Result<WindowModule*> {
    auto handle = openModule({qv_gtk_start, qv_gtk_end}, "qv-gtk");
    if (!handle) return std::unexpected(handle.error());
    void* entry = dlsym(*handle, kWindowEntry);
    if (!entry) return std::unexpected(Error::text(std::string("no ") + kWindowEntry));
    return reinterpret_cast<WindowEntry>(entry)();
  }();
  return module;
}

}  // namespace qv::shell::gtk
