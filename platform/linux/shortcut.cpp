// Desktop entries as shortcuts: the program of Exec= is the target (quoted or not, the rest of
// the line with its % field codes kept byte for byte), TryExec= its second copy, Icon= the icon.

#include "platform/shortcut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/folders.h"
#include "platform/linux/entrytext.h"

namespace qv::platform {

namespace fs = std::filesystem;
using entry::dataHome;
using entry::escapeValue;

namespace {

constexpr std::uintmax_t kEntryLimit = 1 << 20;  // larger files are no shortcut of ours

// The string escapes of a desktop entry value.
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    switch (c) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += c;  // kept for the quoting rules of Exec
    }
  }
  return out;
}

struct Line {
  std::string text;  // without the line end
  std::string end;   // "\n", "\r\n" or "" for a last line without one
};

class DesktopEntry final : public Link {
 public:
  bool load(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kEntryLimit || ec) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    std::string text = ss.str();
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      Line l;
      if (nl == std::string::npos) {
        l.text = text.substr(pos);
        pos = text.size();
      } else {
        l.text = text.substr(pos, nl - pos);
        l.end = "\n";
        pos = nl + 1;
      }
      if (!l.text.empty() && l.text.back() == '\r') {
        l.text.pop_back();
        l.end = "\r" + l.end;
      }
      lines_.push_back(std::move(l));
    }
    return find("Exec").has_value();
  }

  bool save(const fs::path& entry) {
    std::string text;
    for (const auto& l : lines_) text += l.text + l.end;
    std::error_code ec;
    // A linked entry (a menu entry linked onto the desktop) is changed where it lies and stays
    // a link; one whose file this user may not write is left as it is.
    fs::path file = entry;
    if (fs::is_symlink(fs::symlink_status(entry, ec))) {
      file = fs::canonical(entry, ec);
      if (ec || !fs::is_regular_file(file, ec) || ::access(file.c_str(), W_OK) != 0) return false;
    }
    auto perms = fs::status(file, ec).permissions();
    fs::path tmp = file;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
        fs::remove(tmp, ec);
        return false;
      }
    }
    // Desktops only run entries that keep their execute bit.
    if (perms != fs::perms::unknown) fs::permissions(tmp, perms, ec);
    fs::rename(tmp, file, ec);
    if (ec) fs::remove(tmp, ec);
    return !ec;
  }

  std::string target() override {
    auto v = value("Exec");
    if (!v) return {};
    auto [begin, end, quoted] = program(*v);
    std::string raw = unescapeValue(v->substr(begin, end - begin));
    if (quoted) {
      std::string inner;
      for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
        inner += raw[i];
      }
      raw = inner;
    }
    // "%%" stands for a "%" that is no field code.
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      out += raw[i];
      if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == '%') ++i;
    }
    return out;
  }

  bool setTarget(const std::string& path) override {
    auto v = value("Exec");
    if (!v) return false;
    auto [begin, end, quoted] = program(*v);
    return set("Exec",
               v->substr(0, begin) + escapeValue(entry::execArg(path, quoted)) + v->substr(end));
  }

  std::string tryTarget() override {
    auto v = value("TryExec");
    return v ? unescapeValue(*v) : std::string();
  }
  bool setTryTarget(const std::string& path) override {
    return value("TryExec") && set("TryExec", escapeValue(path));
  }

  std::pair<std::string, int> icon() override {
    auto v = value("Icon");
    return {v ? unescapeValue(*v) : std::string(), 0};
  }
  bool setIcon(const std::string& path, int) override {
    return value("Icon") && set("Icon", escapeValue(path));
  }

 private:
  struct Span {
    std::size_t begin, end;
    bool quoted;
  };

  // The program: the first argument of the raw Exec value.
  static Span program(const std::string& v) {
    std::size_t i = 0;
    while (i < v.size() && v[i] == ' ') ++i;
    std::size_t begin = i;
    if (i < v.size() && v[i] == '"') {
      // On top of the quoting the value is string-escaped: the quoting's backslash is two
      // backslashes in the file (one alone is taken the same way), and so may be the character
      // it escapes.
      auto width = [&](std::size_t at) -> std::size_t {
        return at + 1 < v.size() && v[at] == '\\' && v[at + 1] == '\\' ? 2 : 1;
      };
      for (++i; i < v.size(); ++i) {
        if (v[i] == '\\') {
          std::size_t escaped = i + width(i);
          if (escaped < v.size()) i = escaped + width(escaped) - 1;
          continue;
        }
        if (v[i] == '"') return {begin, i + 1, true};
      }
      return {begin, v.size(), false};  // no closing quote: taken as it stands
    }
    while (i < v.size() && v[i] != ' ' && !(v[i] == '\\' && i + 1 < v.size() && v[i + 1] == 's'))
      ++i;
    return {begin, i, false};
  }

  // The line of a key in the [Desktop Entry] group.
  std::optional<std::size_t> find(std::string_view key) const {
    bool inMain = false;
    for (std::size_t n = 0; n < lines_.size(); ++n) {
      std::string_view t = lines_[n].text;
      if (t.starts_with("[")) {
        inMain = t == "[Desktop Entry]";
        continue;
      }
      if (!inMain || !t.starts_with(key)) continue;
      std::string_view rest = t.substr(key.size());
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (rest.starts_with("=")) return n;
    }
    return std::nullopt;
  }

  // The raw value after "=" and its spaces.
  std::optional<std::string> value(std::string_view key) const {
    auto n = find(key);
    if (!n) return std::nullopt;
    const std::string& t = lines_[*n].text;
    std::size_t eq = t.find('=') + 1;
    while (eq < t.size() && t[eq] == ' ') ++eq;
    return t.substr(eq);
  }

  bool set(std::string_view key, const std::string& raw) {
    auto n = find(key);
    if (!n) return false;
    std::string& t = lines_[*n].text;
    std::size_t eq = t.find('=') + 1;
    while (eq < t.size() && t[eq] == ' ') ++eq;
    t = t.substr(0, eq) + raw;
    return true;
  }

  std::vector<Line> lines_;
};

}  // namespace

std::string_view linkExtension() {
  return ".desktop";
}

bool editLink(const fs::path& file, const std::function<bool(Link&)>& edit) {
  DesktopEntry e;
  if (!e.load(file)) return false;
  if (!edit(e)) return false;
  return e.save(file);
}

std::vector<fs::path> shortcutFolders() {
  std::vector<fs::path> out;
  if (fs::path d = knownFolder(KnownFolder::Desktop); !d.empty()) out.push_back(d);
  if (fs::path d = dataHome(); !d.empty()) out.push_back(d / "applications");
  return out;
}

void notifyIconsChanged() {
  fs::path d = dataHome();
  if (d.empty()) return;
  // Menus watch the folder and reload when its time changes.
  std::error_code ec;
  if (fs::is_directory(d / "applications", ec))
    fs::last_write_time(d / "applications", fs::file_time_type::clock::now(), ec);
}

}  // namespace qv::platform
