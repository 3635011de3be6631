#include "platform/programs.h"

#include <algorithm>

#include "core/base/strings.h"
#include "platform/windows/win.h"

#include <tlhelp32.h>

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

std::wstring folded(std::wstring s) {
  for (auto& c : s)
    if (c == L'/') c = L'\\';
  while (s.size() > 3 && s.back() == L'\\') s.pop_back();
  if (!s.empty()) ::CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

// The folder in the form the process table reports image paths: full, without "\\?\".
std::wstring fullFolder(const fs::path& p) {
  std::wstring s = win::longPath(p);
  if (s.starts_with(L"\\\\?\\UNC\\"))
    s = L"\\\\" + s.substr(8);
  else if (s.starts_with(L"\\\\?\\"))
    s = s.substr(4);
  return folded(std::move(s));
}

}  // namespace

bool programRunningIn(const fs::path& folder, const std::vector<std::string>& exts) {
  const std::wstring dir = fullFolder(folder);
  const DWORD self = ::GetCurrentProcessId();
  win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.ok()) return false;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap.h, &e); more; more = ::Process32NextW(snap.h, &e)) {
    if (e.th32ProcessID == self || e.th32ProcessID == 0) continue;
    // Only the full image path tells the folder; processes of others may not be opened.
    win::Handle proc(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    if (!proc.ok()) continue;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(proc.h, 0, image.data(), &size)) continue;
    image.resize(size);
    fs::path program(image);
    std::string ext = toLower(win::utf8(program.extension().native()));
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) continue;
    if (fullFolder(program.parent_path()) == dir) return true;
  }
  return false;
}

// Opening for reading and writing with every sharing fails with a sharing or lock violation
// exactly when another process holds the file in a way that forbids that.
bool fileLocked(const fs::path& path) {
  win::Handle h(::CreateFileW(win::longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.ok()) return false;
  DWORD code = ::GetLastError();
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

}  // namespace qv::platform
