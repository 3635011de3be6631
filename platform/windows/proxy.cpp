// The current user's Internet Settings in the registry hold the three values as they are.
#include "platform/proxy.h"

#include "platform/windows/win.h"

namespace qv::platform {

namespace {

// Asks for the size first, then reads. A missing value, a type that is not a string, or a value
// that grew between the two calls gives an empty string.
std::string readString(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
    return {};
  std::wstring v(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(v.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  // The size is in bytes, and the stored text may or may not include its NUL: "ab" with one is 6
  // bytes, so 3 characters, cut to 2 below.
  v.resize(size / sizeof(wchar_t));
  while (!v.empty() && v.back() == L'\0') v.pop_back();
  return win::utf8(v);
}

}  // namespace

ProxySettings systemProxySettings() {
  ProxySettings out;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return out;
  DWORD enable = 0, type = 0, size = sizeof enable;
  if (::RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enable),
                         &size) == ERROR_SUCCESS &&
      type == REG_DWORD)
    out.Enable = enable != 0;
  // Read even when the proxy is off, so a filled Server does not mean that it is in use.
  out.Server = readString(key, L"ProxyServer");
  out.Override = readString(key, L"ProxyOverride");
  ::RegCloseKey(key);
  return out;
}

}  // namespace qv::platform
