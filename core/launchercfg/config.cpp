/*
 * Turns the bytes of config.json into a Config and answers questions about it. Parse checks the
 * encoding, reads the JSON, binds it through jsonFields and the jsonBind overloads here, and
 * normalises the result; a failure at any step becomes a keyed error, with a line number for
 * syntax and type errors. Accessors such as SkipDirs and PublicKeys then compute their answers
 * from the record on each call. They count on normalize having run, since it lowers language codes
 * and fills in the default game path.
 */
#include "core/launchercfg/config.h"

#include <algorithm>
#include <set>

#include "core/base/strings.h"
#include "core/i18n/catalog.h"
#include "core/manifest/key.h"

namespace qv::launchercfg {

// ---- per-language values ----

std::string LocalText::In(std::string_view lang) const {
  // Tries the requested language, the plain string, then English, and passes over empty texts.
  // Codes are compared exactly.
  for (std::string_view code : {lang, std::string_view(""), std::string_view("en")}) {
    auto it = find(std::string(code));
    if (it != end() && !it->second.empty()) return it->second;
  }
  // Last resort, so that some text is shown: with {"ru": "", "uk": "x", "de": "y"} a request for
  // "ru" gives "y", as "de" sorts before "uk".
  for (const auto& [code, text] : *this)  // std::map: ascending byte order
    if (!text.empty()) return text;
  return {};
}

std::vector<std::string> LocalArgs::In(std::string_view lang) const {
  for (std::string_view code : {lang, std::string_view(""), std::string_view("en")}) {
    auto it = find(std::string(code));
    // Unlike a text, an empty list counts as an answer: it means "no arguments" and must not be
    // replaced by those of another language.
    if (it != end()) return it->second;
  }
  if (!empty()) return begin()->second;
  return {};
}

void jsonBind(const json::Value& v, LocalText& out, json::Binder& b) {
  if (v.isNull()) {
    // Null becomes an empty plain text, so the map has an entry; for LocalArgs null leaves the
    // value untouched.
    out = LocalText{{"", ""}};
    return;
  }
  if (v.isString()) {
    out = LocalText{{"", v.text}};
    return;
  }
  if (!v.isObject()) return b.typeError(v, json::Expect::Object);
  std::map<std::string, std::string> m;
  json::jsonBind(v, m, b);
  out = LocalText(m.begin(), m.end());
}

void jsonBind(const json::Value& v, LocalArgs& out, json::Binder& b) {
  if (v.isNull()) return;
  if (v.isArray()) {
    std::vector<std::string> list;
    json::jsonBind(v, list, b);
    out = LocalArgs{{"", std::move(list)}};
    return;
  }
  if (!v.isObject()) return b.typeError(v, json::Expect::Object);
  std::map<std::string, std::vector<std::string>> m;
  json::jsonBind(v, m, b);
  out = LocalArgs(m.begin(), m.end());
}

// ---- languages ----

void jsonBind(const json::Value& v, Languages& out, json::Binder& b) {
  if (v.isArray()) {
    json::jsonBind(v, out.Codes, b);
    // Leaves no texts behind if an earlier "languages" member in the same document was an object.
    out.Texts.reset();
    return;
  }
  if (!v.isObject()) return;  // null, text, number, boolean: nothing and no error
  out.Codes.clear();
  out.Texts.emplace();
  // Paths of language texts begin with the code, as the block is a document of its own.
  json::Binder::Root root(b, "");
  for (const auto& [code, block] : v.members) {
    // The code is recorded as written, repeats included; normalize lowers it and removes
    // duplicates. For a block repeated under the same spelling, the later texts replace the
    // earlier ones whole.
    out.Codes.push_back(code);
    json::Binder::Scope s(b, code);
    std::map<std::string, std::string> texts;
    if (!block.isObject()) {
      // The error is left with the binder and the loop goes on; Parse looks at b.failed() once
      // everything is bound.
      b.typeError(block, json::Expect::Object);
    } else {
      for (const auto& [key, text] : block.members) {
        json::Binder::Scope k(b, key);
        if (!text.isString() && !text.isNull()) {
          b.typeError(text, json::Expect::Text);
          continue;
        }
        texts[key] = text.text;
      }
    }
    (*out.Texts)[code] = std::move(texts);
  }
}

void Languages::normalize() {
  // Two or three letters, then perhaps "-" and two to four: a loop, as the standard regex
  // engine recurses per character of what a config.json says.
  auto letters = [](std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  auto validCode = [&](std::string_view c) {
    // "pt-br" passes; "en-abcde" has five letters after the dash and fails. A second dash fails
    // too, because it is not a letter.
    auto dash = c.find('-');
    if (dash == std::string_view::npos) return letters(c, 2, 3);
    return letters(c.substr(0, dash), 2, 3) && letters(c.substr(dash + 1), 2, 4);
  };
  std::vector<std::string> codes;
  std::map<std::string, std::map<std::string, std::string>> texts;
  const auto& tables = i18n::Tables();
  for (const auto& written : Codes) {
    std::string code = toLower(trimSpace(written));
    if (!validCode(code)) {
      bad.push_back(written);
      continue;
    }
    // Looked up by the spelling as written, since that is the key jsonBind stored the block under.
    bool given = Texts && Texts->contains(written);
    // A well-formed code with neither a block nor a built-in table is dropped silently, as it
    // would have no texts; only malformed codes go to bad.
    if (!given && !tables.contains(code)) continue;
    // The first spelling wins: after "EN", a later "en" is ignored together with its texts.
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
    codes.push_back(code);
    if (given) texts[code] = Texts->at(written);
  }
  Codes = std::move(codes);
  // Texts stays absent for a list, so the two forms of the block can still be told apart.
  if (Texts) Texts = std::move(texts);
}

bool Languages::has(std::string_view code) const {
  for (const auto& c : Codes)
    if (c == code) return true;
  // A regional code is covered by its bare language: "pt-BR" is found when "pt" is listed. The
  // reverse does not hold, so "pt" is not found through "pt-br".
  if (auto dash = code.find('-'); dash != std::string_view::npos) {
    auto base = code.substr(0, dash);
    for (const auto& c : Codes)
      if (c == base) return true;
  }
  return false;
}

// ---- record ----

namespace {

// Go-style path cleaning for "/"-separated paths: no "." steps, no doubled separators,
// ".." resolved where it can be; "." for nothing.
std::string cleanPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string> out;
  for (const auto& seg : split(p, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." removes the step before it. With nothing left to remove it is kept in a relative
      // path and dropped in a rooted one: "a/../../b" becomes "../b", and "/../a" becomes "/a".
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!rooted)
        out.push_back("..");
      continue;
    }
    out.push_back(seg);
  }
  std::string r = (rooted ? "/" : "") + join(out, "/");
  return r.empty() ? "." : r;
}

std::string dirOf(std::string_view p) {
  auto slash = p.rfind('/');
  // "." stands for the top folder, and SkipDirs tests for exactly this value.
  if (slash == std::string_view::npos) return ".";
  return cleanPath(p.substr(0, slash + 1));
}

}  // namespace

void Config::normalizeGame() {
  LocalText exe;
  for (const auto& [code, path] : GameExe) {
    // For example "  \bin\game.exe/ " becomes "bin/game.exe". Backslashes are turned first, so
    // that the slash stripping below catches them as well.
    std::string p = replaceAll(trimSpace(path), "\\", "/");
    std::size_t a = p.find_first_not_of('/');
    // An empty path or one made only of slashes is dropped, which lets the default below apply if
    // no other path is left.
    if (a == std::string::npos) continue;
    std::size_t z = p.find_last_not_of('/');
    p = p.substr(a, z - a + 1);
    exe[toLower(trimSpace(code))] = p;
  }
  // Stored under the empty code, where In finds it for whatever language is asked.
  if (exe.empty()) exe[""] = "system/qv.exe";
  GameExe = std::move(exe);

  LocalArgs args;
  for (const auto& [code, list] : GameArgs) args[toLower(trimSpace(code))] = list;
  GameArgs = std::move(args);
}

void Config::normalize() {
  if (ServerName.empty()) ServerName = "Ardenfall";
  normalizeGame();
  // Out of range means the default, not the nearest limit: 17 gives 4, and so does 0, the value
  // when the member is absent.
  if (Threads < 1 || Threads > 16) Threads = 4;
  Languages.normalize();
  Accent = std::string(trimSpace(Accent));
}

std::vector<std::string> Config::GameExes() const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [code, path] : GameExe) {
    if (path.empty()) continue;
    // Paths that differ only in letter case count as one program; the spelling of the first code
    // in map order is kept.
    if (!seen.insert(toLower(path)).second) continue;
    out.push_back(path);
  }
  return out;
}

std::vector<std::string> Config::SkipDirs(std::string_view lang) const {
  if (DownloadAllLanguages) return {};
  std::string own = toLower(dirOf(GameExeFor(lang)));
  std::vector<std::string> out;
  // The game of this language lies in the top folder, which contains all the others, so nothing
  // can be left out.
  if (own == ".") return out;
  for (const auto& path : GameExes()) {
    std::string dir = dirOf(path);
    std::string low = toLower(dir);
    // Keeps folders that equal, contain or lie inside the language's own one. With own "game",
    // "game/en" is not listed but "DE" is. The added "/" stops "game" from matching "game2".
    if (low == "." || low == own || own.starts_with(low + "/") || low.starts_with(own + "/"))
      continue;
    out.push_back(dir);
  }
  return out;
}

namespace {
struct WindowPart {
  // Doubles, because a fraction such as 640.7 would be a type error for an integer field.
  double Width = 0, Height = 0;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("width", s.Width);
    f("height", s.Height);
  }
};
struct ThemePart {
  WindowPart Window;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("window", s.Window);
  }
};
}  // namespace

std::pair<int, int> Config::WindowSize() const {
  constexpr std::pair<int, int> def{1200, 700};
  if (Theme.empty()) return def;
  // Theme holds raw JSON text, so it is parsed again on each call.
  auto v = json::parse(Theme);
  if (!v) return def;
  ThemePart t;
  if (json::bind(*v, t).failed()) return def;
  // The range is tested before the fraction is cut: 1600.9 is too wide and gives 1200, while 640.7
  // gives 640. Width and height fall back separately.
  int w = (t.Window.Width >= 640 && t.Window.Width <= 1600) ? static_cast<int>(t.Window.Width)
                                                            : def.first;
  int h = (t.Window.Height >= 400 && t.Window.Height <= 1000) ? static_cast<int>(t.Window.Height)
                                                              : def.second;
  return {w, h};
}

std::int64_t Config::PollEvery() const {
  if (PollSeconds < 0) return 0;
  // Zero also stands for an absent member and gives the default of 5 s; 1 and 2 are raised to 3,
  // and 7200 is cut to 3600.
  if (PollSeconds == 0) return 5;
  if (PollSeconds <= 2) return 3;
  return std::min<std::int64_t>(PollSeconds, 3600);
}

bool Config::ModeOffered(std::string_view mode) const {
  bool full = std::find(InstallModes.begin(), InstallModes.end(), "full") != InstallModes.end();
  bool patch = std::find(InstallModes.begin(), InstallModes.end(), "patch") != InstallModes.end();
  // A list that names neither mode offers both, so there is always something to install. Names are
  // matched exactly, and "Full" does not count.
  if (mode == "full") return full || !patch;
  if (mode == "patch") return patch || !full;
  return false;
}

std::string Config::FixedMode() const {
  bool full = std::find(InstallModes.begin(), InstallModes.end(), "full") != InstallModes.end();
  bool patch = std::find(InstallModes.begin(), InstallModes.end(), "patch") != InstallModes.end();
  // Empty when both or neither are named, that is, when ModeOffered accepts both.
  if (full && !patch) return "full";
  if (patch && !full) return "patch";
  return {};
}

std::vector<std::string> Config::PublicKeys() const {
  std::vector<std::string> out;
  for (const auto& k : Keys)
    if (auto key = manifest::ParsePublicKey(k)) out.push_back(std::move(*key));
  return out;
}

bool validMirror(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  return url.find_first_of(" \t\n") == std::string_view::npos;
}

// ---- parsing and diagnostics ----

Parsed Parse(std::string_view data) {
  Parsed r;
  // Removed before anything else, so the parser, the error offsets and rawText all work on the
  // same view.
  if (data.size() > 2 && data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  if (!validUTF8(data)) {
    r.error = Error::keyed("err.config_encoding");
    return r;
  }
  auto doc = json::parse(data);
  if (!doc) {
    r.error = describe(data, doc.error());
    return r;
  }
  json::Binder b = json::bind(*doc, r.config);
  // Theme is not in jsonFields: its exact text is cut from the input here, and WindowSize reads it
  // later.
  if (const json::Value* theme = doc->isObject() ? doc->get("theme") : nullptr)
    r.config.Theme = std::string(json::rawText(data, *theme));
  if (b.failed()) {
    r.error = describe(data, *b.error());
    return r;
  }
  r.config.normalize();
  return r;
}

std::size_t lineAt(std::string_view data, std::size_t offset) {
  // An offset beyond the end counts as the end and gives the last line.
  offset = std::min(offset, data.size());
  return 1 + static_cast<std::size_t>(std::count(data.begin(), data.begin() + offset, '\n'));
}

std::size_t prevLine(std::string_view data, std::size_t offset) {
  offset = std::min(offset, data.size());
  // The offset lies just past the offending character, so the search starts two back, at the one
  // before it. The signed index ends the loop at once for offsets 0 and 1, where an unsigned one
  // would wrap.
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(offset) - 2; i >= 0; --i) {
    char c = data[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return lineAt(data, i + 1);
  }
  return 1;
}

Error describe(std::string_view data, const json::SyntaxError& err) {
  using json::SyntaxKind;
  const char* what = "json.other";
  std::size_t line = lineAt(data, err.offset);
  switch (err.kind) {
    case SyntaxKind::Eof:
      what = "json.eof";
      break;
    case SyntaxKind::Comma:
      what = "json.comma";
      // A missing comma is noticed only at the next token, often a line further down; the reader
      // has to look at the end of the previous value.
      line = prevLine(data, err.offset);
      break;
    case SyntaxKind::Name:
      // A name was expected but not found, as in {"a": 1,}.
      what = "json.extra_comma";
      break;
    case SyntaxKind::Colon:
      what = "json.colon";
      break;
    case SyntaxKind::String:
      what = "json.string";
      break;
    case SyntaxKind::Value:
      what = "json.value";
      break;
    case SyntaxKind::Other:
      what = "json.other";
      break;
  }
  // The reason is passed as a keyed error of its own, so it is translated along with the outer
  // message.
  return Error::keyed("err.config_syntax", {"line", line, "what", Error::keyed(what)});
}

Error describe(std::string_view data, const json::TypeError& err) {
  const char* what = "type.object";
  switch (err.expected) {
    case json::Expect::Bool:
      what = "type.bool";
      break;
    case json::Expect::Number:
      what = "type.number";
      break;
    case json::Expect::List:
      what = "type.list";
      break;
    case json::Expect::Text:
      what = "type.text";
      break;
    case json::Expect::Object:
      what = "type.object";
      break;
  }
  return Error::keyed("err.config_type", {"line", lineAt(data, err.offset), "field", err.field,
                                          "what", Error::keyed(what)});
}

Error describe(const Error& other) {
  return Error::keyed("err.config", {"file", "config.json", "err", other});
}

}  // namespace qv::launchercfg
