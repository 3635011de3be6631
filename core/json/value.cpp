/*
 * Looks up members and converts numbers on demand from their raw text, giving null or nullopt when
 * the value does not fit the request.
 */
#include "core/json/value.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "core/json/bind.h"

namespace qv::json {

Value::~Value() = default;

const Value* Value::get(std::string_view name) const {
  if (type != Type::Object) return nullptr;
  const Value* found = nullptr;
  // The scan never stops early, so the last match wins, whether exact or not.
  for (const auto& [k, v] : members)
    if (k == name || detail::sameName(k, name)) found = &v;
  return found;
}

std::optional<std::int64_t> Value::asInt64() const {
  if (type != Type::Number) return std::nullopt;
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Requiring the whole text to be used rejects "1.5", where parsing stops after the 1; ec catches
  // integers out of range.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<double> Value::asDouble() const {
  if (type != Type::Number) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return d;
}

}  // namespace qv::json
