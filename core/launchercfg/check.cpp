/*
 * Judges a launcher configuration and collects its problems instead of stopping at the first.
 * Config::Check sorts them into Fatal, Warn and Info; it takes the data source warnings from
 * checkAPIs, and both warnings and notes from Languages::check, which compares the configured
 * texts with the built-in catalogue. The format rules rest on small byte predicates combined
 * through madeOf. CheckExeName judges a file name on its own, and ParseProgram uses it to accept
 * or reject a name read from JSON.
 */
#include <algorithm>
#include <set>

#include "core/base/strings.h"
#include "core/i18n/catalog.h"
#include "core/launchercfg/config.h"
#include "core/manifest/path.h"

namespace qv::launchercfg {

namespace {

// Texts of the built-in catalogue, as loaded.
const std::string* builtinText(std::string_view lang, const std::string& key) {
  // nullptr means that the language or the key is absent, which callers must keep apart from an
  // empty text.
  const auto& tables = i18n::Builtin();
  auto t = tables.find(std::string(lang));
  if (t == tables.end()) return nullptr;
  auto it = t->second.find(key);
  return it == t->second.end() ? nullptr : &it->second;
}

bool builtinLanguage(const std::string& code) {
  return i18n::Builtin().contains(code);
}

// The rules below are plain loops over the bytes: the standard regex engine recurses once per
// character, and a long enough value from a config.json would overflow the stack.

bool lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool alnum(char c) {
  return lower(c) || digit(c) || (c >= 'A' && c <= 'Z');
}
bool hex(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// s has between min and max bytes, each of them accepted by ok.
template <class Pred>
bool madeOf(std::string_view s, std::size_t min, std::size_t max, Pred ok) {
  // With min 0 an empty view passes, which lets a one-letter source code through in checkAPIs.
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), ok);
}

// Placeholders: "{", lower-case letters or "_", "}"; leftmost first, never overlapping.
std::vector<std::pair<std::size_t, std::size_t>> placeholderSpans(std::string_view text) {
  // Pairs of offset and length: "a{b}{C}" gives only (1, 3), as a capital letter ends the match.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    std::size_t j = i + 1;
    while (j < text.size() && (lower(text[j]) || text[j] == '_')) ++j;
    // At least one letter is needed, so "{}" is plain text. On a mismatch i stays put and the scan
    // resumes right after the brace: "{a{b}" still finds "{b}" at 2.
    if (j > i + 1 && j < text.size() && text[j] == '}') {
      out.emplace_back(i, j + 1 - i);
      // Leaves i on the closing brace; the loop's own increment steps past it.
      i = j;
    }
  }
  return out;
}

std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> out;
  for (auto [at, n] : placeholderSpans(text)) out.emplace_back(text.substr(at, n));
  return out;
}

// Copies the stretches between the spans, so "{n} files" gives " files".
std::string withoutPlaceholders(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (auto [at, n] : placeholderSpans(text)) {
    out.append(text.substr(from, at - from));
    from = at + n;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

// The dots appear only when something was cut: four names with n = 3 give "a, b, c...", three give
// "a, b, c".
std::string sample(const std::vector<std::string>& list, std::size_t n) {
  if (list.size() <= n) return join(list, ", ");
  return join(std::vector<std::string>(list.begin(), list.begin() + n), ", ") + "...";
}

std::pair<std::vector<Error>, std::vector<Error>> Languages::check(
    std::string_view defaultLanguage) const {
  std::vector<Error> warn, info;
  for (const auto& code : bad) warn.push_back(Error::keyed("err.config_lang", {"lang", code}));

  // Compared trimmed and in lower case, though the warning quotes the value as configured. Without
  // any Codes there is nothing to compare with, so nothing is reported.
  std::string def = toLower(trimSpace(defaultLanguage));
  if (!def.empty() && !Codes.empty() && !has(def))
    warn.push_back(Error::keyed("err.config_default_lang", {"lang", defaultLanguage}));

  // Without texts the warnings gathered so far are still returned.
  if (!Texts) return {warn, info};
  const auto keys = i18n::BuiltinKeys();
  for (const auto& code : Codes) {
    auto t = Texts->find(code);
    if (t == Texts->end()) continue;
    const auto& texts = t->second;
    bool builtin = builtinLanguage(code);

    // A language the catalogue lacks has to bring its own display name; a built-in one may leave
    // it out.
    auto name = texts.find("_name");
    if (!builtin && (name == texts.end() || trimSpace(name->second).empty()))
      warn.push_back(Error::keyed("err.config_lang_name", {"lang", code}));

    for (const auto& [key, text] : texts) {
      if (key == "_name") continue;
      // The Russian text is the reference for placeholders; the English one serves only for keys
      // that Russian lacks.
      const std::string* orig = builtinText("ru", key);
      if (!orig) orig = builtinText("en", key);
      if (orig) {
        // Each placeholder of the original has to occur somewhere in the text, in any order. If
        // the original has "{n}" and "{total}" and the text only "{n}", one warning names
        // "{total}".
        for (const auto& ph : placeholders(*orig))
          if (text.find(ph) == std::string::npos)
            warn.push_back(
                Error::keyed("err.config_text_args", {"lang", code, "key", key, "args", ph}));
      } else if (!i18n::ExtraKeys().contains(key)) {
        // A key without an original is accepted only when ExtraKeys lists it.
        warn.push_back(Error::keyed("err.config_text_key", {"lang", code, "key", key}));
      }
    }

    // Collected over all built-in keys and reported as one note each with a count and three
    // samples, so that a barely started translation doesn't produce hundreds of lines.
    std::vector<std::string> english, missing;
    for (const auto& key : keys) {
      auto it = texts.find(key);
      if (it == texts.end()) {
        missing.push_back(key);
        continue;
      }
      // For a built-in language only missing keys are noted; equality with English is not
      // examined.
      if (builtin) continue;
      const std::string* en = builtinText("en", key);
      if (!en || it->second != *en) continue;
      // A text made of placeholders alone, such as "{n}", is the same in every language and does
      // not count as untranslated.
      if (!withoutPlaceholders(*en).empty()) english.push_back(key);
    }
    if (!english.empty())
      info.push_back(Error::keyed("err.config_lang_english",
                                  {"lang", code, "n", english.size(), "keys", sample(english, 3)}));
    if (!missing.empty())
      info.push_back(
          Error::keyed(builtin ? "err.config_lang_missing_builtin" : "err.config_lang_missing",
                       {"lang", code, "n", missing.size(), "keys", sample(missing, 3)}));
  }
  return {warn, info};
}

std::vector<Error> Config::checkAPIs() const {
  auto validCode = [](std::string_view c) {
    // One letter plus up to 29 further characters makes the 30 that the message names.
    return !c.empty() && lower(c[0]) &&
           madeOf(c.substr(1), 0, 29, [](char x) { return lower(x) || digit(x) || x == '_'; });
  };
  auto validHeader = [](std::string_view h) {
    return madeOf(h, 1, 60, [](char x) { return alnum(x) || x == '-'; });
  };
  static const std::set<std::string> forbidden = {"host", "content-length", "transfer-encoding",
                                                  "connection"};
  constexpr std::int64_t kMaxSources = 20, kMinEvery = 5;
  std::vector<Error> out;
  // A single warning for the whole list; the loop below still checks the entries beyond the
  // twentieth.
  if (static_cast<std::int64_t>(APIs.size()) > kMaxSources)
    out.push_back(Error::msg("источников данных %d, а можно не больше %d: лишние не будут работать",
                             {APIs.size(), kMaxSources}));
  // Only valid codes get in, so two equal invalid ones are each reported as invalid and never as
  // duplicates.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < APIs.size(); ++i) {
    const API& a = APIs[i];
    // An entry without a code is named by its place counted from 1, so that the message can still
    // point at it.
    std::string name = a.ID.empty() ? "№" + std::to_string(i + 1) : a.ID;
    if (!validCode(a.ID)) {
      out.push_back(Error::msg(
          "источник данных %s: код «%s» не годится - латинские строчные буквы, цифры и «_», "
          "первой идёт буква, не длиннее 30 знаков",
          {name, a.ID}));
    } else if (!seen.insert(a.ID).second) {
      out.push_back(Error::msg("источник данных %s: такой код уже есть", {name}));
    }
    if (!validMirror(a.URL))
      out.push_back(Error::msg(
          "источник данных %s: адрес «%s» не годится - нужен http:// или https:// без пробелов",
          {name, a.URL}));
    std::string method = toUpper(trimSpace(a.Method));
    // An empty method is fine, as HTTPMethod sends it as GET.
    if (!method.empty() && method != "GET" && method != "POST")
      out.push_back(
          Error::msg("источник данных %s: способ запроса %s не поддерживается, нужен GET или POST",
                     {name, a.Method}));
    // Reports the names that headerAllowed in api.cpp drops when fetching, so the two sets of
    // rules have to change together.
    for (const auto& [header, value] : a.Headers)
      if (!validHeader(header) || forbidden.contains(toLower(header)))
        out.push_back(
            Error::msg("источник данных %s: заголовок «%s» нельзя задать", {name, header}));
    // Covers 1 to 4, which API::Interval raises to 5. Zero and negative values have meanings of
    // their own there and are not reported.
    if (a.Every >= 1 && a.Every < kMinEvery)
      out.push_back(
          Error::msg("источник данных %s: обновление каждые %d с слишком частое - будет раз в %d с",
                     {name, a.Every, kMinEvery}));
  }
  return out;
}

Issues Config::Check() const {
  auto validID = [](std::string_view id) {
    return madeOf(id, 1, 40, [](char x) { return alnum(x) || x == '_' || x == '-'; });
  };
  auto validIcon = [](std::string_view icon) {
    constexpr std::string_view dir = "media/";
    // A slash is not among the accepted characters, so "media/a.png" passes and "media/x/a.png"
    // does not.
    return icon.starts_with(dir) &&
           madeOf(icon.substr(dir.size()), 1, std::string_view::npos,
                  [](char x) { return alnum(x) || x == '_' || x == '.' || x == '-'; });
  };
  auto validAccent = [](std::string_view a) {
    // Only the full form "#1a2B3c" passes; the short "#fff" fails on its length.
    return a.size() == 7 && a[0] == '#' && madeOf(a.substr(1), 6, 6, hex);
  };
  Issues is;
  if (QvLauncher != 3) is.Fatal.push_back(Error::keyed("err.config_marker", {"n", 3}));
  if (!validID(ID)) is.Fatal.push_back(Error::keyed("err.config_id"));
  if (Build < 1) is.Fatal.push_back(Error::keyed("err.config_build"));
  auto keys = PublicKeys();
  // Fewer usable keys than configured ones is fatal too, so a single unusable entry is enough.
  if (keys.empty() || keys.size() < Keys.size())
    is.Fatal.push_back(Error::keyed("err.config_keys"));
  if (Mirrors.empty()) is.Fatal.push_back(Error::keyed("err.no_mirrors"));
  for (const auto& m : Mirrors)
    if (!validMirror(m)) is.Fatal.push_back(Error::keyed("err.config_mirror", {"url", m}));
  // all_of is true for an empty list, so without the first test a missing mirror would be reported
  // twice. One mirror outside example.com is enough to avoid the error.
  if (!Mirrors.empty() && std::all_of(Mirrors.begin(), Mirrors.end(), [](const std::string& m) {
        return toLower(m).find("example.com") != std::string::npos;
      }))
    is.Fatal.push_back(Error::keyed("err.mirrors_example"));

  for (const auto& p : GameExes())
    if (Error e = manifest::CheckPath(p))
      is.Warn.push_back(Error::keyed("err.game_exe", {"err", e}));
  for (const auto& l : Links) {
    if (!validMirror(l.URL)) is.Warn.push_back(Error::keyed("err.config_link", {"url", l.URL}));
    if (!l.Icon.empty() && !validIcon(l.Icon))
      is.Warn.push_back(Error::keyed("err.config_link_icon", {"icon", l.Icon}));
  }
  if (!StatsURL.empty() && !validMirror(StatsURL))
    is.Warn.push_back(Error::keyed("err.config_stats", {"url", StatsURL}));
  // One warning, however many unknown modes there are.
  if (std::any_of(InstallModes.begin(), InstallModes.end(),
                  [](const std::string& m) { return m != "full" && m != "patch"; }))
    is.Warn.push_back(Error::keyed("err.config_install_modes"));
  for (auto& e : checkAPIs()) is.Warn.push_back(std::move(e));
  if (PollSeconds == 1 || PollSeconds == 2)
    is.Warn.push_back(Error::keyed("err.config_poll", {"n", PollSeconds}));
  if (!Accent.empty() && !validAccent(Accent))
    is.Warn.push_back(Error::keyed("err.config_accent", {"value", Accent}));
  // Only the beginning is looked at: an object or null passes here without being parsed.
  std::string_view theme = trimSpace(Theme);
  if (!theme.empty() && !theme.starts_with("{") && theme != "null")
    is.Warn.push_back(Error::keyed("err.config_theme"));
  auto [warn, info] = Languages.check(DefaultLanguage);
  for (auto& e : warn) is.Warn.push_back(std::move(e));
  for (auto& e : info) is.Info.push_back(std::move(e));
  return is;
}

// An empty Error means the name is accepted, so callers read a true result as a refusal.
Error CheckExeName(std::string_view name) {
  static const std::set<std::string> reserved = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  if (name.empty()) return Error::msg("впишите имя файла");
  // Counted in characters, not bytes, so a Cyrillic letter counts once although UTF-8 takes two
  // bytes for it.
  if (runeCount(name) > 60) return Error::msg("имя файла длиннее 60 символов");
  constexpr std::string_view bad = "<>:/\\|?*\"";
  // As a signed char, UTF-8 bytes above 127 would be negative and pass for control characters
  // below 32.
  for (unsigned char c : name)
    if (c < 32 || bad.find(static_cast<char>(c)) != std::string_view::npos)
      return Error::msg("в имени файла нельзя символ «%s»", {std::string(1, static_cast<char>(c))});
  // Windows drops trailing spaces and dots, so the file would get another name than the one
  // entered. front() and back() rely on the empty name having been refused above.
  if (name.front() == ' ' || name.back() == ' ' || name.back() == '.')
    return Error::msg("имя файла не может начинаться с пробела или кончаться пробелом и точкой");
  std::string low = toLower(name);
  if (low.ends_with(".exe")) return Error::msg("впишите имя без «.exe» - оно добавится само");
  // Windows reserves these names with an extension as well, so only the part before the first dot
  // is compared: "con.txt" is refused as "con". Without a dot the whole name is taken.
  if (reserved.contains(low.substr(0, low.find('.'))))
    return Error::msg("такое имя Windows занимает под себя - выберите другое");
  return {};
}

namespace {
struct ProgramFile {
  std::string ExeName;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("exeName", s.ExeName);
  }
};
}  // namespace

// Broken JSON, a field that doesn't bind and a refused name all give nullopt, so the caller can't
// tell them apart.
std::optional<std::string> ParseProgram(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return std::nullopt;
  ProgramFile p;
  if (json::bind(*doc, p).failed()) return std::nullopt;
  // Trimmed before the check, so " game " is accepted as "game", although CheckExeName alone would
  // refuse the spaces.
  std::string name(trimSpace(p.ExeName));
  if (CheckExeName(name)) return std::nullopt;
  return name;
}

}  // namespace qv::launchercfg
