/*
 * Checks the message catalogue against the texts built into the executable, then the lookup,
 * language matching and override rules on top of them. The tests work on process-wide tables and
 * one current language, so the fixture puts both back around its tests, which then start in
 * Russian with no overrides. The usual path is Override or Set to change that state, then T,
 * Match, Languages or Error::message() to read it. The kKeys list ties the built-in texts to the
 * keys and placeholder names that callers depend on. Decoding of a single catalogue file is tested
 * apart, without the fixture.
 */
#include "core/i18n/catalog.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/json/writer.h"

namespace qv::i18n {
namespace {

// Resets on both sides of a test: before it, so that earlier overrides do not matter, and after
// it, so that an added language such as "de" or a switch to English does not reach code that runs
// later in the same process.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { resetForTest(); }
  void TearDown() override { resetForTest(); }
};

// Collects the names inside {braces} as a set, so order and repeats do not count: "{n} of {total},
// {n}" gives {n, total}. This lets a translation reorder its placeholders freely while a renamed
// or dropped one still shows up as a difference.
std::set<std::string> placeholders(const std::string& text) {
  // Static, so the pattern is compiled once although the function runs for each text of each
  // language. Group 1 is the name without its braces; names are limited to ASCII letters, digits
  // and underscore, so "{a-b}" is not taken for a placeholder.
  static const std::regex re(R"(\{([A-Za-z0-9_]+)\})");
  std::set<std::string> out;
  // A default-constructed iterator marks the end. The iterators point into text, which has to
  // outlive the loop; the matches are copied into the set as strings.
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    out.insert((*it)[1].str());
  return out;
}

// Every key the UI and the core rely on, with the placeholders its texts must use.
struct KeySpec {
  const char* key;
  // The exact set, not a minimum: an extra placeholder in the text fails the test just as a
  // lacking one does. Empty means the text takes no values.
  std::set<std::string> names;
};
// When a text gains, loses or renames a placeholder, change its row here together with the
// catalogues and the code passing the arguments. A key that is in the catalogues but not in this
// list is not reported by the test.
const KeySpec kKeys[] = {
    {"bar.build", {"build"}},
    {"bar.change", {}},
    {"bar.folder", {}},
    {"bar.starting", {}},
    {"boot.loading", {}},
    {"btn.convert", {}},
    {"btn.install", {}},
    {"btn.install_to", {"dir"}},
    {"btn.play", {}},
    {"btn.resume", {}},
    {"btn.retry", {}},
    {"btn.stop", {}},
    {"btn.update", {}},
    {"btn.verify", {}},
    {"choose.cancel", {}},
    {"choose.folder", {}},
    {"choose.folder_hint", {}},
    {"choose.full", {}},
    {"choose.full_hint", {}},
    {"choose.patch", {}},
    {"choose.patch_hint", {}},
    {"choose.size", {"disk", "download"}},
    {"choose.size_max", {"disk", "download"}},
    {"choose.title", {}},
    {"err.abs_path", {}},
    {"err.access_denied", {}},
    {"err.antivirus", {}},
    {"err.bad_data", {}},
    {"err.bad_mode", {}},
    {"err.bad_path", {"path"}},
    {"err.bad_range", {}},
    {"err.bad_signature", {}},
    {"err.busy", {}},
    {"err.cf_challenge", {}},
    {"err.config", {"err", "file"}},
    {"err.config_accent", {"value"}},
    {"err.config_build", {}},
    {"err.config_default_lang", {"lang"}},
    {"err.config_encoding", {}},
    {"err.config_id", {}},
    {"err.config_install_modes", {}},
    {"err.config_keys", {}},
    {"err.config_lang", {"lang"}},
    {"err.config_lang_english", {"keys", "lang", "n"}},
    {"err.config_lang_missing", {"keys", "lang", "n"}},
    {"err.config_lang_missing_builtin", {"keys", "lang", "n"}},
    {"err.config_lang_name", {"lang"}},
    {"err.config_link", {"url"}},
    {"err.config_link_icon", {"icon"}},
    {"err.config_marker", {"n"}},
    {"err.config_mirror", {"url"}},
    {"err.config_poll", {"n"}},
    {"err.config_stats", {"url"}},
    {"err.config_syntax", {"line", "what"}},
    {"err.config_text_args", {"args", "key", "lang"}},
    {"err.config_text_key", {"key", "lang"}},
    {"err.config_theme", {}},
    {"err.config_type", {"field", "line", "what"}},
    {"err.delete", {"err", "path"}},
    {"err.dir_in_place", {"path"}},
    {"err.disk_space", {"free", "need"}},
    {"err.disk_write", {"err"}},
    {"err.folder_unavailable", {"dir"}},
    {"err.game_exe", {"err"}},
    {"err.game_missing", {"path"}},
    {"err.game_running", {}},
    {"err.game_start", {"err"}},
    {"err.game_uac", {}},
    {"err.http", {"code"}},
    {"err.list_mismatch", {}},
    {"err.manifest_broken", {"err"}},
    {"err.manifest_conflict", {"path"}},
    {"err.manifest_dup", {"path"}},
    {"err.manifest_entry", {"path"}},
    {"err.manifest_failed", {"details"}},
    {"err.manifest_format", {"n"}},
    {"err.manifest_launcher", {}},
    {"err.manifest_mode", {"mode", "path"}},
    {"err.mass_delete", {}},
    {"err.mirrors_example", {}},
    {"err.need_new_launcher", {}},
    {"err.no_ca_store", {}},
    {"err.no_mirrors", {}},
    {"err.no_patch", {}},
    {"err.no_write", {"dir"}},
    {"err.not_found", {}},
    {"err.read", {"err", "path"}},
    {"err.save_settings", {"err"}},
    {"err.stale_mirror", {}},
    {"err.stop_first", {}},
    {"err.timeout", {}},
    {"err.wait_update", {}},
    {"folder.desktop", {}},
    {"folder.downloads", {}},
    {"folder.nonascii", {}},
    {"folder.onedrive", {}},
    {"folder.protected", {}},
    {"folder.root", {}},
    {"folder.temp", {}},
    {"json.colon", {}},
    {"json.comma", {}},
    {"json.eof", {}},
    {"json.extra_comma", {}},
    {"json.other", {}},
    {"json.string", {}},
    {"json.value", {}},
    {"link.browser", {}},
    {"menu.folder", {}},
    {"msg.installed", {}},
    {"msg.patch_installed", {}},
    {"msg.paused", {}},
    {"msg.ready", {}},
    {"msg.restart", {}},
    {"msg.rolled_back", {}},
    {"msg.update_available", {}},
    {"msg.update_waiting", {}},
    {"msg.updated", {}},
    {"msg.verified", {}},
    {"nav.home", {}},
    {"nav.menu", {}},
    {"news.all", {}},
    {"news.empty", {}},
    {"news.failed", {}},
    {"news.title", {}},
    {"num.decimal", {}},
    {"pad.back", {}},
    {"pad.select", {}},
    {"progress.checking_files", {}},
    {"progress.checking_updates", {}},
    {"progress.count", {"n", "total"}},
    {"progress.download", {}},
    {"progress.files", {"n", "total"}},
    {"progress.left", {"time"}},
    {"progress.self", {}},
    {"progress.speed", {"speed"}},
    {"settings.browse", {}},
    {"settings.cancel", {}},
    {"settings.default_hint", {}},
    {"settings.folder", {}},
    {"settings.folder_hint", {}},
    {"settings.language", {}},
    {"settings.mode", {}},
    {"settings.mode_full", {}},
    {"settings.mode_hint", {}},
    {"settings.mode_patch", {}},
    {"settings.mode_to_full", {}},
    {"settings.report", {}},
    {"settings.report_done", {}},
    {"settings.reset", {}},
    {"settings.save", {}},
    {"settings.stats", {}},
    {"settings.stats_hint", {}},
    {"settings.title", {}},
    {"stat.done", {}},
    {"stat.speed", {}},
    {"state.error", {}},
    {"state.foreign", {}},
    {"state.foreign_detail", {"download"}},
    {"state.free", {"free"}},
    {"state.install", {}},
    {"state.install_detail", {"disk", "download"}},
    {"state.install_patch_detail", {"disk", "download"}},
    {"state.offline", {}},
    {"state.offline_hint", {}},
    {"state.paused_hint", {}},
    {"state.retry_in", {"sec"}},
    {"state.retrying", {}},
    {"state.update", {}},
    {"state.update_detail", {"download"}},
    {"status.off", {}},
    {"status.offline", {}},
    {"status.on", {}},
    {"status.online", {}},
    {"status.players", {"n"}},
    {"status.players_label", {}},
    {"status.rate", {}},
    {"time.d", {}},
    {"time.h", {}},
    {"time.hours", {"h", "m"}},
    {"time.m", {}},
    {"time.minutes", {"m"}},
    {"time.s", {}},
    {"time.under_minute", {}},
    {"timer.d", {}},
    {"timer.h", {}},
    {"timer.m", {}},
    {"timer.s", {}},
    {"toast.copied", {}},
    {"type.bool", {}},
    {"type.list", {}},
    {"type.number", {}},
    {"type.object", {}},
    {"type.text", {}},
    {"unit.gb", {}},
    {"unit.kb", {}},
    {"unit.mb", {}},
    {"warn.av_suspect", {"files"}},
    {"warn.bad_folder", {"reason"}},
    {"warn.patch_gone", {}},
    {"warn.patch_no_client", {}},
    {"win.close", {}},
    {"win.minimize", {}},
};

// Works in two steps: first the three built-in tables are compared with one another, then English
// is compared with kKeys. Together they hold every language to the list.
TEST_F(CatalogTest, BuiltinCataloguesCarryEveryKeyWithItsPlaceholders) {
  const TableMap& b = Builtin();
  ASSERT_EQ(b.size(), 3u);
  const Table& en = b.at("en");
  const Table& ru = b.at("ru");
  const Table& uk = b.at("uk");
  EXPECT_EQ(en.at("_name"), "English");
  EXPECT_EQ(ru.at("_name"), "Русский");
  EXPECT_EQ(uk.at("_name"), "Українська");

  // Each language takes its turn as the source of keys, so a gap is found whichever side it is on:
  // a key present in uk alone is reported as missing in en and in ru.
  for (const auto& [code, table] : b) {
    for (const auto& [key, text] : table) {
      SCOPED_TRACE(code + " " + key);
      EXPECT_FALSE(text.empty());
      // Guards the en.at(key) below, which would throw for a key English lacks and end the test
      // before the remaining gaps were listed.
      bool everywhere = true;
      for (const char* other : {"en", "ru", "uk"}) {
        if (b.at(other).contains(key)) continue;
        ADD_FAILURE() << "missing in " << other;
        everywhere = false;
      }
      if (everywhere) {
        // For English itself this compares a text with itself; it matters for ru and uk, where
        // "Установить в {dir}" must yield {dir} like its English counterpart.
        EXPECT_EQ(placeholders(text), placeholders(en.at(key)));
      }
    }
  }
  // Checking English is enough here, because the loop above has already required the same keys and
  // placeholders of the other two.
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.key);
    // Reports the missing key and goes on to the next, where at() would throw and hide the rest of
    // the list.
    if (!en.contains(k.key)) {
      ADD_FAILURE() << "missing";
      continue;
    }
    EXPECT_EQ(placeholders(en.at(k.key)), k.names);
  }
  // Holds because the fixture has just removed any overrides.
  EXPECT_EQ(Tables(), Builtin());
}

// The folder reasons describe this platform's rules: on Linux the system's temporary folders and
// /usr and its kind, not Windows.
TEST_F(CatalogTest, FolderReasonsSpeakOfThisPlatform) {
  for (const char* code : {"en", "ru", "uk"}) {
    for (const char* key : {"folder.temp", "folder.protected"}) {
      SCOPED_TRACE(std::string(code) + " " + key);
      // The three languages write the name Windows in Latin letters, so one search serves them
      // all.
      const std::string& text = Builtin().at(code).at(key);
#ifdef _WIN32
      EXPECT_NE(text.find("Windows"), std::string::npos) << text;
#else
      EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
#endif
    }
  }
#ifdef _WIN32
  EXPECT_EQ(Builtin().at("en").at("folder.temp"), "Windows may delete temporary files on its own");
#else
  EXPECT_EQ(Builtin().at("en").at("folder.temp"),
            "the system may delete temporary files on its own, for example at a restart or when "
            "you log out");
#endif
}

TEST_F(CatalogTest, BuiltinKeysAreTheSortedRussianKeysWithoutName) {
  std::vector<std::string> keys = BuiltinKeys();
  // One less for "_name", which names the language and is not a message. It is an ASSERT since the
  // checks below mean little on a wrong list.
  ASSERT_EQ(keys.size(), Builtin().at("ru").size() - 1);
  // std::string compares by unsigned byte values, which is the byte order BuiltinKeys promises.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "_name"), 0);
  // This key is optional: a configured language may supply it, but since the built-in tables do
  // not have it, it must appear in ExtraKeys and not among the built-in keys.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "settings.about"), 0);
  EXPECT_TRUE(ExtraKeys().contains("settings.about"));
}

// Follows the lookup chain from its far end: no table has the key, then English alone has it, then
// the current language has it with an empty text.
TEST_F(CatalogTest, TFallsBackToEnglishThenToTheKey) {
  EXPECT_EQ(Current(), "ru");
  EXPECT_EQ(T("no.such.key"), "no.such.key");

  // The current language is still Russian, so the text can only come from the English fallback.
  Override("en", {{"test.only_en", "Only in English"}});
  EXPECT_EQ(T("test.only_en"), "Only in English");

  // An empty text of the current language is used as it is.
  Override("ru", {{"btn.play", ""}});
  // Having the key is what counts, not having a non-empty text: the English text must not take its
  // place.
  EXPECT_EQ(T("btn.play"), "");

  // Unfilled placeholders stay; a leftover single argument is ignored; pairs apply in order.
  EXPECT_EQ(T("btn.install_to"), "Установить в {dir}");
  // Three arguments make one pair, dir and D:\Games; "extra" has no partner and is dropped.
  EXPECT_EQ(T("btn.install_to", {"dir", "D:\\Games", "extra"}), "Установить в D:\\Games");
  // "{a}" is not a key, so it comes back as the text to fill. The first pair turns it into "{b}"
  // and the second turns that into "x", so a value holding a placeholder can be filled by a later
  // pair.
  EXPECT_EQ(T("{a}", {"a", "{b}", "b", "x"}), "x");
  EXPECT_EQ(T("status.players", {"n", 42}), "Игроков: 42");
}

// The values go in as given, units included; T does no number or unit formatting for these texts.
TEST_F(CatalogTest, DiskSpaceIsFilledInEnglish) {
  Set("en");
  EXPECT_EQ(T("err.disk_space", {"need", "12 MB", "free", "3 MB"}),
            "Not enough disk space: 12 MB needed, 3 MB free");
}

// An error keeps its key and arguments rather than finished text, so the inner message is worked
// out while the outer one is rendered.
TEST_F(CatalogTest, NestedKeyedErrorRendersInTheSameLanguage) {
  Error inner = Error::keyed("err.no_write", {"dir", "/games"});
  Error outer = Error::keyed("err.save_settings", {"err", inner});

  Set("en");
  // The inner text fills {err} whole, with its own {dir} already replaced by /games and its
  // closing full stop kept.
  EXPECT_EQ(outer.message(),
            "Could not save settings: No permission to write to /games. Choose another folder "
            "(not Program Files).");
  // Rendered when shown: a language change re-renders the same error.
  Set("uk");
  EXPECT_EQ(outer.message(),
            "Не вдалося зберегти налаштування: Немає прав на запис у /games. Виберіть іншу теку "
            "(не Program Files).");
  // An error passed as a value also becomes a cause of the outer one. The ASSERT protects the [0]
  // on the next line.
  ASSERT_EQ(outer.unwrap().size(), 1u);
  EXPECT_TRUE(outer.unwrap()[0].same(inner));
}

// The language switches while a message is being rendered (the first value's rendering
// calls Set): the rest of the message still comes out in the language it started in.
std::string switchToEnglish(const std::string& text) {
  // The text itself is returned unchanged; the switch of language is the effect the test is after.
  Set("en");
  return text;
}

TEST_F(CatalogTest, LanguageChangeDuringRenderingDoesNotMixLanguages) {
  // The hook is called for the plain Error::msg value below, which places the language switch in
  // the middle of rendering e.
  qv::detail::setTextTranslator(switchToEnglish);
  // The order of the pairs matters: path is rendered first and triggers the switch, so the
  // err.timeout text after it would come out in English if the language were read again for each
  // value.
  Error e = Error::keyed("err.read",
                         {"path", Error::msg("/g/a.pak"), "err", Error::keyed("err.timeout")});
  std::string got = e.message();
  // The hook is global. It is removed before the checks so that later messages do not switch the
  // language.
  qv::detail::setTextTranslator(nullptr);
  EXPECT_EQ(got, "Не удалось прочитать /g/a.pak: сервер перестал отвечать");
  // Proves that the hook did run; without this, the Russian text above could simply mean that no
  // switch took place.
  EXPECT_EQ(Current(), "en");
}

TEST_F(CatalogTest, MatchFindsACatalogueLanguage) {
  struct Case {
    std::string code;
    std::vector<std::string> allowed;
    std::string want;
  };
  // The rows cover case and separators (RU_ru), an allowed list that shuts out an existing
  // language (ru with only en allowed), a list in other case, an encoding suffix, outer spaces,
  // and codes that fit no table.
  const Case cases[] = {
      {"RU_ru", {"ru"}, "ru"},
      {"ru", {"en"}, ""},
      {"ru", {"RU"}, "ru"},
      {"en-US.UTF-8", {}, "en"},
      {" UK ", {}, "uk"},
      {"pt-BR", {}, ""},
      {"de-DE", {}, ""},
      {"-ru", {}, ""},  // a separator in first place cuts nothing
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Match(c.code, c.allowed), c.want) << c.code;

  // A configured regional language is found before its bare language.
  Override("pt-br", {{"btn.play", "Jogar"}});
  // Both tables exist now. pt_BR becomes pt-br and is found in full, while pt-PT has no table of
  // its own and is cut at the separator to pt.
  Override("pt", {{"btn.play", "Jogar"}});
  EXPECT_EQ(Match("pt_BR", {}), "pt-br");
  EXPECT_EQ(Match("pt-PT", {}), "pt");
}

TEST_F(CatalogTest, OverrideAddsAndChangesLanguages) {
  Override("  DE ", {{"btn.play", "Spielen"}});
  ASSERT_TRUE(Tables().contains("de"));
  // No "_name" was given, so the new language is shown by its code in capitals; Languages thus has
  // a name to list and sort by.
  EXPECT_EQ(Tables().at("de").at("_name"), "DE");
  Set("de");
  EXPECT_EQ(Current(), "de");
  EXPECT_EQ(T("btn.play"), "Spielen");
  EXPECT_EQ(T("btn.stop"), "Stop");  // missing in de: English
  EXPECT_FALSE(Builtin().contains("de"));

  // A copy, not a reference: Tables() refers to the live maps, and the next Override would change
  // a reference along with them.
  const Table before = Tables().at("ru");
  Override("RU", {{"btn.play", "Вперёд"}});
  const Table& after = Tables().at("ru");
  // The same size shows that "RU" was merged into the existing ru table and that btn.play replaced
  // a text instead of adding one. Texts not mentioned in the override, such as btn.stop, stay.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after.at("btn.play"), "Вперёд");
  EXPECT_EQ(after.at("btn.stop"), before.at("btn.stop"));
  EXPECT_EQ(after.at("_name"), "Русский");
  EXPECT_EQ(Builtin().at("ru").at("btn.play"), "Играть");

  // Spaces alone trim to an empty code, and fr comes with no texts; neither may leave an empty
  // table behind, as it would then appear in the language list.
  Override("  ", {{"btn.play", "x"}});
  Override("fr", {});
  EXPECT_FALSE(Tables().contains(""));
  EXPECT_FALSE(Tables().contains("fr"));
}

// Starts from uk rather than the default ru, so that a fall back to the default would be noticed.
TEST_F(CatalogTest, SetKeepsTheLanguageForUnknownCodes) {
  Set("uk");
  Set("xx");
  Set("UK");  // exact match only
  EXPECT_EQ(Current(), "uk");
}

TEST_F(CatalogTest, LanguagesListsByOrderGivenOrByName) {
  // Latin names come before Cyrillic ones in byte order. Here sorting by code would give the same
  // result, which is why aa and zz are added further down.
  std::vector<Language> want{{"en", "English"}, {"ru", "Русский"}, {"uk", "Українська"}};
  EXPECT_EQ(Languages({}), want);

  std::vector<Language> picked{{"uk", "Українська"}, {"en", "English"}};
  // xx has no table and is left out without an error; the other two keep the order asked for, not
  // the sorted one.
  EXPECT_EQ(Languages({"uk", "xx", "en"}), picked);

  // Sorted by the language's own name, not by code.
  Override("aa", {{"_name", "Zulu"}});
  // Names and codes run in opposite order: by code aa (Zulu) would come first, by name zz
  // (Aardvark) does.
  Override("zz", {{"_name", "Aardvark"}});
  std::vector<std::string> names;
  for (const auto& l : Languages({})) names.push_back(l.Name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Aardvark", "English", "Zulu", "Русский", "Українська"}));

  // Members are written in the order jsonFields lists them, under its lower-case names and not the
  // C++ ones.
  EXPECT_EQ(json::write(Language{"en", "English"}), R"({"code":"en","name":"English"})");
}

TEST(DecodeTable, AcceptsOnlyAnObjectOfTexts) {
  // The repeated "a" is accepted and the later value wins, leaving two entries: a is "3" and b is
  // "2".
  auto ok = detail::decodeTable(R"({"a": "1", "b": "2", "a": "3"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Table{{"a", "3"}, {"b", "2"}}));

  // In turn: a trailing comma, a list at the top, a number, a null, and empty input. The null is
  // notable, since binding to a plain map of strings would take it as an empty text.
  for (const char* bad : {R"({"a": "1",})", R"(["a"])", R"({"a": 1})", R"({"a": null})", ""})
    EXPECT_FALSE(detail::decodeTable(bad)) << bad;
}

}  // namespace
}  // namespace qv::i18n
