/*
 * Checks how config.json text becomes a Config, from byte order mark to accessors. Most tests
 * write a document, pass it through parseOK, which also expects that there was no error, and look
 * at the normalised record. Diagnostic tests call Parse themselves and compare a flat text made by
 * diag from the error's key and arguments. LocalText, LocalArgs, validMirror and the line helpers
 * are also called directly, without a document.
 */
#include "core/launchercfg/config.h"

#include <gtest/gtest.h>

#include "core/i18n/catalog.h"

namespace qv::launchercfg {
namespace {

Config parseOK(const std::string& doc) {
  Parsed p = Parse(doc);
  // A failure is recorded but the test goes on, with whatever was bound before the error.
  EXPECT_FALSE(p.error) << doc << ": " << p.error.message();
  return p.config;
}

// The diagnostic as key/argument text: "err.config_syntax line=5 what=json.comma".
std::string diag(const Error& e) {
  std::string out = e.key();
  const auto& a = e.args();
  for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
    out += " " + a[i].str() + "=";
    // A nested error is shown by its key, not its message, so the expected texts do not depend on
    // the current language.
    const Error* inner = a[i + 1].error();
    out += inner ? inner->key() : a[i + 1].str();
  }
  return out;
}

TEST(Parse, ByteOrderMarkAndEncoding) {
  Config c = parseOK("\xEF\xBB\xBF{\"id\": \"srv\"}");
  EXPECT_EQ(c.ID, "srv");
  Parsed bad = Parse("{\"serverName\": \"Caf\xE9\"}");  // Windows-1252
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error.key(), "err.config_encoding");
  // Empty rather than "Ardenfall": Parse returned before binding and before normalize, which fills
  // in the default name.
  EXPECT_EQ(bad.config.ServerName, "");
}

TEST(Parse, SyntaxDiagnostics) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"", "err.config_syntax line=1 what=json.eof"},
      {"{\n \"a\": 1,\n \"b\": 2,\n \"c\": 3,\n \"d\": 4\n \"e\": 5\n}",
       "err.config_syntax line=5 what=json.comma"},
      {"{\"a\": 1,}", "err.config_syntax line=1 what=json.extra_comma"},
      {"{\"a\" 1}", "err.config_syntax line=1 what=json.colon"},
      {"{\"mirrors\": [\n\"http://a\",\n", "err.config_syntax line=3 what=json.eof"},
      // the offset lies just after the raw line feed, so the line is the next one
      {"{\"a\": \"x\ny\"}", "err.config_syntax line=2 what=json.string"},
      {"{\"a\": \"x\ty\"}", "err.config_syntax line=1 what=json.string"},
      {"{\n\"a\": ?}", "err.config_syntax line=2 what=json.value"},
      {"{\"a\": \"\\x\"}", "err.config_syntax line=1 what=json.other"},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.doc);
    // Stops here if there is no error, since diag has nothing meaningful to print for an empty
    // one.
    ASSERT_TRUE(p.error) << c.doc;
    EXPECT_EQ(diag(p.error), c.want) << c.doc;
  }
}

TEST(Parse, TypeDiagnostics) {
  struct Case {
    std::string doc;
    // A fraction is refused for an integer field, not rounded. A number as tagline asks for an
    // object, although a plain string would do as well. Inside "languages" the field path begins
    // with the language code, so it reads de.btn.play.
    std::string want;
  } cases[] = {
      {"{\"threads\": \"4\"}", "err.config_type line=1 field=threads what=type.number"},
      {"{\"threads\": 2.5}", "err.config_type line=1 field=threads what=type.number"},
      {"{\"selfUpdate\": \"yes\"}", "err.config_type line=1 field=selfUpdate what=type.bool"},
      {"{\"tagline\": 5}", "err.config_type line=1 field=tagline what=type.object"},
      {"{\"mirrors\": \"http://a\"}", "err.config_type line=1 field=mirrors what=type.list"},
      {"{\"id\": 7}", "err.config_type line=1 field=id what=type.text"},
      {"{\n\"languages\": {\"de\": {\n\"btn.play\": 5}}}",
       "err.config_type line=3 field=de.btn.play what=type.text"},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.doc);
    ASSERT_TRUE(p.error) << c.doc;
    EXPECT_EQ(diag(p.error), c.want) << c.doc;
  }
}

TEST(Parse, KeysMatchAnyCaseAndLastWins) {
  // The member "unknown" matches no field and is passed over without an error.
  Config c = parseOK(R"({"ServerName": "A", "servername": "B", "THREADS": 8, "unknown": 1})");
  EXPECT_EQ(c.ServerName, "B");
  EXPECT_EQ(c.Threads, 8);
}

TEST(Normalize, GameExe) {
  // In the raw string "\\" is the JSON escape for one backslash, so the value bound is "
  // \bin\game.exe/ ".
  Config c = parseOK(R"({"gameExe": "  \\bin\\game.exe/ "})");
  EXPECT_EQ(c.GameExe, (LocalText{{"", "bin/game.exe"}}));
  // The code "EN " is trimmed and lowered, and the empty Russian path disappears from the map. The
  // argument "-a b" stays one argument, as lists are not split at spaces.
  c = parseOK(R"({"gameExe": {"EN ": "en/qv.exe", "ru": ""}, "gameArgs": {" RU": ["-a b"]}})");
  EXPECT_EQ(c.GameExe, (LocalText{{"en", "en/qv.exe"}}));
  EXPECT_EQ(c.GameArgsFor("ru"), std::vector<std::string>{"-a b"});
  // An empty path, a lone slash and an absent member all leave the map empty, and so all end at
  // the default.
  for (const char* doc : {R"({"gameExe": ""})", R"({"gameExe": "/"})", "{}"})
    EXPECT_EQ(parseOK(doc).GameExe, (LocalText{{"", "system/qv.exe"}})) << doc;
}

TEST(Normalize, ScalarsAndDefaults) {
  struct Case {
    // 16 and 1 are the outermost values kept; 0, 17 and -3 lie outside and become 4 instead of the
    // nearest limit.
    std::int64_t threads, want;
  } threads[] = {{0, 4}, {17, 4}, {16, 16}, {1, 1}, {-3, 4}};
  for (auto t : threads)
    EXPECT_EQ(parseOK("{\"threads\": " + std::to_string(t.threads) + "}").Threads, t.want);

  struct Poll {
    // Covers each branch of PollEvery, with 2 and 3 on either side of the lowest period.
    // PollSeconds itself keeps the given number.
    std::int64_t given, every;
  } polls[] = {{-1, 0}, {0, 5}, {1, 3}, {2, 3}, {3, 3}, {600, 600}, {7200, 3600}};
  for (auto p : polls)
    EXPECT_EQ(parseOK("{\"pollSeconds\": " + std::to_string(p.given) + "}").PollEvery(), p.every);

  // A null leaves the optional unset, so selfUpdate falls back to true. The "\n" is a JSON escape
  // here and puts a real line feed into the accent, which normalize trims.
  Config c = parseOK(R"({"accent": " #E5562A\n", "selfUpdate": null, "autoUpdate": true})");
  EXPECT_EQ(c.ServerName, "Ardenfall");
  EXPECT_EQ(c.Accent, "#E5562A");
  EXPECT_TRUE(c.SelfUpdate());
  EXPECT_TRUE(c.OfflinePlay());
  EXPECT_TRUE(c.AutoUpdate());
  EXPECT_FALSE(parseOK(R"({"offlinePlay": false})").OfflinePlay());
}

TEST(Accessors, WindowSize) {
  struct Case {
    std::string theme;
    // In the first case both numbers lie just outside their range, so both defaults apply. A width
    // given as text spoils the whole theme: the valid height of 600 is lost with it.
    int w, h;
  } cases[] = {
      {R"({"window": {"width": 1600.9, "height": 399}})", 1200, 700},
      {R"({"window": {"width": 640.7}})", 640, 700},
      {R"("x")", 1200, 700},
      {R"({"Window": {"WIDTH": 800, "height": 1000}})", 800, 1000},
      {R"({"window": {"width": "800", "height": 600}})", 1200, 700},
      {"null", 1200, 700},
  };
  for (const auto& c : cases) {
    Config cfg = parseOK("{\"theme\": " + c.theme + "}");
    EXPECT_EQ(cfg.WindowSize(), std::make_pair(c.w, c.h)) << c.theme;
  }
  Config none = parseOK("{}");
  EXPECT_EQ(none.Theme, "");
  EXPECT_EQ(none.WindowSize(), std::make_pair(1200, 700));
  // The stored text ends at the closing brace of the value: the space after it is not included,
  // while the one inside the list is kept.
  EXPECT_EQ(parseOK(R"({"theme": {"a": [1, 2]} })").Theme, R"({"a": [1, 2]})");
}

TEST(Accessors, LocalTextAndArgs) {
  // With no Russian text the plain one is taken before the English.
  LocalText t{{"", "plain"}, {"en", "english"}};
  EXPECT_EQ(t.In("ru"), "plain");
  // The Russian text is empty and there is no plain or English one, so the first non-empty entry
  // in key order wins: "de" before "uk".
  LocalText u{{"ru", ""}, {"uk", "ук"}, {"de", "de"}};
  EXPECT_EQ(u.In("ru"), "de");
  EXPECT_EQ(LocalText{}.In("ru"), "");

  LocalArgs a{{"en", {}}, {"de", {"x"}}};
  EXPECT_EQ(a.In("ru"), std::vector<std::string>{});  // present even when empty
  // Neither a plain nor an English list exists, so the first key in order decides, and "de" comes
  // before "fr".
  LocalArgs b{{"fr", {"f"}}, {"de", {"d"}}};
  EXPECT_EQ(b.In("ru"), std::vector<std::string>{"d"});
  EXPECT_TRUE(LocalArgs{}.In("ru").empty());
  // The entry is there but empty, unlike an absent tagline, which would leave the map empty.
  EXPECT_EQ(parseOK(R"({"tagline": null})").Tagline, (LocalText{{"", ""}}));
}

TEST(Accessors, GameExesAndSkipDirs) {
  Config c = parseOK(R"({"gameExe": {"ru": "Bin/QV.exe", "en": "bin/qv.exe"}})");
  // Both paths name one file apart from letter case. The English spelling survives because "en"
  // comes before "ru" in the map.
  EXPECT_EQ(c.GameExes(), std::vector<std::string>{"bin/qv.exe"});

  // The stored path keeps its "/./" and "//"; only the folder computed by SkipDirs is cleaned to
  // "en/bin".
  c = parseOK(R"({"gameExe": {"en": "en/./bin//qv.exe", "ru": "ru/qv.exe"}})");
  EXPECT_EQ(c.SkipDirs("ru"), std::vector<std::string>{"en/bin"});
  EXPECT_EQ(c.SkipDirs("en"), std::vector<std::string>{"ru"});

  // Russian falls back to the plain entry, whose program lies in the top folder, so no folder may
  // be skipped.
  c = parseOK(R"({"gameExe": {"": "qv.exe", "en": "en/qv.exe"}})");
  EXPECT_TRUE(c.SkipDirs("ru").empty());

  // The folder "game/en" lies inside the Russian "game" and must stay. "DE" is returned in its
  // written case, although the comparison uses lower case.
  c = parseOK(R"({"gameExe": {"en": "game/en/qv.exe", "ru": "game/qv.exe", "de": "DE/qv.exe"}})");
  EXPECT_EQ(c.SkipDirs("ru"), std::vector<std::string>{"DE"});

  c = parseOK(R"({"downloadAllLanguages": true, "gameExe": {"en": "en/a.exe", "ru": "ru/a.exe"}})");
  EXPECT_TRUE(c.SkipDirs("ru").empty());
}

TEST(Accessors, InstallModes) {
  struct Case {
    std::string modes;
    bool full, patch;
    // "Full" and "x" are not recognised, so that list behaves like an empty one: both modes are
    // offered and none is fixed.
    std::string fixed;
  } cases[] = {
      {R"(["patch"])", false, true, "patch"},   {R"(["full"])", true, false, "full"},
      {R"(["full", "patch"])", true, true, ""}, {"[]", true, true, ""},
      {R"(["Full", "x"])", true, true, ""},
  };
  for (const auto& c : cases) {
    Config cfg = parseOK("{\"installModes\": " + c.modes + "}");
    EXPECT_EQ(cfg.ModeOffered("full"), c.full) << c.modes;
    EXPECT_EQ(cfg.ModeOffered("patch"), c.patch) << c.modes;
    EXPECT_FALSE(cfg.ModeOffered("other"));
    EXPECT_EQ(cfg.FixedMode(), c.fixed) << c.modes;
  }
}

TEST(Accessors, PublicKeysSkipBroken) {
  Config c = parseOK(
      R"({"keys": ["ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "ed25519:broken"]})");
  // The broken key is left out without failing the parse. ASSERT protects the [0] below from an
  // empty result.
  ASSERT_EQ(c.PublicKeys().size(), 1u);
  EXPECT_EQ(c.PublicKeys()[0], std::string(32, '\0'));
}

TEST(Languages, Shapes) {
  // "RU" is lowered and kept. "qq" is well formed but has no built-in texts and vanishes silently,
  // while "en-abcde" has too many letters after the dash and is recorded in bad.
  Config c = parseOK(R"({"languages": ["RU", "qq", "en-abcde"]})");
  EXPECT_EQ(c.Languages.Codes, std::vector<std::string>{"ru"});
  EXPECT_EQ(c.Languages.bad, std::vector<std::string>{"en-abcde"});
  EXPECT_FALSE(c.Languages.Texts.has_value());

  // The second "de" block replaces the first entirely, so "_name" is gone, and the code is listed
  // once. "EN" stays listed although its block is empty.
  c = parseOK(R"({"languages": {"de": {"_name": "Deutsch"}, "EN": {}, "de": {"x": "2"}}})");
  EXPECT_EQ(c.Languages.Codes, (std::vector<std::string>{"de", "en"}));
  ASSERT_TRUE(c.Languages.Texts.has_value());
  EXPECT_EQ(c.Languages.Texts->at("de"), (std::map<std::string, std::string>{{"x", "2"}}));
  EXPECT_TRUE(c.Languages.Texts->at("en").empty());

  // Text and numbers are ignored here rather than reported as type errors; parseOK would fail
  // otherwise.
  for (const char* doc : {R"({"languages": "ru"})", R"({"languages": 5})", "{}"}) {
    c = parseOK(doc);
    EXPECT_TRUE(c.Languages.Codes.empty()) << doc;
  }
}

TEST(Keys, ValidMirror) {
  EXPECT_TRUE(validMirror("https://cdn.example.org/game/"));
  EXPECT_TRUE(validMirror("http://10.0.0.1:8080"));
  // The scheme is matched in lower case only.
  EXPECT_FALSE(validMirror("HTTPS://x"));
  EXPECT_FALSE(validMirror("ftp://x"));
  EXPECT_FALSE(validMirror("https://a b"));
  EXPECT_FALSE(validMirror("https://a\tb"));
}

TEST(Diagnostics, LineHelpers) {
  std::string d = "a\n\n  b\n";
  EXPECT_EQ(lineAt(d, 0), 1u);
  EXPECT_EQ(lineAt(d, 100), 4u);
  EXPECT_EQ(prevLine(d, 6), 1u);  // the "b" at offset 5 ends at 6; looks before it
  EXPECT_EQ(prevLine(d, 7), 3u);
  EXPECT_EQ(prevLine("", 0), 1u);
}

TEST(Diagnostics, RenderInTheCurrentLanguage) {
  i18n::resetForTest();
  // The expected sentence is English, so the language is chosen explicitly. The catalogue is reset
  // on both sides because this choice outlives the call.
  i18n::Set("en");
  Parsed p = Parse("{\"selfUpdate\": 1}");
  // The last words are taken from the catalogue, which shows that the nested reason is rendered in
  // the same language as the sentence around it.
  EXPECT_EQ(
      p.error.message(),
      "in the launcher config.json, line 1: the field «selfUpdate» needs " + i18n::T("type.bool"));
  i18n::resetForTest();
}

}  // namespace
}  // namespace qv::launchercfg
