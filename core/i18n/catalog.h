#pragma once

// The UI message catalogue: keyed texts in several languages and the current language.
//
// One process-wide set of tables. They are filled from the files built into the executable
// (locales/*.json) on first use or by load(), and changed only by Override(), which the
// application calls while it is being built, before any other thread reads the catalogue.
// After that the tables are read-only; only the current language changes (Set/Current, under a
// reader-writer lock). T, Languages, Match, Current and keyed-error rendering may be called
// from any thread.
//
// load() also makes qv::Error::keyed(...).message() render through T in the current language.

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace qv::i18n {

// Message key -> text, for one language. "_name" is the language's own name.
using Table = std::map<std::string, std::string>;
// Language code -> table.
using TableMap = std::map<std::string, Table>;

// One entry of the language list sent to the page.
struct Language {
  std::string Code;
  std::string Name;

  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("code", s.Code);
    f("name", s.Name);
  }

  bool operator==(const Language&) const = default;
};

// Reads the built-in catalogue files once (later calls do nothing) and installs the keyed-error
// renderer. A broken built-in file ends the program with "locales/<file>: <error>" and exit code
// 1: it can only come from a broken build. Every function below calls it on its own.
void load();

// Current tables, overrides included. Stable references: the maps change only in Override.
const TableMap& Tables();
// Tables exactly as built in; overrides never change them.
const TableMap& Builtin();
// Keys a configured language may carry although no built-in table has them.
const std::set<std::string>& ExtraKeys();

// Changes or adds a language from the configuration: texts win over the current table of that
// code. The code is trimmed and lower-cased; an empty code or no texts change nothing. Call only
// while no other thread uses the catalogue.
void Override(std::string_view code, const Table& texts);

// Keys of the built-in Russian table without "_name", in byte order.
std::vector<std::string> BuiltinKeys();

// The given codes that have a table, in the given order; with no codes, every language sorted
// by its own name.
std::vector<Language> Languages(const std::vector<std::string>& codes);

// The catalogue language for a system or configured code (ru_RU, en-US.UTF-8, pt-BR...), limited
// to allowed (without regard to case) when that is not empty; empty when none fits.
std::string Match(std::string_view code, const std::vector<std::string>& allowed);

// Makes code current if the catalogue has it; otherwise keeps the current language.
void Set(std::string_view code);
std::string Current();

// The key's text in the current language, else in English, else the key itself, with the
// "{name}" placeholders filled from args given in pairs (name, value). Nested errors among the
// values render in the same language.
std::string T(std::string_view key, const std::vector<Arg>& args);
std::string T(std::string_view key, std::initializer_list<Arg> args = {});

namespace detail {
// Decodes one catalogue file: a JSON object whose members are all texts.
Result<Table> decodeTable(std::string_view data);
}  // namespace detail

// Tests only: puts the tables back to the built-in ones and the current language back to "ru".
void resetForTest();

}  // namespace qv::i18n
