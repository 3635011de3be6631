#pragma once

// GLib's GIO, reached at run time rather than linked: a server without a desktop has no
// libgio, and the program must start there. Only the calls of the desktop's proxy settings
// (proxy.cpp) and logind's sleep inhibitor (process.cpp) are looked up. The headers give the
// types alone; every call goes through the table.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <string>

namespace qv::platform::linux_gio {

struct Gio {
#define QV_GIO_CALL(name) decltype(&::name) name
  QV_GIO_CALL(g_free);
  QV_GIO_CALL(g_strfreev);
  QV_GIO_CALL(g_object_unref);
  QV_GIO_CALL(g_settings_schema_source_get_default);
  QV_GIO_CALL(g_settings_schema_source_lookup);
  QV_GIO_CALL(g_settings_schema_unref);
  QV_GIO_CALL(g_settings_new_full);
  QV_GIO_CALL(g_settings_get_string);
  QV_GIO_CALL(g_settings_get_int);
  QV_GIO_CALL(g_settings_get_strv);
  QV_GIO_CALL(g_bus_get_sync);
  QV_GIO_CALL(g_dbus_connection_call_with_unix_fd_list_sync);
  QV_GIO_CALL(g_variant_new);
  QV_GIO_CALL(g_variant_get);
  QV_GIO_CALL(g_variant_unref);
  QV_GIO_CALL(g_unix_fd_list_get);
#undef QV_GIO_CALL
};

// The table, loaded once on first use from any thread; nullptr when libgio-2.0.so.0 or one of
// its calls is missing.
const Gio* gio();

// Why gio() is nullptr ("" when it is not).
const std::string& gioMissing();

}  // namespace qv::platform::linux_gio
