// What the launcher knows of the GTK window without loading it (window.h).

#include "shell/gtk/window.h"

#include <cstdlib>
#include <filesystem>

#include "shell/core.h"

namespace qv::shell::gtk {

void prepareEnvironment() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().starts_with("renderD")) return;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

std::string applicationID(std::string_view singleInstanceID) {
  // D-Bus names stop at 255 bytes; long identifiers go by their hash.
  return "app.qvlauncher.i" + identifierKey(singleInstanceID, 200);
}

}  // namespace qv::shell::gtk
