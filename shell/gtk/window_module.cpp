// The entry of the GTK window's module (window.h).

#include "shell/gtk/gtk_shell.h"

namespace qv::shell::gtk {
namespace {

class Module final : public WindowModule {
 public:
  std::unique_ptr<Window> open(GtkOptions options) override {
    return std::make_unique<GtkShell>(std::move(options));
  }
};

}  // namespace
}  // namespace qv::shell::gtk

extern "C" __attribute__((visibility("default"))) qv::shell::gtk::WindowModule* qv_window_module() {
  static qv::shell::gtk::Module module;
  return &module;
}
