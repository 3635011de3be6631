/*
 * Loads libgio at run time and fills a table of its functions. The first call of gio() or
 * gioMissing() does the work inside a static's initialiser, so other threads wait for it and a
 * failed load is not tried again. The table is handed out only when every lookup succeeded;
 * otherwise the reason is kept as text.
 */
#include "platform/linux/gio.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace qv::platform::linux_gio {

namespace {

struct Loaded {
  Gio table{};
  bool ok = false;
  std::string why;
};

const Loaded& loaded() {
  static const Loaded l = [] {
    Loaded l;
    // Never closed: the library stays for the life of the process, as a linked one would.
    void* h = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      // dlerror() may return null, which a std::string cannot be built from.
      const char* e = ::dlerror();
      l.why = e ? e : "libgio-2.0.so.0 cannot be loaded";
      return l;
    }
    bool all = true;
    auto find = [&](auto& slot, const char* name) {
      void* p =
          ::dlsym(h, name);  // the library's own dependencies (GObject, GLib) are searched too
      // Only the first missing name is kept as the reason, though the search goes on.
      if (!p && all) {
        all = false;
        l.why = std::string("libgio-2.0.so.0 has no ") + name;
      }
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
// One name serves as both field and symbol. A call added to Gio needs its line here too, or its
// slot stays null while ok is true.
#define QV_GIO_FIND(name) find(l.table.name, #name)
    QV_GIO_FIND(g_free);
    QV_GIO_FIND(g_strfreev);
    QV_GIO_FIND(g_object_unref);
    QV_GIO_FIND(g_settings_schema_source_get_default);
    QV_GIO_FIND(g_settings_schema_source_lookup);
    QV_GIO_FIND(g_settings_schema_unref);
    QV_GIO_FIND(g_settings_new_full);
    QV_GIO_FIND(g_settings_get_string);
    QV_GIO_FIND(g_settings_get_int);
    QV_GIO_FIND(g_settings_get_strv);
    QV_GIO_FIND(g_bus_get_sync);
    QV_GIO_FIND(g_dbus_connection_call_with_unix_fd_list_sync);
    QV_GIO_FIND(g_variant_new);
    QV_GIO_FIND(g_variant_get);
    QV_GIO_FIND(g_variant_unref);
    QV_GIO_FIND(g_unix_fd_list_get);
#undef QV_GIO_FIND
    l.ok = all;
    return l;
  }();
  return l;
}

}  // namespace

const Gio* gio() {
  const Loaded& l = loaded();
  return l.ok ? &l.table : nullptr;
}

const std::string& gioMissing() {
  return loaded().why;
}

}  // namespace qv::platform::linux_gio
