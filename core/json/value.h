#pragma once

// A JSON document as read: member order and duplicate members kept, numbers kept as their raw
// text, and for every value the byte offsets where it begins and just after it ends, so callers
// can report positions and slice the exact original text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // String: the decoded text; Number: the number as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  std::size_t begin = 0;  // offset of the first byte of the value
  std::size_t end = 0;    // offset just after the value

  // Declared here and defined where Value is complete: clang otherwise needs the members'
  // destructors while the type that they hold is still being defined.
  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  bool isNull() const { return type == Type::Null; }
  bool isObject() const { return type == Type::Object; }
  bool isArray() const { return type == Type::Array; }
  bool isString() const { return type == Type::String; }
  bool isNumber() const { return type == Type::Number; }
  bool isBool() const { return type == Type::Bool; }

  // The member a decoder would keep for this name: exact spelling first, then any spelling
  // of other letter case; a later duplicate wins. Null when there is none or this is no object.
  const Value* get(std::string_view name) const;

  // Numbers: an integer as written (no fraction or exponent, in range), or any number.
  std::optional<std::int64_t> asInt64() const;
  std::optional<double> asDouble() const;
};

// The original text of a value, given the document it was read from.
inline std::string_view rawText(std::string_view doc, const Value& v) {
  return doc.substr(v.begin, v.end - v.begin);
}

}  // namespace qv::json
