/*
 * Turns the program's UTF-8 text and paths into what Win32 calls take, and their results back. The
 * functions keep no state; all text conversion goes through wide and utf8.
 */
#include "platform/windows/win.h"

#include "core/base/paths.h"

namespace qv::platform::win {

// One UTF-8/UTF-16 conversion for the whole program: the one paths are made with.
std::wstring wide(std::string_view s) {
  return toPath(s).native();
}

std::string utf8(std::wstring_view w) {
  return pathUtf8(std::filesystem::path(std::wstring(w)));
}

std::wstring longPath(const std::filesystem::path& p) {
  std::wstring s = p.native();
  for (auto& c : s)
    if (c == L'/') c = L'\\';
  // Already prefixed: a second prefix would make the path invalid.
  if (s.starts_with(L"\\\\?\\") || s.starts_with(L"\\\\.\\")) return s;
  // GetFullPathNameW makes it absolute and removes "." and ".." parts, which "\\?\" would not.
  DWORD n = ::GetFullPathNameW(s.c_str(), 0, nullptr, nullptr);
  if (n == 0) return s;
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(s.c_str(), n, full.data(), nullptr);
  full.resize(n);
  // The share's own two backslashes give way to the prefix: "\\server\a" becomes
  // "\\?\UNC\server\a".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n && buf) out = utf8(std::wstring_view(buf, n));
  if (buf) ::LocalFree(buf);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "Windows error " + std::to_string(code);
  return out;
}

std::wstring quoteArg(std::wstring_view arg) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes are special only before a quote: each is doubled, and one more escapes the
      // quote, so one before a quote becomes three.
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  // Doubled so that the last one does not escape that quote: "a b\" ends in two backslashes.
  out.append(slashes * 2, L'\\');  // before the closing quote
  out.push_back(L'"');
  return out;
}

}  // namespace qv::platform::win
