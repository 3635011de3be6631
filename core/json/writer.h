#pragma once

// Writing JSON: members in the order given, compact or indented by two spaces, and strings
// escaped the standard way with "<", ">", "&" (and U+2028, U+2029) as \u003c, \u003e, \u0026
// (\u2028, \u2029), so the text is also safe inside HTML. Invalid UTF-8 becomes \ufffd.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/bind.h"
#include "core/json/value.h"

namespace qv::json {

class Writer {
 public:
  // indent 0: compact; otherwise every member and element on its own line.
  explicit Writer(int indent = 0) : indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  void string(std::string_view s);
  void integer(std::int64_t n);
  void number(double d);
  void boolean(bool b);
  void null();
  void raw(std::string_view json);  // an already encoded value, written as it stands

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();

  struct Level {
    bool object;
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> stack_;
  int indent_;
  bool afterKey_ = false;
};

// Appends s as a quoted JSON string.
void appendQuoted(std::string& out, std::string_view s);

void jsonWrite(Writer& w, bool v);
void jsonWrite(Writer& w, std::int64_t v);
void jsonWrite(Writer& w, int v);
void jsonWrite(Writer& w, double v);
void jsonWrite(Writer& w, const std::string& v);
void jsonWrite(Writer& w, const char* v);
void jsonWrite(Writer& w, const Value& v);

template <class T>
void jsonWrite(Writer& w, const std::optional<T>& v) {
  if (v)
    jsonWrite(w, *v);
  else
    w.null();
}

template <class T>
void jsonWrite(Writer& w, const std::vector<T>& v) {
  w.beginArray();
  for (const auto& x : v) jsonWrite(w, x);
  w.endArray();
}

template <class T>
void jsonWrite(Writer& w, const std::map<std::string, T>& v) {
  w.beginObject();
  for (const auto& [k, x] : v) {
    w.key(k);
    jsonWrite(w, x);
  }
  w.endObject();
}

// Emptiness for OmitEmpty: false, 0, "", empty containers, absent optionals; records never.
template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == 0;
  else if constexpr (requires { v.has_value(); })
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}

template <Record T>
void jsonWrite(Writer& w, const T& v) {
  w.beginObject();
  T::jsonFields(v, [&](std::string_view name, const auto& field, unsigned flags = 0) {
    if ((flags & OmitEmpty) && isEmpty(field)) return;
    w.key(name);
    jsonWrite(w, field);
  });
  w.endObject();
}

template <class T>
std::string write(const T& v, int indent = 0) {
  Writer w(indent);
  jsonWrite(w, v);
  return w.take();
}

}  // namespace qv::json
