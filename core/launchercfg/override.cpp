/*
 * Merges extra mirror URLs from a JSON text into a Config. The text is parsed, bound to a
 * temporary struct, and only then filtered and appended, so both error returns come before config
 * is touched.
 */
#include "core/launchercfg/override.h"

#include <set>
#include <string>
#include <vector>

#include "core/base/strings.h"
#include "core/json/bind.h"
#include "core/json/reader.h"

namespace qv::launchercfg {

namespace {

struct OverrideFile {
  std::vector<std::string> Mirrors;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("mirrors", s.Mirrors);
  }
};

const char* kindName(json::Expect e) {
  switch (e) {
    case json::Expect::Bool:
      return "a boolean";
    case json::Expect::Number:
      return "a number";
    case json::Expect::List:
      return "a list";
    case json::Expect::Text:
      return "a text";
    case json::Expect::Object:
      return "an object";
  }
  return "a value";
}

std::string normal(std::string_view url) {
  std::string s = toLower(url);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Error ApplyOverride(std::string_view data, Config& config) {
  auto doc = json::parse(data);
  if (!doc) return doc.error().toError();
  OverrideFile f;
  json::Binder b = json::bind(*doc, f);
  if (b.failed()) {
    const auto& e = *b.error();
    std::string where = e.field.empty() ? "the file" : e.field;
    return Error::text("json: " + where + " must be " + kindName(e.expected) + " (offset " +
                       std::to_string(e.offset) + ")");
  }
  // Holds the normal form of the configured mirrors and then of the accepted ones, so repeats
  // inside the file drop out too.
  std::set<std::string> seen;
  for (const auto& m : config.Mirrors) seen.insert(normal(m));
  // validMirror runs first, so a refused entry never enters seen. normal only builds the key: the
  // mirror is stored with its own case and slashes.
  for (auto& m : f.Mirrors)
    if (validMirror(m) && seen.insert(normal(m)).second) config.Mirrors.push_back(std::move(m));
  return {};
}

}  // namespace qv::launchercfg
