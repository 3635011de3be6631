/*
 * Locates the folders that matter when choosing where to install, tells volume roots and absent
 * volumes apart from ordinary paths, and opens a folder in Explorer. Locations come from
 * environment variables or the shell's known folders, and unset variables are left out of the
 * lists. Paths may arrive with forward slashes, so they are converted before their text is
 * examined or passed on.
 */
#include "platform/folders.h"

#include "core/base/paths.h"
#include "platform/windows/win.h"

#include <shlobj.h>

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

fs::path envPath(const char* name) {
  std::wstring n = win::wide(name);
  // The first call counts the terminating null and the second does not: "C:\Temp" gives 8, then 7,
  // so the resize below drops the null.
  DWORD size = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring v(size, L'\0');
  v.resize(::GetEnvironmentVariableW(n.c_str(), v.data(), size));
  return v.empty() ? fs::path() : fs::path(v);
}

fs::path known(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  fs::path out;
  // The shell allocates the string, and it must be released whether or not the call succeeded;
  // releasing null does nothing.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = fs::path(p);
  ::CoTaskMemFree(p);
  return out;
}

std::wstring slashes(std::wstring s) {
  for (auto& c : s)
    if (c == L'/') c = L'\\';
  return s;
}

// "C:" or "\\server\share" of an absolute path; empty for any other path.
std::wstring volumePart(const fs::path& p) {
  std::wstring s = slashes(p.native());
  if (s.size() >= 2 && s[1] == L':' && iswalpha(s[0])) return s.substr(0, 2);
  // The "\\?\" and "\\.\" prefixes look like network paths, but their third character is no server
  // name.
  if (s.starts_with(L"\\\\") && !s.starts_with(L"\\\\?\\") && !s.starts_with(L"\\\\.\\")) {
    std::size_t server = s.find(L'\\', 2);
    if (server == std::wstring::npos) return {};
    std::size_t share = s.find(L'\\', server + 1);
    // With nothing after the share, the search gives npos and substr keeps the whole string;
    // "\\server\share\a" is cut to "\\server\share".
    return s.substr(0, share);
  }
  return {};
}

}  // namespace

fs::path knownFolder(KnownFolder which) {
  return known(which == KnownFolder::Downloads ? FOLDERID_Downloads : FOLDERID_Desktop);
}

std::vector<fs::path> tempFolders() {
  std::vector<fs::path> out;
  for (const char* v : {"TEMP", "TMP"})
    if (auto p = envPath(v); !p.empty()) out.push_back(p);
  return out;
}

std::vector<fs::path> cloudFolders() {
  std::vector<fs::path> out;
  for (const char* v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"})
    if (auto p = envPath(v); !p.empty()) out.push_back(p);
  return out;
}

std::vector<fs::path> systemFolders() {
  std::vector<fs::path> out;
  for (const char* v : {"ProgramFiles", "ProgramFiles(x86)", "SystemRoot"})
    if (auto p = envPath(v); !p.empty()) out.push_back(p);
  return out;
}

bool isVolumeRoot(const fs::path& p) {
  // Normalising first lets "C:/Games/.." count as the root "C:\".
  fs::path clean = fs::path(slashes(p.native())).lexically_normal();
  if (clean.has_root_path() && clean == clean.root_path()) return true;
  if (clean.parent_path() == clean) return true;
  // A volume mounted on an NTFS folder is a root too.
  wchar_t buf[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(clean.c_str(), buf, MAX_PATH)) return false;
  // The system returns the mount point holding the path, so only a path equal to it is a root.
  // Trailing backslashes are trimmed from both sides before comparing, but "C:\" keeps its own.
  std::wstring v = buf, c = clean.native();
  while (v.size() > 3 && v.back() == L'\\') v.pop_back();
  while (c.size() > 3 && c.back() == L'\\') c.pop_back();
  return ::CompareStringOrdinal(v.c_str(), -1, c.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool volumeMissing(const fs::path& p) {
  std::wstring vol = volumePart(p);
  if (vol.empty()) return false;
  std::wstring root = vol + L"\\";
  // No error box for an empty card reader or a disc drive without a disc.
  UINT old = ::SetErrorMode(SEM_FAILCRITICALERRORS);
  // Asks about the root rather than the path, so a missing folder on a present drive does not
  // count as a missing volume.
  bool missing = ::GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
  ::SetErrorMode(old);
  return missing;
}

fs::path gamesFolder() {
  fs::path drive = envPath("SystemDrive");
  if (drive.empty()) drive = L"C:";
  // Joined as text because path's own "/" would turn "C:" and "Games" into "C:Games", which is
  // relative to the drive's current folder.
  return fs::path(drive.native() + L"\\Games");
}

Error openFolder(const fs::path& p) {
  fs::path windir = envPath("SystemRoot");
  if (windir.empty()) windir = L"C:\\Windows";
  std::wstring app = windir.native() + L"\\explorer.exe";
  std::wstring dir = slashes(p.native());
  // Only a full path goes to explorer, which would read "/select,..." and the like as switches.
  if (volumePart(p).empty())
    return Error::text("open folder " + pathUtf8(p) + ": not an absolute path");
  std::wstring cmd = win::quoteArg(app) + L" " + win::quoteArg(dir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets a modifiable string.
  if (!::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    return Error::text("explorer.exe: " + win::errorText(::GetLastError()));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace qv::platform
