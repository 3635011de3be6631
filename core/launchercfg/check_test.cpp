/*
 * Runs small JSON documents through Parse and Config::Check and compares the resulting fatal,
 * warning and info lists with the expected ones, order included. The cases append members to a
 * passing document; since the last of two equal names wins, an appended member overrides the one
 * already there. Issues are compared by key, or by message text where an error has no key. The
 * last tests call sample, CheckExeName and ParseProgram directly and need no configuration.
 */
#include <gtest/gtest.h>

#include "core/i18n/catalog.h"
#include "core/json/writer.h"
#include "core/launchercfg/config.h"

namespace qv::launchercfg {
namespace {

const std::string kKey = "ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// A configuration that passes every rule; each case changes one thing.
std::string good(const std::string& extra = "") {
  // The raw string is split in two so that kKey can be spliced in. The extra text lands just
  // before the closing brace, so it has to start with a comma.
  return R"({"qvlauncher": 3, "id": "ardenfall", "build": 7, "keys": [")" + kKey +
         R"("], "mirrors": ["https://cdn.ardenfall.net/"])" + extra + "}";
}

Issues check(const std::string& doc) {
  Parsed p = Parse(doc);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return one. After a failed parse the check still runs, on a record that was not normalised.
  EXPECT_FALSE(p.error) << doc << ": " << p.error.message();
  return p.config.Check();
}

std::vector<std::string> keys(const std::vector<Error>& errs) {
  std::vector<std::string> out;
  // Errors without a key are represented by their message, which is why DataSources compares whole
  // sentences.
  for (const auto& e : errs) out.push_back(e.isKeyed() ? e.key() : e.message());
  return out;
}

std::string arg(const Error& e, std::string_view name) {
  const auto& a = e.args();
  // Arguments are a flat list of name, value, name, value. Stopping at i + 1 keeps a[i + 1] in
  // range even for an odd length.
  for (std::size_t i = 0; i + 1 < a.size(); i += 2)
    if (a[i].str() == name) return a[i + 1].str();
  // Differs from an empty value, so a missing argument cannot pass for one that is present but
  // empty.
  return "<none>";
}

using V = std::vector<std::string>;

TEST(Check, GoodConfigHasNoIssues) {
  Issues is = check(good());
  // The streamed part is evaluated only when the expectation fails, so [0] is not read from an
  // empty list.
  EXPECT_TRUE(is.Fatal.empty()) << keys(is.Fatal)[0];
  EXPECT_TRUE(is.Warn.empty());
  EXPECT_FALSE(is.Err());
}

TEST(Check, FatalRules) {
  struct Case {
    std::string doc;
    V fatal;
  } cases[] = {
      {R"({"id": "a", "build": 1, "keys": [")" + kKey + R"("], "mirrors": ["https://m/"]})",
       {"err.config_marker"}},
      {good(R"(, "id": "bad id!")"), {"err.config_id"}},
      {good(R"(, "id": "")"), {"err.config_id"}},
      {good(R"(, "build": 0)"), {"err.config_build"}},
      {good(R"(, "keys": [])"), {"err.config_keys"}},
      {good(R"(, "keys": [")" + kKey + R"(", "ed25519:AAAA"])"), {"err.config_keys"}},
      {good(R"(, "mirrors": [])"), {"err.no_mirrors"}},
      {good(R"(, "mirrors": ["ftp://a", "https://ok/", "https://a b"])"),
       {"err.config_mirror", "err.config_mirror"}},
      {good(R"(, "mirrors": ["https://EXAMPLE.COM/a", "https://cdn.example.com/b"])"),
       {"err.mirrors_example"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(check(c.doc).Fatal), c.fatal) << c.doc;

  // One mirror outside example.com is enough to lift the rule that the last case above breaks.
  Issues mixed = check(good(R"(, "mirrors": ["https://example.com/", "https://real.net/"])"));
  EXPECT_TRUE(mixed.Fatal.empty());

  Issues marker = check("{}");
  // Index 0 relies on the marker issue coming first in the list.
  EXPECT_EQ(arg(marker.Fatal[0], "n"), "3");
  Error joined = marker.Err();
  ASSERT_TRUE(joined);
  // The joined error keeps one entry per fatal issue, and is() finds a single issue inside it.
  EXPECT_EQ(joined.unwrap().size(), marker.Fatal.size());
  EXPECT_TRUE(is(joined, marker.Fatal[1]));
}

TEST(Check, WarningRules) {
  struct Case {
    std::string extra;
    // An empty list means the value passes without a warning. The pairs sit on the edges of the
    // rules: pollSeconds 2 warns and 3 does not, and an accent needs both the "#" and six digits.
    // The second long icon name differs from the first by one trailing space, so the name has to
    // be examined to its very end.
    V warn;
  } cases[] = {
      {R"(, "gameExe": "../qv.exe")", {"err.game_exe"}},
      {R"(, "links": [{"title": "a", "url": "www.x"}])", {"err.config_link"}},
      {R"(, "links": [{"title": "a", "url": "https://x", "icon": "pics/a.png"}])",
       {"err.config_link_icon"}},
      {R"(, "links": [{"title": "a", "url": "https://x", "icon": "media/a-1_b.png"}])", {}},
      // Far under the size limit of config.json; a per-character recursion would overflow.
      {R"(, "links": [{"title": "a", "url": "https://x", "icon": "media/)" +
           std::string(300000, 'a') + R"("}])",
       {}},
      {R"(, "links": [{"title": "a", "url": "https://x", "icon": "media/)" +
           std::string(300000, 'a') + R"( "}])",
       {"err.config_link_icon"}},
      {R"(, "statsUrl": "stats.net")", {"err.config_stats"}},
      {R"(, "installModes": ["full", "Patch"])", {"err.config_install_modes"}},
      {R"(, "pollSeconds": 2)", {"err.config_poll"}},
      {R"(, "pollSeconds": 0)", {}},
      {R"(, "pollSeconds": 3)", {}},
      {R"(, "accent": "#e5562a")", {}},
      {R"(, "accent": "e5562a")", {"err.config_accent"}},
      {R"(, "accent": "#e5562")", {"err.config_accent"}},
      {R"(, "theme": [])", {"err.config_theme"}},
      {R"(, "theme": "dark")", {"err.config_theme"}},
      {R"(, "theme": null)", {}},
      {R"(, "theme": {})", {}},
  };
  // Only Warn is compared here; a fatal issue caused by one of these values would go unnoticed.
  for (const auto& c : cases) EXPECT_EQ(keys(check(good(c.extra)).Warn), c.warn) << c.extra;

  // The warning wraps its cause, so the reason the path was refused can be read from unwrap().
  Error exe = check(good(R"(, "gameExe": "../qv.exe")")).Warn[0];
  EXPECT_EQ(exe.unwrap()[0].key(), "err.bad_path");
}

TEST(Check, DataSources) {
  std::string many = R"(, "apis": [)";
  // Makes s0 to s20, one source above the limit of 20. The ids are distinct and well formed, so
  // the count is the only thing left to warn about.
  for (int i = 0; i < 21; ++i)
    many += (i ? "," : "") + std::string(R"({"id": "s)") + std::to_string(i) +
            R"(", "url": "https://a"})";
  many += "]";
  EXPECT_EQ(keys(check(good(many)).Warn),
            V{"источников данных 21, а можно не больше 20: лишние не будут работать"});

  // The third source breaks three rules at once and gets three warnings: repeated id, address,
  // method. The fourth has no id and is therefore named by its position, №4. The fifth yields
  // nothing, so " post " with spaces and a period of exactly 5 are accepted.
  Issues is = check(good(R"(, "apis": [
    {"id": "Top", "url": "https://a"},
    {"id": "ok", "url": "https://a"},
    {"id": "ok", "url": "ftp://a", "method": "put"},
    {"url": "https://a", "headers": {"Host": "x", "X-Fine": "y"}, "every": 2},
    {"id": "late", "url": "https://a", "method": " post ", "every": 5}
  ])"));
  // The parentheses around V{...} are needed: the preprocessor would otherwise split the macro
  // arguments at the commas between the braces.
  EXPECT_EQ(keys(is.Warn),
            (V{"источник данных Top: код «Top» не годится - латинские строчные буквы, цифры и "
               "«_», первой идёт буква, не длиннее 30 знаков",
               "источник данных ok: такой код уже есть",
               "источник данных ok: адрес «ftp://a» не годится - нужен http:// или https:// без "
               "пробелов",
               "источник данных ok: способ запроса put не поддерживается, нужен GET или POST",
               "источник данных №4: код «» не годится - латинские строчные буквы, цифры и «_», "
               "первой идёт буква, не длиннее 30 знаков",
               "источник данных №4: заголовок «Host» нельзя задать",
               "источник данных №4: обновление каждые 2 с слишком частое - будет раз в 5 с"}));
}

TEST(Check, LanguageBlocks) {
  i18n::resetForTest();
  // default language with a region, block for the bare language: fine
  Issues is =
      check(good(R"(, "defaultLanguage": "pt-BR", "languages": {"pt": {"_name": "Português"}})"));
  EXPECT_EQ(keys(is.Warn), V{});
  // default missing from the languages
  is = check(good(R"(, "defaultLanguage": "de", "languages": ["ru", "en"])"));
  EXPECT_EQ(keys(is.Warn), V{"err.config_default_lang"});
  // nothing left after normalisation: no warning
  is = check(good(R"(, "defaultLanguage": "de", "languages": ["qq"])"));
  // "qq" is well formed but has neither a block nor a built-in table, so normalize drops it
  // without adding it to bad, and Codes ends up empty.
  EXPECT_EQ(keys(is.Warn), V{});
  // bad code, missing name, lost placeholder, unknown key, extra key allowed
  is = check(good(R"(, "languages": {"en_US": {}, "xx": {"settings.about": "a"},
                      "uk": {"btn.install_to": "Встановити", "no.such.key": "x"}})"));
  EXPECT_EQ(keys(is.Warn), (V{"err.config_lang", "err.config_lang_name", "err.config_text_args",
                              "err.config_text_key"}));
  // The code appears as written, not as "en_us", because normalize stores the original spelling in
  // bad.
  EXPECT_EQ(arg(is.Warn[0], "lang"), "en_US");
  EXPECT_EQ(arg(is.Warn[2], "args"), "{dir}");
  EXPECT_EQ(keys(is.Info), (V{"err.config_lang_missing", "err.config_lang_missing_builtin"}));
}

TEST(Check, TranslationNotes) {
  i18n::resetForTest();
  auto all = i18n::BuiltinKeys();
  const auto& en = i18n::Builtin().at("en");
  // 10 keys copied from English (with real words), the rest missing
  std::string block = R"({"_name": "Deutsch")";
  int copied = 0;
  std::vector<std::string> copiedKeys;
  for (const auto& k : all) {
    const std::string& text = en.at(k);
    // Stopping at 10 fixes both counts checked below. Texts with a placeholder or shorter than
    // three bytes are passed over and so count as missing.
    if (copied == 10 || text.find('{') != std::string::npos || text.size() < 3) continue;
    // json::write quotes and escapes both parts, so a quotation mark inside a text cannot break
    // the document.
    block += ", " + json::write(k) + ": " + json::write(text);
    copiedKeys.push_back(k);
    ++copied;
  }
  block += "}";
  Issues is = check(good(R"(, "languages": {"de": )" + block + "}"));
  // ASSERT, because the lines below index Info[0] and Info[1].
  ASSERT_EQ(keys(is.Info), (V{"err.config_lang_english", "err.config_lang_missing"}));
  EXPECT_EQ(arg(is.Info[0], "n"), "10");
  EXPECT_EQ(arg(is.Info[0], "keys"),
            copiedKeys[0] + ", " + copiedKeys[1] + ", " + copiedKeys[2] + "...");
  EXPECT_EQ(arg(is.Info[1], "n"), std::to_string(all.size() - 10));
  EXPECT_TRUE(arg(is.Info[1], "keys").ends_with("..."));
}

TEST(Check, Sample) {
  EXPECT_EQ(sample({}, 3), "");
  // Exactly n entries get no dots; they appear from n + 1 on.
  EXPECT_EQ(sample({"a", "b", "c"}, 3), "a, b, c");
  EXPECT_EQ(sample({"a", "b", "c", "d"}, 3), "a, b, c...");
}

TEST(ExeName, Rules) {
  // Sixty characters pass and sixty-one do not. "Con.txt" is refused like "con", so neither letter
  // case nor an extension frees a reserved name, whereas "com0" is allowed.
  struct Case {
    std::string name;
    std::string err;  // empty: accepted
  } cases[] = {
      {"Ardenfall Launcher", ""},
      {"game", ""},
      {"", "впишите имя файла"},
      {std::string(61, 'a'), "имя файла длиннее 60 символов"},
      {std::string(60, 'a'), ""},
      {"a/b", "в имени файла нельзя символ «/»"},
      {"a\tb", "в имени файла нельзя символ «\t»"},
      {" game", "имя файла не может начинаться с пробела или кончаться пробелом и точкой"},
      {"game.", "имя файла не может начинаться с пробела или кончаться пробелом и точкой"},
      {"game.EXE", "впишите имя без «.exe» - оно добавится само"},
      {"con", "такое имя Windows занимает под себя - выберите другое"},
      {"Con.txt", "такое имя Windows занимает под себя - выберите другое"},
      {"com0", ""},
  };
  // An accepted name gives an error whose message is empty, which is what the empty err stands
  // for.
  for (const auto& c : cases) EXPECT_EQ(CheckExeName(c.name).message(), c.err) << c.name;

  // Spaces are trimmed before the rules apply, so " game " is accepted here although CheckExeName
  // refuses " game".
  EXPECT_EQ(ParseProgram(R"({"exeName": " game "})"), "game");
  EXPECT_EQ(ParseProgram(R"({"EXENAME": "con"})"), std::nullopt);
  // A broken document gives the same nullopt as a reserved name or a number, so the caller cannot
  // tell these cases apart.
  EXPECT_EQ(ParseProgram("{"), std::nullopt);
  EXPECT_EQ(ParseProgram(R"({"exeName": 5})"), std::nullopt);
}

}  // namespace
}  // namespace qv::launchercfg
