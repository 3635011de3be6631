/*
 * Answers questions about the running process and its user: id, local time, environment, folders
 * and interface languages. Text is UTF-8 for callers and UTF-16 for the system calls, converted at
 * each crossing. appDataDir, profileDir and userName go through env, which reads the system's
 * block anew on each call, so a change made with setEnv shows in them at once.
 */
#include "platform/session.h"

#include "platform/windows/win.h"

#include <shlobj.h>

#include <cstdlib>
#include <ctime>

namespace qv::platform {

std::int64_t processId() {
  return static_cast<std::int64_t>(::GetCurrentProcessId());
}

LocalTime localTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (::localtime_s(&tm, &secs) != 0) ::gmtime_s(&tm, &secs);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string env(std::string_view name) {
  std::wstring n = win::wide(name);
  // Without a buffer the call returns the size with the NUL, and with one the length without it:
  // 4, then 3 for "abc". Unset and empty variables both give an empty string.
  DWORD size = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring v(size, L'\0');
  size = ::GetEnvironmentVariableW(n.c_str(), v.data(), size);
  v.resize(size);
  return win::utf8(v);
}

// Both copies: the system's block (GetEnvironmentVariableW, child processes) and the C runtime's
// (getenv), which _wputenv_s keeps in step.
void setEnv(std::string_view name, const std::optional<std::string>& value) {
  std::wstring n = win::wide(name);
  std::wstring v = value ? win::wide(*value) : std::wstring();
  ::SetEnvironmentVariableW(n.c_str(), value ? v.c_str() : nullptr);
  ::_wputenv_s(n.c_str(), v.c_str());
}

namespace {
std::filesystem::path knownPath(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::filesystem::path out;
  // The buffer is the caller's to free, even after a failure; CoTaskMemFree accepts null.
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = std::filesystem::path(p);
  ::CoTaskMemFree(p);
  return out;
}
}  // namespace

std::filesystem::path appDataDir() {
  if (auto v = env("APPDATA"); !v.empty()) return std::filesystem::path(win::wide(v));
  return knownPath(FOLDERID_RoamingAppData);
}

std::string profileDir() {
  std::string p = env("USERPROFILE");
  while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  // A bare drive ("C:") would match every path on it.
  if (p.size() <= 2) return {};
  return p;
}

std::string userName() {
  return env("USERNAME");
}

std::string_view systemName() {
  return "windows";
}

char pathSeparator() {
  return '\\';
}

std::vector<std::string> uiLanguages() {
  ULONG count = 0, size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return {};
  std::wstring buf(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buf.data(), &size)) return {};
  std::vector<std::string> out;
  // A list of NUL-terminated names ending with an empty one.
  for (std::size_t at = 0; at < buf.size() && buf[at] != L'\0';) {
    // For "en-US", NUL, "de-DE", NUL, NUL the names start at 0 and 6, and the NUL at 12 ends the
    // loop.
    std::size_t end = buf.find(L'\0', at);
    if (end == std::wstring::npos) end = buf.size();
    out.push_back(win::utf8(std::wstring_view(buf).substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

}  // namespace qv::platform
