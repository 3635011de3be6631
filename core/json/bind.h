#pragma once

// Binding a Value tree into C++ records, the way a lenient decoder does:
// - object members are matched to fields by exact name first, then without regard to case;
// - members are applied in document order, so a later duplicate wins; unknown members are ignored;
// - null leaves a field as it was (lists and maps are cleared);
// - a value of the wrong kind is a type error carrying the dotted field path, the offset just
//   after the offending value, and the kind the field wanted; decoding goes on after it and the
//   first type error is the one reported. Fields marked Skip swallow their type errors.
//
// A record opts in with a static member template listing its fields:
//
//   struct Link {
//     std::string URL, Icon;
//     template <class Self, class F> static void jsonFields(Self& s, F&& f) {
//       f("url", s.URL);
//       f("icon", s.Icon, json::OmitEmpty);
//     }
//   };
//
// Other types bind through an overload `void jsonBind(const Value&, T&, Binder&)` found by ADL,
// and write through `void jsonWrite(Writer&, const T&)` (see writer.h).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/value.h"

namespace qv::json {

// The kind a field wanted, for type errors.
enum class Expect { Bool, Number, List, Text, Object };

struct TypeError {
  std::string field;       // dotted path, such as "links.title" or "de.btn.play"
  std::size_t offset = 0;  // just after the offending value
  Expect expected = Expect::Object;
};

// Field flags.
enum Flags : unsigned {
  None = 0,
  OmitEmpty = 1u << 0,  // writer: leave the member out when the value is empty
  Skip = 1u << 1,       // binder: a type error here is ignored and the field keeps its value
};

class Binder {
 public:
  // The first type error met, if any.
  const std::optional<TypeError>& error() const { return error_; }
  bool failed() const { return error_.has_value(); }

  // Records a type error at the current path (the first one wins).
  void typeError(const Value& v, Expect expected);

  // The current dotted path; Scope pushes one segment for its lifetime.
  const std::string& path() const { return path_; }
  class Scope {
   public:
    Scope(Binder& b, std::string_view segment);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Binder& b_;
    std::size_t len_;
  };
  // Replaces the path for a nested document that reports its own paths; restored on destruction.
  class Root {
   public:
    Root(Binder& b, std::string path);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

   private:
    Binder& b_;
    std::string saved_;
  };

  int skipDepth = 0;  // > 0 inside a Skip field

 private:
  std::optional<TypeError> error_;
  std::string path_;
};

template <class T>
concept Record = requires(T& t) {
  T::jsonFields(t, [](std::string_view, auto&, unsigned = 0) {});
};

void jsonBind(const Value& v, bool& out, Binder& b);
void jsonBind(const Value& v, std::int64_t& out, Binder& b);
void jsonBind(const Value& v, int& out, Binder& b);
void jsonBind(const Value& v, double& out, Binder& b);
void jsonBind(const Value& v, std::string& out, Binder& b);
void jsonBind(const Value& v, Value& out, Binder& b);  // any value, kept as read

template <class T>
void jsonBind(const Value& v, std::optional<T>& out, Binder& b);
template <class T>
void jsonBind(const Value& v, std::vector<T>& out, Binder& b);
template <class T>
void jsonBind(const Value& v, std::map<std::string, T>& out, Binder& b);
template <Record T>
void jsonBind(const Value& v, T& out, Binder& b);

// Binds one value into out; returns the binder for its error.
template <class T>
Binder bind(const Value& v, T& out) {
  Binder b;
  jsonBind(v, out, b);
  return b;
}

// ---- templates ----

template <class T>
void jsonBind(const Value& v, std::optional<T>& out, Binder& b) {
  if (v.isNull()) {
    out.reset();
    return;
  }
  T tmp{};
  if (out) tmp = *out;
  jsonBind(v, tmp, b);
  out = std::move(tmp);
}

template <class T>
void jsonBind(const Value& v, std::vector<T>& out, Binder& b) {
  if (v.isNull()) {
    out.clear();
    return;
  }
  if (!v.isArray()) {
    b.typeError(v, Expect::List);
    return;
  }
  out.clear();
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    out.emplace_back();
    jsonBind(item, out.back(), b);
  }
}

template <class T>
void jsonBind(const Value& v, std::map<std::string, T>& out, Binder& b) {
  if (v.isNull()) {
    out.clear();
    return;
  }
  if (!v.isObject()) {
    b.typeError(v, Expect::Object);
    return;
  }
  for (const auto& [name, item] : v.members) {
    Binder::Scope s(b, name);
    T tmp{};
    jsonBind(item, tmp, b);
    out[name] = std::move(tmp);
  }
}

namespace detail {
bool sameName(std::string_view a, std::string_view b);  // without regard to case
}

template <Record T>
void jsonBind(const Value& v, T& out, Binder& b) {
  if (v.isNull()) return;
  if (!v.isObject()) {
    b.typeError(v, Expect::Object);
    return;
  }
  for (const auto& [name, item] : v.members) {
    bool done = false;
    auto visit = [&](bool exact) {
      T::jsonFields(out, [&](std::string_view field, auto& dst, unsigned flags = 0) {
        if (done) return;
        if (exact ? field != name : !detail::sameName(field, name)) return;
        done = true;
        Binder::Scope s(b, field);
        if (flags & Skip) ++b.skipDepth;
        jsonBind(item, dst, b);
        if (flags & Skip) --b.skipDepth;
      });
    };
    visit(true);
    if (!done) visit(false);
  }
}

}  // namespace qv::json
