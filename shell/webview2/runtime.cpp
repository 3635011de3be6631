// The installed Evergreen WebView2 runtime: its version from Edge Update's registry keys, and
// its environment from the runtime's own client DLL (see evergreen.h for why not the loader).

#include "shell/webview2/runtime.h"

#include <shlobj.h>

#include "shell/webview2/evergreen.h"

namespace qv::shell::webview2 {
namespace {

// The WebView2 runtime's product id with Edge Update.
constexpr wchar_t kClients[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientState[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The client inside a version folder, and what it exports for the loader.
constexpr wchar_t kClientDll[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr char kCreateExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
// The loader's kind of runtime for an installed (Evergreen) one; a fixed-version folder is 1.
constexpr int kInstalledRuntime = 0;

using CreateInternal = HRESULT(STDAPICALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::filesystem::path r;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &p))) r = p;
  ::CoTaskMemFree(p);
  return r;
}

// A REG_SZ value of the key; empty when absent.
std::wstring readString(const RuntimeKey& k, const wchar_t* name) {
  DWORD flags = RRF_RT_REG_SZ | k.view;
  DWORD bytes = 0;
  if (::RegGetValueW(k.root, k.path.c_str(), name, flags, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return {};
  std::wstring v(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(k.root, k.path.c_str(), name, flags, nullptr, v.data(), &bytes) !=
      ERROR_SUCCESS)
    return {};
  v.resize(::wcsnlen(v.data(), v.size()));
  return v;
}

// The version names a folder: digits and dots only, and not the "0.0.0.0" an uninstall leaves.
bool usableVersion(const std::wstring& v) {
  if (v.empty() || v == L"0.0.0.0") return false;
  for (wchar_t c : v)
    if (!(c == L'.' || (c >= L'0' && c <= L'9'))) return false;
  return true;
}

}  // namespace

std::vector<RuntimeKey> evergreenKeys() {
  std::filesystem::path machine = knownFolder(FOLDERID_ProgramFilesX86);
  std::filesystem::path user = knownFolder(FOLDERID_LocalAppData);
  if (!machine.empty()) machine /= L"Microsoft\\EdgeWebView\\Application";
  if (!user.empty()) user /= L"Microsoft\\EdgeWebView\\Application";
  return {
      {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, kClientState, {}, true},
      {HKEY_CURRENT_USER, RRF_SUBKEY_WOW6432KEY, kClientState, {}, true},
      {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY, kClients, machine},
      {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY, kClients, machine},
      {HKEY_CURRENT_USER, 0, kClients, user},
  };
}

bool supportsCustomSchemes(const std::wstring& version) {
  // major.minor.build.patch: the build is the third number.
  unsigned parts[4] = {0, 0, 0, 0}, i = 0;
  for (wchar_t c : version) {
    if (c == L'.') {
      if (++i == 4) return false;
    } else if (c >= L'0' && c <= L'9') {
      parts[i] = parts[i] * 10 + static_cast<unsigned>(c - L'0');
      if (parts[i] > 1000000) return false;
    } else {
      return false;
    }
  }
  return i == 3 && parts[2] >= kFirstSchemeBuild;
}

std::optional<InstalledRuntime> findRuntime(const std::vector<RuntimeKey>& keys) {
  std::optional<InstalledRuntime> old;
  for (const auto& k : keys) {
    std::wstring version;
    std::filesystem::path versionFolder;
    if (k.clientState) {
      // The version folder itself; its last name is the version.
      versionFolder = readString(k, L"EBWebView");
      while (!versionFolder.empty() && !versionFolder.has_filename())
        versionFolder = versionFolder.parent_path();
      if (versionFolder.empty() || !versionFolder.is_absolute()) continue;
      version = versionFolder.filename().wstring();
      if (!usableVersion(version)) continue;
    } else {
      version = readString(k, L"pv");
      if (!usableVersion(version)) continue;
      std::filesystem::path folder = readString(k, L"location");
      if (folder.empty()) folder = k.fallback;
      if (folder.empty() || !folder.is_absolute()) continue;
      versionFolder = folder / version;
    }
    std::filesystem::path client = versionFolder / kClientDll;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(client, ec)) continue;
    if (supportsCustomSchemes(version)) return InstalledRuntime{version, client};
    if (!old) old = InstalledRuntime{version, client};
  }
  return old;
}

HRESULT createEnvironmentFrom(const std::filesystem::path& client,
                              const std::wstring& userDataFolder,
                              ICoreWebView2EnvironmentOptions* options,
                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  // The client's own dependencies come from its folder, never from the executable's.
  HMODULE m = ::LoadLibraryExW(client.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m) return HRESULT_FROM_WIN32(::GetLastError());
  auto create =
      reinterpret_cast<CreateInternal>(reinterpret_cast<void*>(::GetProcAddress(m, kCreateExport)));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(true, kInstalledRuntime, userDataFolder.empty() ? nullptr : userDataFolder.c_str(),
                options, done);
}

std::wstring installedRuntimeVersion() {
  auto r = findRuntime(evergreenKeys());
  return r ? r->version : std::wstring();
}

HRESULT createInstalledEnvironment(
    const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  auto r = findRuntime(evergreenKeys());
  if (!r) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!supportsCustomSchemes(r->version)) return HRESULT_FROM_WIN32(ERROR_PRODUCT_VERSION);
  return createEnvironmentFrom(r->client, userDataFolder, options, done);
}

}  // namespace qv::shell::webview2
