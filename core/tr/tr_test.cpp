/*
 * Checks translation at three levels: the process-wide T, SetLanguage and Language, tables read
 * from small files made up in the tests, and the tables built into the program. The list of source
 * texts serves the first and the last: in Russian each comes back unchanged, and each needs an
 * entry in both built-in tables. Tests that switch the process-wide language run in a fixture that
 * restores it, while the table tests name the language in the call and leave the shared one alone.
 */
#include "core/tr/tr.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "core/json/reader.h"

namespace qv::tr {
namespace {

// Every Russian text that the core passes through T. Each must be in both tables.
const char* const kSources[] = {
    // public-key text
    "ключ должен начинаться с ed25519:",
    "неверный открытый ключ",
    // data-source checks of the configuration
    "источников данных %d, а можно не больше %d: лишние не будут работать",
    "№%d",
    "источник данных %s: код «%s» не годится - латинские строчные буквы, цифры и «_», первой "
    "идёт буква, не длиннее 30 знаков",
    "источник данных %s: такой код уже есть",
    "источник данных %s: адрес «%s» не годится - нужен http:// или https:// без пробелов",
    "источник данных %s: способ запроса %s не поддерживается, нужен GET или POST",
    "источник данных %s: заголовок «%s» нельзя задать",
    "источник данных %s: обновление каждые %d с слишком частое - будет раз в %d с",
    // game executable name
    "впишите имя файла",
    "имя файла длиннее 60 символов",
    "в имени файла нельзя символ «%s»",
    "имя файла не может начинаться с пробела или кончаться пробелом и точкой",
    "впишите имя без «.exe» - оно добавится само",
    "такое имя Windows занимает под себя - выберите другое",
    "файл %s уже есть",
    // payload
    "в файле нет хвоста с настройками",
    "хвост лаунчера испорчен: %w",
    "%s: слишком большой файл",
    // data-source fetches
    "адрес «%s» не годится: нужен http:// или https://",
    "запрос не составить: %v",
    "сервер не ответил вовремя",
    "не удалось подключиться: %v",
    "ответ оборвался: %v",
    "ответ больше %d МБ - лаунчер такое не читает",
    "сайт ответил HTTP %d",
    "ответ пустой",
    "источника данных «%s» нет в настройках лаунчера",
    // launch statistics
    "неверные данные запуска",
    "счётчик ответил HTTP %d",
};

// Restores the process-wide language after each test.
class Tr : public ::testing::Test {
 protected:
  // Language() loads the tables if nothing has done so yet, so a broken built-in table ends the
  // whole test program here rather than failing one test.
  void SetUp() override { saved_ = Language(); }
  void TearDown() override { SetLanguage(saved_); }
  std::string saved_;
};

TEST_F(Tr, RussianLeavesEveryTextAlone) {
  SetLanguage("ru");
  EXPECT_EQ(Language(), "ru");
  for (const char* s : kSources) EXPECT_EQ(T(s), s);
  // The verb stays in place because T only looks texts up; the arguments are filled in by Error.
  EXPECT_EQ(T("нет такого текста %s"), "нет такого текста %s");
  EXPECT_EQ(Error::msg("сайт ответил HTTP %d", {502}).message(), "сайт ответил HTTP 502");
}

TEST_F(Tr, TranslatesTheFormatThenFillsIt) {
  SetLanguage("en");
  EXPECT_EQ(T("сайт ответил HTTP %d"), "the site answered HTTP %d");
  // The arguments go in by position, "news", 3, then 5, so the translated format has to keep the
  // verbs %s, %d, %d in that order.
  EXPECT_EQ(Error::msg("источник данных %s: обновление каждые %d с слишком частое - будет раз в "
                       "%d с",
                       {"news", 3, 5})
                .message(),
            "data source news: refreshing every 3 s is too often - it will be once every 5 s");
  // Error::text makes a message that is not translated, so the cause reads the same in English and
  // in Ukrainian below.
  Error cause = Error::text("zip: not a zip file");
  Error damaged = Error::msg("хвост лаунчера испорчен: %w", {cause});
  EXPECT_EQ(damaged.message(), "the launcher's attached data is damaged: zip: not a zip file");
  // The %w verb keeps the cause inside the error and not just its text, which is how is() can find
  // it.
  EXPECT_TRUE(is(damaged, cause));

  SetLanguage("uk");
  // This error was created, and already read once, under "en". Its message now comes out in
  // Ukrainian, so it is built at each request from the format and the language then set.
  EXPECT_EQ(damaged.message(), "хвіст лаунчера пошкоджено: zip: not a zip file");
  EXPECT_EQ(Error::msg("%s: слишком большой файл", {"config.json"}).message(),
            "config.json: завеликий файл");
}

TEST_F(Tr, UnknownTextOrLanguageComesBackUnchanged) {
  SetLanguage("en");
  EXPECT_EQ(T("нет такого текста"), "нет такого текста");
  EXPECT_EQ(T(""), "");
  // The lookup key is the format, never the filled message.
  EXPECT_EQ(T("сайт ответил HTTP 500"), "сайт ответил HTTP 500");
  // No table exists for "de", so even a text that both tables translate comes back in Russian.
  SetLanguage("de");
  EXPECT_EQ(T("ответ пустой"), "ответ пустой");
}

TEST(TrTables, EmptyTranslationKeepsTheSource) {
  const std::string en = R"({"пусто": "", "есть": "there"})";
  const std::string uk = R"({"пусто": "", "есть": "є"})";
  const qv::EmbeddedFile files[] = {
      {"locales/en.json", reinterpret_cast<const unsigned char*>(en.data()), en.size()},
      {"locales/uk.json", reinterpret_cast<const unsigned char*>(uk.data()), uk.size()},
      {nullptr, nullptr, 0},
  };
  auto tables = detail::readTables(files);
  ASSERT_TRUE(tables) << tables.error().message();
  // readTables accepts the empty value; it is translate that passes over it and returns the
  // source.
  EXPECT_EQ(detail::translate(*tables, "en", "пусто"), "пусто");
  EXPECT_EQ(detail::translate(*tables, "en", "есть"), "there");
  EXPECT_EQ(detail::translate(*tables, "uk", "есть"), "є");
  // For "ru" translate returns before it consults the tables, which hold no such language.
  EXPECT_EQ(detail::translate(*tables, "ru", "есть"), "есть");
}

TEST(TrTables, BrokenFileIsNamedInTheError) {
  const std::string good = R"({"а": "a"})";
  // A trailing comma, a number in place of a translation, an array at the top, and an empty file.
  // The middle two are valid JSON and are turned down by readTable's own checks.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"а\": \"a\",}", "locales/uk.json: "},
      {"{\"а\": 1}", "locales/uk.json: "},
      {"[\"а\"]", "locales/uk.json: "},
      {"", "locales/uk.json: "},
  };
  for (auto [uk, want] : cases) {
    // The file entry holds only a pointer and a size, so this string must live until readTables
    // has returned.
    std::string ukText = uk;
    const qv::EmbeddedFile files[] = {
        {"locales/en.json", reinterpret_cast<const unsigned char*>(good.data()), good.size()},
        {"locales/uk.json", reinterpret_cast<const unsigned char*>(ukText.data()), ukText.size()},
        {nullptr, nullptr, 0},
    };
    auto tables = detail::readTables(files);
    ASSERT_FALSE(tables) << uk;
    // Only the start is compared, as the rest depends on what was wrong. The English file is sound
    // and read first, so the name must be that of the second.
    EXPECT_TRUE(tables.error().message().starts_with(want)) << tables.error().message();
  }
  const qv::EmbeddedFile onlyEn[] = {
      {"locales/en.json", reinterpret_cast<const unsigned char*>(good.data()), good.size()},
      {nullptr, nullptr, 0},
  };
  // With no entry for Ukrainian the reading fails as a whole; the English table is not handed out
  // alone.
  auto missing = detail::readTables(onlyEn);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("locales/uk.json: "));
}

// The printf verbs of a text in order ("%%" is a literal percent sign, not a verb).
std::string verbs(std::string_view s) {
  std::string out;
  // The bound leaves out a percent sign in the last place, which has no character after it to
  // read.
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Moving past the character after the percent sign consumes "%%" as a pair, so the d in "%%d"
    // is not taken for a verb. For "%s: %d%%" the result is "sd".
    char v = s[++i];
    if (v == 's' || v == 'd' || v == 'v' || v == 'w') out += v;
  }
  return out;
}

// Here sources lists every key met, repeats included, while translations keeps the first text of a
// repeated key.
struct Loaded {
  std::vector<std::string> sources;
  std::map<std::string, std::string> translations;
};

// Parses the file directly instead of using readTables, where a repeated source silently replaces
// the earlier one; here emplace reports the repeat as a failure.
Loaded builtIn(const char* name) {
  Loaded out;
  for (const auto* f = embedded::files(); f->name; ++f) {
    if (std::string_view(f->name) != name) continue;
    auto doc = json::parse(f->bytes());
    EXPECT_TRUE(doc && doc->isObject()) << name;
    // EXPECT_TRUE does not leave the function, so this return keeps the loop below from using a
    // document that failed to parse.
    if (!doc) return out;
    for (const auto& [source, value] : doc->members) {
      EXPECT_TRUE(value.isString()) << name << ": " << source;
      EXPECT_TRUE(out.translations.emplace(source, value.text).second)
          << name << " repeats " << source;
      out.sources.push_back(source);
    }
  }
  // This also fails for a file that is present but holds no entries.
  EXPECT_FALSE(out.sources.empty()) << name << " is not built in";
  return out;
}

TEST(TrTables, BuiltInTablesAgree) {
  Loaded en = builtIn("locales/en.json");
  Loaded uk = builtIn("locales/uk.json");
  // Compared as sets, so the two files may list their entries in different orders.
  EXPECT_EQ(std::set<std::string>(en.sources.begin(), en.sources.end()),
            std::set<std::string>(uk.sources.begin(), uk.sources.end()));
  for (const Loaded* table : {&en, &uk}) {
    for (const auto& [source, translation] : table->translations) {
      // Such an entry would load without an error and show Russian text to the reader, so only
      // this check reveals it.
      EXPECT_FALSE(translation.empty()) << source;
      // Since arguments are filled by position, a translation that swaps %s and %d or drops one
      // would misplace them.
      EXPECT_EQ(verbs(translation), verbs(source)) << source << " -> " << translation;
    }
  }
  // A text absent from both tables passes the comparison of the two sets above, so each one is
  // also looked for by name.
  for (const char* s : kSources) {
    EXPECT_TRUE(en.translations.contains(s)) << "en lacks " << s;
    EXPECT_TRUE(uk.translations.contains(s)) << "uk lacks " << s;
  }
}

}  // namespace
}  // namespace qv::tr
