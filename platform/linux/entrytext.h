#pragma once

// What the desktop entry writer (menuentry.cpp) and the shortcut editor (shortcut.cpp) share:
// the user's data folder and the escapes of the Desktop Entry format.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::platform::entry {

// XDG_DATA_HOME when absolute, else HOME/.local/share; empty when neither is known.
inline std::filesystem::path dataHome() {
  const char* x = std::getenv("XDG_DATA_HOME");
  if (x && std::filesystem::path(x).is_absolute()) return x;
  const char* h = std::getenv("HOME");
  if (h && *h) return std::filesystem::path(h) / ".local/share";
  return {};
}

// The string escapes of a value.
inline std::string escapeValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An Exec argument: in double quotes when it holds a reserved character (or when asked), with
// ", `, $ and \ escaped inside. The value's own escapes (escapeValue) come on top.
inline std::string quoteArg(const std::string& a, bool quote) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  if (!quote && a.find_first_of(reserved) == std::string::npos && !a.empty()) return a;
  std::string out = "\"";
  for (char c : a) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The same with each "%" doubled, which Exec reads as a "%" that is no field code.
inline std::string execArg(const std::string& a, bool quote) {
  std::string out;
  for (char c : quoteArg(a, quote)) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace qv::platform::entry
