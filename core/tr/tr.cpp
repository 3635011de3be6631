/*
 * Translates Russian source texts by looking up the whole text in the table of the current
 * language. The first call of T, SetLanguage, Language or load reads the built-in JSON files into
 * the shared state, once per process, and ends the process if one is absent or broken. After that
 * the tables stay as they are and only the current language changes, behind a reader-writer lock.
 */
#include "core/tr/tr.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "core/json/reader.h"

namespace qv::tr {

namespace {

// Russian is the source language and needs no table. Each code listed must have its file, "en"
// being read from locales/en.json.
constexpr const char* kCodes[] = {"en", "uk"};

// A function-local static, so that code running before main may already translate.
struct State {
  std::once_flag loaded;
  // Filled inside call_once and read-only afterwards, so lookups need no lock of their own.
  detail::Tables tables;

  std::shared_mutex langMu;
  std::string lang = "ru";  // guarded by langMu
};

State& state() {
  static State s;
  return s;
}

// The list ends at the entry with a null name; a null list finds nothing.
const qv::EmbeddedFile* find(const qv::EmbeddedFile* files, std::string_view name) {
  for (const auto* f = files; f && f->name; ++f)
    if (name == f->name) return f;
  return nullptr;
}

Result<detail::Table> readTable(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return fail(doc.error().toError());
  if (!doc->isObject()) return fail(Error::text("not a JSON object"));
  detail::Table table;
  for (const auto& [source, value] : doc->members) {
    if (!value.isString())
      return fail(Error::text("the translation of \"" + source + "\" is not a text"));
    table.insert_or_assign(source, value.text);  // a repeated source keeps its last translation
  }
  return table;
}

// Nothing in here may call T, which would wait on the very call_once this runs in. T is therefore
// registered last, with the tables in place.
void loadOnce() {
  auto t = detail::readTables(embedded::files());
  if (!t) {
    std::fprintf(stderr, "%s\n", t.error().message().c_str());
    std::exit(1);
  }
  state().tables = std::move(*t);
  qv::detail::setTextTranslator(&T);
}

}  // namespace

Result<detail::Tables> detail::readTables(const qv::EmbeddedFile* files) {
  Tables out;
  for (const char* code : kCodes) {
    std::string name = std::string("locales/") + code + ".json";
    const qv::EmbeddedFile* f = find(files, name);
    auto table = f ? readTable(f->bytes()) : fail(Error::text("not built in"));
    if (!table) return fail(Error::text(name + ": " + table.error().message()));
    out.emplace(code, std::move(*table));
  }
  return out;
}

void load() {
  std::call_once(state().loaded, loadOnce);
}

std::string detail::translate(const Tables& tables, const std::string& lang,
                              const std::string& text) {
  if (lang == "ru") return text;
  auto table = tables.find(lang);
  if (table == tables.end()) return text;
  auto it = table->second.find(text);
  // An empty translation counts as none, so the reader sees the Russian text instead of a blank.
  if (it == table->second.end() || it->second.empty()) return text;
  return it->second;
}

std::string T(const std::string& text) {
  load();
  State& s = state();
  std::shared_lock lock(s.langMu);
  return detail::translate(s.tables, s.lang, text);
}

// The code is not checked: with one that has no table, such as "de", T returns the source texts.
void SetLanguage(std::string code) {
  load();
  State& s = state();
  std::unique_lock lock(s.langMu);
  s.lang = std::move(code);
}

std::string Language() {
  load();
  State& s = state();
  std::shared_lock lock(s.langMu);
  return s.lang;
}

}  // namespace qv::tr
