// GNOME keeps the proxy in GSettings (org.gnome.system.proxy). Its manual mode maps onto the
// Windows values: per-scheme "name=host:port" entries and the ignore list as the bypass list.
// Automatic (PAC) configuration cannot be followed here and counts as no proxy. Without GIO (a
// server without a desktop) there are no desktop settings: the environment's proxies still apply.

#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/gio.h"
#include "platform/proxy.h"

namespace qv::platform {

namespace {

using linux_gio::Gio;
// Only called once gio() has been found there.
const Gio& G() {
  return *linux_gio::gio();
}

struct SchemaUnref {
  void operator()(GSettingsSchema* s) const { G().g_settings_schema_unref(s); }
};
struct ObjectUnref {
  void operator()(gpointer p) const { G().g_object_unref(p); }
};
struct Free {
  void operator()(gchar* p) const { G().g_free(p); }
};
struct StrvFree {
  void operator()(gchar** p) const { G().g_strfreev(p); }
};

using Settings = std::unique_ptr<GSettings, ObjectUnref>;

// Looks the schema up first: g_settings_new aborts the process on a schema that is not installed.
Settings open(const char* id) {
  GSettingsSchemaSource* src = G().g_settings_schema_source_get_default();  // not owned
  if (!src) return nullptr;
  std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
      G().g_settings_schema_source_lookup(src, id, TRUE));
  if (!schema) return nullptr;
  return Settings(G().g_settings_new_full(schema.get(), nullptr, nullptr));
}

std::string getString(GSettings* s, const char* key) {
  std::unique_ptr<gchar, Free> v(G().g_settings_get_string(s, key));
  return v ? std::string(v.get()) : std::string();
}

// "name=host:port" for a sub-schema with a host and a port, else empty.
std::string entry(const char* schema, const char* name) {
  Settings s = open(schema);
  if (!s) return {};
  std::string host = getString(s.get(), "host");
  int port = G().g_settings_get_int(s.get(), "port");
  if (host.empty() || port <= 0) return {};
  return std::string(name) + "=" + host + ":" + std::to_string(port);
}

}  // namespace

ProxySettings systemProxySettings() {
  // GSettings objects are not meant for concurrent use; requests of many workers come here.
  static std::mutex mu;
  std::lock_guard lk(mu);
  ProxySettings out;
  if (!linux_gio::gio()) return out;
  Settings root = open("org.gnome.system.proxy");
  if (!root || getString(root.get(), "mode") != "manual") return out;

  for (auto [schema, name] : {std::pair{"org.gnome.system.proxy.http", "http"},
                              std::pair{"org.gnome.system.proxy.https", "https"},
                              std::pair{"org.gnome.system.proxy.socks", "socks"}}) {
    std::string e = entry(schema, name);
    if (e.empty()) continue;
    if (!out.Server.empty()) out.Server += ';';
    out.Server += e;
  }
  std::unique_ptr<gchar*, StrvFree> ignore(G().g_settings_get_strv(root.get(), "ignore-hosts"));
  for (gchar** p = ignore.get(); p && *p; ++p) {
    std::string h = *p;
    if (h.empty()) continue;
    if (h[0] == '.') h = "*" + h;  // GNOME's ".example.com" is a suffix
    if (!out.Override.empty()) out.Override += ';';
    out.Override += h;
  }
  out.Enable = !out.Server.empty();
  return out;
}

}  // namespace qv::platform
